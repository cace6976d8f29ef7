#include "screen.h"

#include <atomic>
#include <charconv>
#include <iterator>
#include <string>

#include "keyboard.h"
#include "terminal.h"

namespace {

// Unicode for every byte of code page 437, so a UTF-8 terminal shows the PC's
// characters (0x9C is the pound sign) and never receives a control byte as text.
constexpr char16_t kCodePage437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The PC numbers its colours blue-green-red; ANSI numbers them red-green-blue.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A person sees some 60 screens a second.
constexpr std::uint64_t kFrameMs = 16;
// Key tests between looks at the clock: a look costs as much as the screen's
// work for an image byte.
constexpr int kKeyTestsPerLook = 16;

// The longest text after a counter's digits that is held with them.
constexpr std::size_t kMostAfter = 4;

// The last text written at a place the cursor was moved to. A later write at
// the same place, over as many cells or more, with nothing in between,
// supersedes it: it need never reach the terminal. The byte counter,
// rewritten after every image byte, is what this is for. A counter is held
// as its value, not as screen bytes, until anything else is written, a
// colour is set or the screen is sent, and a value of as many digits takes
// the place of the one held, so most values never become text at all; then
// it becomes text at its place like any other.
struct HeldText {
  int column = 0;
  int row = 0;
  // In the screen bytes: its cursor sequence at start, then its glyphs up to
  // end, over cells. Still held while nothing but more of it follows, so
  // that end is where the screen bytes end.
  bool in_bytes = false;
  std::size_t start = 0;
  std::size_t end = 0;
  int cells = 0;
  // The text written at the same place just before, which ends where this
  // one starts: superseded once this one is complete, if it covers as many
  // cells.
  bool over_earlier = false;
  std::size_t earlier_start = 0;
  int earlier_cells = 0;
  // As its value, digits and the text after them. A signal handler may send
  // it: as_value is set once the rest is, and a new value is one store.
  volatile bool as_value = false;
  volatile std::uint16_t value = 0;
  char after[kMostAfter];
  std::size_t after_length = 0;
};

// What the screen remembers, but for the bytes themselves.
struct Screen {
  // The count of screen_bytes written and not yet sent: they go out at most
  // once a frame while the program works, and always before it waits,
  // pauses or ends. They go in before the count does, so a signal handler
  // sends whole sequences only.
  volatile std::size_t length = 0;
  std::uint64_t sent_at_ms = 0;
  int key_tests_unlooked = 0;
  HeldText held{};
  int column = 1;
  int row = 1;
  int lowest_row = 0;  // the lowest row written since the last clear, 0 for none
  // The row is unknown until the program first places the cursor: pages
  // written below what the screen shows follow the terminal's own line ends.
  bool row_known = false;
  int foreground = -1;  // -1: never set, the terminal's own colours stand
  int background = -1;
  std::string sent_attributes{};
  volatile bool colours_sent = false;  // read in a signal handler
  // False once a colour changes: until then the attributes have been sent already.
  bool attributes_checked = false;
};
Screen screen;

// The screen bytes that screen.length counts; those past it mean nothing. A
// plain array, so that a signal handler may send it, and apart from Screen,
// whose reset would otherwise clear a megabyte.
char screen_bytes[1 << 20];

void Append(const char* text, std::size_t count) {
  std::size_t length = screen.length;
  if (count > sizeof screen_bytes - length) {
    SendScreen();
    length = 0;
  }
  // Mostly a few bytes: a loop beats a call of memcpy.
  for (std::size_t i = 0; i < count; ++i) screen_bytes[length + i] = text[i];
  std::atomic_signal_fence(std::memory_order_seq_cst);
  screen.length = length + count;
}

void Append(std::string_view text) { Append(text.data(), text.size()); }

void Append(char c) { Append(&c, 1); }

void EraseBytes(std::size_t from, std::size_t to) {
  std::size_t length = screen.length;
  for (std::size_t i = to; i < length; ++i) screen_bytes[from + i - to] = screen_bytes[i];
  screen.length = length - (to - from);
}

// Rows and columns have at most two digits.
char* PutPlace(char* out, int value) {
  if (value >= 10) *out++ = static_cast<char>('0' + value / 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

// The cursor sequence for a place, at most 8 bytes; returns its end.
char* CursorSequence(char* out, int to_column, int to_row) {
  *out++ = '\x1b';
  *out++ = '[';
  out = PutPlace(out, to_row);
  *out++ = ';';
  out = PutPlace(out, to_column);
  *out++ = 'H';
  return out;
}

void SendCursor() {
  char sequence[8];
  Append(sequence, static_cast<std::size_t>(CursorSequence(sequence, screen.column, screen.row) - sequence));
}

// The held text is complete: it supersedes the text before it at its place
// where it covers it.
void CloseHeld() {
  HeldText& held = screen.held;
  if (held.over_earlier && held.in_bytes && held.end == screen.length && held.cells >= held.earlier_cells) {
    std::size_t removed = held.start - held.earlier_start;
    EraseBytes(held.earlier_start, held.start);
    held.start -= removed;
    held.end -= removed;
  }
  held.over_earlier = false;
}

// Text is about to be held at a place: the text held before becomes final,
// and is the earlier text of this one when it stands at the same place.
void HoldAt(int at_column, int at_row) {
  CloseHeld();
  HeldText& held = screen.held;
  held.over_earlier = held.in_bytes && held.end == screen.length && held.column == at_column && held.row == at_row;
  held.earlier_start = held.start;
  held.earlier_cells = held.cells;
  held.in_bytes = false;
  held.column = at_column;
  held.row = at_row;
}

// The held text's cursor sequence goes to the screen bytes, its glyphs to follow.
void SendHeldPlace() {
  HeldText& held = screen.held;
  screen.column = held.column;
  screen.row = held.row;
  screen.row_known = true;
  held.in_bytes = true;
  held.start = screen.length;
  held.cells = 0;
  SendCursor();
  held.end = screen.length;
}

// The glyphs just written are more of the held text, if it ends the screen bytes.
void GrowHeld(int cells) {
  HeldText& held = screen.held;
  if (!held.in_bytes) return;
  held.cells += cells;
  held.end = screen.length;
}

void SendAttributes() {
  if (screen.attributes_checked) return;
  screen.attributes_checked = true;
  if (screen.foreground < 0 && screen.background < 0) return;
  std::string attributes = "\x1b[0";
  if (screen.foreground >= 0) {
    int pc = screen.foreground & 15;
    attributes += ';' + std::to_string((pc & 8 ? 90 : 30) + kAnsiColour[pc & 7]);
    if (screen.foreground >= 16) attributes += ";5";
  }
  if (screen.background >= 0) attributes += ';' + std::to_string(40 + kAnsiColour[screen.background & 7]);
  attributes += 'm';
  if (attributes == screen.sent_attributes) return;
  screen.held.in_bytes = false;
  Append(attributes);
  screen.sent_attributes = attributes;
  screen.colours_sent = true;
}

void SendGlyph(std::uint8_t byte) {
  char16_t u = kCodePage437[byte];
  char utf8[3];
  std::size_t length;
  if (u < 0x80) {
    utf8[0] = static_cast<char>(u);
    length = 1;
  } else if (u < 0x800) {
    utf8[0] = static_cast<char>(0xC0 | (u >> 6));
    utf8[1] = static_cast<char>(0x80 | (u & 0x3F));
    length = 2;
  } else {
    utf8[0] = static_cast<char>(0xE0 | (u >> 12));
    utf8[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    utf8[2] = static_cast<char>(0x80 | (u & 0x3F));
    length = 3;
  }
  Append(utf8, length);
}

// The cursor sequence and line end that LeaveScreen sends; at most 10 bytes.
std::size_t LeaveSequence(char* out) {
  std::size_t n = 0;
  if (!screen.row_known) {
    if (screen.column == 1) return 0;
  } else if (screen.lowest_row < kScreenRows) {
    // Below the rows written, or at the top of a screen left blank.
    out[n++] = '\x1b';
    out[n++] = '[';
    n = static_cast<std::size_t>(PutPlace(out + n, screen.lowest_row + 1) - out);
    out[n++] = ';';
    out[n++] = '1';
    out[n++] = 'H';
    return n;
  } else {
    for (char c : {'\x1b', '[', '2', '5', ';', '1', 'H'}) out[n++] = c;
  }
  out[n++] = '\r';
  out[n++] = '\n';
  return n;
}

// Column 1 of the next row; the bottom row scrolls the 25 rows up by one,
// inside a scroll region so that a taller terminal keeps its rows below.
void NextRow() {
  screen.held.in_bytes = false;
  screen.column = 1;
  if (!screen.row_known) {
    Append("\r\n");
  } else if (screen.row < kScreenRows) {
    ++screen.row;
    SendCursor();
  } else {
    Append("\x1b[1;25r\x1b[25;1H\n\x1b[r");
    SendCursor();
  }
}

void PutChar(std::uint8_t byte) {
  SendAttributes();
  if (screen.row_known && screen.row > screen.lowest_row) screen.lowest_row = screen.row;
  SendGlyph(byte);
  GrowHeld(1);
  if (++screen.column > kScreenColumns) NextRow();
}

// Printable ASCII, which code page 437 and UTF-8 share, that ends inside the
// row from at_column, in the attributes already sent: the usual text, such
// as a counter, which goes to the screen bytes as it is.
[[gnu::always_inline]] inline bool PlainText(int at_column, std::string_view text) {
  auto length = static_cast<int>(text.size());
  if (!screen.attributes_checked || length == 0 || at_column + length > kScreenColumns) return false;
  bool printable = true;
  for (char c : text) printable &= c >= ' ' && c <= '~';
  return printable;
}

void PlaceCursor(int to_column, int to_row) {
  if (to_column < 1 || to_column > kScreenColumns || to_row < 1 || to_row > kScreenRows) return;
  HoldAt(to_column, to_row);
  SendHeldPlace();
}

void PutText(std::string_view text) {
  if (PlainText(screen.column, text)) {
    if (screen.row_known && screen.row > screen.lowest_row) screen.lowest_row = screen.row;
    Append(text);
    screen.column += static_cast<int>(text.size());
    GrowHeld(static_cast<int>(text.size()));
    return;
  }
  for (char c : text) PutChar(static_cast<std::uint8_t>(c));
}

// A counter's digits and the text after them, at most 9 bytes; returns their
// end. Safe in a signal handler.
char* CounterText(char* out, std::uint16_t value, std::string_view after) {
  out = std::to_chars(out, out + 5, value).ptr;  // no allocation, no lock
  for (char c : after) *out++ = c;
  return out;
}

// The text of a counter held as its value.
char* HeldCounterText(char* out) {
  return CounterText(out, screen.held.value, {screen.held.after, screen.held.after_length});
}

int Digits(std::uint16_t value) { return value >= 10000 ? 5 : value >= 1000 ? 4 : value >= 100 ? 3 : value >= 10 ? 2 : 1; }

// A counter held as its value becomes screen bytes, written as MoveCursor
// and WriteText would have; a signal meanwhile sends it twice over itself,
// which the screen does not show.
void SettleHeld() {
  if (!screen.held.as_value) return;
  char text[5 + kMostAfter];
  char* end = HeldCounterText(text);
  SendHeldPlace();
  PutText(std::string_view(text, static_cast<std::size_t>(end - text)));
  screen.held.as_value = false;
}

}  // namespace

void StartScreen() { screen = {.sent_at_ms = TerminalMilliseconds()}; }

void ClearScreen() {
  CheckInterrupt();
  SettleHeld();
  SendAttributes();
  Append("\x1b[2J\x1b[H");
  screen.column = screen.row = 1;
  screen.lowest_row = 0;
  screen.row_known = true;
}

void MoveCursor(int to_column, int to_row) {
  CheckInterrupt();
  SettleHeld();
  PlaceCursor(to_column, to_row);
}

void SetForeground(int colour) {
  SettleHeld();
  screen.foreground = colour;
  screen.attributes_checked = false;
}

void SetBackground(int colour) {
  SettleHeld();
  screen.background = colour & 7;
  screen.attributes_checked = false;
}

void WriteText(std::string_view text) {
  CheckInterrupt();
  SettleHeld();
  PutText(text);
}

std::optional<char> CodePage437Of(char32_t character) {
  // The printable bytes first: a space is 0x20, not the blank that byte 0 shows.
  for (int i = 0; i < 256; ++i) {
    int byte = (i + 0x20) % 256;
    if (kCodePage437[byte] == character) return static_cast<char>(byte);
  }
  return std::nullopt;
}

void WriteCounter(int at_column, int at_row, std::uint16_t value, std::string_view after) {
  CheckInterrupt();
  HeldText& held = screen.held;
  int digits = Digits(value);
  int width = digits + static_cast<int>(after.size());
  // The usual case: the next value of the same width, which needs no check.
  // The text after it is a few characters, compared in place: a call of
  // memcmp would cost more than the rest of an image byte's screen work.
  bool same_after = held.after_length == after.size();
  for (std::size_t i = 0; same_after && i < after.size(); ++i) same_after = held.after[i] == after[i];
  if (held.as_value && held.column == at_column && held.row == at_row && digits == Digits(held.value) &&
      same_after) {
    held.value = value;
    screen.column = at_column + width;
    return;
  }
  char text[5 + kMostAfter];
  bool plain = at_column >= 1 && at_row >= 1 && at_row <= kScreenRows && after.size() <= kMostAfter &&
               PlainText(at_column, std::string_view(text, static_cast<std::size_t>(CounterText(text, value, after) - text)));
  if (!plain) {
    MoveCursor(at_column, at_row);
    WriteNumber(value);
    WriteText(after);
    return;
  }
  SettleHeld();
  HoldAt(at_column, at_row);
  for (std::size_t i = 0; i < after.size(); ++i) held.after[i] = after[i];
  held.after_length = after.size();
  held.value = value;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  held.as_value = true;
  screen.column = at_column + width;
  screen.row = at_row;
  screen.row_known = true;
  if (screen.row > screen.lowest_row) screen.lowest_row = screen.row;
}

void WriteChar(char character) {
  CheckInterrupt();
  SettleHeld();
  PutChar(static_cast<std::uint8_t>(character));
}

void WriteNumber(std::uint16_t value) {
  char digits[5];
  WriteText(std::string_view(digits, std::to_chars(digits, std::end(digits), value).ptr));
}

void EndLine() {
  CheckInterrupt();
  SettleHeld();
  NextRow();
}

void EraseBack() {
  if (screen.column > 1) {
    --screen.column;
    Append("\b \b");
  } else if (screen.row_known && screen.row > 1) {
    screen.column = kScreenColumns;
    --screen.row;
    SendCursor();
    Append(' ');
    SendCursor();
  }
}

void ReportLine(std::string_view text) {
  SettleHeld();
  if (screen.column != 1) EndLine();
  WriteText(text);
  EndLine();
}

void SendScreen() {
  SettleHeld();
  CloseHeld();
  screen.held.in_bytes = false;  // its place in the screen bytes is gone
  screen.sent_at_ms = TerminalMilliseconds();
  if (screen.length == 0) return;
  TerminalWrite(screen_bytes, screen.length);
  screen.length = 0;
}

bool FrameDue() {
  if ((screen.length == 0 && !screen.held.as_value) || ++screen.key_tests_unlooked != kKeyTestsPerLook) return false;
  screen.key_tests_unlooked = 0;
  return TerminalMilliseconds() - screen.sent_at_ms >= kFrameMs;
}

void LeaveScreen() {
  SettleHeld();
  char sequence[16];
  Append(sequence, LeaveSequence(sequence));
  screen.column = 1;
  screen.row_known = false;  // the terminal's own line ends from here on
}

void CloseScreen() {
  SettleHeld();
  if (!screen.sent_attributes.empty()) Append("\x1b[0m");
  SendScreen();
}

void CloseConsoleOnSignal() {
  TerminalWrite(screen_bytes, screen.length);
  if (screen.held.as_value) {
    char bytes[8 + 5 + kMostAfter];
    char* end = HeldCounterText(CursorSequence(bytes, screen.held.column, screen.held.row));
    TerminalWrite(bytes, static_cast<std::size_t>(end - bytes));
  }
  char sequence[16];
  std::size_t n = LeaveSequence(sequence);
  TerminalWrite(sequence, n);
  if (screen.colours_sent) TerminalWrite("\x1b[0m", 4);
}
