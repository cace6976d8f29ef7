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

// What the terminal remembers: the screen it shows, what it was sent, the
// keys still to come and what it recorded. A reset is one assignment.
struct VirtualTerminal {
  int columns = 80;
  int rows = 25;
  std::vector<Cell> cells = std::vector<Cell>(80 * 25);
  int cursor_column = 1;
  int cursor_row = 1;
  bool pending_wrap = false;
  int scroll_top = 1;
  int scroll_bottom = 25;
  Cell attributes{};
  std::string transcript{};
  std::string partial{};  // an escape sequence or UTF-8 character not yet complete
  std::vector<std::string> events{};
  std::vector<std::string> unknown_sequences{};
  std::deque<ScriptedInput> script{};
  std::string readable{};
  int polls = 0;
  bool interrupted = false;
  void (*fatal_signal_hook)() = nullptr;
  std::vector<std::vector<std::string>> screens_at_waits{};
  std::vector<std::vector<std::string>> screens_before_clears{};
  std::vector<std::vector<std::string>> screens_at_pauses{};
  std::uint64_t clock_ms = 0;
  unsigned clock_step_ms = 0;  // what the clock moves at each look at the keyboard
  std::vector<std::uint64_t> write_times{};
  std::vector<std::string> reports{};  // the lines for a log
};
VirtualTerminal vt;

std::vector<std::string> AllRows() {
  std::vector<std::string> all;
  for (int r = 1; r <= vt.rows; ++r) all.push_back(ScreenRow(r));
  return all;
}

void Unknown(const std::string& sequence) {
  vt.unknown_sequences.push_back(sequence);
  misuses.push_back("the terminal was sent what it does not know: " + sequence);
}

Cell& At(int column, int row) { return vt.cells[(row - 1) * vt.columns + (column - 1)]; }

void BlankRows(int first, int last) {
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= vt.columns; ++c) {
      Cell blank;
      blank.background = vt.attributes.background;
      At(c, r) = blank;
    }
  }
}

void LineFeed() {
  if (vt.cursor_row == vt.scroll_bottom) {
    for (int r = vt.scroll_top; r < vt.scroll_bottom; ++r) {
      for (int c = 1; c <= vt.columns; ++c) At(c, r) = At(c, r + 1);
    }
    BlankRows(vt.scroll_bottom, vt.scroll_bottom);
  } else if (vt.cursor_row < vt.rows) {
    ++vt.cursor_row;
  }
}

void Put(const std::string& glyph) {
  if (vt.pending_wrap) {
    vt.cursor_column = 1;
    LineFeed();
    vt.pending_wrap = false;
  }
  Cell& cell = At(vt.cursor_column, vt.cursor_row);
  cell = vt.attributes;
  cell.glyph = glyph;
  if (vt.cursor_column == vt.columns) vt.pending_wrap = true;
  else ++vt.cursor_column;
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
      vt.attributes = Cell{};
    } else if (v == 5) {
      vt.attributes.blink = true;
    } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
      vt.attributes.foreground = v;
    } else if (v >= 40 && v <= 47) {
      vt.attributes.background = v;
    } else {
      Unknown("SGR " + std::to_string(v));
    }
  }
}

void ApplyCsi(const std::string& body, char final_byte) {
  std::vector<int> p = Parameters(body);
  vt.pending_wrap = false;
  switch (final_byte) {
    case 'H':
      vt.cursor_row = std::max(1, std::min(vt.rows, p[0] == 0 ? 1 : p[0]));
      vt.cursor_column = std::max(1, std::min(vt.columns, p.size() > 1 && p[1] > 0 ? p[1] : 1));
      return;
    case 'J':
      if (p[0] == 2) vt.screens_before_clears.push_back(AllRows());
      if (p[0] == 2) BlankRows(1, vt.rows);
      else Unknown("J" + body);
      return;
    case 'm':
      ApplySgr(p);
      return;
    case 'r':
      vt.scroll_top = body.empty() ? 1 : p[0];
      vt.scroll_bottom = body.empty() ? vt.rows : p[1];
      vt.cursor_column = vt.cursor_row = 1;
      return;
    default:
      Unknown(body + final_byte);
  }
}

// Consumes one complete unit from the front of partial, or nothing when incomplete.
bool TakeUnit() {
  unsigned char first = static_cast<unsigned char>(vt.partial[0]);
  if (first == 0x1b) {
    if (vt.partial.size() < 2) return false;
    if (vt.partial[1] != '[') {
      Unknown(vt.partial.substr(0, 2));
      vt.partial.erase(0, 2);
      return true;
    }
    for (std::size_t i = 2; i < vt.partial.size(); ++i) {
      char c = vt.partial[i];
      if (c >= 0x40 && c <= 0x7e) {
        ApplyCsi(vt.partial.substr(2, i - 2), c);
        vt.partial.erase(0, i + 1);
        return true;
      }
    }
    return false;
  }
  if (first == '\r') {
    vt.cursor_column = 1;
    vt.pending_wrap = false;
  } else if (first == '\n') {
    vt.pending_wrap = false;
    LineFeed();
  } else if (first == '\b') {
    vt.pending_wrap = false;
    if (vt.cursor_column > 1) --vt.cursor_column;
  } else if (first < 0x20) {
    Unknown("control " + std::to_string(first));
  } else {
    std::size_t length = first < 0x80 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
    if (vt.partial.size() < length) return false;
    Put(vt.partial.substr(0, length));
    vt.partial.erase(0, length);
    return true;
  }
  vt.partial.erase(0, 1);
  return true;
}

void MakeReadable() {
  while (!vt.script.empty() && vt.script.front().after_polls <= vt.polls) {
    if (vt.script.front().interrupt) vt.interrupted = true;
    vt.readable += vt.script.front().bytes;
    int fatal_signal = vt.script.front().fatal_signal;
    vt.script.pop_front();
    if (fatal_signal != 0) DeliverFatalSignal(fatal_signal);
  }
}

}  // namespace

void ResetVirtualTerminal(int new_columns, int new_rows) {
  vt = {.columns = new_columns,
        .rows = new_rows,
        .cells = std::vector<Cell>(new_columns * new_rows),
        .scroll_bottom = new_rows};
}

void ScriptKeys(const std::string& bytes, int after_polls) { vt.script.push_back({bytes, after_polls, false, 0}); }

void ScriptInterrupt(int after_polls) { vt.script.push_back({"", after_polls, true, 0}); }

void ScriptFatalSignal(int signal_number, int after_polls) {
  vt.script.push_back({"", after_polls, false, signal_number});
}

void PressInterrupt() { vt.interrupted = true; }

void FeedScreen(const std::string& bytes) {
  vt.partial += bytes;
  while (!vt.partial.empty() && TakeUnit()) {
  }
}

std::string ScreenRow(int row) {
  std::string text;
  for (int c = 1; c <= vt.columns; ++c) text += At(c, row).glyph;
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

const Cell& ScreenCell(int column, int row) { return At(column, row); }
int CursorColumn() { return vt.cursor_column; }
int CursorRow() { return vt.cursor_row; }
const std::string& Transcript() { return vt.transcript; }
const std::vector<std::string>& Events() { return vt.events; }
const std::vector<std::string>& UnknownSequences() { return vt.unknown_sequences; }
const std::vector<std::vector<std::string>>& ScreensAtWaits() { return vt.screens_at_waits; }
const std::vector<std::vector<std::string>>& ScreensBeforeClears() { return vt.screens_before_clears; }
const Cell& Pen() { return vt.attributes; }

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
    if (ended.by_signal) CloseFilesAfterSignal();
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
  vt.events.push_back("signal " + std::to_string(signal_number));
  if (vt.fatal_signal_hook) vt.fatal_signal_hook();
  throw ProcessEnded{128 + signal_number, true};
}

void TerminalOpen() { vt.events.push_back("open"); }

void TerminalOnFatalSignal(void (*hook)()) { vt.fatal_signal_hook = hook; }

void SetClockStep(unsigned milliseconds_per_poll) { vt.clock_step_ms = milliseconds_per_poll; }
const std::vector<std::uint64_t>& WriteTimes() { return vt.write_times; }
const std::vector<std::vector<std::string>>& ScreensAtPauses() { return vt.screens_at_pauses; }

void TerminalWrite(const char* data, std::size_t size) {
  vt.write_times.push_back(vt.clock_ms);
  vt.transcript.append(data, size);
  FeedScreen(std::string(data, size));
}

int TerminalRead(std::uint8_t* buffer, std::size_t capacity, int timeout_ms) {
  ++vt.polls;
  vt.clock_ms += vt.clock_step_ms;
  if (timeout_ms < 0) {
    vt.events.push_back("wait");
    vt.screens_at_waits.push_back(AllRows());
  }
  MakeReadable();
  if (vt.readable.empty() && timeout_ms < 0) {
    if (vt.script.empty()) return -1;
    vt.polls = vt.script.front().after_polls;
    MakeReadable();
  }
  std::size_t count = std::min(capacity, vt.readable.size());
  std::memcpy(buffer, vt.readable.data(), count);
  vt.readable.erase(0, count);
  return static_cast<int>(count);
}

bool TerminalFileReady(int fd, bool writing, int timeout_ms) {
  MakeReadable();
  if (!vt.readable.empty() || vt.interrupted) return false;
  pollfd file{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
  if (poll(&file, 1, 0) > 0 || timeout_ms == 0) return file.revents != 0;
  // A wait takes the next scripted input at once, as a key wait does; the
  // file is waited for once the script is done.
  if (!vt.script.empty()) {
    vt.polls = vt.script.front().after_polls;
    MakeReadable();
    return false;
  }
  return poll(&file, 1, -1) > 0;
}

bool TerminalInterrupted() { return vt.interrupted; }

void TerminalTone(unsigned hz) { vt.events.push_back("tone " + std::to_string(hz)); }

void TerminalSleep(unsigned milliseconds) {
  vt.events.push_back("pause " + std::to_string(milliseconds));
  vt.screens_at_pauses.push_back(AllRows());
  vt.clock_ms += milliseconds;
}

std::uint64_t TerminalMilliseconds() { return vt.clock_ms; }

void TerminalReport(std::string_view line) { vt.reports.emplace_back(line); }
const std::vector<std::string>& Reports() { return vt.reports; }

void TerminalExit(int status) {
  vt.events.push_back("exit " + std::to_string(status));
  throw ProcessEnded{status};
}
