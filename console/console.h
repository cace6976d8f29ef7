#pragma once
// The console the programs run on: the 80x25 screen (screen.h), its keyboard
// (keyboard.h), its speaker and a millisecond pause, over the terminal
// backend. The screen and the keyboard meet here, in the waits: every wait
// for a key or a file first sends the screen, so that what the person
// answers is on it. The one header the programs include: a run writes, tests
// for keys and sounds its tones together.

#include "keyboard.h"
#include "screen.h"

// Takes over the keyboard, with nothing written yet and the speaker silent.
void StartConsole();
// Silences the speaker, resets the terminal's attributes if colours were
// sent, and sends the screen: the console's part of every end.
void CloseConsole();

void StartTone(unsigned hz);
void StopTone();
void Pause(unsigned milliseconds);

// Echoes what is typed, with Backspace and Escape taking it back, up to Enter.
void WaitForEnter();
int GetKey();  // character code; a key without one gives 0, then its key code
// True when fd is ready for reading, or for writing, now, and no key bytes
// have come.
bool FileReady(int fd, bool writing);
// With no key waiting: waits until fd is ready for reading, or for writing,
// or a key is waiting, whichever comes first; true for the file.
bool WaitForFile(int fd, bool writing);
