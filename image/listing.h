#pragma once
// A P image's program as a person reads it: its lines as the ZX81's LIST
// shows them (line numbers, keywords spelled out, numbers as typed), then its
// variables with their values. Bytes in, text out: no files, no console.
//
// Two forms of the same text, which differ only in how a character looks:
//   terminal  the block graphics and the pound sign as Unicode, inverse
//             characters in inverse video (ANSI ESC[7m ... ESC[27m)
//   text      zxtext2p's ASCII form, which ZX81 listing tools read and write
//             (zxtext2p turns it back into a P file; EightyOne saves its
//             listings so): "\' " to "\!!" for the graphics, "%A" for an
//             inverse A, "#" for the pound sign, "\"" for the quote image
//             inside a string, and "\XX" (two hex digits) for a code with no
//             character, as EightyOne and p2txt write them
//
// A number's hidden 5-byte value is not shown; where it differs from the
// number's text, "[=VALUE]" follows the text: a slip of a bit on the tape, or
// a hand-made file.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class ListingForm { kTerminal, kText };

// The ZX81's floating point: an exponent byte with bias 128 (0 is the number
// 0), then 4 bytes of mantissa, high byte first, whose top bit (always 1 in
// the value) holds the sign.
using ZxNumber = std::array<std::uint8_t, 5>;
double ZxNumberValue(const ZxNumber& number);
// The nearest ZX81 number; none beyond the ZX81's range (1.7E38).
std::optional<ZxNumber> ZxNumberOf(double value);
// The shortest text that a ZX81 reads as this number: "1", "0.5", "-1",
// "1E10", "1.5E-7".
std::string ZxNumberText(const ZxNumber& number);

// A keyword or function's name as the ROM's token table spells it, for codes
// 0xC0-0xFF and 0x40-0x42; none for any other code (and 0xC3, which has none).
std::optional<std::string_view> KeywordText(std::uint8_t code);
// A character's look in a form: codes 0-63 and their inverses 128-191; none
// for a keyword's code or a code with no character.
std::optional<std::string> CharacterText(std::uint8_t code, ListingForm form);

// A stretch of the image that a person knows by its name: "line 10",
// "variable A$", "display row 3", "the system variables"; image offsets,
// from the first byte to the one after the last.
struct ImagePart {
  std::size_t from = 0, to = 0;
  std::string name;
};

struct Listing {
  // The program's lines, each number right-aligned in 4 columns and one
  // space: `  10 PRINT "HELLO"`.
  std::vector<std::string> lines;
  // `A = 1`, `A$ = "HELLO"`, `I = 1, TO 10 STEP 1, looping line 20`, ...
  std::vector<std::string> variables;
  // What could not be listed, and why; empty when all was.
  std::vector<std::string> unlisted;
  // Where each line and variable listed lies, in the image's order.
  std::vector<ImagePart> parts;
};

// Every line of the program and every variable that the bytes hold in the
// places the ROM keeps them, walked with every index checked against the
// image's end: damaged, cut short, hand-made or random bytes give what can
// be read and a reason for the rest.
Listing ListImage(std::span<const std::uint8_t> image, ListingForm form);

// The image's parts in its order: the system variables, the lines and the
// variables as ListImage finds them, the display file's rows between them,
// and the end marker; a byte outside them all (machine code after the
// lines, bytes past E_LINE) is in none.
std::vector<ImagePart> ImageParts(std::span<const std::uint8_t> image);
