#pragma once
// The console the programs run on: the 80x25 screen (screen.h), its keyboard
// (keyboard.h), its speaker and a millisecond pause, over the terminal
// backend. The one header the programs include: a run writes, tests for keys
// and sounds its tones together.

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
