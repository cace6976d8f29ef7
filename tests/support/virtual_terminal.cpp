#include "virtual_terminal.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "byte_file.h"
#include "terminal.h"

namespace {

struct ProcessEnded {
  int status;
  bool by_signal = false;
};

// Kept over resets of the terminal: only the test that caused them takes them.
std::vector<std::string> misuses;

struct ScriptedInput {
  std::string bytes;
  int after_polls;
  bool interrupt;
  int fatal_signal;  // 0 for none
};

int columns = 80;
int rows = 25;
std::vector<Cell> cells;
int cursor_column = 1;
int cursor_row = 1;
bool pending_wrap = false;
int scroll_top = 1;
int scroll_bottom = 25;
Cell attributes;
std::string transcript;
std::string partial;  // an escape sequence or UTF-8 character not yet complete
std::vector<std::string> events;
std::vector<std::string> unknown_sequences;
std::deque<ScriptedInput> script;
std::string readable;
int polls = 0;
bool interrupted = false;
void (*fatal_signal_hook)();
std::vector<std::vector<std::string>> screens_at_waits;
std::vector<std::vector<std::string>> screens_before_clears;
std::vector<std::vector<std::string>> screens_at_pauses;
std::uint64_t clock_ms = 0;
unsigned clock_step_ms = 0;  // what the clock moves at each look at the keyboard
std::vector<std::uint64_t> write_times;
std::vector<std::string> reports;

std::vector<std::string> AllRows() {
  std::vector<std::string> all;
  for (int r = 1; r <= rows; ++r) all.push_back(ScreenRow(r));
  return all;
}

void Unknown(const std::string& sequence) {
  unknown_sequences.push_back(sequence);
  misuses.push_back("the terminal was sent what it does not know: " + sequence);
}

Cell& At(int column, int row) { return cells[(row - 1) * columns + (column - 1)]; }

void BlankRows(int first, int last) {
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= columns; ++c) {
      Cell blank;
      blank.background = attributes.background;
      At(c, r) = blank;
    }
  }
}

void LineFeed() {
  if (cursor_row == scroll_bottom) {
    for (int r = scroll_top; r < scroll_bottom; ++r) {
      for (int c = 1; c <= columns; ++c) At(c, r) = At(c, r + 1);
    }
    BlankRows(scroll_bottom, scroll_bottom);
  } else if (cursor_row < rows) {
    ++cursor_row;
  }
}

void Put(const std::string& glyph) {
  if (pending_wrap) {
    cursor_column = 1;
    LineFeed();
    pending_wrap = false;
  }
  Cell& cell = At(cursor_column, cursor_row);
  cell = attributes;
  cell.glyph = glyph;
  if (cursor_column == columns) pending_wrap = true;
  else ++cursor_column;
}

std::vector<int> Parameters(const std::string& body) {
  std::vector<int> values{0};
  for (char c : body) {
    if (c == ';') values.push_back(0);
    else values.back() = values.back() * 10 + (c - '0');
  }
  return values;
}

void ApplySgr(const std::vector<int>& values) {
  for (int v : values) {
    if (v == 0) {
      attributes = Cell{};
    } else if (v == 5) {
      attributes.blink = true;
    } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
      attributes.foreground = v;
    } else if (v >= 40 && v <= 47) {
      attributes.background = v;
    } else {
      Unknown("SGR " + std::to_string(v));
    }
  }
}

void ApplyCsi(const std::string& body, char final_byte) {
  std::vector<int> p = Parameters(body);
  pending_wrap = false;
  switch (final_byte) {
    case 'H':
      cursor_row = std::max(1, std::min(rows, p[0] == 0 ? 1 : p[0]));
      cursor_column = std::max(1, std::min(columns, p.size() > 1 && p[1] > 0 ? p[1] : 1));
      return;
    case 'J':
      if (p[0] == 2) screens_before_clears.push_back(AllRows());
      if (p[0] == 2) BlankRows(1, rows);
      else Unknown("J" + body);
      return;
    case 'm':
      ApplySgr(p);
      return;
    case 'r':
      scroll_top = body.empty() ? 1 : p[0];
      scroll_bottom = body.empty() ? rows : p[1];
      cursor_column = cursor_row = 1;
      return;
    default:
      Unknown(body + final_byte);
  }
}

// Consumes one complete unit from the front of partial, or nothing when incomplete.
bool TakeUnit() {
  unsigned char first = static_cast<unsigned char>(partial[0]);
  if (first == 0x1b) {
    if (partial.size() < 2) return false;
    if (partial[1] != '[') {
      Unknown(partial.substr(0, 2));
      partial.erase(0, 2);
      return true;
    }
    for (std::size_t i = 2; i < partial.size(); ++i) {
      char c = partial[i];
      if (c >= 0x40 && c <= 0x7e) {
        ApplyCsi(partial.substr(2, i - 2), c);
        partial.erase(0, i + 1);
        return true;
      }
    }
    return false;
  }
  if (first == '\r') {
    cursor_column = 1;
    pending_wrap = false;
  } else if (first == '\n') {
    pending_wrap = false;
    LineFeed();
  } else if (first == '\b') {
    pending_wrap = false;
    if (cursor_column > 1) --cursor_column;
  } else if (first < 0x20) {
    Unknown("control " + std::to_string(first));
  } else {
    std::size_t length = first < 0x80 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
    if (partial.size() < length) return false;
    Put(partial.substr(0, length));
    partial.erase(0, length);
    return true;
  }
  partial.erase(0, 1);
  return true;
}

void MakeReadable() {
  while (!script.empty() && script.front().after_polls <= polls) {
    if (script.front().interrupt) interrupted = true;
    readable += script.front().bytes;
    int fatal_signal = script.front().fatal_signal;
    script.pop_front();
    if (fatal_signal != 0) DeliverFatalSignal(fatal_signal);
  }
}

}  // namespace

void ResetVirtualTerminal(int new_columns, int new_rows) {
  columns = new_columns;
  rows = new_rows;
  attributes = Cell{};
  cells.assign(columns * rows, Cell{});
  cursor_column = cursor_row = 1;
  pending_wrap = false;
  scroll_top = 1;
  scroll_bottom = rows;
  transcript.clear();
  partial.clear();
  events.clear();
  unknown_sequences.clear();
  script.clear();
  readable.clear();
  polls = 0;
  interrupted = false;
  screens_at_waits.clear();
  screens_before_clears.clear();
  screens_at_pauses.clear();
  clock_ms = 0;
  clock_step_ms = 0;
  write_times.clear();
  reports.clear();
}

void ScriptKeys(const std::string& bytes, int after_polls) { script.push_back({bytes, after_polls, false, 0}); }

void ScriptInterrupt(int after_polls) { script.push_back({"", after_polls, true, 0}); }

void ScriptFatalSignal(int signal_number, int after_polls) {
  script.push_back({"", after_polls, false, signal_number});
}

void PressInterrupt() { interrupted = true; }

void FeedScreen(const std::string& bytes) {
  partial += bytes;
  while (!partial.empty() && TakeUnit()) {
  }
}

std::string ScreenRow(int row) {
  std::string text;
  for (int c = 1; c <= columns; ++c) text += At(c, row).glyph;
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

const Cell& ScreenCell(int column, int row) { return At(column, row); }
int CursorColumn() { return cursor_column; }
int CursorRow() { return cursor_row; }
const std::string& Transcript() { return transcript; }
const std::vector<std::string>& Events() { return events; }
const std::vector<std::string>& UnknownSequences() { return unknown_sequences; }
const std::vector<std::vector<std::string>>& ScreensAtWaits() { return screens_at_waits; }
const std::vector<std::vector<std::string>>& ScreensBeforeClears() { return screens_before_clears; }
const Cell& Pen() { return attributes; }

std::vector<std::string> TakeMisuses() { return std::exchange(misuses, {}); }

namespace {

// The lowest descriptor free: it rises when a process leaves a file open.
int LowestFreeDescriptor() {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd;
}

}  // namespace

int RunAsProcess(const std::function<void()>& body) {
  int free_before = LowestFreeDescriptor();
  int status = -1;  // the body returned without ending the process
  try {
    body();
  } catch (const ProcessEnded& ended) {
    status = ended.status;
    // The system closes what a process killed by a signal held open.
    if (ended.by_signal) ReleaseFiles();
  }
  if (LowestFreeDescriptor() > free_before) misuses.emplace_back("the process left a file open");
  return status;
}

int RunEntry(void (*entry)(int, const char* const*), std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "program");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  return RunAsProcess([&] { entry(static_cast<int>(argv.size()) - 1, argv.data()); });
}

std::vector<std::string> ScreenRows(int first, int last) {
  std::vector<std::string> rows;
  for (int r = first; r <= last; ++r) rows.push_back(ScreenRow(r));
  return rows;
}

std::vector<std::string> FinalWaitScreen() {
  return ScreensAtWaits().empty() ? std::vector<std::string>{} : ScreensAtWaits().back();
}

bool Sent(const std::string& text) { return Transcript().find(text) != std::string::npos; }

void DeliverFatalSignal(int signal_number) {
  events.push_back("signal " + std::to_string(signal_number));
  if (fatal_signal_hook) fatal_signal_hook();
  throw ProcessEnded{128 + signal_number, true};
}

void TerminalOpen(void (*on_fatal_signal)()) {
  events.push_back("open");
  fatal_signal_hook = on_fatal_signal;
}

void SetClockStep(unsigned milliseconds_per_poll) { clock_step_ms = milliseconds_per_poll; }
const std::vector<std::uint64_t>& WriteTimes() { return write_times; }
const std::vector<std::vector<std::string>>& ScreensAtPauses() { return screens_at_pauses; }

void TerminalWrite(const char* data, std::size_t size) {
  write_times.push_back(clock_ms);
  transcript.append(data, size);
  FeedScreen(std::string(data, size));
}

int TerminalRead(std::uint8_t* buffer, std::size_t capacity, int timeout_ms) {
  ++polls;
  clock_ms += clock_step_ms;
  if (timeout_ms < 0) {
    events.push_back("wait");
    screens_at_waits.push_back(AllRows());
  }
  MakeReadable();
  if (readable.empty() && timeout_ms < 0) {
    if (script.empty()) return -1;
    polls = script.front().after_polls;
    MakeReadable();
  }
  std::size_t count = std::min(capacity, readable.size());
  std::memcpy(buffer, readable.data(), count);
  readable.erase(0, count);
  return static_cast<int>(count);
}

bool TerminalFileReady(int fd, bool writing, int timeout_ms) {
  MakeReadable();
  if (!readable.empty() || interrupted) return false;
  pollfd file{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
  if (poll(&file, 1, 0) > 0 || timeout_ms == 0) return file.revents != 0;
  // A wait takes the next scripted input at once, as a key wait does; the
  // file is waited for once the script is done.
  if (!script.empty()) {
    polls = script.front().after_polls;
    MakeReadable();
    return false;
  }
  return poll(&file, 1, -1) > 0;
}

bool TerminalInterrupted() { return interrupted; }

void TerminalTone(unsigned hz) { events.push_back("tone " + std::to_string(hz)); }

void TerminalSleep(unsigned milliseconds) {
  events.push_back("pause " + std::to_string(milliseconds));
  screens_at_pauses.push_back(AllRows());
  clock_ms += milliseconds;
}

std::uint64_t TerminalMilliseconds() { return clock_ms; }

void TerminalReport(std::string_view line) { reports.emplace_back(line); }
const std::vector<std::string>& Reports() { return reports; }

void TerminalExit(int status) {
  events.push_back("exit " + std::to_string(status));
  throw ProcessEnded{status};
}
