#include "image_repair.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// What a decoder makes of a tape: the bytes up to E_LINE.
Bytes Saved(const std::string& file) {
  Bytes image = ReadFile(std::string(ZX81_TEST_DATA) + "/" + file);
  image.resize(static_cast<std::size_t>(image[11] | image[12] << 8) - 16393);
  return image;
}

void Flip(Bytes& image, const DoubtfulBit& doubt) { image[doubt.offset] ^= static_cast<std::uint8_t>(1 << doubt.bit); }

// "byte 236 bit 0: 0 -> 1; ...", the flips as a report would list them.
std::string Flips(const std::vector<BitFlip>& flips) {
  std::string text;
  for (const BitFlip& flip : flips) {
    if (!text.empty()) text += "; ";
    text += "byte " + std::to_string(flip.offset);
    text += " bit " + std::to_string(flip.bit);
    text += ": " + std::to_string(flip.from);
    text += " -> " + std::to_string(flip.to);
  }
  return text;
}

// Bits of zxlist_DEC-TO-FP-2.p that are right as read, each where a flip
// alone breaks no rule or breaks one the faults below do not touch: a REM
// line's text, a display character, a number's bytes, a line number.
const std::vector<DoubtfulBit> kRightBits = {
    {125, 3, 0.2},  // line 1, a REM's text
    {940, 0, 0.3},  // display row 0, a character
    {340, 5, 0.4},  // line 9, the bytes of a number
    {331, 1, 0.6},  // line 9's number, which would then not rise
};

// One bit wrong in each of the parts the check walks, marked doubtful but
// read with more confidence than the right bits around it: the structure,
// not the confidence, picks it, and the program comes back byte for byte.
TEST(RepairImage, MendsOneWrongBitInEachPartOfTheStructure) {
  struct Case {
    const char* name;
    const char* file;
    DoubtfulBit wrong;
    int from, to;
    std::vector<DoubtfulBit> right = kRightBits;
  };
  const Case cases[] = {
      {"a line's NEWLINE", "zxlist_DEC-TO-FP-2.p", {236, 0, 0.8}, 1, 0},
      {"a REM line's length, one too many", "zxlist_DEC-TO-FP-2.p", {118, 0, 0.8}, 1, 0},
      {"a BASIC line's length", "zxlist_DEC-TO-FP-2.p", {326, 2, 0.9}, 1, 0},
      {"a line's length, 256 too many", "zxlist_DEC-TO-FP-2.p", {119, 0, 0.9}, 1, 0},
      {"D_FILE one too many, still below VARS", "zxlist_DEC-TO-FP-2.p", {3, 0, 0.8}, 1, 0},
      {"D_FILE's high byte", "zxlist_DEC-TO-FP-2.p", {4, 4, 0.8}, 1, 0},
      {"VARS", "zxlist_DEC-TO-FP-2.p", {7, 3, 0.8}, 0, 1},
      {"E_LINE's high byte: the image incomplete", "zxlist_DEC-TO-FP-2.p", {12, 0, 0.8}, 1, 0},
      {"E_LINE's low byte", "zxlist_DEC-TO-FP-2.p", {11, 1, 0.8}, 0, 1},
      {"a display row's NEWLINE become a character", "zxlist_DEC-TO-FP-2.p", {968, 6, 0.8}, 0, 1},
      {"a display row's NEWLINE with bit 6 still set", "zxlist_DEC-TO-FP-2.p", {968, 1, 0.8}, 0, 1},
      {"the 0x80 that ends the variables", "zxlist_DEC-TO-FP-2.p", {1728, 7, 0.8}, 0, 1},
      // Beside it, right bits in a display character and in the FOR variable's value.
      {"a FOR variable's name made a number's", "ql_Characters.P", {1027, 7, 0.8}, 0, 1, {{240, 2, 0.3}, {1029, 2, 0.5}}},
  };
  for (const Case& c : cases) {
    const Bytes program = Saved(c.file);
    Bytes read = program;
    Flip(read, c.wrong);
    std::vector<DoubtfulBit> doubts = c.right;
    doubts.push_back(c.wrong);
    const ImageRepair repair = RepairImage(read, doubts);
    EXPECT_EQ(repair.outcome, RepairOutcome::kRepaired) << c.name;
    EXPECT_TRUE(repair.image == program) << c.name;
    EXPECT_EQ(Flips(repair.flips), Flips({{c.wrong.offset, c.wrong.bit, c.from, c.to}})) << c.name;
    EXPECT_EQ(CheckImage(repair.image).verdict, CheckImage(program).verdict) << c.name;
    EXPECT_EQ(repair.check.verdict, CheckImage(program).verdict) << c.name;
  }
}

}  // namespace
