#include "image_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "test_support.h"

namespace {

Bytes Program(const std::string& file) { return ReadFile(std::string(ZX81_TEST_DATA) + "/" + file); }

// What a decoder makes of a tape: the bytes up to E_LINE.
Bytes Saved(Bytes image) {
  image.resize(static_cast<std::size_t>(image[11] | image[12] << 8) - 16393);
  return image;
}

bool Flagged(ImageVerdict verdict) { return verdict == ImageVerdict::kDamaged || verdict == ImageVerdict::kIncomplete; }

// The real programs as they are, rule-breakers on purpose among them: none
// is called damaged, and each is called what it is.
TEST(CheckImage, CallsEachRealProgramWhatItIs) {
  struct Case {
    const char* file;
    ImageVerdict verdict;
    const char* line;
  };
  const Case cases[] = {
      {"zxlist_10-REM.p", ImageVerdict::kSound, "sound: 148 bytes up to E_LINE, every rule kept"},
      {"zxlist_DEC-TO-FP-2.p", ImageVerdict::kSound, "sound: 1729 bytes up to E_LINE, every rule kept"},
      {"zxlist_minimal.p", ImageVerdict::kSound, "sound: 142 bytes up to E_LINE, every rule kept"},
      {"ql_Characters.P", ImageVerdict::kSound, "sound: 1064 bytes up to E_LINE, every rule kept"},
      // Machine code in a REM line, and a byte past E_LINE.
      {"sz81_saverom.p", ImageVerdict::kNotes, "sound, with notes: 1 byte past E_LINE, which a ZX81 does not load"},
      {"sz81_tetris1k.p", ImageVerdict::kNotes, "sound, with notes: 1 byte past E_LINE, which a ZX81 does not load"},
      {"ql_POKE1.p", ImageVerdict::kNotes, "sound, with notes: 5 bytes past E_LINE, which a ZX81 does not load"},
      {"lardo_rcar.p", ImageVerdict::kNotes,
       "sound, with notes: VERSN 195, not 0; the print buffer ends in 0x12, not 0x76"},
      // Lines saved by a tool, none ending in 0x76; machine code in its REM line.
      {"tw_tw_zx81.p", ImageVerdict::kNotes,
       "sound, with notes: the print buffer ends in 0x00, not 0x76; no line ends in 0x76, as a tool saves them"},
      {"apbf_byteForever.p", ImageVerdict::kLoader,
       "the system variables are a loader's (D_FILE 60436, VARS 36734): nothing else checked"},
      {"zxlist__8300_keywords.p", ImageVerdict::kOtherMachine,
       "another machine's save (VERSN 255, a Lambda 8300's): nothing else checked"},
      {"zxlist_zero.p", ImageVerdict::kEmpty, "empty: no bytes"},
  };
  for (const Case& c : cases) {
    const ImageCheck check = CheckImage(Program(c.file));
    EXPECT_EQ(check.verdict, c.verdict) << c.file;
    EXPECT_EQ(DescribeImageCheck(check), c.line) << c.file;
  }
}

void Put16(Bytes& image, std::size_t offset, unsigned value) {
  image[offset] = static_cast<std::uint8_t>(value);
  image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Faults of each kind in small real programs: the first wrong byte, the part
// it is in, what the rule asks for and what is there.
TEST(CheckImage, FindsEachKindOfFaultAtItsFirstWrongByte) {
  struct Case {
    const char* name;
    const char* file;
    std::function<void(Bytes&)> damage;
    ImageVerdict verdict;
    std::size_t offset;
    const char* where;
    const char* expected;
    const char* found;
  };
  const Case cases[] = {
      {"a bit dropped in the program", "zxlist_DEC-TO-FP-2.p",
       [](Bytes& image) { image = Slipped(image, 8 * 300 + 3, false, 0); }, ImageVerdict::kDamaged, 323,
       "line 7, byte 52", "0x76, the line's end", "0xEC"},
      {"a line one byte longer", "zxlist_DEC-TO-FP-2.p", [](Bytes& image) { ++image[118]; }, ImageVerdict::kDamaged,
       204, "line 1, byte 88", "0x76, the line's end", "0x00"},
      // A REM line of machine code may end in any byte, as real ones do: a note.
      {"a line's 0x76 lost among lines with it", "zxlist_DEC-TO-FP-2.p", [](Bytes& image) { image[236] = 0x00; },
       ImageVerdict::kNotes, 1729, "", "", ""},
      {"a line's 0x76 with one bit flipped", "zxlist_DEC-TO-FP-2.p", [](Bytes& image) { image[236] = 0x77; },
       ImageVerdict::kDamaged, 236, "line 5, byte 32", "0x76, the line's end", "0x77"},
      {"a BASIC line longer than its text", "zxlist_DEC-TO-FP-2.p", [](Bytes& image) { ++image[326]; },
       ImageVerdict::kDamaged, 329, "line 8, byte 5", "the line going on to byte 6", "its end (0x76)"},
      {"a REM line running past D_FILE", "zxlist_10-REM.p", [](Bytes& image) { ++image[118]; }, ImageVerdict::kDamaged,
       118, "line 10, byte 2", "a length that ends the line by address 16515", "3"},
      // A repeated line number is a tool's: a note.
      {"line numbers not rising", "zxlist_DEC-TO-FP-2.p", [](Bytes& image) { image[238] = 5; }, ImageVerdict::kNotes,
       1729, "", "", ""},
      {"a line number below the one before", "zxlist_DEC-TO-FP-2.p", [](Bytes& image) { image[238] = 4; },
       ImageVerdict::kDamaged, 238, "line 4", "a line number above 5", "4"},
      {"a display byte with bit 6 set", "zxlist_DEC-TO-FP-2.p",
       [](Bytes& image) { image[17328 - 16393 + 1 + 5] = 0x40; }, ImageVerdict::kDamaged, 941,
       "display row 0, column 5", "a character (bit 6 clear)", "0x40"},
      {"a display row's 0x76 lost: the rows run into VARS", "zxlist_10-REM.p",
       [](Bytes& image) { image[16515 - 16393 + 3] = 0x36; }, ImageVerdict::kDamaged, 147, "display row 23",
       "0x76, the row's end", "VARS (address 16540)"},
      {"the end of the variables missing", "zxlist_10-REM.p", [](Bytes& image) { image.back() = 0x00; },
       ImageVerdict::kDamaged, 147, "the end of the variables", "0x80, the byte before E_LINE", "0x00"},
      // Bytes from VARS that are no variables are a program's own data, as
      // long as the 0x80 before E_LINE is there: a note where the walk stopped.
      {"a FOR variable's name made a number's", "ql_Characters.P", [](Bytes& image) { image[17420 - 16393] = 0x73; },
       ImageVerdict::kNotes, 1034, "", "", ""},
      {"a slip in the variables", "ql_Characters.P",
       [](Bytes& image) { image = Slipped(image, 8 * (17420 - 16393) + 2, true, 1); }, ImageVerdict::kDamaged, 1051,
       "the variable after P", "a letter A to Z in the name", "0x41"},
      {"D_FILE's top bit set", "zxlist_10-REM.p", [](Bytes& image) { image[4] |= 0x80; }, ImageVerdict::kDamaged, 4,
       "system variable D_FILE", "16515", "49283"},
      {"VARS below D_FILE", "zxlist_DEC-TO-FP-2.p", [](Bytes& image) { image[8] &= ~0x04; }, ImageVerdict::kDamaged, 8,
       "system variable VARS", "18121", "17097"},
      {"E_LINE below VARS", "zxlist_DEC-TO-FP-2.p", [](Bytes& image) { Put16(image, 11, 18000); },
       ImageVerdict::kDamaged, 11, "system variable E_LINE", "more than VARS (18121)", "18000"},
      {"E_LINE below the least a program holds", "zxlist_10-REM.p", [](Bytes& image) { Put16(image, 11, 16406); },
       ImageVerdict::kDamaged, 11, "system variable E_LINE", "16535 or more", "16406"},
      {"E_LINE past the image's end", "zxlist_DEC-TO-FP-2.p", [](Bytes& image) { image.resize(1000); },
       ImageVerdict::kIncomplete, 1000, "system variable E_LINE", "1729 (E_LINE 18122)", "1000"},
      {"fewer bytes than hold E_LINE", "zxlist_10-REM.p", [](Bytes& image) { image.resize(12); },
       ImageVerdict::kIncomplete, 12, "system variable E_LINE", "13 (the bytes up to E_LINE)", "12"},
  };
  for (const Case& c : cases) {
    Bytes image = Saved(Program(c.file));
    c.damage(image);
    const ImageCheck check = CheckImage(image);
    EXPECT_EQ(check.verdict, c.verdict) << c.name;
    EXPECT_EQ(check.offset, c.offset) << c.name;
    EXPECT_EQ(check.where, c.where) << c.name;
    EXPECT_EQ(check.expected, c.expected) << c.name;
    EXPECT_EQ(check.found, c.found) << c.name;
  }
}

// A display file kept in a REM line, as hi-res programs do: D_FILE points
// into the line's text, and the lines go on to VARS.
TEST(CheckImage, TakesADisplayFileKeptInAREMLine) {
  Bytes image = Saved(Program("zxlist_10-REM.p"));
  image.resize(116);
  Put16(image, 3, 16509 + 5);   // D_FILE, after the REM
  Put16(image, 5, 16509 + 6);   // DF_CC
  Put16(image, 7, 16509 + 31);  // VARS
  Put16(image, 11, 16509 + 32);
  Put16(image, 32, 16509);  // NXTLIN
  const Bytes line = {0, 10, 27, 0, 0xEA};
  image.insert(image.end(), line.begin(), line.end());
  image.insert(image.end(), 26, 0x76);  // the display file and the line's end
  image.push_back(0x80);
  const ImageCheck check = CheckImage(image);
  EXPECT_EQ(DescribeImageCheck(check), "sound, with notes: the display file lies in REM line 10");
}

// The programs that keep the ZX81's rules, or break them only where a note says.
const char* const kStandardPrograms[] = {
    "zxlist_10-REM.p", "zxlist_DEC-TO-FP-2.p", "zxlist_minimal.p", "sz81_saverom.p", "sz81_tetris1k.p",
    "ql_POKE1.p",      "ql_Characters.P",      "lardo_rcar.p",     "tw_tw_zx81.p",
};
constexpr int kTrials = 400;

// One bit flipped anywhere: the share flagged per part, printed. No flip
// passes for a loader's or another machine's image, which would leave the
// rest unchecked.
TEST(CheckImageMeasurement, OneBitFlipped) {
  std::mt19937 random(1981);
  const char* const kParts[] = {"system variables", "program", "display", "variables"};
  for (const char* file : kStandardPrograms) {
    const Bytes image = Saved(Program(file));
    const std::size_t d_file = (image[3] | image[4] << 8) - 16393;
    const std::size_t vars = (image[7] | image[8] << 8) - 16393;
    int trials[4] = {}, flagged[4] = {};
    for (int trial = 0; trial < kTrials; ++trial) {
      const std::size_t offset = random() % image.size();
      Bytes flipped = image;
      flipped[offset] ^= static_cast<std::uint8_t>(1 << random() % 8);
      const int part = offset < 116 ? 0 : offset < d_file ? 1 : offset < vars ? 2 : 3;
      const ImageVerdict verdict = CheckImage(flipped).verdict;
      EXPECT_NE(verdict, ImageVerdict::kLoader) << file << " byte " << offset;
      EXPECT_NE(verdict, ImageVerdict::kOtherMachine) << file << " byte " << offset;
      ++trials[part];
      flagged[part] += Flagged(verdict);
    }
    std::printf("flipped bits flagged, %s:", file);
    for (int part = 0; part < 4; ++part) {
      if (trials[part] > 0) std::printf(" %s %d/%d;", kParts[part], flagged[part], trials[part]);
    }
    std::printf("\n");
  }
}

// A bit put in or left out anywhere, the usual fault of a worn tape: every
// byte after it moves. Of the images that differ from the program, at least
// 99 in 100 are flagged.
TEST(CheckImageMeasurement, OneBitSlipped) {
  std::mt19937 random(1981);
  int all_differing = 0, all_flagged = 0;
  for (const char* file : kStandardPrograms) {
    const Bytes image = Saved(Program(file));
    int differing = 0, flagged = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      const std::size_t at = random() % (image.size() * 8);
      const bool insert = random() % 2;
      const Bytes slipped = Slipped(image, at, insert, static_cast<int>(random() % 2));
      if (slipped == image) continue;
      ++differing;
      const ImageCheck check = CheckImage(slipped);
      if (Flagged(check.verdict)) {
        ++flagged;
      } else {
        std::printf("  not flagged, %s bit %zu %s: %s\n", file, at, insert ? "put in" : "left out",
                    DescribeImageCheck(check).c_str());
      }
    }
    std::printf("slipped bits flagged, %s: %d/%d\n", file, flagged, differing);
    EXPECT_GE(flagged * 100, differing * 99) << file;
    all_differing += differing;
    all_flagged += flagged;
  }
  std::printf("slipped bits flagged, all: %d/%d\n", all_flagged, all_differing);
}

}  // namespace

namespace {

void Put16At(Bytes& image, std::size_t offset, std::size_t value) {
  image[offset] = static_cast<std::uint8_t>(value);
  image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Bytes put in at `offset`, the system variables that point past it (and
// VARS, when `vars_moves`, as the display file grows) moved on.
void InsertAt(Bytes& image, std::size_t offset, const Bytes& bytes, bool vars_moves = false) {
  image.insert(image.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin(), bytes.end());
  for (std::size_t variable : {3, 5, 7, 11, 17, 19, 32}) {
    const std::size_t value = image[variable] | image[variable + 1] << 8;
    if (value > 16393 + offset || (variable == 7 && vars_moves && value == 16393 + offset)) {
      Put16At(image, variable, value + bytes.size());
    }
  }
}

// Small programs laid out as real ones are on purpose, each with the note
// that says what the walk found there; none is damaged.
TEST(CheckImage, TakesEachLayoutThatProgramsUseOnPurpose) {
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    const char* line;
  };
  const Case cases[] = {
      {"data between VARS and E_LINE, the 0x80 last",
       [] {
         Bytes image = SoundImage(160);
         InsertAt(image, image.size() - 1, {0x00, 0x01, 0x02, 0x03});
         return image;
       },
       "sound, with notes: no variables from address 16552: the first variable: expected a variable's name (0x40 or more), found 0x00"},
      {"data after the variables' end marker",
       [] {
         Bytes image = SoundImage(160);
         InsertAt(image, image.size() - 1, {0x80, 0x11, 0x22});
         return image;
       },
       "sound, with notes: no variables from address 16552: the end of the variables: expected 0x80 at address 16555, before E_LINE, found 0x80 at address 16552"},
      {"an extra NEWLINE row after the display file's 25th",
       [] {
         Bytes image = SoundImage(160);
         InsertAt(image, image.size() - 1, {0x76}, true);
         return image;
       },
       "sound, with notes: 1 byte after the display file's 25th 0x76, up to VARS"},
      {"hi-res data after the display file's 25th NEWLINE",
       [] {
         Bytes image = SoundImage(160);
         InsertAt(image, image.size() - 1, {0xFF, 0x81, 0xC3}, true);
         return image;
       },
       "sound, with notes: 3 bytes after the display file's 25th 0x76, up to VARS"},
      {"machine code at 16509, no BASIC line",
       [] {
         Bytes image = SoundImage(160);
         const Bytes code = {0xCD, 0x2A, 0x0A, 0xC9};  // CALL CLS; RET
         std::copy(code.begin(), code.end(), image.begin() + 116);
         return image;
       },
       "sound, with notes: no BASIC lines from address 16509: the first line: expected a line number below 16384 (first byte below 0x40), found 0xCD"},
      {"machine code after a REM whose length ends before it",
       [] {
         Bytes image = SoundImage(160);  // line 10: REM, 12 zeros, NEWLINE
         Put16At(image, 118, 5);          // REM and 4 bytes, then code up to D_FILE
         image[116 + 9] = 0xCD;
         return image;
       },
       "sound, with notes: no BASIC lines from address 16517: line 10, byte 8: expected 0x76, the line's end, found 0x00"},
      {"machine code after a REM that reads as a lower line number",
       [] {
         Bytes image = SoundImage(160);
         Put16At(image, 118, 5);  // REM and 4 bytes, then NOPs (line 0, length 0) up to D_FILE
         return image;
       },
       "sound, with notes: no BASIC lines from address 16519: line 0: expected a line number above 10, found 0"},
      {"a REM of machine code ending in its last instruction",
       [] {
         Bytes image = SoundImage(160);
         InsertAt(image, 116, {0x00, 0x05, 0x02, 0x00, 0xEA, 0x76});  // line 5 before it, with its NEWLINE
         image[116 + 6 + 17] = 0xC9;                                  // line 10's last byte: RET
         return image;
       },
       "sound, with notes: REM line 10 ends in 0xC9, not 0x76"},
      {"a repeated line number",
       [] {
         Bytes image = SoundImage(160);
         InsertAt(image, 116, {0x00, 0x0A, 0x02, 0x00, 0xEA, 0x76});
         return image;
       },
       "sound, with notes: line 10 repeated"},
      {"D_FILE at machine code",
       [] {
         Bytes image = SoundImage(160);
         const Bytes code = {0xCD, 0x00, 0x40, 0x3E, 0x41, 0xC9};
         std::copy(code.begin(), code.end(), image.begin() + 134);
         return image;
       },
       "sound, with notes: no display file from address 16527: display file: expected 0x76, its first byte, found 0xCD"},
      {"E_LINE at VARS: no variables, no 0x80, D_FILE at a hi-res display's code",
       [] {
         Bytes image = SoundImage(160);
         image.pop_back();
         const Bytes code = {0xCD, 0x00, 0x40, 0x3E, 0x41, 0xC9};
         std::copy(code.begin(), code.end(), image.begin() + 134);
         Put16At(image, 11, 16393 + image.size());
         return image;
       },
       "sound, with notes: no display file from address 16527: display file: expected 0x76, its first byte, found 0xCD; "
       "no variables: VARS at E_LINE"},
  };
  for (const Case& c : cases) {
    const ImageCheck check = CheckImage(c.make());
    EXPECT_EQ(check.verdict, ImageVerdict::kNotes) << c.name;
    EXPECT_EQ(DescribeImageCheck(check), c.line) << c.name;
  }
}

}  // namespace

namespace {

// A loader as the real 60-, 68- and 105-byte ones are: its code in the
// system variables, started by the line at NXTLIN (16393, VERSN on), in
// FAST mode as every save; D_FILE and VARS hold code, E_LINE is below 16509.
Bytes Loader(std::size_t size) {
  Bytes image(size, 0);
  image[0] = 0x26;  // the line number's first byte: a line the ROM runs
  Put16At(image, 3, 60436);
  Put16At(image, 7, 36734);
  Put16At(image, 11, 16393 + size);
  image[31] = 55;
  Put16At(image, 32, 16393);  // NXTLIN
  image[50] = 0x40;           // CDFLAG: SLOW asked for, FAST while saving
  return image;
}

// What loaders share is what tells one: each real loader's layout passes,
// and a program whose E_LINE was lowered, or random bytes, do not.
TEST(CheckImage, TellsALoaderByWhatLoadersShare) {
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    const char* line;
  };
  const Case cases[] = {
      {"a 60-byte loader", [] { return Loader(60); },
       "the system variables are a loader's (D_FILE 60436, VARS 36734): nothing else checked"},
      {"a 105-byte loader", [] { return Loader(105); },
       "the system variables are a loader's (D_FILE 60436, VARS 36734): nothing else checked"},
      {"a 68-byte loader", [] { return Loader(68); },
       "the system variables are a loader's (D_FILE 60436, VARS 36734): nothing else checked"},
      {"a 700-byte loader", [] { return Loader(700); },
       "the system variables are a loader's (D_FILE 60436, VARS 36734): nothing else checked"},
      {"a loader saved while the display was computed", [] {
         Bytes image = Loader(105);
         image[50] |= 0x80;
         return image;
       },
       "damaged at byte 11 (address 16404), system variable E_LINE: expected 16535 or more, found 16498"},
      {"a loader whose NXTLIN points at a line number of 0x40 or more", [] {
         Bytes image = Loader(105);
         image[0] = 0x40;
         return image;
       },
       "damaged at byte 11 (address 16404), system variable E_LINE: expected 16535 or more, found 16498"},
      {"a program's E_LINE lowered by one", [] {
         Bytes image = Saved(Program("zxlist_DEC-TO-FP-2.p"));
         Put16At(image, 11, 18121);
         return image;
       },
       "damaged at byte 11 (address 16404), system variable E_LINE: expected more than VARS (18121), found 18121"},
      {"a program's E_LINE lowered to VARS", [] {
         Bytes image = Saved(Program("ql_Characters.P"));
         Put16At(image, 11, image[7] | image[8] << 8);
         return image;
       },
       "damaged at byte 11 (address 16404), system variable E_LINE: expected more than VARS (17420), found 17420"},
      {"a program's E_LINE lowered below 16509", [] {
         Bytes image = Saved(Program("zxlist_DEC-TO-FP-2.p"));
         Put16At(image, 11, 16460);
         return image;
       },
       "damaged at byte 11 (address 16404), system variable E_LINE: expected 16535 or more, found 16460"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeImageCheck(CheckImage(c.make())), c.line) << c.name;
}

// Random bytes of a random size, with the E_LINE that size gives, are what a
// tape of garbage decodes to: at most 1 in 100 passes the check.
TEST(CheckImage, PassesFewRandomImages) {
  constexpr int kImages = 2000;
  std::mt19937 random(1981);
  int passed = 0;
  for (int i = 0; i < kImages; ++i) {
    Bytes image(14 + random() % (16384 - 14));
    for (std::uint8_t& byte : image) byte = static_cast<std::uint8_t>(random());
    Put16At(image, 11, 16393 + image.size());
    const ImageCheck check = CheckImage(image);
    if (!CheckFailed(check)) {
      ++passed;
      std::printf("  passed, %zu bytes: %s\n", image.size(), DescribeImageCheck(check).c_str());
    }
  }
  std::printf("random images passed: %d of %d\n", passed, kImages);
  EXPECT_LE(passed * 100, kImages);
}

}  // namespace
