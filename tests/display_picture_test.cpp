// The screen a P image was saved with, drawn from its display file: the
// characters at their places, collapsed rows, codes that are no character,
// the glyphs themselves, and the images that hold no display to draw.

#include "display_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr std::uint8_t kNewline = 0x76;
constexpr std::uint8_t kA = 38, kB = 39, kH = 45, kI = 46;
constexpr std::uint8_t kInverse = 0x80;

Bytes Program(const std::string& file) { return ReadFile(std::string(ZX81_TEST_DATA) + "/" + file); }

void PutWord(Bytes& image, std::size_t offset, std::size_t value) {
  image[offset] = static_cast<std::uint8_t>(value & 0xFF);
  image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// A P image of system variables, no program lines, the display file at 16509
// (its first NEWLINE, then each row's codes and NEWLINE, the rows not given
// empty) and an empty variables area.
Bytes ImageWithDisplay(const std::vector<Bytes>& rows) {
  Bytes image(16509 - 16393, 0);
  image.push_back(kNewline);
  for (int row = 0; row < 24; ++row) {
    if (row < static_cast<int>(rows.size())) image.insert(image.end(), rows[row].begin(), rows[row].end());
    image.push_back(kNewline);
  }
  const std::size_t vars = 16393 + image.size();
  image.push_back(0x80);
  PutWord(image, 3, 16509);
  PutWord(image, 7, vars);
  PutWord(image, 11, vars + 1);
  return image;
}

int Pixel(const DisplayPicture& picture, int x, int y) { return picture.pixels[y * 256 + x]; }
int InkCount(const DisplayPicture& picture) { return std::count(picture.pixels.begin(), picture.pixels.end(), 1); }
int InkCount(const Glyph& glyph) {
  return std::accumulate(glyph.begin(), glyph.end(), 0, [](int sum, std::uint8_t row) { return sum + std::popcount(row); });
}

// A full display of 32 spaces a row, "A" in the top left corner and an
// inverse "B" in the bottom right: each at its place, nothing else inked.
TEST(DrawDisplay, DrawsEachCharacterAtItsPlace) {
  std::vector<Bytes> rows(24, Bytes(32, 0));
  rows[0][0] = kA;
  rows[23][31] = kB | kInverse;
  const DisplayPicture picture = DrawDisplay(ImageWithDisplay(rows));
  ASSERT_EQ(picture.pixels.size(), 256u * 192u) << picture.missing;
  EXPECT_EQ(picture.missing, "");
  struct Case {
    int x, y, pixel;
  };
  const Case cases[] = {
      {0, 0, 0},      // the A's top row and left column are paper
      {2, 1, 1},      // the A's top, "..####.."
      {5, 1, 1},      //
      {6, 1, 0},      //
      {1, 4, 1},      // its bar, ".######."
      {6, 4, 1},      //
      {3, 5, 0},      // inside it
      {8, 1, 0},      // the space beside it
      {248, 184, 1},  // the inverse B's top row, all ink
      {255, 191, 1},  // its bottom right corner
      {248, 185, 1},  // its left column
      {249, 185, 0},  // its top stroke, ".#####..", in paper
      {247, 185, 0},  // the space before it
  };
  for (const Case& c : cases) EXPECT_EQ(Pixel(picture, c.x, c.y), c.pixel) << c.x << "," << c.y;
  // The A's 18 pixels of ink and the inverse B's 64 - 21.
  EXPECT_EQ(InkCount(picture), 18 + 43);
}

// A 1K ZX81's rows, cut after their last character, and codes that are no
// character: each row's characters where its codes put them, the rest paper.
TEST(DrawDisplay, DrawsCollapsedRowsAndCodesThatAreNoCharacter) {
  struct Case {
    const char* what;
    std::vector<Bytes> rows;
    int ink;
    std::vector<std::pair<int, int>> inked;  // pixels that must be ink
  };
  const Case cases[] = {
      {"every row empty", {}, 0, {}},
      {"HI on row 2 alone", {{}, {}, {kH, kI}}, 16 + 14, {{1, 17}, {9, 17}}},
      {"an inverse space at the end of row 23", {{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
                                                  {}, {}, {}, {}, {}, {}, Bytes(31, 0)}, 0, {}},
      {"a token before an A", {{0xC1, kA}}, 18, {{8 + 2, 1}}},
      {"tokens of each kind", {{0x40, 0x7F, 0xC0, 0xF6, 0xFF, kA}}, 18, {{40 + 2, 1}}},
  };
  for (const Case& c : cases) {
    const DisplayPicture picture = DrawDisplay(ImageWithDisplay(c.rows));
    ASSERT_EQ(picture.pixels.size(), 256u * 192u) << c.what << ": " << picture.missing;
    EXPECT_EQ(InkCount(picture), c.ink) << c.what;
    for (auto [x, y] : c.inked) EXPECT_EQ(Pixel(picture, x, y), 1) << c.what << " at " << x << "," << y;
  }
  std::vector<Bytes> last(24);
  last[23] = Bytes(31, 0);
  last[23].push_back(kInverse);
  const DisplayPicture corner = DrawDisplay(ImageWithDisplay(last));
  EXPECT_EQ(InkCount(corner), 64);
  EXPECT_EQ(Pixel(corner, 248, 184), 1);
}

// Each of the 128 characters looks like no other, an inverse is its
// character's complement, and a code that is no character is paper alone.
TEST(GlyphOf, GivesEachCharacterAGlyphOfItsOwn) {
  std::set<Glyph> seen;
  for (int code = 0; code < 64; ++code) {
    const Glyph glyph = GlyphOf(static_cast<std::uint8_t>(code));
    const Glyph inverse = GlyphOf(static_cast<std::uint8_t>(code | kInverse));
    for (int row = 0; row < 8; ++row) EXPECT_EQ(inverse[row], static_cast<std::uint8_t>(~glyph[row])) << code;
    EXPECT_TRUE(seen.insert(glyph).second) << "code " << code << " looks like another";
    EXPECT_TRUE(seen.insert(inverse).second) << "code " << (code | kInverse) << " looks like another";
  }
  EXPECT_EQ(seen.size(), 128u);
  for (int code : {0x40, 0x41, 0x76, 0x7F, 0xC0, 0xF6, 0xFF}) {
    EXPECT_EQ(InkCount(GlyphOf(static_cast<std::uint8_t>(code))), 0) << code;
  }
  // The block graphics by their ink, and a few characters by their top rows.
  struct Case {
    int code;
    int ink;
    std::uint8_t first_row, last_row;
  };
  const Case cases[] = {
      {0, 0, 0x00, 0x00},     {1, 16, 0xF0, 0x00},   {2, 16, 0x0F, 0x00},   {3, 32, 0xFF, 0x00},
      {4, 16, 0x00, 0xF0},    {5, 32, 0xF0, 0xF0},   {6, 32, 0x0F, 0xF0},   {7, 48, 0xFF, 0xF0},
      {8, 32, 0xAA, 0x55},    {9, 16, 0x00, 0x55},   {10, 16, 0xAA, 0x00},  {128, 64, 0xFF, 0xFF},
      {129, 48, 0x0F, 0xFF},  {136, 32, 0x55, 0xAA}, {kA, 18, 0x00, 0x00},  {kB | kInverse, 43, 0xFF, 0xFF},
      {27, 4, 0x00, 0x00},    {28, 20, 0x00, 0x00},
  };
  for (const Case& c : cases) {
    const Glyph glyph = GlyphOf(static_cast<std::uint8_t>(c.code));
    EXPECT_EQ(InkCount(glyph), c.ink) << c.code;
    EXPECT_EQ(glyph[0], c.first_row) << c.code;
    EXPECT_EQ(glyph[7], c.last_row) << c.code;
  }
}

// Real programs: the character set that ql_Characters.P prints, the title
// page of lardo_rcar.p (inverse and grey characters among its words), and a
// screen saved empty.
TEST(DrawDisplay, DrawsTheScreensOfRealPrograms) {
  struct Case {
    const char* file;
    int ink;
  };
  const Case cases[] = {{"ql_Characters.P", 8122}, {"lardo_rcar.p", 1161}, {"tw_tw_zx81.p", 0}};
  for (const Case& c : cases) {
    const DisplayPicture picture = DrawDisplay(Program(c.file));
    ASSERT_EQ(picture.pixels.size(), 256u * 192u) << c.file << ": " << picture.missing;
    EXPECT_EQ(InkCount(picture), c.ink) << c.file;
  }
}

// Images whose display cannot be walked from D_FILE to its 25th NEWLINE
// before VARS, or that the check finds another machine's or a loader's: no
// picture, and why.
TEST(DrawDisplay, TellsWhyAnImageHasNoDisplayToDraw) {
  const Bytes good = ImageWithDisplay({});
  struct Case {
    const char* what;
    std::function<Bytes()> image;
    std::string missing;
  };
  const Case cases[] = {
      {"a loader", [] { return Program("apbf_byteForever.p"); },
       "a loader: no character display to draw (D_FILE 60436, VARS 36734)"},
      {"a Lambda 8300's save", [] { return Program("zxlist__8300_keywords.p"); },
       "another machine's save (VERSN 255, a Lambda 8300's): no ZX81 display to draw"},
      {"no bytes", [] { return Bytes{}; }, "0 bytes, too few for the system variables: no display to draw"},
      {"12 bytes", [&] { return Bytes(good.begin(), good.begin() + 12); },
       "12 bytes, too few for the system variables: no display to draw"},
      {"a first byte that is no NEWLINE",
       [&] {
         Bytes image = good;
         image[116] = 0;
         return image;
       },
       "hi-res or loader: no character display to draw (D_FILE 16509: its first byte is no NEWLINE)"},
      {"a row of 33 characters",
       [] {
         std::vector<Bytes> rows(6);
         rows[5] = Bytes(33, kA);
         return ImageWithDisplay(rows);
       },
       "hi-res or loader: no character display to draw (D_FILE 16509: row 5 runs past 32 characters)"},
      {"24 NEWLINEs before VARS",
       [&] {
         Bytes image = good;
         PutWord(image, 7, 16509 + 24);
         return image;
       },
       "hi-res or loader: no character display to draw (D_FILE 16509: row 23 has no NEWLINE before VARS (16533))"},
      {"the image cut before its display ends",
       [&] { return Bytes(good.begin(), good.begin() + 130); },
       "incomplete: the image ends at byte 130, in row 13 of the display: no display to draw"},
      {"D_FILE after VARS",
       [&] {
         Bytes image = good;
         PutWord(image, 3, 16535);
         return image;
       },
       "hi-res or loader: no character display to draw (D_FILE 16535: not before VARS (16534))"},
      {"the image cut before D_FILE", [&] { return Bytes(good.begin(), good.begin() + 116); },
       "incomplete: the image ends at byte 116, before the display: no display to draw"},
  };
  for (const Case& c : cases) {
    const DisplayPicture picture = DrawDisplay(c.image());
    EXPECT_TRUE(picture.pixels.empty()) << c.what;
    EXPECT_EQ(picture.missing, c.missing) << c.what;
  }
}

}  // namespace
