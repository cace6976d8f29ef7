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

// "byte 236 bit 0: 1 -> 0; ...", the mends as a report would list them.
std::string Mends(const std::vector<BitMend>& mends) {
  std::string text;
  for (const BitMend& mend : mends) {
    if (!text.empty()) text += "; ";
    text += "byte " + std::to_string(mend.offset);
    text += " bit " + std::to_string(mend.bit);
    switch (mend.change) {
      case BitChange::kFlipped:
        text += ": " + std::to_string(mend.from);
        text += " -> " + std::to_string(mend.to);
        break;
      case BitChange::kPutIn:
        text += ": a " + std::to_string(mend.to);
        text += " put in before it";
        break;
      case BitChange::kLeftOut:
        text += ": its " + std::to_string(mend.from);
        text += " left out";
        break;
    }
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
// And of ql_Characters.P: a display character, the FOR variable's value.
const std::vector<DoubtfulBit> kCharactersRightBits = {{240, 2, 0.3}, {1029, 2, 0.5}};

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
      {"a FOR variable's name made a number's", "ql_Characters.P", {1027, 7, 0.8}, 0, 1, kCharactersRightBits},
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
    EXPECT_EQ(Mends(repair.mends), Mends({{c.wrong.offset, c.wrong.bit, BitChange::kFlipped, c.from, c.to}})) << c.name;
    EXPECT_EQ(CheckImage(repair.image).verdict, CheckImage(program).verdict) << c.name;
    EXPECT_EQ(repair.check.verdict, CheckImage(program).verdict) << c.name;
  }
}

// Line 10's number read as 11, the number of the line after it: 10 or 9 in
// its place, or 15 for the line after, each one flip, all pass. The
// structure cannot tell them apart; the least confident flip is taken.
TEST(RepairImage, TakesTheLeastConfidentOfEqualMends) {
  struct Case {
    double wrong, nine, fifteen;  // the confidences of the bits that give 10, 9 and 15
    const char* mends;
  };
  const Case cases[] = {
      {0.4, 0.5, 0.7, "byte 117 bit 0: 1 -> 0"},
      {0.6, 0.5, 0.7, "byte 117 bit 1: 1 -> 0"},
      {0.8, 0.5, 0.3, "byte 150 bit 2: 0 -> 1"},
  };
  const Bytes program = Saved("ql_Characters.P");
  Bytes read = program;
  read[117] ^= 1;
  for (const Case& c : cases) {
    const std::vector<DoubtfulBit> doubts = {{150, 2, c.fifteen}, {117, 1, c.nine}, {117, 0, c.wrong}};
    const ImageRepair repair = RepairImage(read, doubts);
    EXPECT_EQ(repair.outcome, RepairOutcome::kRepaired) << c.mends;
    EXPECT_EQ(Mends(repair.mends), c.mends);
    EXPECT_EQ(repair.image == program, c.wrong < c.nine && c.wrong < c.fifteen) << c.mends;
  }
}

// A wrong bit where a program may hold anything passes the check either way:
// the image stays as read, and so does the doubt. So does an image that the
// check does not judge, a loader's.
TEST(RepairImage, LeavesWhatTheCheckFindsNoDamageIn) {
  struct Case {
    const char* name;
    const char* file;
    DoubtfulBit wrong;
    ImageVerdict verdict;
    std::vector<DoubtfulBit> right;
  };
  const Case cases[] = {
      {"a REM line's text", "zxlist_DEC-TO-FP-2.p", {130, 4, 0.1}, ImageVerdict::kSound, kRightBits},
      {"a loader's D_FILE", "apbf_byteForever.p", {3, 0, 0.1}, ImageVerdict::kLoader, {}},
  };
  for (const Case& c : cases) {
    Bytes read = Saved(c.file);
    Flip(read, c.wrong);
    std::vector<DoubtfulBit> doubts = c.right;
    doubts.push_back(c.wrong);
    const ImageRepair repair = RepairImage(read, doubts);
    EXPECT_EQ(repair.outcome, RepairOutcome::kAsRead) << c.name;
    EXPECT_TRUE(repair.image == read) << c.name;
    EXPECT_EQ(Mends(repair.mends), "") << c.name;
    EXPECT_EQ(repair.check.verdict, c.verdict) << c.name;
    EXPECT_EQ(repair.checks, 1) << c.name;
  }
}

// Five wrong bits in one image, in the lines, D_FILE, the display and the
// end marker: each mended once the walk gets to it.
const std::vector<DoubtfulBit> kWrongBits = {{3, 0, 0.7}, {236, 0, 0.6}, {326, 2, 0.9}, {968, 6, 0.5}, {1728, 7, 0.8}};

TEST(RepairImage, MendsSeveralWrongBitsFrontToBack) {
  const Bytes program = Saved("zxlist_DEC-TO-FP-2.p");
  Bytes read = program;
  for (const DoubtfulBit& wrong : kWrongBits) Flip(read, wrong);
  std::vector<DoubtfulBit> doubts = kRightBits;
  doubts.insert(doubts.end(), kWrongBits.begin(), kWrongBits.end());
  const ImageRepair repair = RepairImage(read, doubts);
  EXPECT_EQ(repair.outcome, RepairOutcome::kRepaired);
  EXPECT_TRUE(repair.image == program);
  EXPECT_EQ(Mends(repair.mends),
            "byte 3 bit 0: 1 -> 0; byte 236 bit 0: 1 -> 0; byte 326 bit 2: 1 -> 0; byte 968 bit 6: 0 -> 1; "
            "byte 1728 bit 7: 0 -> 1");
  EXPECT_EQ(repair.check.verdict, ImageVerdict::kSound);
  std::printf("five wrong bits among nine doubts: %d checks\n", repair.checks);
}

// Too few checks to get to a combination that passes, or the wrong bit not
// among the doubts: the image as read, no flip, never "repaired".
TEST(RepairImage, ClaimsNoRepairItHasNotFound) {
  const Bytes program = Saved("zxlist_DEC-TO-FP-2.p");
  Bytes read = program;
  for (const DoubtfulBit& wrong : kWrongBits) Flip(read, wrong);
  std::vector<DoubtfulBit> doubts = kRightBits;
  doubts.insert(doubts.end(), kWrongBits.begin(), kWrongBits.end());
  struct Case {
    const char* name;
    std::vector<DoubtfulBit> doubts;
    int budget;
  };
  const Case cases[] = {
      {"a budget of 20 checks", doubts, 20},
      {"a budget of the check as read alone", doubts, 1},
      {"one wrong bit left out of the doubts", {doubts.begin(), doubts.end() - 1}, kRepairChecks},
      {"no doubts", {}, kRepairChecks},
  };
  for (const Case& c : cases) {
    const ImageRepair repair = RepairImage(read, c.doubts, c.budget);
    EXPECT_EQ(repair.outcome, RepairOutcome::kNotRepaired) << c.name;
    EXPECT_TRUE(repair.image == read) << c.name;
    EXPECT_EQ(Mends(repair.mends), "") << c.name;
    EXPECT_EQ(repair.check.verdict, ImageVerdict::kDamaged) << c.name;
    EXPECT_LE(repair.checks, c.budget) << c.name;
  }
}

// A doubtful burst at bit `at` (counted from the image's first bit, each
// byte's bit 7 first).
DoubtfulBit Burst(std::size_t at, double confidence) {
  return {at / 8, static_cast<int>(7 - at % 8), confidence, true};
}

// A bit put in by the tape or lost at a burst marked doubtful, among right
// doubtful bits and a right doubtful burst before it, less confident, with
// structure between them: every later byte is back in its place, the
// program byte for byte. Only the value of a bit lost where a program may
// hold anything is not the structure's to tell: a 0 is put in.
TEST(RepairImage, MendsASlipAtADoubtfulBurst) {
  struct Case {
    const char* name;
    const char* file;
    std::size_t at;
    bool put_in;  // by the tape: the repair leaves it out
    int bit;
    std::size_t right_burst;
    const char* mends;
    bool exact;
  };
  const Case cases[] = {
      {"a 1 put in, line 9's text", "zxlist_DEC-TO-FP-2.p", 8 * 336 + 2, true, 1, 8 * 150 + 4,
       "byte 336 bit 5: its 1 left out", true},
      {"a 0 put in, line 9's text", "zxlist_DEC-TO-FP-2.p", 8 * 336 + 2, true, 0, 8 * 150 + 4,
       "byte 336 bit 5: its 0 left out", true},
      {"a bit lost in D_FILE", "zxlist_DEC-TO-FP-2.p", 8 * 3 + 1, false, 0, 8 * 150 + 4,
       "byte 3 bit 6: a 0 put in before it", true},
      {"a 0 lost in a REM's text", "zxlist_DEC-TO-FP-2.p", 8 * 290 + 6, false, 0, 8 * 150 + 4,
       "byte 290 bit 1: a 0 put in before it", true},
      {"a 1 lost in a REM's text", "zxlist_DEC-TO-FP-2.p", 8 * 290 + 5, false, 0, 8 * 150 + 4,
       "byte 290 bit 2: a 0 put in before it", false},
      {"a bit lost in the display", "zxlist_DEC-TO-FP-2.p", 8 * 1200 + 7, false, 0, 8 * 150 + 4,
       "byte 1200 bit 0: a 0 put in before it", true},
      {"a bit put in, a tool's REM line of machine code", "tw_tw_zx81.p", 8 * 3000 + 4, true, 1, 8 * 60 + 3,
       "byte 3000 bit 3: its 1 left out", true},
  };
  for (const Case& c : cases) {
    const Bytes program = Saved(c.file);
    const Bytes read = Slipped(program, c.at, c.put_in, c.bit);
    std::vector<DoubtfulBit> doubts = {Burst(c.at, 0.9), Burst(c.right_burst, 0.1)};
    if (std::string(c.file) == "zxlist_DEC-TO-FP-2.p")
      doubts.insert(doubts.end(), kRightBits.begin(), kRightBits.end());
    const ImageRepair repair = RepairImage(read, doubts);
    EXPECT_EQ(repair.outcome, RepairOutcome::kRepaired) << c.name;
    EXPECT_EQ(repair.image == program, c.exact) << c.name;
    EXPECT_EQ(Mends(repair.mends), c.mends) << c.name;
  }
}

// The programs that keep the ZX81's rules, or break them only where a note says.
const char* const kStandardPrograms[] = {
    "zxlist_10-REM.p", "zxlist_DEC-TO-FP-2.p", "zxlist_minimal.p", "sz81_saverom.p", "sz81_tetris1k.p",
    "ql_POKE1.p",      "ql_Characters.P",      "lardo_rcar.p",     "tw_tw_zx81.p",
};

// The bytes that hold a program's structure: D_FILE, VARS and E_LINE, each
// line's number, length and last byte, the display file's 25 NEWLINEs and the
// 0x80 before E_LINE.
std::vector<std::size_t> StructureBytes(const Bytes& image) {
  std::vector<std::size_t> offsets = {3, 4, 7, 8, 11, 12};
  const std::size_t d_file = (image[3] | image[4] << 8) - 16393;
  const std::size_t vars = (image[7] | image[8] << 8) - 16393;
  for (std::size_t p = 116; p < d_file;) {
    const std::size_t end = p + 4 + (image[p + 2] | image[p + 3] << 8);
    offsets.insert(offsets.end(), {p, p + 1, p + 2, p + 3, end - 1});
    p = end;
  }
  for (std::size_t p = d_file; p < vars; ++p) {
    if (image[p] == 0x76) offsets.push_back(p);
  }
  offsets.push_back(image.size() - 1);
  return offsets;
}

// One bit wrong in a structure byte, among four right doubtful bits anywhere,
// every confidence drawn: each image that the check flags, or passes only
// with notes where the program is sound, comes back byte for byte; one that
// it passes stays as read.
TEST(RepairImageMeasurement, OneWrongStructureBit) {
  constexpr int kTrials = 300;
  std::mt19937 random(1981);
  int all_seen = 0, all_exact = 0, all_trials = 0;
  for (const char* file : kStandardPrograms) {
    const Bytes program = Saved(file);
    const std::vector<std::size_t> structure = StructureBytes(program);
    int seen = 0, exact = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      auto confidence = [&random] { return static_cast<double>(random() % 1001) / 1000; };
      const DoubtfulBit wrong = {structure[random() % structure.size()], static_cast<int>(random() % 8), confidence()};
      std::vector<DoubtfulBit> doubts = {wrong};
      while (doubts.size() < 5) {
        const DoubtfulBit right = {random() % program.size(), static_cast<int>(random() % 8), confidence()};
        if (right.offset != wrong.offset || right.bit != wrong.bit) doubts.push_back(right);
      }
      Bytes read = program;
      Flip(read, wrong);
      const ImageVerdict verdict = CheckImage(read).verdict;
      const ImageRepair repair = RepairImage(read, doubts);
      if (verdict == ImageVerdict::kDamaged || verdict == ImageVerdict::kIncomplete ||
          (verdict == ImageVerdict::kNotes && CheckImage(program).verdict == ImageVerdict::kSound)) {
        ++seen;
        exact += repair.image == program;
        EXPECT_TRUE(repair.image == program)
            << file << " byte " << wrong.offset << " bit " << wrong.bit << ": " << DescribeImageCheck(CheckImage(read))
            << "; chose " << Mends(repair.mends);
      } else {
        EXPECT_EQ(repair.outcome, RepairOutcome::kAsRead) << file << " byte " << wrong.offset;
        EXPECT_TRUE(repair.image == read) << file << " byte " << wrong.offset;
      }
    }
    std::printf("wrong structure bits mended exactly, %s: %d of the %d the check sees (of %d)\n", file, exact, seen,
                kTrials);
    all_seen += seen;
    all_exact += exact;
    all_trials += kTrials;
  }
  std::printf("wrong structure bits mended exactly, all: %d of the %d the check sees (of %d)\n", all_exact, all_seen,
              all_trials);
}

// One bit put in or lost anywhere, at a burst marked doubtful among two
// right doubtful bits and two right bursts, every confidence drawn: each
// image that the check flags is mended, byte for byte or by a mend that the
// rules put first (one change, no more confident than the true one: a right
// burst in the same stretch of text as the wrong one, where the check sees
// no difference between them, or a bit lost in such text put in as a 0);
// one that the check passes stays as read.
TEST(RepairImageMeasurement, OneSlipAtADoubtfulBurst) {
  constexpr int kTrials = 200;
  std::mt19937 random(1981);
  int all_seen = 0, all_exact = 0, all_differing = 0;
  for (const char* file : kStandardPrograms) {
    const Bytes program = Saved(file);
    int seen = 0, exact = 0, differing = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      auto confidence = [&random] { return static_cast<double>(random() % 1001) / 1000; };
      const std::size_t at = random() % (program.size() * 8);
      const bool put_in = random() % 2;
      const Bytes read = Slipped(program, at, put_in, static_cast<int>(random() % 2));
      std::vector<DoubtfulBit> doubts = {Burst(at, confidence())};
      while (doubts.size() < 5) {
        const std::size_t other = random() % (program.size() * 8);
        if (other == at) continue;
        doubts.push_back(doubts.size() < 3 ? DoubtfulBit{other / 8, static_cast<int>(7 - other % 8), confidence()}
                                           : Burst(other, confidence()));
      }
      if (read == program) continue;
      ++differing;
      const ImageVerdict verdict = CheckImage(read).verdict;
      const ImageRepair repair = RepairImage(read, doubts);
      if (verdict == ImageVerdict::kDamaged || verdict == ImageVerdict::kIncomplete ||
          (verdict == ImageVerdict::kNotes && CheckImage(program).verdict == ImageVerdict::kSound)) {
        ++seen;
        exact += repair.image == program;
        ASSERT_EQ(repair.outcome, RepairOutcome::kRepaired) << file << " bit " << at;
        double chosen = 0;
        for (const DoubtfulBit& doubt : doubts) {
          if (doubt.offset == repair.mends[0].offset && doubt.bit == repair.mends[0].bit) chosen = doubt.confidence;
        }
        EXPECT_TRUE(repair.image == program || (repair.mends.size() == 1 && chosen <= doubts[0].confidence))
            << file << " bit " << at << (put_in ? " put in" : " lost") << ": " << DescribeImageCheck(CheckImage(read))
            << "; chose " << Mends(repair.mends);
      } else {
        EXPECT_EQ(repair.outcome, RepairOutcome::kAsRead) << file << " bit " << at;
      }
    }
    std::printf("slips mended exactly, %s: %d of the %d the check sees (of %d that differ)\n", file, exact, seen,
                differing);
    all_seen += seen;
    all_exact += exact;
    all_differing += differing;
  }
  std::printf("slips mended exactly, all: %d of the %d the check sees (of %d that differ)\n", all_exact, all_seen,
              all_differing);
}

}  // namespace

namespace {
// An image that passes with notes as read (a line's NEWLINE misread, which a
// tool's save also shows) is made sound by the doubt that does so, the
// least confident; a doubt that does not leaves it as read.
TEST(RepairImage, MakesAnImageWithNotesSoundByADoubt) {
  const Bytes saved = SoundImage(160);
  constexpr std::size_t kNewline = 133, kRemText = 125;
  Bytes read = saved;
  read[kNewline] ^= 1;
  struct Case {
    const char* what;
    std::vector<DoubtfulBit> doubts;
    RepairOutcome outcome;
    std::string mends;
    ImageVerdict verdict;
  };
  const Case cases[] = {
      {"the NEWLINE doubted", {{kRemText, 3, 0.2}, {kNewline, 0, 0.9}}, RepairOutcome::kRepaired,
       "byte 133 bit 0: 1 -> 0", ImageVerdict::kSound},
      {"the NEWLINE not doubted", {{kRemText, 3, 0.2}}, RepairOutcome::kAsRead, "", ImageVerdict::kNotes},
  };
  for (const Case& c : cases) {
    const ImageRepair repair = RepairImage(read, c.doubts);
    EXPECT_EQ(repair.outcome, c.outcome) << c.what;
    EXPECT_EQ(Mends(repair.mends), c.mends) << c.what;
    EXPECT_EQ(repair.check.verdict, c.verdict) << c.what;
    EXPECT_TRUE(repair.image == (c.outcome == RepairOutcome::kRepaired ? saved : read)) << c.what;
  }
}
}  // namespace

// The structure confirms a doubt's value only where every other value fails
// the check: a line number that would then fall, the 0x80 before E_LINE, as
// read or as a slip. A REM's text, a display character, a number's bytes
// pass either way; nothing of another machine's save is walked.
TEST(ConfirmedByStructure, OnlyWhereNoOtherValuePasses) {
  const Bytes image = Saved("zxlist_DEC-TO-FP-2.p");
  const std::size_t end_marker = image.size() - 1;
  std::vector<DoubtfulBit> doubts = kRightBits;
  doubts.push_back({end_marker, 7, 0.6});
  doubts.push_back({end_marker, 7, 0.6, true});
  EXPECT_EQ(ConfirmedByStructure(image, doubts), (std::vector<bool>{false, false, false, true, true, true}));
  Bytes other = image;
  other[0] = 255;  // VERSN: a Lambda 8300's
  EXPECT_EQ(ConfirmedByStructure(other, doubts), std::vector<bool>(doubts.size(), false));
}

// Past where the walk left the rules (a program's own code after its
// lines), no byte was read as structure: no doubt there is confirmed, even
// one whose flip would fail the check.
TEST(ConfirmedByStructure, NothingPastWhereTheWalkStopped) {
  Bytes image = Saved("zxlist_DEC-TO-FP-2.p");
  image[118] = 0;  // the first line's length 0: the lines give way to machine code at 16509
  image[119] = 0;
  const ImageCheck as_saved = CheckImage(image);
  ASSERT_EQ(as_saved.verdict, ImageVerdict::kNotes) << DescribeImageCheck(as_saved);
  const std::vector<DoubtfulBit> doubts = {{as_saved.offset - 1, 0, 0.6}, {image.size() - 1, 7, 0.6}};
  EXPECT_EQ(ConfirmedByStructure(image, doubts), (std::vector<bool>{false, false}));
}
