#pragma once
// The PC text screen of 80x25 in code page 437. The screen keeps its own
// cursor, so it wraps at column 80 and scrolls at row 25 whatever the size of
// the real terminal. What is written is gathered and sent to the terminal at
// most once a frame while the program works, and always before it waits,
// pauses or ends. A write first acts on the interrupt key (keyboard.h).

#include <cstdint>
#include <optional>
#include <string_view>

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

// Until a colour is set, the terminal's own attributes stand.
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
// Blanks the cell before the cursor and leaves the cursor on it: a typed
// character taken back.
void EraseBack();

// The code page 437 byte that shows a Unicode character, if it has one.
std::optional<char> CodePage437Of(char32_t character);

// Writes text as a line of its own at the cursor, for the run-time error report.
void ReportLine(std::string_view text);

// Sends what has been written to the screen.
void SendScreen();
// At a key test: true when what has been written waits to be sent and a
// frame has passed since the screen was last sent. The run tests for keys
// after every image byte, which is how often a person would see the screen
// change.
bool FrameDue();
// The cursor to the start of the line below the lowest row written, for an
// end that leaves the screen as it stands: the shell's prompt then starts on
// a line of its own.
void LeaveScreen();

// Forgets all that was written and sent: the screen of a console that starts.
void StartScreen();
// Resets the terminal's attributes if colours were sent, and sends the screen.
void CloseScreen();
// LeaveScreen and the reset of the attributes for a signal that ends the
// process, with nothing but calls that are safe in a signal handler: the
// console's part of that end (the terminal silences the speaker itself).
void CloseConsoleOnSignal();
