#pragma once
// What a ZX81 showed when SAVE ran: the display file of a P image drawn as
// the ZX81's video circuit draws it, 24 rows of 32 characters of 8 by 8
// pixels, ink and paper. Bytes in, pixels out: no files, no picture format.
//
// The display file starts at D_FILE with a NEWLINE (0x76); each of its 24
// rows holds up to 32 character codes and ends in a NEWLINE. A 1K ZX81 keeps
// its rows collapsed, cut after their last character: the rest of such a row
// is paper, as on its screen.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr int kGlyphSize = 8;  // a character's pixels, across and down
constexpr int kCharacterRows = 24;
constexpr int kCharacterColumns = 32;
constexpr int kPictureWidth = kCharacterColumns * kGlyphSize;  // 256
constexpr int kPictureHeight = kCharacterRows * kGlyphSize;    // 192

// A character's 8 rows of pixels, the top row first, its leftmost pixel in
// bit 7; a set bit is ink.
using Glyph = std::array<std::uint8_t, kGlyphSize>;

// The glyph of a display byte: codes 0 to 63 as drawn, 128 to 191 their
// inverse (ink and paper swapped), any other code paper alone.
Glyph GlyphOf(std::uint8_t code);

struct DisplayPicture {
  // kPictureWidth by kPictureHeight pixels, row by row from the top left:
  // 1 ink, 0 paper. Empty when the image holds no display to draw.
  std::vector<std::uint8_t> pixels;
  // Why there is none: "hi-res or loader: no character display to draw
  // (D_FILE 16600: row 5 runs past 32 characters)".
  std::string missing;
};

DisplayPicture DrawDisplay(std::span<const std::uint8_t> image);
