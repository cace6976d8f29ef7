#include "listing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "image_check.h"
#include "p_image.h"
#include "tape_format.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kProgramStart = 16509 - kImageBaseAddress;  // where the ROM puts the first line
constexpr std::size_t kDFile = 3;
constexpr std::size_t kVars = 7;
constexpr std::uint8_t kNewline = 0x76;
constexpr std::uint8_t kNumberMark = 0x7E;  // then the number's five bytes
constexpr std::uint8_t kRem = 0xEA;
constexpr std::uint8_t kQuote = 11;
constexpr std::uint8_t kQuoteImage = 0xC0;  // a quote inside a string
constexpr std::uint8_t kVariablesEnd = 0x80;
constexpr std::uint8_t kInverse = 0x80;
constexpr std::uint8_t kFirstSpacedKeyword = 0xD8;  // **: from here on LIST puts a space before a keyword

// The ROM's token table (TOKENS at 0x0111 in the ZX81's 8K ROM, the name
// Ian Logan and Frank O'Hara's disassembly gives it; read against open81's
// copy of it, 02_data.asm), codes 0xC0 to 0xFF in order. 0xC3 has no name:
// the ROM prints "?".
constexpr const char* kKeywords[64] = {
    "\"\"", "AT",     "TAB",   nullptr, "CODE",   "VAL",   "LEN",    "SIN",     // 0xC0
    "COS",  "TAN",    "ASN",   "ACS",   "ATN",    "LN",    "EXP",    "INT",     // 0xC8
    "SQR",  "SGN",    "ABS",   "PEEK",  "USR",    "STR$",  "CHR$",   "NOT",     // 0xD0
    "**",   "OR",     "AND",   "<=",    ">=",     "<>",    "THEN",   "TO",      // 0xD8
    "STEP", "LPRINT", "LLIST", "STOP",  "SLOW",   "FAST",  "NEW",    "SCROLL",  // 0xE0
    "CONT", "DIM",    "REM",   "FOR",   "GOTO",   "GOSUB", "INPUT",  "LOAD",    // 0xE8
    "LIST", "LET",    "PAUSE", "NEXT",  "POKE",   "PRINT", "PLOT",   "RUN",     // 0xF0
    "SAVE", "RAND",   "IF",    "CLS",   "UNPLOT", "CLEAR", "RETURN", "COPY",    // 0xF8
};
// The three functions among the codes below 0x80, 0x40 to 0x42.
constexpr const char* kLowFunctions[3] = {"RND", "INKEY$", "PI"};

// The block graphics, codes 1 to 10, and 128 to 138, their inverses, as a
// terminal shows them and as zxtext2p writes them. Codes 1 to 7 black
// quarters (1 top left, 2 top right, 3 the top half, 4 bottom left, 5 the
// left half, 6 top right and bottom left, 7 all but bottom right), 8 grey all
// over, 9 grey below, 10 grey above; an inverse swaps black and white, and
// 128, the inverse space, is all black. Unicode holds each exactly: the
// quarters and the grey among the Block Elements (U+2580-U+259F), the half
// greys among the Symbols for Legacy Computing (U+1FB8E-U+1FB92), which were
// made for machines such as this one.
//
// | code | terminal | text | code | terminal | text |
// |------|----------|------|------|----------|------|
// |  1   | ▘ 2598   | \'   | 129  | ▟ 259F   | \.:  |
// |  2   | ▝ 259D   | \ '  | 130  | ▙ 2599   | \:.  |
// |  3   | ▀ 2580   | \''  | 131  | ▄ 2584   | \..  |
// |  4   | ▖ 2596   | \.   | 132  | ▜ 259C   | \':  |
// |  5   | ▌ 258C   | \:   | 133  | ▐ 2590   | \ :  |
// |  6   | ▞ 259E   | \.'  | 134  | ▚ 259A   | \'.  |
// |  7   | ▛ 259B   | \:'  | 135  | ▗ 2597   | \ .  |
// |  8   | ▒ 2592   | \##  | 136  | 🮐 1FB90  | \@@  |
// |  9   | 🮏 1FB8F  | \,,  | 137  | 🮑 1FB91  | \;;  |
// | 10   | 🮎 1FB8E  | \~~  | 138  | 🮒 1FB92  | \!!  |
// |      |          |      | 128  | █ 2588   | \::  |
struct Graphic {
  const char* terminal;
  const char* text;
};
constexpr Graphic kGraphics[10] = {
    {"\u2598", "\\' "}, {"\u259D", "\\ '"}, {"\u2580", "\\''"}, {"\u2596", "\\. "},     {"\u258C", "\\: "},
    {"\u259E", "\\.'"}, {"\u259B", "\\:'"}, {"\u2592", "\\##"}, {"\U0001FB8F", "\\,,"}, {"\U0001FB8E", "\\~~"},
};
constexpr Graphic kInverseGraphics[11] = {
    {"\u2588", "\\::"},     {"\u259F", "\\.:"},     {"\u2599", "\\:."},     {"\u2584", "\\.."},
    {"\u259C", "\\':"},     {"\u2590", "\\ :"},     {"\u259A", "\\'."},     {"\u2597", "\\ ."},
    {"\U0001FB90", "\\@@"}, {"\U0001FB91", "\\;;"}, {"\U0001FB92", "\\!!"},
};

std::uint16_t Word(Bytes image, std::size_t offset) {
  return static_cast<std::uint16_t>(image[offset] | image[offset + 1] << 8);
}

std::string Address(std::size_t offset) { return std::to_string(kImageBaseAddress + offset); }

std::string Hex(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

bool IsDigit(std::uint8_t code) { return code >= 28 && code <= 37; }
bool IsLetterOrDigit(std::uint8_t code) { return code >= 28 && code <= 63; }
constexpr std::uint8_t kDot = 27, kPlus = 21, kMinus = 22, kLetterE = 42;

// A line as LIST builds it.
struct LineText {
  ListingForm form;
  std::string text;
  // The last thing put was a keyword's trailing space, which takes the place
  // of the next keyword's leading one; so is the space after the line number.
  bool after_keyword = true;
};

void Put(LineText& line, std::string_view text) {
  line.text += text;
  line.after_keyword = false;
}

void PutHex(LineText& line, std::uint8_t code) {
  char text[8];
  std::snprintf(text, sizeof text, "\\%02X", code);
  Put(line, text);
}

// A keyword as the ROM's TOKENS routine (0x094B) prints it: the keywords
// from ** on get a space before them, the ones whose name ends in a letter,
// a digit or $ a space after them, and RND, INKEY$ and PI neither. A space
// after one keyword stands for the space before the next, so that
// THEN GOTO keeps one between them; any other space is the program's own.
void PutKeyword(LineText& line, std::uint8_t code) {
  if (code == kQuoteImage && line.form == ListingForm::kText) return Put(line, "\\\"");
  const std::string_view name = *KeywordText(code);
  std::string text;
  if (code >= kFirstSpacedKeyword && !line.after_keyword) text += ' ';
  text += name;
  const char last = name.back();
  const bool trailing =
      code >= kQuoteImage && ((last >= 'A' && last <= 'Z') || (last >= '0' && last <= '9') || last == '$');
  if (trailing) text += ' ';
  Put(line, text);
  line.after_keyword = trailing;
}

// Any code. Within a string or a REM's text (literal), the text form keeps
// a keyword as its code, so that a tool that reads it back types no keyword
// there.
void PutCode(LineText& line, std::uint8_t code, bool literal) {
  if (KeywordText(code)) {
    if (literal && line.form == ListingForm::kText && code != kQuoteImage) return PutHex(line, code);
    return PutKeyword(line, code);
  }
  if (std::optional<std::string> character = CharacterText(code, line.form)) return Put(line, *character);
  PutHex(line, code);
}

// Codes that the ROM prints as "?": no character and no keyword.
bool HasNoLook(std::uint8_t code) { return !KeywordText(code) && !CharacterText(code, ListingForm::kText); }

// A REM's text is machine code when one byte in ten has no look at all, or
// one in five (two at least) has none or is a keyword; NEWLINEs aside, which
// tools leave in a text. A text, even one with graphics and inverse letters
// in it, has no such byte and few keywords (typed with a shift key: ** or
// THEN); Z80 code is full of both (LD r,r' alone is 0x40-0x7F, CALL, RET
// and JP are 0xCD, 0xC9 and 0xC3).
bool IsMachineCode(Bytes text) {
  std::size_t counted = 0, without = 0, keywords = 0;
  for (std::uint8_t code : text) {
    if (code == kNewline) continue;
    ++counted;
    without += HasNoLook(code);
    keywords += KeywordText(code).has_value();
  }
  return (without > 0 && without * 10 >= counted) || (without + keywords >= 2 && (without + keywords) * 5 >= counted);
}

// The number a literal's text says: digits, a point, an exponent; none for
// anything else (no digits, a name's letters).
std::optional<double> LiteralValue(Bytes literal) {
  if (literal.empty()) return std::nullopt;
  std::string text;
  for (std::uint8_t code : literal) text += LookUpCharacter(code).value_or('?');
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The ROM's own conversion of a typed number rounds a little differently
// from the nearest number now and then: a hidden value this close to its
// text's is the text's.
bool HiddenValueDiffers(Bytes literal, const ZxNumber& hidden) {
  const std::optional<double> typed = LiteralValue(literal);
  if (!typed) return true;
  return !(std::fabs(ZxNumberValue(hidden) - *typed) <= std::fabs(*typed) * 1e-8);
}

// The text of a line, after its number: keywords, characters, strings, and
// numbers as typed, their hidden values marked where they differ.
std::string LineBody(Bytes image, std::size_t text, std::size_t end, ListingForm form) {
  LineText line{form, "", true};
  if (text < end && image[text] == kRem) {
    PutKeyword(line, kRem);
    const Bytes rest = image.subspan(text + 1, end - text - 1);
    const bool code = IsMachineCode(rest);
    for (std::uint8_t byte : rest) {
      if (code) {
        PutHex(line, byte);
      } else {
        PutCode(line, byte, true);
      }
    }
    return line.text;
  }
  bool in_string = false;
  std::size_t literal = end;  // where the number being typed began; end: none
  for (std::size_t k = text; k < end; ++k) {
    const std::uint8_t byte = image[k];
    if (byte == kNumberMark && !in_string && k + 5 < end) {
      const ZxNumber hidden{image[k + 1], image[k + 2], image[k + 3], image[k + 4], image[k + 5]};
      const Bytes typed = literal < k ? image.subspan(literal, k - literal) : Bytes{};
      if (HiddenValueDiffers(typed, hidden)) Put(line, "[=" + ZxNumberText(hidden) + "]");
      literal = end;
      k += 5;
      continue;
    }
    if (byte == kQuote) in_string = !in_string;
    if (in_string) {
      literal = end;
    } else if (IsDigit(byte) || byte == kDot) {
      // A digit after a letter or a digit of a name is the name's.
      if (literal == end && (k == text || !IsLetterOrDigit(image[k - 1]))) literal = k;
    } else if (!(literal != end &&
                 (byte == kLetterE || ((byte == kPlus || byte == kMinus) && image[k - 1] == kLetterE)))) {
      literal = end;
    }
    PutCode(line, byte, in_string && byte != kQuote);
  }
  return line.text;
}

std::string LineNumberText(unsigned number) {
  char text[16];
  std::snprintf(text, sizeof text, "%4u ", number);
  return text;
}

// The lines from 16509 up to the first byte that cannot start one, none of
// them past end; gives where they end.
std::size_t ListLines(Bytes image, std::size_t end, ListingForm form, Listing& listing) {
  std::size_t p = kProgramStart;
  while (p < end && image[p] < 0x40) {
    if (p + 4 > end) {
      listing.unlisted.push_back("the " + std::to_string(end - p) + " bytes from address " + Address(p) +
                                 " on hold no whole line");
      return end;
    }
    const unsigned number = image[p] << 8 | image[p + 1];
    const std::size_t length = Word(image, p + 2);
    const std::size_t line_end = p + 4 + length;
    if (length == 0 || line_end > end) {
      listing.unlisted.push_back("line " + std::to_string(number) + " (address " + Address(p) + "): its length, " +
                                 std::to_string(length) + ", " +
                                 (length == 0 ? "leaves no room for its text" : "runs past the image's end") +
                                 "; it and what follows not listed");
      return p;
    }
    // A line's last byte is its NEWLINE, unless a tool saved it without one.
    const std::size_t text_end = image[line_end - 1] == kNewline ? line_end - 1 : line_end;
    listing.lines.push_back(LineNumberText(number) + LineBody(image, p + 4, text_end, form));
    listing.parts.push_back({p, line_end, "line " + std::to_string(number)});
    p = line_end;
  }
  return p;
}

// A letter of a longer name, bit 7 aside.
std::string NameText(std::uint8_t code) { return std::string(1, LookUpCharacter(code & 0x7F).value_or('?')); }

// A variable's first letter: its low 5 bits, the letter's code less 0x20.
std::string FirstLetter(std::uint8_t first) { return NameText((first & 0x1F) + 0x20); }

std::string StringText(Bytes characters, ListingForm form) {
  LineText line{form, "\"", false};
  for (std::uint8_t code : characters) PutCode(line, code == kQuote ? kQuoteImage : code, true);
  return line.text + "\"";
}

std::string NumberList(Bytes elements) {
  std::string text;
  for (std::size_t k = 0; k + 5 <= elements.size(); k += 5) {
    if (k) text += ", ";
    text += ZxNumberText({elements[k], elements[k + 1], elements[k + 2], elements[k + 3], elements[k + 4]});
  }
  return text;
}

// An array: "A(5) = 1, 2, 3, 4, 5" when it has one dimension; else a line
// "A(3,2) =" and one line per index of all but the last dimension,
// "  (1) 1, 2", which holds that row's elements: numbers, or the row's
// characters as one string.
void ListArray(Bytes body, const std::string& name, bool characters, ListingForm form, Listing& listing) {
  const std::size_t dimensions = body[0];
  std::vector<std::size_t> sizes;
  std::string shape;
  for (std::size_t d = 0; d < dimensions; ++d) {
    sizes.push_back(Word(body, 1 + 2 * d));
    if (d) shape += ',';
    shape += std::to_string(sizes.back());
  }
  const std::size_t element_size = characters ? 1 : 5;
  const std::size_t row_length = (sizes.empty() ? 1 : sizes.back()) * element_size;
  const Bytes elements = body.subspan(1 + 2 * dimensions);
  auto row_text = [&](Bytes row) { return characters ? StringText(row, form) : NumberList(row); };
  if (dimensions <= 1) {
    listing.variables.push_back(name + "(" + shape + ") = " + row_text(elements));
    return;
  }
  listing.variables.push_back(name + "(" + shape + ") =");
  std::vector<std::size_t> index(dimensions - 1, 1);
  for (std::size_t row = 0; row_length > 0 && (row + 1) * row_length <= elements.size(); ++row) {
    std::string at;
    std::string text = "  (";
    for (std::size_t d = 0; d < index.size(); ++d) {
      if (d) text += ',';
      text += std::to_string(index[d]);
    }
    text += ") ";
    text += row_text(elements.subspan(row * row_length, row_length));
    listing.variables.push_back(text);
    for (std::size_t d = index.size(); d-- > 0;) {
      if (++index[d] <= sizes[d]) break;
      index[d] = 1;
    }
  }
}

// The variables from `from` to their end marker, none of them past end; the
// kind of each by the top three bits of its first byte, as NEXT-ONE (0x09F2)
// tells them apart.
void ListVariables(Bytes image, std::size_t from, std::size_t end, ListingForm form, Listing& listing) {
  for (std::size_t p = from; p < end;) {
    const std::uint8_t first = image[p];
    if (first == kVariablesEnd) return;
    const int kind = first >> 5;
    const std::string letter = FirstLetter(first);
    auto past_end = [&](const std::string& name) {
      listing.unlisted.push_back("variable " + name + " (address " + Address(p) +
                                 ") runs past the image's end; it and what follows not listed");
    };
    if (kind < 2) {
      listing.unlisted.push_back("the byte at address " + Address(p) + ", " + Hex(first) +
                                 ", starts no variable; it and what follows not listed");
      return;
    }
    if (kind == 3 || kind == 7) {  // a number of one letter; a FOR loop's control variable
      const std::size_t size = kind == 3 ? 6 : 18;
      if (p + size > end) return past_end(letter);
      auto number = [&](std::size_t at) {
        return ZxNumberText({image[at], image[at + 1], image[at + 2], image[at + 3], image[at + 4]});
      };
      std::string text = letter + " = " + number(p + 1);
      if (kind == 7) {
        text += ", TO " + number(p + 6) + " STEP " + number(p + 11) + ", looping line " +
                std::to_string(Word(image, p + 16));
      }
      listing.variables.push_back(text);
      listing.parts.push_back({p, p + size, "variable " + letter});
      p += size;
      continue;
    }
    if (kind == 5) {  // a longer name: its other letters, the last with bit 7 set, then the number
      std::string name = letter;
      std::size_t k = p + 1;
      while (k < end && !(image[k] & 0x80)) name += NameText(image[k++]);
      if (k < end) name += NameText(image[k]);
      if (k + 6 > end) return past_end(name);
      listing.variables.push_back(name + " = " +
                                  ZxNumberText({image[k + 1], image[k + 2], image[k + 3], image[k + 4], image[k + 5]}));
      listing.parts.push_back({p, k + 6, "variable " + name});
      p = k + 6;
      continue;
    }
    // A string, or an array of numbers or of characters: the length of what follows, then that.
    const std::string name = letter + (kind == 4 ? "" : "$");
    if (p + 3 > end) return past_end(name);
    const std::size_t length = Word(image, p + 1);
    if (p + 3 + length > end) return past_end(name);
    const Bytes body = image.subspan(p + 3, length);
    if (kind == 2) {
      listing.variables.push_back(name + " = " + StringText(body, form));
    } else {
      std::size_t expected = 0;
      if (length > 0 && 1 + 2 * std::size_t{body[0]} <= length) {
        std::size_t elements = 1;
        for (std::size_t d = 0; d < body[0] && elements <= 0xFFFF; ++d) elements *= Word(body, 1 + 2 * d);
        expected = 1 + 2 * std::size_t{body[0]} + elements * (kind == 4 ? 5 : 1);
      }
      if (expected != length) {
        listing.unlisted.push_back("array " + name + " (address " + Address(p) + "): its length, " +
                                   std::to_string(length) +
                                   ", is not its dimensions' size; it and what follows not listed");
        return;
      }
      ListArray(body, name, kind == 6, form, listing);
    }
    listing.parts.push_back({p, p + 3 + length, "variable " + name + (kind == 2 ? "" : "()")});
    p += 3 + length;
  }
}

}  // namespace

double ZxNumberValue(const ZxNumber& number) {
  if (number[0] == 0) return 0;
  const std::uint32_t mantissa =
      static_cast<std::uint32_t>((number[1] | 0x80) << 24 | number[2] << 16 | number[3] << 8 | number[4]);
  const double magnitude = std::ldexp(static_cast<double>(mantissa), number[0] - 128 - 32);
  return number[1] & 0x80 ? -magnitude : magnitude;
}

std::optional<ZxNumber> ZxNumberOf(double value) {
  if (value == 0) return ZxNumber{};
  if (!std::isfinite(value)) return std::nullopt;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);  // in [0.5, 1)
  auto mantissa = static_cast<std::uint64_t>(std::llround(std::ldexp(fraction, 32)));
  if (mantissa >> 32) {  // rounded up to the next power of two
    mantissa >>= 1;
    ++exponent;
  }
  const int biased = exponent + 128;
  if (biased < 1 || biased > 255) return std::nullopt;
  return ZxNumber{static_cast<std::uint8_t>(biased),
                  static_cast<std::uint8_t>((mantissa >> 24 & 0x7F) | (value < 0 ? 0x80 : 0)),
                  static_cast<std::uint8_t>(mantissa >> 16), static_cast<std::uint8_t>(mantissa >> 8),
                  static_cast<std::uint8_t>(mantissa)};
}

std::string ZxNumberText(const ZxNumber& number) {
  const double value = ZxNumberValue(number);
  char text[40];
  int digits = 1;
  for (; digits < 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (ZxNumberOf(std::strtod(text, nullptr)) == number) break;
  }
  // A number from 1 up to 1E10 in full, as it is typed: 10, not 1E1.
  const double magnitude = std::fabs(value);
  if (magnitude >= 1 && magnitude < 1e10) {
    std::snprintf(text, sizeof text, "%.*g", std::max(digits, static_cast<int>(std::log10(magnitude)) + 1), value);
  }
  // C's "1e+10" as a ZX81 takes it, "1E10".
  std::string result = text;
  const std::size_t e = result.find('e');
  if (e != std::string::npos) result = result.substr(0, e) + "E" + std::to_string(std::atoi(result.c_str() + e + 1));
  return result;
}

std::optional<std::string_view> KeywordText(std::uint8_t code) {
  if (code >= 0xC0) {
    if (const char* name = kKeywords[code - 0xC0]) return name;
    return std::nullopt;
  }
  if (code >= 0x40 && code <= 0x42) return kLowFunctions[code - 0x40];
  return std::nullopt;
}

std::optional<std::string> CharacterText(std::uint8_t code, ListingForm form) {
  if (code & 0x40) return std::nullopt;  // keywords and codes with no character
  const bool terminal = form == ListingForm::kTerminal;
  if (code >= 1 && code <= 10) return terminal ? kGraphics[code - 1].terminal : kGraphics[code - 1].text;
  if (code >= kInverse && code <= kInverse + 10) {
    return terminal ? kInverseGraphics[code - kInverse].terminal : kInverseGraphics[code - kInverse].text;
  }
  const std::uint8_t plain = code & ~kInverse;
  constexpr std::uint8_t kPound = 12;
  const std::string look = plain == 0        ? " "
                           : plain == kPound ? (terminal ? "\u00A3" : "#")
                                             : std::string(1, *LookUpCharacter(plain));
  if (!(code & kInverse)) return look;
  return terminal ? "\x1b[7m" + look + "\x1b[27m" : "%" + look;
}

Listing ListImage(Bytes image, ListingForm form) {
  Listing listing;
  const ImageCheck check = CheckImage(image);
  if (check.verdict == ImageVerdict::kDamaged || check.verdict == ImageVerdict::kIncomplete ||
      check.verdict == ImageVerdict::kLoader) {
    listing.unlisted.push_back("check: " + DescribeImageCheck(check));
  }
  if (check.verdict == ImageVerdict::kEmpty) {
    listing.unlisted.push_back("no bytes at all");
    return listing;
  }
  if (check.verdict == ImageVerdict::kOtherMachine) {
    listing.unlisted.push_back(DescribeImageCheck(check) + "; its program is in that machine's BASIC, not listed");
    return listing;
  }
  if (image.size() <= kProgramStart) {
    listing.unlisted.push_back("the image ends within the system variables, before any line");
    return listing;
  }
  // Up to E_LINE, where a ZX81's LOAD stops, or the image's end if that comes first.
  const std::optional<std::uint16_t> saved = ImageSizeFromELine(*ELineOf(image));
  const std::size_t end = saved && *saved > kProgramStart ? std::min<std::size_t>(*saved, image.size()) : image.size();
  const std::size_t d_file = Word(image, kDFile) - std::size_t{kImageBaseAddress};
  const std::size_t vars = Word(image, kVars) - std::size_t{kImageBaseAddress};
  const bool loader = check.verdict == ImageVerdict::kLoader;

  const std::size_t lines_end = ListLines(image, end, form, listing);
  if (lines_end < end && image[lines_end] >= 0x40 && lines_end != d_file && lines_end != vars && !loader) {
    listing.unlisted.push_back(
        (listing.lines.empty() ? "no line at 16509" : "no line at address " + Address(lines_end)) + " (its byte " +
        Hex(image[lines_end]) + "): machine code or data, not listed, up to " +
        (d_file > lines_end && d_file < end ? "D_FILE (" + Address(d_file) + ")" : "the image's end"));
  }
  if (loader) {
    listing.unlisted.push_back(
        "lines listed as far as they go from 16509; the variables not listed, VARS being the "
        "loader's");
  } else if (vars >= kProgramStart && vars < end) {
    ListVariables(image, vars, end, form, listing);
  }
  return listing;
}

std::vector<ImagePart> ImageParts(Bytes image) {
  std::vector<ImagePart> parts = {{0, std::min(image.size(), kProgramStart), "the system variables"}};
  if (image.size() <= kProgramStart) return parts;
  const Listing listing = ListImage(image, ListingForm::kText);
  const std::size_t d_file = Word(image, kDFile) - std::size_t{kImageBaseAddress};
  const std::size_t vars = Word(image, kVars) - std::size_t{kImageBaseAddress};
  std::vector<ImagePart> display;
  if (d_file >= kProgramStart && d_file < vars && vars <= image.size()) {
    // The first NEWLINE opens the display; each row ends in its own.
    std::size_t from = d_file;
    for (std::size_t p = d_file; p < vars; ++p) {
      if (image[p] != kNewline) continue;
      display.push_back({from, p + 1, p == d_file ? "the display's first NEWLINE" : "display row " + std::to_string(display.size() - 1)});
      from = p + 1;
    }
    if (from < vars) display.push_back({from, vars, "the display after its last NEWLINE"});
  }
  for (const ImagePart& part : listing.parts) {
    if (part.from < d_file) parts.push_back(part);
  }
  parts.insert(parts.end(), display.begin(), display.end());
  for (const ImagePart& part : listing.parts) {
    if (part.from >= vars) parts.push_back(part);
  }
  const std::optional<std::uint16_t> saved = ImageSizeFromELine(*ELineOf(image));
  if (saved && *saved <= image.size() && *saved > vars && image[*saved - 1] == kVariablesEnd) {
    parts.push_back({*saved - std::size_t{1}, *saved, "the variables' end marker"});
  }
  return parts;
}
