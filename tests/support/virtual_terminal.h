#pragma once
// The test build's terminal: what the programs send is read by a small VT
// emulator into a grid of cells, keys come from a script, and tones, pauses
// and the process end are recorded instead of taking effect.

#include <functional>
#include <string>
#include <vector>

struct Cell {
  std::string glyph = " ";  // UTF-8
  int foreground = -1;      // SGR code in effect when written, -1 for the terminal's own
  int background = -1;
  bool blink = false;
};

// A fresh blank screen of the given size, no keys, nothing recorded, and no
// hook for a fatal signal.
void ResetVirtualTerminal(int columns = 80, int rows = 25);
// Key bytes as a terminal sends them, readable once the program has looked
// at the keyboard after_polls times; a wait takes them at once.
void ScriptKeys(const std::string& bytes, int after_polls = 0);
// The interrupt key, pressed once the program has looked after_polls times.
void ScriptInterrupt(int after_polls = 0);
// A signal that ends the process, once the program has looked after_polls times.
void ScriptFatalSignal(int signal_number, int after_polls);
// The interrupt key, pressed now.
void PressInterrupt();
// A signal that ends the process, now: what the program installed for it
// runs, then the process ends with status 128 + signal_number.
[[noreturn]] void DeliverFatalSignal(int signal_number);
// Feeds bytes to the emulator as if another program had written them.
void FeedScreen(const std::string& bytes);

std::string ScreenRow(int row);  // without trailing blanks
const Cell& ScreenCell(int column, int row);
int CursorColumn();
int CursorRow();
const std::string& Transcript();               // every byte the program sent
const std::vector<std::string>& Events();      // "open", "tone 650", "pause 40", "wait", "exit 0"
const std::vector<std::string>& UnknownSequences();
// Rows 1 to the last, as they stood each time the program waited for a key.
const std::vector<std::vector<std::string>>& ScreensAtWaits();
// Rows 1 to the last, as they stood each time the program cleared the screen.
const std::vector<std::vector<std::string>>& ScreensBeforeClears();
// Rows 1 to the last, as they stood at each pause.
const std::vector<std::vector<std::string>>& ScreensAtPauses();
// The clock: it moves with every pause, and by this much at every look at
// the keyboard (0 after a reset).
void SetClockStep(unsigned milliseconds_per_poll);
// The clock's reading at each write the program made to the screen.
const std::vector<std::uint64_t>& WriteTimes();
// The plain lines the program reported for a log (TerminalReport), each
// without its line end, whatever standard error is.
const std::vector<std::string>& Reports();
// The attributes that text written now would get.
const Cell& Pen();

// Runs body as a process of its own: gives its exit status.
int RunAsProcess(const std::function<void()>& body);
// Runs a program's entry with these arguments after its name; gives the exit status.
int RunEntry(void (*entry)(int, const char* const*), std::vector<std::string> arguments);

// The text of rows first to last of the screen.
std::vector<std::string> ScreenRows(int first, int last);
// The screen at the program's last key wait.
std::vector<std::string> FinalWaitScreen();
// Whether the program sent these bytes to the screen at some point.
bool Sent(const std::string& text);

// What processes did since the last call that a real terminal or system
// would not take: a sequence the terminal does not know, a file left open at
// the end of the process. Every test must end with none.
std::vector<std::string> TakeMisuses();
