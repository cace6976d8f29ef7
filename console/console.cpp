#include "console.h"

#include "terminal.h"

namespace {

constexpr unsigned kSilent = 0;

// An escape sequence arrives at once; a lone Escape has nothing after it
// for this long.
constexpr int kLoneEscapeWaitMs = 50;

// The speaker's one state: the tone it sounds, so that a tone already
// sounding costs no call into the terminal.
unsigned tone_hz = kSilent;

// One key press, waiting for it; false when the keyboard has ended instead.
bool ReadKey(int* key) {
  CheckInterrupt();
  for (;;) {
    const KeyInHand in_hand = TakeKey(key, false);
    if (in_hand == KeyInHand::kKey) return true;
    if (in_hand == KeyInHand::kNone && KeyboardEnded()) return false;
    SendScreen();  // what the person answers must be on the screen
    const bool more = TakeKeyBytes(in_hand == KeyInHand::kMayGrow ? kLoneEscapeWaitMs : -1);
    CheckInterrupt();
    if (in_hand == KeyInHand::kMayGrow && !more) {
      TakeKey(key, true);
      return true;
    }
  }
}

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

void ConsoleOnFatalSignal(void (*on_fatal_signal)()) { TerminalOnFatalSignal(on_fatal_signal); }

void ExitConsole(int status) { TerminalExit(status); }

void WriteLogLine(std::string_view line) { TerminalReport(line); }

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

void WaitForEnter() {
  int typed = 0;
  int key;
  while (ReadKey(&key)) {
    if (key == '\r' || key == '\n') break;
    if (key == 0) {
      ReadKey(&key);  // the key code of a cursor or function key: nothing to echo
    } else if (key == '\b' || key == 127) {
      if (typed > 0) {
        EraseBack();
        --typed;
      }
    } else if (key == kEscapeKey) {
      for (; typed > 0; --typed) EraseBack();
    } else if (key >= 32 && key < 127) {
      WriteChar(static_cast<char>(key));
      ++typed;
    }
  }
  EndLine();
}

int GetKey() {
  int key;
  // A keyboard that has ended can give no key; Enter ends the wait as a key would.
  if (!ReadKey(&key)) return '\r';
  return key;
}

bool FileReady(int fd, bool writing) { return TerminalFileReady(fd, writing, 0); }

bool WaitForFile(int fd, bool writing) {
  SendScreen();
  while (!TerminalFileReady(fd, writing, -1)) {
    if (KeyWaiting()) return false;
  }
  return true;
}
