#include "console.h"

#include "terminal.h"

namespace {

constexpr unsigned kSilent = 0;

// The speaker's one state: the tone it sounds, so that a tone already
// sounding costs no call into the terminal.
unsigned tone_hz = kSilent;

}  // namespace

void StartConsole() {
  TerminalOpen();
  StartScreen();
  StartKeyboard();
  tone_hz = kSilent;
}

void CloseConsole() {
  StopTone();
  CloseScreen();
}

void StartTone(unsigned hz) {
  if (hz == tone_hz) return;
  TerminalTone(hz);
  tone_hz = hz;
}

void StopTone() {
  if (tone_hz == kSilent) return;
  TerminalTone(kSilent);
  tone_hz = kSilent;
}

void Pause(unsigned milliseconds) {
  SendScreen();
  if (milliseconds > 0) TerminalSleep(milliseconds);
}
