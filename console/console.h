#pragma once
// The PC text screen of 80x25, its keyboard, its speaker and a millisecond
// pause. Text is code page 437. The console keeps its own cursor, so it wraps
// at column 80 and scrolls at row 25 whatever the size of the real terminal.

#include <cstdint>
#include <string_view>

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr int kEscapeKey = 27;

// What the console does once the interrupt key has been pressed; it must not
// return. Until the program installs its own, the console ends the process
// itself, status 255.
extern void (*on_interrupt)();

// Takes over the keyboard; until then, and until a colour is set, the
// terminal's own attributes stand. on_fatal_signal, if given, is what the
// terminal calls when a signal ends the process, with the terminal restored.
void StartConsole(void (*on_fatal_signal)() = nullptr);

void ClearScreen();
void MoveCursor(int column, int row);
void SetForeground(int colour);  // 16 or more: the colour of the low 4 bits, blinking
void SetBackground(int colour);  // the low 3 bits alone count
void WriteText(std::string_view text);
void WriteChar(char character);
void WriteNumber(std::uint16_t value);
// MoveCursor, then the value's digits and the text after, for a counter that
// the program rewrites at one place again and again: only the last of the
// values there that cover one another need reach the terminal.
void WriteCounter(int column, int row, std::uint16_t value, std::string_view after);
void EndLine();

void WaitForEnter();
bool KeyWaiting();
// Waits until fd is ready for reading, or for writing, or a key is waiting,
// whichever comes first; true for the file. What has been written reaches the
// screen before the wait.
bool WaitForFile(int fd, bool writing);
int GetKey();  // character code; a key without one gives 0, then its key code

void StartTone(unsigned hz);
void StopTone();
void Pause(unsigned milliseconds);

// Writes text as a line of its own at the cursor, for the run-time error report.
void ReportLine(std::string_view text);

// What the program does each time the screen is sent, just before: the
// bytes that the screen counts as written reach their file by then.
extern void (*before_screen_sent)();

// Sends what has been written to the screen.
void SendScreen();
// The cursor to the start of the line below the lowest row written, for an
// end that leaves the screen as it stands: the shell's prompt then starts on
// a line of its own.
void LeaveScreen();
// Silences the speaker, resets the terminal's attributes if colours were
// sent, and sends the screen: the console's part of every end.
void CloseConsole();
// LeaveScreen and the reset of the attributes for a signal that ends the
// process, with nothing but calls that are safe in a signal handler.
void CloseConsoleOnSignal();

// A key as a terminal sends it: one byte, or an escape sequence for a cursor or
// function key. length is 0 while the bytes may still grow into a longer key.
struct DecodedKey {
  int code;      // character code, or 0 for a key without one
  int key_code;  // the PC key code that follows a 0
  int length;    // bytes the key took
};
DecodedKey DecodeKey(const std::uint8_t* bytes, int count, bool more_may_follow);
