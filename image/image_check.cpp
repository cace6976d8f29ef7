#include "image_check.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "p_image.h"
#include "tape_format.h"

// The rules, and where each comes from: the ROM is the ZX81's (the "improved"
// 8K ROM, its routines by their addresses), the manual is "ZX81 BASIC
// Programming", chapter 27, "Organization of memory". A rule is hard (the
// image is damaged) only for what a flip or a slip of the tape makes and
// real programs do not show, measured on 636 of them; what authors and
// their tools do on purpose is a note, which says where the walk stopped.
//
// | rule                                                        | kind | source                                  |
// |-------------------------------------------------------------|------|-----------------------------------------|
// | the image holds E_LINE - 16393 bytes, VERSN to E_LINE - 1   | hard | LOAD 0340, LOAD/SAVE 01FC               |
// | E_LINE 16535 or more: 25 bytes of display and the 0x80      | hard | manual; INITIAL 03E5 builds no less     |
// | 16509 <= D_FILE < VARS <= E_LINE, else a loader's (below)   | hard | manual; POINTERS 09AD keeps the order   |
// | D_FILE and VARS where the walk from 16509 finds the         | hard | a flipped pointer: the rest agrees      |
// |   standard layout, when it finds one                        |      |   with itself and not with it           |
// | the variables end in 0x80 at E_LINE - 1 (VARS < E_LINE)     | hard | manual; a slip anywhere after E_LINE    |
// |                                                             |      |   moves it; every program keeps it      |
// | the lines from 16509 run by their rules to D_FILE: number   | note | NEXT-ONE 09F2 (a number of 0x40 or more |
// |   below 0x40, length low byte first, a BASIC line's first   |      |   ends the program); machine code at    |
// |   0x76 its last byte (a number's 0x7E and five bytes        |      |   16509, after a REM or in a line of    |
// |   skipped), a REM's text opaque                             |      |   length 0 is a program's own           |
// | ... but a break after which the lines resume their rules    | hard | a flip: the line's length one bit off,  |
// |   to D_FILE from the broken line's true end                 |      |   or running onto the display's NEWLINE |
// | a BASIC line's last byte 0x76, a REM's unless it is one bit | hard | the editor's NEWLINE; REMs of code end  |
// |   from it (among lines that have it)                        |      |   in what the code ends in              |
// | line numbers rising: a repeated one is a note, one below    | hard | LINE-ADDR 09D8 stops at the first >=;   |
// |   the one before damage                                     |      |   tools repeat numbers                  |
// | no line ends in 0x76 at all                                 | note | a tool's save                           |
// | display: 0x76, then 24 rows of up to 32 characters, each    | note | DISPLAY-1 0229 runs 25 HALTs (B = 19h); |
// |   ending in 0x76, then VARS; a byte other than 0x76 has     |      |   INTERRUPT 0038, WAIT-INT 0041; D_FILE |
// |   bit 6 clear                                               |      |   at code, hi-res data, extra rows      |
// | ... but one byte off in a display that otherwise runs to    | hard | a flip of a NEWLINE or a character;     |
// |   VARS, or a display short of rows at VARS                  |      |   a lost NEWLINE                        |
// | the variables from VARS to the 0x80: a variable's size by   | note | NEXT-ONE 09F2 (bit 5 clear: NEXT-O-4    |
// |   the top 3 bits of its first byte (010 string, 100 number  |      |   0A10; set: NEXT+FIVE 0A01, 17 (11h)   |
// |   array, 110 character array: 3 + the 2-byte length; 011    |      |   for 111; NEXT-LETT 0A08); data and    |
// |   one-letter number 6; 101 longer name 5 after the letters; |      |   code kept from VARS on, or after the  |
// |   111 FOR control 18), a letter A to Z, an array's length   |      |   variables' 0x80                       |
// | VARS at E_LINE: no variables and no 0x80, unless the        | note | hi-res programs; a standard display     |
// |   display file is a standard one ending there               |      |   ending there is a lowered E_LINE      |
// | VERSN 0                                                     | note | manual                                  |
// | DF_CC in the display file                                   | note | manual                                  |
// | NXTLIN in the program, or at its end                        | note | manual; LINE-RUN follows it after LOAD  |
// | STKBOT and STKEND at or above E_LINE                        | note | manual                                  |
// | the print buffer's 33rd byte is 0x76                        | note | manual                                  |
// | MARGIN 55 or 31                                             | note | KEYBOARD 02BB sets it every frame       |
//
// A loader keeps its code in the system variables, D_FILE and VARS among
// them, and is known by what loaders share: NXTLIN in the saved system
// variables at a line number below 0x40 (LINE-RUN runs it after LOAD) and
// CDFLAG's bit 7 clear (a SAVE runs in FAST mode; all 636 images measured
// have it clear).
// Its E_LINE may lie below 16509; nothing else of it is checked. VERSN 255,
// a Lambda 8300's save, is not checked either. Bytes past E_LINE are a
// note: a ZX81 loads none of them.

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kProgramStart = 16509 - kImageBaseAddress;  // where the ROM puts the first line
constexpr std::uint16_t kLeastELine = 16509 + 25 + 1;             // a collapsed display and the 0x80
constexpr std::uint8_t kNewline = 0x76;
constexpr std::uint8_t kNumberMark = 0x7E;  // then the number's five bytes
constexpr std::uint8_t kRem = 0xEA;
constexpr std::uint8_t kVariablesEnd = 0x80;
constexpr std::uint8_t kLastLine = 0x40;  // a line number's first byte from here on ends the program
constexpr int kDisplayRows = 24;
constexpr int kDisplayColumns = 32;

// Image offsets of the system variables that the check reads.
constexpr std::size_t kVersn = 0;
constexpr std::size_t kDFile = 3;
constexpr std::size_t kDfCc = 5;
constexpr std::size_t kVars = 7;
constexpr std::size_t kStkbot = 17;
constexpr std::size_t kStkend = 19;
constexpr std::size_t kMargin = 31;
constexpr std::size_t kNxtlin = 32;
constexpr std::size_t kCdflag = 50;
constexpr std::uint8_t kSlowDisplay = 0x80;  // CDFLAG's bit 7: the display is being computed
constexpr std::size_t kPrintBufferEnd = 83;  // PRBUFF's 33rd byte

struct Fault {
  std::size_t offset;
  std::string where, expected, found;
};

std::uint16_t Word(Bytes image, std::size_t offset) {
  return static_cast<std::uint16_t>(image[offset] | image[offset + 1] << 8);
}

std::size_t AddressOf(std::size_t offset) { return kImageBaseAddress + offset; }
std::string Address(std::size_t offset) { return std::to_string(AddressOf(offset)); }

std::string Hex(std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 15];
}

std::string LineByte(unsigned number, std::size_t byte) {
  return "line " + std::to_string(number) + ", byte " + std::to_string(byte);
}

std::string Described(const Fault& fault) {
  return fault.where + ": expected " + fault.expected + ", found " + fault.found;
}

// The first byte of a 2-byte system variable that differs from its value.
std::size_t FirstDiffering(std::size_t offset, std::uint16_t found, std::uint16_t expected) {
  return (found & 0xFF) != (expected & 0xFF) ? offset : offset + 1;
}

// What the walk makes of the parts: the places where a part stops keeping
// its rules, and whether one of them is a wrong bit rather than a layout.
struct Findings {
  std::optional<Fault> damage;       // a break after which the part keeps its rules again
  std::optional<Fault> first_break;  // where the walk first left the rules
  std::vector<std::string> notes;
};

void Broke(Findings& findings, const Fault& fault, bool damage, std::string note) {
  if (damage && !findings.damage) findings.damage = fault;
  if (!findings.first_break) findings.first_break = fault;
  findings.notes.push_back(std::move(note));
}

struct Display {
  std::size_t end = 0;  // the byte after the 25th 0x76
  std::optional<Fault> fault;
};

// One byte of the display taken as what the walk needs there.
struct Forgiven {
  std::size_t offset = SIZE_MAX;
  bool as_newline = false;
};

// The display file from `from`, none of it at or past `limit`.
Display WalkDisplay(Bytes image, std::size_t from, std::size_t limit, Forgiven forgiven = {}) {
  std::size_t p = from;
  if (p >= limit || (image[p] != kNewline && p != forgiven.offset)) {
    return {0, Fault{p, "display file", "0x76, its first byte",
                     p >= limit ? "its end (address " + Address(limit) + ")" : Hex(image[p])}};
  }
  ++p;
  for (int row = 0; row < kDisplayRows; ++row) {
    const std::string where = "display row " + std::to_string(row);
    for (int column = 0;; ++column, ++p) {
      if (p >= limit) return {0, Fault{p, where, "0x76, the row's end", "VARS (address " + Address(limit) + ")"}};
      const std::uint8_t byte = p == forgiven.offset ? (forgiven.as_newline ? kNewline : 0) : image[p];
      if (byte == kNewline) break;
      if (column == kDisplayColumns) return {0, Fault{p, where, "0x76 after 32 characters", Hex(byte)}};
      if (byte & 0x40) {
        return {0, Fault{p, where + ", column " + std::to_string(column), "a character (bit 6 clear)", Hex(byte)}};
      }
    }
    ++p;
  }
  return {p, std::nullopt};
}

// A display file that runs out of rows before VARS is one whose NEWLINE a
// wrong bit took; one byte wrong in a display that otherwise runs exactly to
// VARS is a wrong bit too. Anything else at D_FILE is a program's own
// (machine code, a hi-res picture, rows past the 25th).
void JudgeDisplay(Bytes image, std::size_t d_file, std::size_t vars, Findings& findings) {
  const Display display = WalkDisplay(image, d_file, vars);
  if (display.fault) {
    const Fault& fault = *display.fault;
    bool damage = fault.offset >= vars;
    for (bool as_newline : {false, true}) {
      const Display forgiven = WalkDisplay(image, d_file, vars, {fault.offset, as_newline});
      damage = damage || (!forgiven.fault && forgiven.end == vars);
    }
    Broke(findings, fault, damage, "no display file from address " + Address(fault.offset) + ": " + Described(fault));
  } else if (display.end != vars) {
    const std::size_t extra = vars - display.end;
    Broke(findings,
          {display.end, "the end of the display file", "VARS (address " + Address(vars) + ")",
           "address " + Address(display.end)},
          false,
          std::to_string(extra) + (extra == 1 ? " byte" : " bytes") +
              " after the display file's 25th 0x76, up to VARS");
  }
}

struct Lines {
  std::size_t end = 0;
  std::optional<Fault> fault;
  bool damage = false;  // the lines keep their rules again after the fault: a wrong bit, not code
  int kept = 0;         // the lines walked before the fault
  std::vector<std::string> notes;
};

// Lines that keep their rules from a place on, to D_FILE or for this many
// lines (a second wrong bit may lie further on), are BASIC lines: machine
// code read as lines from a wrong place breaks a rule within a line or two.
constexpr int kLinesResumed = 4;

bool LinesResume(const Lines& lines) { return !lines.fault || lines.kept >= kLinesResumed; }

// A line that broke a rule: its text and length, to find where it may
// really end.
struct Blame {
  Fault fault;
  int number;
  std::size_t text = 0, length = 0;
  bool rem = false;
  bool number_wrong = false;  // the line's number, not its length, broke the rule
};

// Where a BASIC line's text ends: after its first 0x76, a number's five
// bytes skipped; `end` when it has none before it.
std::size_t TextEnd(Bytes image, std::size_t text, std::size_t end) {
  for (std::size_t k = text; k < end; ++k) {
    if (image[k] == kNumberMark) {
      k += 5;
    } else if (image[k] == kNewline) {
      return k + 1;
    }
  }
  return end;
}

// Where a broken line may really end, for the walk to go on from: where
// its length ends it, when its number broke the rule; its length with one
// bit flipped; or D_FILE, when the length runs the line onto a NEWLINE of
// the display and the text's own NEWLINE ends it at D_FILE (D_FILE and the
// text agree, the length alone is wrong). A program's own odd lengths (code
// after a REM, a line of length 0 before machine code) are off by anything.
std::vector<std::size_t> TrueEnds(Bytes image, const Blame& blame, std::size_t end) {
  std::vector<std::size_t> ends;
  if (blame.text == 0) return ends;
  if (blame.number_wrong) {
    if (blame.text + blame.length <= end && blame.length > 0) ends.push_back(blame.text + blame.length);
    return ends;
  }
  for (std::size_t bit = 1; bit <= 0x8000; bit <<= 1) {
    if (blame.text + (blame.length ^ bit) <= end) ends.push_back(blame.text + (blame.length ^ bit));
  }
  const std::size_t line_end = blame.text + blame.length;
  if (line_end > end && line_end <= image.size() && image[line_end - 1] == kNewline && image[end - 1] == kNewline &&
      (blame.rem || TextEnd(image, blame.text, end) == end)) {
    ends.push_back(end);
  }
  return ends;
}

// A NEWLINE with one bit flipped.
bool OneBitFromNewline(std::uint8_t byte) {
  const int apart = byte ^ kNewline;
  return apart != 0 && (apart & (apart - 1)) == 0;
}

// A whole line at `start` as the one to blame: a NEWLINE missing at its
// end, or, with its NEWLINE, its length.
Blame WholeLine(Bytes image, std::size_t start) {
  const int number = image[start] << 8 | image[start + 1];
  const std::size_t length = Word(image, start + 2), text = start + 4, line_end = text + length;
  const bool rem = image[text] == kRem;
  if (image[line_end - 1] == kNewline) {
    return {{start + 2, LineByte(number, 2), "", std::to_string(length)}, number, text, length, rem};
  }
  return {{line_end - 1, LineByte(number, 3 + length), "0x76, the line's end", Hex(image[line_end - 1])},
          number,
          text,
          length,
          rem};
}

// The lines from `from`, after line `previous`. With an open end, up to the
// first byte that cannot start a line, all below `end`; otherwise exactly up
// to `end` (D_FILE), or up to `vars` when D_FILE lies inside a REM line that
// holds the display. Judged, a fault is damage only when the lines go on by
// their rules from where the broken line may really end (a wrong bit), and a
// repeated line number is a note; otherwise every rule is kept.
Lines WalkLines(Bytes image, std::size_t from, int previous, std::size_t end, bool open, std::size_t vars,
                bool judged) {
  Lines lines;
  std::size_t p = from;
  bool display_in_rem = false;
  bool any_newline = false;
  bool repeated = false;
  // The lines that may be to blame, by where they start.
  std::optional<std::size_t> first_without_newline, previous_without_newline, previous_line, lost_newline,
      flipped_newline;
  std::vector<std::string> rems_without_newline;
  // A NEWLINE lost among lines that have theirs: a wrong bit.
  auto lost = [&](Lines& lines, std::size_t line) {
    lines.fault = WholeLine(image, line).fault;
    lines.damage = true;
    return lines;
  };
  auto fail = [&](Blame here) {
    // A line without its NEWLINE before this is the first wrong byte, once
    // other lines show that this program's lines have one; so is the line
    // just before, if it has none: its length is what went wrong.
    if (first_without_newline && any_newline) {
      lines.fault = WholeLine(image, *first_without_newline).fault;
    } else {
      lines.fault = previous_without_newline ? WholeLine(image, *previous_without_newline).fault : here.fault;
    }
    if (!judged) return lines;
    // One bit from 0x76 before this: the first wrong byte, whatever breaks after it.
    if (flipped_newline && any_newline) return lost(lines, *flipped_newline);
    // The line that broke the rule, or the one before it, NEWLINE or not,
    // or the first without its NEWLINE may be the one whose length is wrong.
    std::vector<Blame> blames = {std::move(here)};
    if (previous_line) blames.push_back(WholeLine(image, *previous_line));
    if (first_without_newline) blames.push_back(WholeLine(image, *first_without_newline));
    for (const Blame& blame : blames) {
      for (std::size_t true_end : TrueEnds(image, blame, end)) {
        if (LinesResume(WalkLines(image, true_end, blame.number, end, false, vars, false))) {
          lines.fault = blame.fault;
          if (lines.fault->expected.empty()) lines.fault->expected = "a length of " + std::to_string(true_end - blame.text);
          lines.damage = true;
          return lines;
        }
      }
    }
    return lines;
  };
  while (open || p != end) {
    if (open && p < end && image[p] >= kLastLine) break;
    const std::string after = previous < 0 ? "the first line" : "the line after line " + std::to_string(previous);
    if (p + 4 > end) {
      return fail({{p, after, open ? "a line or the display file" : "the program's end (address " + Address(end) + ")",
                    std::to_string(end - p) + " bytes"},
                   previous});
    }
    if (image[p] >= kLastLine) {
      // A number flipped to 0x40 or more: the line is whole, and the walk
      // goes on after it from the number with those bits clear.
      const std::size_t length = Word(image, p + 2);
      return fail({{p, after, "a line number below 16384 (first byte below 0x40)", Hex(image[p])},
                   (image[p] & (kLastLine - 1)) << 8 | image[p + 1],
                   p + 4,
                   length,
                   length > 0 && image[p + 4] == kRem,
                   true});
    }
    const int number = image[p] << 8 | image[p + 1];
    if (number <= previous) {
      const Fault fault{(number >> 8) == (previous >> 8) ? p + 1 : p, "line " + std::to_string(number),
                        "a line number above " + std::to_string(previous), std::to_string(number)};
      // A program may repeat a line number (a tool's save); a number below
      // the one before is a wrong bit when the lines from it keep their
      // rules, and otherwise where the lines give way to machine code.
      if (!judged || number < previous) {
        if (judged && flipped_newline && any_newline) return lost(lines, *flipped_newline);
        lines.fault = fault;
        lines.damage = judged && LinesResume(WalkLines(image, p, -1, end, false, vars, false));
        return lines;
      }
      if (!repeated) lines.notes.push_back("line " + std::to_string(number) + " repeated");
      repeated = true;
    }
    const std::size_t length = Word(image, p + 2);
    const std::size_t text = p + 4;
    const std::size_t line_end = text + length;
    const bool rem = length > 0 && text < end && image[text] == kRem;
    if (!open && !display_in_rem && rem && text < end && end < line_end && line_end <= vars &&
        WalkDisplay(image, end, line_end).end != 0) {
      display_in_rem = true;
      lines.notes.push_back("the display file lies in REM line " + std::to_string(number));
      end = vars;
    }
    if (length == 0 || line_end > end) {
      return fail({{p + 2, LineByte(number, 2),
                    length == 0 ? "a length of 1 or more" : "a length that ends the line by address " + Address(end),
                    std::to_string(length)},
                   number,
                   text,
                   length,
                   rem});
    }
    if (!rem) {
      // A number's five bytes may hold anything; the text's first 0x76 is its end.
      for (std::size_t k = text; k < line_end - 1; ++k) {
        if (image[k] == kNumberMark) {
          if (k + 6 > line_end) {
            return fail({{k, LineByte(number, k - p), "a number's five bytes before the line's end",
                          std::to_string(line_end - k - 1) + " bytes"},
                         number,
                         text,
                         length});
          }
          k += 5;
        } else if (image[k] == kNewline) {
          return fail({{k, LineByte(number, k - p), "the line going on to byte " + std::to_string(3 + length),
                        "its end (0x76)"},
                       number,
                       text,
                       length});
        }
      }
    }
    previous_without_newline.reset();
    previous_line = p;
    if (image[line_end - 1] == kNewline) {
      any_newline = true;
    } else {
      previous_without_newline = p;
      if (!first_without_newline) first_without_newline = p;
      // A BASIC line ends in its NEWLINE, and a REM's last byte one bit
      // from 0x76 is a NEWLINE flipped; a REM's length may otherwise end
      // anywhere in the machine code it holds.
      if (!flipped_newline && OneBitFromNewline(image[line_end - 1])) flipped_newline = p;
      if (!rem || OneBitFromNewline(image[line_end - 1])) {
        if (!lost_newline) lost_newline = p;
      } else {
        rems_without_newline.push_back("REM line " + std::to_string(number) + " ends in " +
                                       Hex(image[line_end - 1]) + ", not 0x76");
      }
    }
    previous = number;
    p = line_end;
    ++lines.kept;
  }
  if (first_without_newline) {
    if (!any_newline) {
      lines.notes.push_back("no line ends in 0x76, as a tool saves them");
    } else if (lost_newline) {
      return lost(lines, *lost_newline);
    } else {
      lines.notes.insert(lines.notes.end(), rems_without_newline.begin(), rems_without_newline.end());
    }
  }
  lines.end = p;
  return lines;
}

// A variable's name as a program writes it: "A", "SUM", "A$", "A()", "A$()".
std::string VariableName(Bytes image, std::size_t p, std::size_t name_end) {
  const std::uint8_t first = image[p];
  std::string name(1, LookUpCharacter((first & 0x1F) + 0x20).value_or('?'));
  for (std::size_t k = p + 1; k < name_end; ++k) name += LookUpCharacter(image[k] & 0x7F).value_or('?');
  switch (first >> 5) {
    case 2:
      return name + "$";
    case 4:
      return name + "()";
    case 6:
      return name + "$()";
    case 7:
      return name + " (FOR)";
    default:
      return name;
  }
}

// The variables from `from` to the 0x80 at `last`, E_LINE - 1.
std::optional<Fault> WalkVariables(Bytes image, std::size_t from, std::size_t last) {
  std::string after = "the first variable";
  for (std::size_t p = from;;) {
    const std::uint8_t first = image[p];
    if (p == last) {
      if (first == kVariablesEnd) return std::nullopt;
      return Fault{p, "the end of the variables", "0x80, the byte before E_LINE", Hex(first)};
    }
    if (first == kVariablesEnd) {
      return Fault{p, "the end of the variables", "0x80 at address " + Address(last) + ", before E_LINE",
                   "0x80 at address " + Address(p)};
    }
    const int kind = first >> 5;
    if (kind < 2) return Fault{p, after, "a variable's name (0x40 or more)", Hex(first)};
    if ((first & 0x1F) < 6) return Fault{p, after, "a letter A to Z in the name", Hex(first)};
    std::size_t name_end = p + 1;
    std::size_t size = 0;
    switch (kind) {
      case 3:
        size = 6;
        break;
      case 7:
        size = 18;
        break;
      case 5:
        while (name_end < last && !(image[name_end] & 0x80)) ++name_end;
        ++name_end;
        size = name_end - p + 5;
        break;
      default:  // a string or an array: its 2-byte length follows the letter
        if (p + 3 > last) return Fault{p, after, "a variable ending by address " + Address(last), Hex(first)};
        size = 3 + Word(image, p + 1);
    }
    const std::string where = "variable " + VariableName(image, p, kind == 5 ? name_end : p + 1);
    if (p + size > last) {
      return Fault{kind == 2 || kind == 4 || kind == 6 ? p + 1 : p, where,
                   "a variable ending by address " + Address(last), "one ending at address " + Address(p + size - 1)};
    }
    if (kind == 4 || kind == 6) {
      // Dimensions, each 2 bytes, then the elements: 5 bytes a number, 1 a character.
      const std::size_t length = size - 3;
      const std::size_t dimensions = length > 0 ? image[p + 3] : 0;
      std::size_t expected = 0;
      if (length > 0 && 1 + 2 * dimensions <= length) {
        std::size_t elements = 1;
        for (std::size_t d = 0; d < dimensions && elements <= 0xFFFF; ++d) elements *= Word(image, p + 4 + 2 * d);
        expected = 1 + 2 * dimensions + elements * (kind == 4 ? 5 : 1);
      }
      if (expected != length) {
        return Fault{p + 1, where, "a length of 1 + 2 per dimension + its elements", std::to_string(length)};
      }
    }
    after = "the variable after " + VariableName(image, p, kind == 5 ? name_end : p + 1);
    p += size;
  }
}

struct Layout {
  std::size_t d_file, vars;
};

// The standard layout as the ROM's walk finds it from 16509 alone: lines,
// then a display file, then variables up to the 0x80 at `last`.
std::optional<Layout> FindLayout(Bytes image, std::size_t last) {
  Lines lines = WalkLines(image, kProgramStart, -1, last, true, 0, false);
  if (lines.fault) return std::nullopt;
  Display display = WalkDisplay(image, lines.end, last);
  if (display.fault || WalkVariables(image, display.end, last)) return std::nullopt;
  return Layout{lines.end, display.end};
}

ImageCheck Damaged(const Fault& fault) {
  return {ImageVerdict::kDamaged, fault.offset, fault.where, fault.expected, fault.found, {}};
}

ImageCheck SystemVariableFault(std::size_t offset, const char* name, std::string expected, std::uint16_t found) {
  return {ImageVerdict::kDamaged, offset, std::string("system variable ") + name, std::move(expected),
          std::to_string(found),  {}};
}

// The standard layout found from 16509 alone, where D_FILE or VARS says
// otherwise: the first of them that differs, as damaged.
std::optional<ImageCheck> LayoutDisagrees(Bytes saved, std::uint16_t d_file, std::uint16_t vars) {
  const std::optional<Layout> layout = FindLayout(saved, saved.size() - 1);
  if (!layout) return std::nullopt;
  const auto found_d_file = static_cast<std::uint16_t>(AddressOf(layout->d_file));
  const auto found_vars = static_cast<std::uint16_t>(AddressOf(layout->vars));
  if (d_file != found_d_file) {
    return SystemVariableFault(FirstDiffering(kDFile, d_file, found_d_file), "D_FILE", std::to_string(found_d_file),
                               d_file);
  }
  if (vars != found_vars) {
    return SystemVariableFault(FirstDiffering(kVars, vars, found_vars), "VARS", std::to_string(found_vars), vars);
  }
  return std::nullopt;
}

// A loader keeps its code in the system variables and starts it from there:
// after LOAD the ROM runs the line at NXTLIN, and a loader's NXTLIN points
// into the system variables it saved, at a line number the ROM runs (first
// byte below 0x40). Like every save, it was made in FAST mode: CDFLAG's
// bit 7 clear. None of the 2,000 random images the test draws holds it all.
bool IsLoader(Bytes saved) {
  if (saved.size() < kNxtlin + 2) return false;
  const std::uint16_t nxtlin = Word(saved, kNxtlin);
  if (nxtlin < kImageBaseAddress || nxtlin >= 16509 || AddressOf(saved.size()) < nxtlin + 4u) return false;
  if (saved[nxtlin - kImageBaseAddress] >= kLastLine) return false;
  return saved.size() <= kCdflag || !(saved[kCdflag] & kSlowDisplay);
}

// System variables out of their order: a loader's, or a program's whose
// D_FILE, VARS or E_LINE is wrong.
ImageCheck OutOfOrder(Bytes image, Bytes saved, std::uint16_t d_file, std::uint16_t vars, std::uint16_t e_line) {
  if (e_line >= kLeastELine) {
    if (std::optional<ImageCheck> check = LayoutDisagrees(saved, d_file, vars)) return *check;
  }
  if (IsLoader(saved)) {
    return {ImageVerdict::kLoader,
            kDFile,
            "system variables",
            "16509 <= D_FILE < VARS < E_LINE",
            "D_FILE " + std::to_string(d_file) + ", VARS " + std::to_string(vars),
            {}};
  }
  if (e_line < kLeastELine) {
    return SystemVariableFault(kELineOffset, "E_LINE", std::to_string(kLeastELine) + " or more", e_line);
  }
  if (16509 <= d_file && d_file < vars && vars < AddressOf(image.size())) {
    return SystemVariableFault(kELineOffset, "E_LINE", "more than VARS (" + std::to_string(vars) + ")", e_line);
  }
  if (16509 <= d_file && d_file < e_line) {
    return SystemVariableFault(kVars, "VARS",
                               "above D_FILE (" + std::to_string(d_file) + "), up to E_LINE (" +
                                   std::to_string(e_line) + ")",
                               vars);
  }
  return SystemVariableFault(kDFile, "D_FILE", "16509 or more, below E_LINE (" + std::to_string(e_line) + ")", d_file);
}

std::vector<std::string> SoftNotes(Bytes image, std::size_t program_end, std::uint16_t d_file, std::uint16_t vars,
                                   std::uint16_t e_line) {
  std::vector<std::string> notes;
  if (image[kVersn] != 0) notes.push_back("VERSN " + std::to_string(image[kVersn]) + ", not 0");
  const std::uint16_t df_cc = Word(image, kDfCc);
  if (df_cc <= d_file || df_cc >= vars) notes.push_back("DF_CC " + std::to_string(df_cc) + " outside the display file");
  const std::uint16_t nxtlin = Word(image, kNxtlin);
  if (nxtlin < 16509 || nxtlin > AddressOf(program_end)) {
    notes.push_back("NXTLIN " + std::to_string(nxtlin) + " outside the program");
  }
  for (auto [offset, name] : {std::pair{kStkbot, "STKBOT"}, std::pair{kStkend, "STKEND"}}) {
    const std::uint16_t value = Word(image, offset);
    if (value < e_line) notes.push_back(std::string(name) + " " + std::to_string(value) + " below E_LINE");
  }
  if (image[kPrintBufferEnd] != kNewline) {
    notes.push_back("the print buffer ends in " + Hex(image[kPrintBufferEnd]) + ", not 0x76");
  }
  if (image[kMargin] != 55 && image[kMargin] != 31) {
    notes.push_back("MARGIN " + std::to_string(image[kMargin]) + ", not 55 or 31");
  }
  return notes;
}

}  // namespace

bool CheckFailed(const ImageCheck& check) {
  return check.verdict == ImageVerdict::kDamaged || check.verdict == ImageVerdict::kIncomplete ||
         check.verdict == ImageVerdict::kEmpty;
}

ImageCheck CheckImage(Bytes image) {
  if (image.empty()) return {ImageVerdict::kEmpty, 0, "", "", "no bytes", {}};
  if (image.size() < kBytesThroughELine) {
    return {ImageVerdict::kIncomplete,    image.size(),
            "system variable E_LINE",     "13 (the bytes up to E_LINE)",
            std::to_string(image.size()), {}};
  }
  const std::uint16_t e_line = *ELineOf(image);
  // An E_LINE that gives no size fails below, unless another machine saved it.
  const std::size_t size = ImageSizeFromELine(e_line).value_or(0);
  if (size > image.size()) {
    return {ImageVerdict::kIncomplete,    image.size(),
            "system variable E_LINE",     std::to_string(size) + " (E_LINE " + std::to_string(e_line) + ")",
            std::to_string(image.size()), {}};
  }
  if (image[kVersn] == 255) {
    return {ImageVerdict::kOtherMachine, kVersn, "system variable VERSN", "0", "255", {}};
  }
  const Bytes saved = image.first(size);
  const std::uint16_t d_file = Word(image, kDFile);
  const std::uint16_t vars = Word(image, kVars);
  if (!(e_line >= kLeastELine && 16509 <= d_file && d_file < vars && vars <= e_line)) {
    return OutOfOrder(image, saved, d_file, vars, e_line);
  }
  const std::size_t last = size - 1;
  const std::size_t d_file_offset = d_file - kImageBaseAddress;
  const std::size_t vars_offset = vars - kImageBaseAddress;
  Findings findings;
  const Lines lines = WalkLines(saved, kProgramStart, -1, d_file_offset, false, vars_offset, true);
  findings.notes = lines.notes;
  if (lines.fault) {
    Broke(findings, *lines.fault, lines.damage,
          "no BASIC lines from address " + Address(lines.fault->offset) + ": " + Described(*lines.fault));
  }
  if (lines.fault || lines.end == d_file_offset) JudgeDisplay(saved, d_file_offset, vars_offset, findings);
  // The 0x80 before E_LINE: a slip anywhere after E_LINE moves it, and every
  // program keeps it, whatever it holds between VARS and E_LINE.
  std::optional<Fault> end_fault;
  if (vars_offset == size) {
    // No variables at all, as some hi-res programs save: E_LINE at VARS.
    // A standard display file that ends there is a program's whose E_LINE
    // lost its variables' 0x80.
    const Display display = WalkDisplay(saved, d_file_offset, vars_offset);
    if (lines.end == d_file_offset && !display.fault && display.end == vars_offset) {
      return SystemVariableFault(kELineOffset, "E_LINE", "more than VARS (" + std::to_string(vars) + ")", e_line);
    }
    if (saved[last] == kVariablesEnd) {
      return SystemVariableFault(FirstDiffering(kVars, vars, static_cast<std::uint16_t>(AddressOf(last))), "VARS",
                                 Address(last) + ", the 0x80 before E_LINE", vars);
    }
    findings.notes.push_back("no variables: VARS at E_LINE");
  } else if (std::optional<Fault> fault = WalkVariables(saved, vars_offset, last)) {
    if (saved[last] != kVariablesEnd) {
      end_fault = Fault{last, "the end of the variables", "0x80, the byte before E_LINE", Hex(saved[last])};
    }
    if (fault->offset != last) {
      Broke(findings, *fault, false, "no variables from address " + Address(fault->offset) + ": " + Described(*fault));
    }
  }
  if (findings.damage) return Damaged(*findings.damage);
  if (end_fault) return Damaged(findings.first_break ? *findings.first_break : *end_fault);
  if (findings.first_break) {
    // The walk from 16509 alone may find the standard layout that D_FILE or
    // VARS, one bit off, hides.
    if (std::optional<ImageCheck> check = LayoutDisagrees(saved, d_file, vars)) return *check;
  }

  const std::size_t checked = findings.first_break ? findings.first_break->offset : size;
  ImageCheck check{ImageVerdict::kSound, checked, "", "", "",
                   SoftNotes(image, lines.fault ? d_file_offset : lines.end, d_file, vars, e_line)};
  check.notes.insert(check.notes.end(), findings.notes.begin(), findings.notes.end());
  if (image.size() > size) {
    const std::size_t extra = image.size() - size;
    check.notes.push_back(std::to_string(extra) + (extra == 1 ? " byte" : " bytes") +
                          " past E_LINE, which a ZX81 does not load");
  }
  if (!check.notes.empty()) check.verdict = ImageVerdict::kNotes;
  return check;
}

std::string DescribeImageCheck(const ImageCheck& check) {
  switch (check.verdict) {
    case ImageVerdict::kSound:
      return "sound: " + std::to_string(check.offset) + " bytes up to E_LINE, every rule kept";
    case ImageVerdict::kNotes: {
      std::string line = "sound, with notes: ";
      for (std::size_t i = 0; i < check.notes.size(); ++i) line += (i ? "; " : "") + check.notes[i];
      return line;
    }
    case ImageVerdict::kDamaged:
      return "damaged at byte " + std::to_string(check.offset) + " (address " + Address(check.offset) + "), " +
             check.where + ": expected " + check.expected + ", found " + check.found;
    case ImageVerdict::kIncomplete:
      return "incomplete: the tape ended at byte " + check.found + " of " + check.expected;
    case ImageVerdict::kEmpty:
      return "empty: no bytes";
    case ImageVerdict::kLoader:
      return "the system variables are a loader's (" + check.found + "): nothing else checked";
    case ImageVerdict::kOtherMachine:
      return "another machine's save (VERSN 255, a Lambda 8300's): nothing else checked";
  }
  return "";
}
