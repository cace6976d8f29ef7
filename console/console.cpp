#include "console.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string>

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

constexpr int kLoneEscapeWaitMs = 50;
constexpr unsigned kSilent = 0;

// Screen bytes not yet sent. A person sees some 60 screens a second: what is
// written goes out at most once a frame while the program works, and always
// before it waits, pauses or ends. A plain array, so that a signal handler may
// send what it holds.
class ScreenBytes {
 public:
  void operator+=(char c) { append(&c, 1); }
  void operator+=(std::string_view text) { append(text.data(), text.size()); }
  // The bytes go in before the length counts them: a signal handler sends
  // whole sequences only.
  void append(const char* text, std::size_t count) {
    std::size_t length = length_;
    if (count > sizeof bytes_ - length) {
      SendScreen();
      length = 0;
    }
    // Mostly a few bytes: a loop beats a call of memcpy.
    for (std::size_t i = 0; i < count; ++i) bytes_[length + i] = text[i];
    std::atomic_signal_fence(std::memory_order_seq_cst);
    length_ = length + count;
  }
  void erase(std::size_t from, std::size_t to) {
    std::size_t length = length_;
    for (std::size_t i = to; i < length; ++i) bytes_[from + i - to] = bytes_[i];
    length_ = length - (to - from);
  }
  bool empty() const { return length_ == 0; }
  const char* data() const { return bytes_; }
  std::size_t size() const { return length_; }
  void clear() { length_ = 0; }

 private:
  char bytes_[1 << 20];
  volatile std::size_t length_ = 0;
};

constexpr std::uint64_t kFrameMs = 16;
// Key tests between looks at the clock: a look costs as much as the console's
// work for an image byte.
constexpr int kKeyTestsPerLook = 16;
int key_tests_unlooked = 0;

ScreenBytes pending;
std::uint64_t sent_at_ms = 0;

// Text written at a place the cursor was moved to, as it stands in pending:
// the cursor sequence, then the glyphs. When the program writes at the same
// place again, over as many cells or more, with nothing in between, the
// earlier text need never reach the terminal. The byte counter, rewritten
// after every image byte, is what this is for.
struct Placed {
  bool valid = false;
  std::size_t start = 0;
  std::size_t end = 0;
  int column = 0;
  int row = 0;
  int cells = 0;
};
Placed earlier_placed;
Placed placed;

// The text at the last place is complete: it takes the place of the text
// before it where it covers it, and becomes the earlier text.
void ClosePlaced() {
  if (!placed.valid || placed.end != pending.size()) {
    earlier_placed.valid = false;
    return;
  }
  if (earlier_placed.valid && earlier_placed.end == placed.start && earlier_placed.column == placed.column &&
      earlier_placed.row == placed.row && placed.cells >= earlier_placed.cells) {
    std::size_t removed = placed.start - earlier_placed.start;
    pending.erase(earlier_placed.start, placed.start);
    placed.start -= removed;
    placed.end -= removed;
  }
  earlier_placed = placed;
}

// The counter that the program rewrites at one place after every image byte:
// held as its value, not as screen bytes, until anything else is written, a
// colour is set or the screen is sent. A value of as many digits or more
// takes the place of the one held, so most values never become text at all.
// A signal handler may send it: held is set once the rest is, and a new value
// is one store.
constexpr std::size_t kMostAfter = 4;
struct Counter {
  volatile bool held = false;
  int column = 0;
  int row = 0;
  char after[kMostAfter];  // the text written after the digits
  std::size_t after_length = 0;
  volatile std::uint16_t value = 0;
};
Counter counter;

int column = 1;
int row = 1;
int lowest_row = 0;  // the lowest row written since the last clear, 0 for none
// The row is unknown until the program first places the cursor: pages written
// below what the screen shows follow the terminal's own line ends.
bool row_known = false;
int foreground = -1;  // -1: never set, the terminal's own colours stand
int background = -1;
std::string sent_attributes;
volatile bool colours_sent = false;  // read in a signal handler
// False once a colour changes: until then the attributes have been sent already.
bool attributes_checked = false;
unsigned tone_hz = kSilent;

std::uint8_t key_bytes[64];
int key_count = 0;
bool keyboard_ended = false;
int pending_key_code = -1;  // second half of a key without a character code

void EndOnInterrupt() {
  LeaveScreen();
  CloseConsole();
  TerminalExit(255);
}

void CheckInterrupt() {
  if (TerminalInterrupted()) on_interrupt();
}

void SendAttributes() {
  if (attributes_checked) return;
  attributes_checked = true;
  if (foreground < 0 && background < 0) return;
  std::string attributes = "\x1b[0";
  if (foreground >= 0) {
    int pc = foreground & 15;
    attributes += ';' + std::to_string((pc & 8 ? 90 : 30) + kAnsiColour[pc & 7]);
    if (foreground >= 16) attributes += ";5";
  }
  if (background >= 0) attributes += ';' + std::to_string(40 + kAnsiColour[background & 7]);
  attributes += 'm';
  if (attributes == sent_attributes) return;
  placed.valid = false;
  pending += attributes;
  sent_attributes = attributes;
  colours_sent = true;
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
  pending.append(sequence, static_cast<std::size_t>(CursorSequence(sequence, column, row) - sequence));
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
  pending.append(utf8, length);
}

// The cursor sequence and line end that LeaveScreen sends; at most 10 bytes.
std::size_t LeaveSequence(char* out) {
  std::size_t n = 0;
  if (!row_known) {
    if (column == 1) return 0;
  } else if (lowest_row < kScreenRows) {
    // Below the rows written, or at the top of a screen left blank.
    out[n++] = '\x1b';
    out[n++] = '[';
    n = static_cast<std::size_t>(PutPlace(out + n, lowest_row + 1) - out);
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
  placed.valid = false;
  column = 1;
  if (!row_known) {
    pending += "\r\n";
  } else if (row < kScreenRows) {
    ++row;
    SendCursor();
  } else {
    pending += "\x1b[1;25r\x1b[25;1H\n\x1b[r";
    SendCursor();
  }
}

void PutChar(std::uint8_t byte) {
  SendAttributes();
  if (row_known && row > lowest_row) lowest_row = row;
  SendGlyph(byte);
  if (placed.valid) {
    ++placed.cells;
    placed.end = pending.size();
  }
  if (++column > kScreenColumns) NextRow();
}

// Printable ASCII, which code page 437 and UTF-8 share, that ends inside the
// row from at_column, in the attributes already sent: the usual text, such
// as a counter, which goes to the screen bytes as it is.
[[gnu::always_inline]] inline bool PlainText(int at_column, std::string_view text) {
  auto length = static_cast<int>(text.size());
  if (!attributes_checked || length == 0 || at_column + length > kScreenColumns) return false;
  bool printable = true;
  for (char c : text) printable &= c >= ' ' && c <= '~';
  return printable;
}

void PlaceCursor(int to_column, int to_row) {
  if (to_column < 1 || to_column > kScreenColumns || to_row < 1 || to_row > kScreenRows) return;
  column = to_column;
  row = to_row;
  row_known = true;
  ClosePlaced();
  placed = Placed{true, pending.size(), 0, column, row, 0};
  SendCursor();
  placed.end = pending.size();
}

void PutText(std::string_view text) {
  if (PlainText(column, text)) {
    if (row_known && row > lowest_row) lowest_row = row;
    pending += text;
    column += static_cast<int>(text.size());
    if (placed.valid) {
      placed.cells += static_cast<int>(text.size());
      placed.end = pending.size();
    }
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

// The held counter's text.
char* CounterText(char* out) { return CounterText(out, counter.value, {counter.after, counter.after_length}); }

int Digits(std::uint16_t value) { return value >= 10000 ? 5 : value >= 1000 ? 4 : value >= 100 ? 3 : value >= 10 ? 2 : 1; }

// The held counter becomes screen bytes, written as MoveCursor and WriteText
// would have; a signal meanwhile sends it twice over itself, which the
// screen does not show.
void SettleCounter() {
  if (!counter.held) return;
  char text[5 + kMostAfter];
  char* end = CounterText(text);
  PlaceCursor(counter.column, counter.row);
  PutText(std::string_view(text, static_cast<std::size_t>(end - text)));
  counter.held = false;
}

// Blanks the cell before the cursor and leaves the cursor on it.
void EraseBack() {
  if (column > 1) {
    --column;
    pending += "\b \b";
  } else if (row_known && row > 1) {
    column = kScreenColumns;
    --row;
    SendCursor();
    pending += ' ';
    SendCursor();
  }
}

// Takes what the keyboard has sent without waiting; false once it has ended.
void TakeKeyBytes(int timeout_ms) {
  if (keyboard_ended || key_count == static_cast<int>(sizeof key_bytes)) return;
  int n = TerminalRead(key_bytes + key_count, sizeof key_bytes - key_count, timeout_ms);
  if (n < 0) keyboard_ended = true;
  if (n > 0) key_count += n;
}

// One key press, waiting for it; false when the keyboard has ended instead.
bool ReadKey(int* key) {
  CheckInterrupt();
  if (pending_key_code >= 0) {
    *key = pending_key_code;
    pending_key_code = -1;
    return true;
  }
  for (;;) {
    if (key_count > 0) {
      DecodedKey decoded = DecodeKey(key_bytes, key_count, !keyboard_ended);
      if (decoded.length == 0) {
        // An escape sequence arrives at once; a lone Escape has nothing after it.
        int before = key_count;
        SendScreen();
        TakeKeyBytes(kLoneEscapeWaitMs);
        CheckInterrupt();
        if (key_count == before) decoded = DecodeKey(key_bytes, key_count, false);
        else continue;
      }
      key_count -= decoded.length;
      for (int i = 0; i < key_count; ++i) key_bytes[i] = key_bytes[i + decoded.length];
      if (decoded.code == 0) pending_key_code = decoded.key_code;
      *key = decoded.code;
      return true;
    }
    if (keyboard_ended) return false;
    SendScreen();  // what the person answers must be on the screen
    TakeKeyBytes(-1);
    CheckInterrupt();
  }
}

// PC key codes of the cursor and function keys.
int CsiTildeKey(int parameter) {
  switch (parameter) {
    case 1: case 7: return 71;  // Home
    case 2: return 82;          // Insert
    case 3: return 83;          // Delete
    case 4: case 8: return 79;  // End
    case 5: return 73;          // Page Up
    case 6: return 81;          // Page Down
    case 11: case 12: case 13: case 14: case 15: return 59 + parameter - 11;  // F1 to F5
    case 17: case 18: case 19: case 20: case 21: return 64 + parameter - 17;  // F6 to F10
    case 23: return 133;  // F11
    case 24: return 134;  // F12
    default: return 0;
  }
}

int FinalByteKey(std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A': return 72;  // Up
    case 'B': return 80;  // Down
    case 'C': return 77;  // Right
    case 'D': return 75;  // Left
    case 'H': return 71;  // Home
    case 'F': return 79;  // End
    case 'P': case 'Q': case 'R': case 'S': return 59 + final_byte - 'P';  // F1 to F4
    default: return 0;
  }
}

}  // namespace

DecodedKey DecodeKey(const std::uint8_t* bytes, int count, bool more_may_follow) {
  constexpr DecodedKey kIncomplete{0, 0, 0};
  constexpr DecodedKey kLoneEscape{kEscapeKey, 0, 1};
  if (bytes[0] != kEscapeKey) return {bytes[0], 0, 1};
  if (count == 1) return more_may_follow ? kIncomplete : kLoneEscape;
  if (bytes[1] == 'O') {  // SS3: ESC O and one final byte
    if (count < 3) return more_may_follow ? kIncomplete : kLoneEscape;
    return {0, FinalByteKey(bytes[2]), 3};
  }
  if (bytes[1] != '[') return kLoneEscape;
  if (count >= 3 && bytes[2] == '[') {  // the Linux console's F1 to F5: ESC [ [ A to E
    if (count < 4) return more_may_follow ? kIncomplete : kLoneEscape;
    int key = bytes[3] >= 'A' && bytes[3] <= 'E' ? 59 + bytes[3] - 'A' : 0;
    return {0, key, 4};
  }
  // CSI: parameter bytes, intermediate bytes, one final byte.
  int first_parameter = 0;
  bool in_first = true;
  for (int i = 2; i < count; ++i) {
    std::uint8_t b = bytes[i];
    if (b >= 0x40 && b <= 0x7E) {
      int key = b == '~' ? CsiTildeKey(first_parameter) : FinalByteKey(b);
      return {0, key, i + 1};
    }
    if (b < 0x20 || b > 0x3F) return kLoneEscape;  // not a sequence after all
    if (b >= '0' && b <= '9' && in_first) first_parameter = first_parameter * 10 + (b - '0');
    else in_first = false;
    if (i >= 15) return {0, 0, i + 1};  // runaway: drop it as one unknown key
  }
  return more_may_follow ? kIncomplete : kLoneEscape;
}

void (*on_interrupt)() = EndOnInterrupt;
void (*before_screen_sent)();

void StartConsole(void (*on_fatal_signal)()) {
  pending.clear();
  counter.held = false;
  column = row = 1;
  lowest_row = 0;
  colours_sent = false;
  row_known = false;
  foreground = background = -1;
  sent_attributes.clear();
  attributes_checked = false;
  tone_hz = kSilent;
  key_count = 0;
  keyboard_ended = false;
  pending_key_code = -1;
  TerminalOpen(on_fatal_signal);
  sent_at_ms = TerminalMilliseconds();
  key_tests_unlooked = 0;
}

void ClearScreen() {
  CheckInterrupt();
  SettleCounter();
  SendAttributes();
  pending += "\x1b[2J\x1b[H";
  column = row = 1;
  lowest_row = 0;
  row_known = true;
}

void MoveCursor(int to_column, int to_row) {
  CheckInterrupt();
  SettleCounter();
  PlaceCursor(to_column, to_row);
}

void SetForeground(int colour) {
  SettleCounter();
  foreground = colour;
  attributes_checked = false;
}

void SetBackground(int colour) {
  SettleCounter();
  background = colour & 7;
  attributes_checked = false;
}

void WriteText(std::string_view text) {
  CheckInterrupt();
  SettleCounter();
  PutText(text);
}

void WriteCounter(int at_column, int at_row, std::uint16_t value, std::string_view after) {
  CheckInterrupt();
  int digits = Digits(value);
  int width = digits + static_cast<int>(after.size());
  // The usual case: the next value of the same width, which needs no check.
  if (counter.held && counter.column == at_column && counter.row == at_row && digits == Digits(counter.value) &&
      std::string_view(counter.after, counter.after_length) == after) {
    counter.value = value;
    column = at_column + width;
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
  SettleCounter();
  counter.column = at_column;
  counter.row = at_row;
  for (std::size_t i = 0; i < after.size(); ++i) counter.after[i] = after[i];
  counter.after_length = after.size();
  counter.value = value;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  counter.held = true;
  column = at_column + width;
  row = at_row;
  row_known = true;
  if (row > lowest_row) lowest_row = row;
}

void WriteChar(char character) {
  CheckInterrupt();
  SettleCounter();
  PutChar(static_cast<std::uint8_t>(character));
}

void WriteNumber(std::uint16_t value) {
  char digits[5];
  WriteText(std::string_view(digits, std::to_chars(digits, std::end(digits), value).ptr));
}

void EndLine() {
  CheckInterrupt();
  SettleCounter();
  NextRow();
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

bool KeyWaiting() {
  CheckInterrupt();
  if ((!pending.empty() || counter.held) && ++key_tests_unlooked == kKeyTestsPerLook) {
    key_tests_unlooked = 0;
    if (TerminalMilliseconds() - sent_at_ms >= kFrameMs) SendScreen();
  }
  if (key_count > 0 || pending_key_code >= 0) return true;
  TakeKeyBytes(0);
  CheckInterrupt();
  return key_count > 0;
}

bool WaitForFile(int fd, bool writing) {
  if (KeyWaiting()) return false;
  if (TerminalFileReady(fd, writing, 0)) return true;
  SendScreen();
  while (!TerminalFileReady(fd, writing, -1)) {
    if (KeyWaiting()) return false;
  }
  return true;
}

int GetKey() {
  int key;
  // A keyboard that has ended can give no key; Enter ends the wait as a key would.
  if (!ReadKey(&key)) return '\r';
  return key;
}

void ReportLine(std::string_view text) {
  SettleCounter();
  if (column != 1) EndLine();
  WriteText(text);
  EndLine();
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

void SendScreen() {
  if (before_screen_sent) before_screen_sent();
  SettleCounter();
  ClosePlaced();
  placed.valid = earlier_placed.valid = false;  // their places in pending are gone
  sent_at_ms = TerminalMilliseconds();
  if (pending.empty()) return;
  TerminalWrite(pending.data(), pending.size());
  pending.clear();
}

void LeaveScreen() {
  SettleCounter();
  char sequence[16];
  pending.append(sequence, LeaveSequence(sequence));
  column = 1;
  row_known = false;  // the terminal's own line ends from here on
}

void CloseConsole() {
  StopTone();
  SettleCounter();
  if (!sent_attributes.empty()) pending += "\x1b[0m";
  SendScreen();
}

void CloseConsoleOnSignal() {
  TerminalWrite(pending.data(), pending.size());
  if (counter.held) {
    char bytes[8 + 5 + kMostAfter];
    char* end = CounterText(CursorSequence(bytes, counter.column, counter.row));
    TerminalWrite(bytes, static_cast<std::size_t>(end - bytes));
  }
  char sequence[16];
  std::size_t n = LeaveSequence(sequence);
  TerminalWrite(sequence, n);
  if (colours_sent) TerminalWrite("\x1b[0m", 4);
}
