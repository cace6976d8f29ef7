#pragma once
// The console the programs run on: the 80x25 screen (screen.h), its keyboard
// (keyboard.h), its speaker and a millisecond pause, over the terminal
// backend. The screen and the keyboard meet here, in the waits: every wait
// for a key or a file first sends the screen, so that what the person
// answers is on it. The one header the programs include: a run writes, tests
// for keys and sounds its tones together.

#include <string_view>

#include "keyboard.h"
#include "screen.h"

// Takes over the keyboard, with nothing written yet and the speaker silent.
void StartConsole();
// Silences the speaker, resets the terminal's attributes if colours were
// sent, and sends the screen: the console's part of every end.
void CloseConsole();
// What runs when a signal ends the process, after the terminal is put back;
// it may call only what is safe in a signal handler. The program layer
// gives it; until then, the process just ends.
void ConsoleOnFatalSignal(void (*on_fatal_signal)());
// Puts the terminal's own settings back and ends the process, sending
// nothing more: the last step of every end, and the whole end of one that
// never showed a screen (--version, --check).
[[noreturn]] void ExitConsole(int status);
// One plain line for a script or a batch that keeps standard error in a
// file or a pipe, as a log; nothing when standard error is the terminal,
// whose screen the run has.
void WriteLogLine(std::string_view line);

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
