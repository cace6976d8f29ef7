#include "display_picture.h"

#include <cstddef>

#include "image_check.h"
#include "p_image.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

// The 64 characters of the ZX81's set in the order of their codes, as the
// table in its manual lists them, each drawn for this program: each glyph keeps its top
// row and its left column as paper, so that characters side by side on the
// screen stand apart, and the block graphics fill the whole cell, so that they
// join. Eight glyphs to a band, side by side: '#' ink, '.' paper.
constexpr int kGlyphsPerBand = 8;
constexpr int kBands = 64 / kGlyphsPerBand;
constexpr const char* kGlyphArt[kBands][kGlyphSize] = {
    // 0 space; the quarter blocks: 1 top left, 2 top right, 3 top half, 4 bottom left, 5 left half,
    // 6 top right and bottom left, 7 all but bottom right
    {
        "........ ####.... ....#### ######## ........ ####.... ....#### ########",
        "........ ####.... ....#### ######## ........ ####.... ....#### ########",
        "........ ####.... ....#### ######## ........ ####.... ....#### ########",
        "........ ####.... ....#### ######## ........ ####.... ....#### ########",
        "........ ........ ........ ........ ####.... ####.... ####.... ####....",
        "........ ........ ........ ........ ####.... ####.... ####.... ####....",
        "........ ........ ........ ........ ####.... ####.... ####.... ####....",
        "........ ........ ........ ........ ####.... ####.... ####.... ####....",
    },
    // the grey blocks: 8 whole, 9 bottom half, 10 top half; then 11 "   12 pound   13 $   14 :   15 ?
    {
        "#.#.#.#. ........ #.#.#.#. ........ ........ ...#.... ........ ........",
        ".#.#.#.# ........ .#.#.#.# ..#..#.. ...###.. ..####.. ........ ..####..",
        "#.#.#.#. ........ #.#.#.#. ..#..#.. ..#...#. .#.#.... ...##... .#....#.",
        ".#.#.#.# ........ .#.#.#.# ........ .####... ..###... ...##... .....#..",
        "#.#.#.#. #.#.#.#. ........ ........ ..#..... ...#.#.. ........ ....#...",
        ".#.#.#.# .#.#.#.# ........ ........ ..#..... .####... ...##... ........",
        "#.#.#.#. #.#.#.#. ........ ........ .######. ...#.... ...##... ....#...",
        ".#.#.#.# .#.#.#.# ........ ........ ........ ........ ........ ........",
    },
    // 16 (   17 )   18 >   19 <   20 =   21 +   22 -   23 *
    {
        "........ ........ ........ ........ ........ ........ ........ ........",
        "....#... ..#..... ..#..... ....#... ........ ........ ........ ........",
        "...#.... ...#.... ...#.... ...#.... ........ ...#.... ........ .#...#..",
        "...#.... ...#.... ....#... ..#..... .#####.. ...#.... ........ ..#.#...",
        "...#.... ...#.... ...#.... ...#.... ........ .#####.. .#####.. .#####..",
        "...#.... ...#.... ..#..... ....#... .#####.. ...#.... ........ ..#.#...",
        "....#... ..#..... ........ ........ ........ ...#.... ........ .#...#..",
        "........ ........ ........ ........ ........ ........ ........ ........",
    },
    // 24 /   25 ;   26 ,   27 .   28 0   29 1   30 2   31 3
    {
        "........ ........ ........ ........ ........ ........ ........ ........",
        "......#. ........ ........ ........ ..####.. ...##... ..####.. ..####..",
        ".....#.. ....#... ........ ........ .#...##. ..#.#... .#....#. .#....#.",
        "....#... ........ ........ ........ .#..#.#. ....#... .....#.. ....##..",
        "...#.... ........ ........ ........ .#.#..#. ....#... ...##... ......#.",
        "..#..... ....#... ....#... ...##... .##...#. ....#... ..#..... .#....#.",
        ".#...... ....#... ....#... ...##... ..####.. ..#####. .######. ..####..",
        "........ ...#.... ...#.... ........ ........ ........ ........ ........",
    },
    // 32 4   33 5   34 6   35 7   36 8   37 9   38 A   39 B
    {
        "........ ........ ........ ........ ........ ........ ........ ........",
        "....##.. .######. ..####.. .######. ..####.. ..####.. ..####.. .#####..",
        "...#.#.. .#...... .#...... ......#. .#....#. .#....#. .#....#. .#....#.",
        "..#..#.. .#####.. .#####.. .....#.. ..####.. .#....#. .#....#. .#####..",
        ".######. ......#. .#....#. ....#... .#....#. ..#####. .######. .#....#.",
        ".....#.. .#....#. .#....#. ...#.... .#....#. ......#. .#....#. .#....#.",
        ".....#.. ..####.. ..####.. ...#.... ..####.. ..####.. .#....#. .#####..",
        "........ ........ ........ ........ ........ ........ ........ ........",
    },
    // 40 C   41 D   42 E   43 F   44 G   45 H   46 I   47 J
    {
        "........ ........ ........ ........ ........ ........ ........ ........",
        "..####.. .####... .######. .######. ..####.. .#....#. .#####.. ......#.",
        ".#....#. .#...#.. .#...... .#...... .#....#. .#....#. ...#.... ......#.",
        ".#...... .#....#. .#####.. .#####.. .#...... .######. ...#.... ......#.",
        ".#...... .#....#. .#...... .#...... .#..###. .#....#. ...#.... .#....#.",
        ".#....#. .#...#.. .#...... .#...... .#....#. .#....#. ...#.... .#....#.",
        "..####.. .####... .######. .#...... ..####.. .#....#. .#####.. ..####..",
        "........ ........ ........ ........ ........ ........ ........ ........",
    },
    // 48 K   49 L   50 M   51 N   52 O   53 P   54 Q   55 R
    {
        "........ ........ ........ ........ ........ ........ ........ ........",
        ".#...#.. .#...... .#....#. .#....#. ..####.. .#####.. ..####.. .#####..",
        ".#..#... .#...... .##..##. .##...#. .#....#. .#....#. .#....#. .#....#.",
        ".###.... .#...... .#.##.#. .#.#..#. .#....#. .#....#. .#....#. .#....#.",
        ".#..#... .#...... .#....#. .#..#.#. .#....#. .#####.. .#..#.#. .#####..",
        ".#...#.. .#...... .#....#. .#...##. .#....#. .#...... .#...#.. .#...#..",
        ".#....#. .######. .#....#. .#....#. ..####.. .#...... ..###.#. .#....#.",
        "........ ........ ........ ........ ........ ........ ........ ........",
    },
    // 56 S   57 T   58 U   59 V   60 W   61 X   62 Y   63 Z
    {
        "........ ........ ........ ........ ........ ........ ........ ........",
        "..####.. .#####.. .#....#. .#....#. .#....#. .#....#. .#...#.. .######.",
        ".#...... ...#.... .#....#. .#....#. .#....#. ..#..#.. ..#.#... .....#..",
        "..####.. ...#.... .#....#. .#....#. .#....#. ...##... ...#.... ....#...",
        "......#. ...#.... .#....#. ..#..#.. .#.##.#. ...##... ...#.... ...#....",
        ".#....#. ...#.... .#....#. ..#..#.. .##..##. ..#..#.. ...#.... ..#.....",
        "..####.. ...#.... ..####.. ...##... .#....#. .#....#. ...#.... .######.",
        "........ ........ ........ ........ ........ ........ ........ ........",
    },
};

// The art read into glyphs as the program is compiled: a slip in it (a
// pixel neither '#' nor '.', a row too short or too long) stops the build.
constexpr std::array<Glyph, 64> GlyphsFromArt() {
  std::array<Glyph, 64> glyphs{};
  for (int band = 0; band < kBands; ++band) {
    for (int row = 0; row < kGlyphSize; ++row) {
      const char* line = kGlyphArt[band][row];
      for (int glyph = 0; glyph < kGlyphsPerBand; ++glyph) {
        for (int column = 0; column < kGlyphSize; ++column) {
          const char pixel = line[glyph * (kGlyphSize + 1) + column];
          if (pixel != '#' && pixel != '.') throw "a glyph's pixel is neither '#' nor '.'";
          if (pixel == '#') glyphs[band * kGlyphsPerBand + glyph][row] |= 0x80 >> column;
        }
        const char after = line[glyph * (kGlyphSize + 1) + kGlyphSize];
        if (after != (glyph + 1 < kGlyphsPerBand ? ' ' : '\0')) throw "a band's row is not 8 glyphs of 8 pixels";
      }
    }
  }
  return glyphs;
}

constexpr std::array<Glyph, 64> kGlyphs = GlyphsFromArt();

constexpr std::uint8_t kNewline = 0x76;
constexpr std::uint8_t kInverse = 0x80;     // bit 7: the character in paper on ink
constexpr std::uint8_t kNoCharacter = 0x40;  // bit 6: a code the video circuit does not draw
constexpr std::size_t kDFile = 3;            // image offsets of the system variables read here
constexpr std::size_t kVars = 7;

std::uint16_t Word(Bytes image, std::size_t offset) {
  return static_cast<std::uint16_t>(image[offset] | image[offset + 1] << 8);
}

std::string NoCharacterDisplay(std::uint16_t d_file, const std::string& why) {
  return "hi-res or loader: no character display to draw (D_FILE " + std::to_string(d_file) + ": " + why + ")";
}

std::string Cut(std::size_t size, const std::string& where) {
  return "incomplete: the image ends at byte " + std::to_string(size) + ", " + where + ": no display to draw";
}

void DrawGlyph(std::vector<std::uint8_t>& pixels, int row, int column, const Glyph& glyph) {
  for (int y = 0; y < kGlyphSize; ++y) {
    std::uint8_t* line = &pixels[(row * kGlyphSize + y) * kPictureWidth + column * kGlyphSize];
    for (int x = 0; x < kGlyphSize; ++x) line[x] = glyph[y] >> (kGlyphSize - 1 - x) & 1;
  }
}

}  // namespace

Glyph GlyphOf(std::uint8_t code) {
  // A byte with bit 6 set is no character: the ZX81's video circuit hands it
  // to the processor to run as an instruction and latches no pattern for it,
  // so its place shows paper. What the instruction then does (most of them
  // upset the rest of the display or stop the program) no picture can show.
  if (code & kNoCharacter) return Glyph{};
  Glyph glyph = kGlyphs[code & ~kInverse];
  if (code & kInverse) {
    for (std::uint8_t& row : glyph) row = static_cast<std::uint8_t>(~row);
  }
  return glyph;
}

DisplayPicture DrawDisplay(Bytes image) {
  // What the check tells at once: a loader's system variables, another
  // machine's save; then an image too short to hold D_FILE and VARS.
  const ImageCheck check = CheckImage(image);
  if (check.verdict == ImageVerdict::kLoader) {
    return {{}, "a loader: no character display to draw (" + check.found + ")"};
  }
  if (check.verdict == ImageVerdict::kOtherMachine) {
    return {{}, "another machine's save (VERSN 255, a Lambda 8300's): no ZX81 display to draw"};
  }
  if (image.size() < kBytesThroughELine) {
    return {{}, std::to_string(image.size()) + (image.size() == 1 ? " byte" : " bytes") +
                    ", too few for the system variables: no display to draw"};
  }
  // The rest is the walk of the display as the ZX81's display routine makes
  // it, whatever else the check says of the image: a damaged line or variable
  // leaves the screen as it was saved. It needs the 25 NEWLINEs between
  // D_FILE and VARS, in the bytes there are.
  const std::uint16_t d_file = Word(image, kDFile);
  const std::uint16_t vars = Word(image, kVars);
  const std::size_t vars_offset = vars >= kImageBaseAddress ? vars - kImageBaseAddress : 0;
  if (d_file < kImageBaseAddress || std::size_t{d_file} - kImageBaseAddress >= vars_offset) {
    return {{}, NoCharacterDisplay(d_file, "not before VARS (" + std::to_string(vars) + ")")};
  }
  std::size_t p = d_file - kImageBaseAddress;
  if (p >= image.size()) return {{}, Cut(image.size(), "before the display")};
  if (image[p] != kNewline) return {{}, NoCharacterDisplay(d_file, "its first byte is no NEWLINE")};
  ++p;
  DisplayPicture picture{std::vector<std::uint8_t>(kPictureWidth * kPictureHeight), ""};
  for (int row = 0; row < kCharacterRows; ++row) {
    for (int column = 0;; ++column, ++p) {
      if (p == vars_offset) {
        return {{}, NoCharacterDisplay(d_file, "row " + std::to_string(row) + " has no NEWLINE before VARS (" +
                                                   std::to_string(vars) + ")")};
      }
      if (p == image.size()) return {{}, Cut(p, "in row " + std::to_string(row) + " of the display")};
      if (image[p] == kNewline) break;
      if (column == kCharacterColumns) {
        return {{}, NoCharacterDisplay(d_file, "row " + std::to_string(row) + " runs past 32 characters")};
      }
      DrawGlyph(picture.pixels, row, column, GlyphOf(image[p]));
    }
    ++p;
  }
  return picture;
}
