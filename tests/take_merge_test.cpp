// QEB with several takes of one tape: each decoded in turn, then merged
// by their bits aligned, the bits the takes disagree on, and a bit one put
// in or lost, settled by the majority or by the image check. In the test
// build for the screens, the merge itself on a real program's takes, then
// the real QEB on two noisy recordings of one castool WAV.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "decoder.h"
#include "t81.h"
#include "take_merge.h"
#include "test_support.h"
#include "virtual_terminal.h"

namespace {

using namespace std::string_literals;

const Bytes kNameAB{38, 39 + 128};
constexpr int kCheckFailed = 3;

// SoundImage(160): line 10's length at 118, its REM text 121 to 132, its
// NEWLINE at 133, the display's NEWLINEs from 134, the 0x80 at 159.
const Bytes kProgram = SoundImage(160);
constexpr std::size_t kLength = 118, kRemText = 125, kNewline = 133, kDisplayRow = 140;

Bytes Flipped(std::size_t offset, int bit) {
  Bytes image = kProgram;
  image[offset] ^= static_cast<std::uint8_t>(1 << bit);
  return image;
}

Bytes Cut(std::size_t size) { return Bytes(kProgram.begin(), kProgram.begin() + static_cast<std::ptrdiff_t>(size)); }

class Takes : public InTempDirectory {
 protected:
  static int Decode(std::vector<std::string> arguments) { return RunEntry(RunDecoder, std::move(arguments)); }
  // Each image as a take of its own, t1.raw, t2.raw, ...: their names.
  static std::vector<std::string> WriteTakes(const std::vector<Bytes>& images) {
    std::vector<std::string> names;
    for (const Bytes& image : images) {
      names.push_back("t" + std::to_string(names.size() + 1) + ".raw");
      WriteFile(names.back(), TapeSignal(kNameAB, image));
    }
    return names;
  }
};

TEST_F(Takes, MergesTheTakesIntoTheProgram) {
  struct Case {
    const char* what;
    std::vector<Bytes> takes;
    Bytes merged;
    int status;
    std::string row22;
  };
  const Case cases[] = {
      {"two alike", {kProgram, kProgram}, kProgram, 0, "Takes: 2, 0 bytes differed, 0 bits repaired"},
      // Two takes give no majority: the check tells which value holds together.
      {"a NEWLINE wrong in one, a line length in the other",
       {Flipped(kNewline, 0), Flipped(kLength, 2)}, kProgram, 0, "Takes: 2, 2 bytes differed, 1 bit repaired"},
      {"a line length wrong in the first, a NEWLINE in the second",
       {Flipped(kLength, 2), Flipped(kNewline, 0)}, kProgram, 0, "Takes: 2, 2 bytes differed, 1 bit repaired"},
      {"a display row's NEWLINE wrong in the second", {kProgram, Flipped(kDisplayRow, 3)}, kProgram, 0,
       "Takes: 2, 1 byte differed, 0 bits repaired"},
      {"three, each wrong in a place of its own",
       {Flipped(kNewline, 0), Flipped(kLength, 2), Flipped(kRemText, 5)}, kProgram, 0,
       "Takes: 3, 3 bytes differed, 0 bits repaired"},
      // A REM line's text holds anything: either value passes, the first
      // take's stands, and the doubt is left for the user.
      {"a REM line's bit wrong in the first of two", {Flipped(kRemText, 5), kProgram}, Flipped(kRemText, 5), 0,
       "Takes: 2, 1 byte differed, 0 bits repaired, 1 bit unsettled"},
      {"the first cut short", {Cut(70), kProgram}, kProgram, 0, "Takes: 2, 0 bytes differed, 0 bits repaired"},
      {"the second cut short", {kProgram, Cut(12)}, kProgram, 0, "Takes: 2, 0 bytes differed, 0 bits repaired"},
      {"both cut short", {Cut(70), Cut(100)}, Cut(100), kCheckFailed, "Takes: 2, 0 bytes differed, 0 bits repaired"},
      // A bit put in or lost moves the rest of its take: the takes are aligned
      // by their bits, and the slip is voted out, or chosen by the check.
      {"a bit put in the second of three", {kProgram, Slipped(kProgram, 8 * kRemText + 3, true, 1), kProgram},
       kProgram, 0, "Takes: 3, 1 byte differed, 0 bits repaired, 1 slip mended"},
      {"a bit lost in the first of two, the second cut short after it",
       {Slipped(kProgram, 8 * kRemText + 3, false, 0), Cut(150)}, kProgram, 0,
       "Takes: 2, 1 byte differed, 0 bits repaired, 1 slip mended"},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    std::vector<std::string> arguments = WriteTakes(c.takes);
    arguments.insert(arguments.end(), {"--takes", "-q", "-b"});
    EXPECT_EQ(Decode(arguments), c.status) << c.what;
    EXPECT_EQ(ReadFile("t1.p"), c.merged) << c.what;
    const std::vector<std::string> last = ScreensBeforeClears().back();
    EXPECT_EQ(last[21], c.row22) << c.what;
    EXPECT_EQ(last[22], "End Of Tape.") << c.what;
    const std::string takes = c.row22.substr(7, 1) + " takes" + c.row22.substr(8);
    const std::string verdict =
        c.status == 0 ? "complete and sound" : "incomplete: the tape ended at byte 100 of 160 (E_LINE 16553)";
    EXPECT_EQ(Reports(), std::vector<std::string>{"QEB: t1.raw: t1.p, " + takes + ", " +
                                                  std::to_string(c.merged.size()) + " bytes, " + verdict})
        << c.what;
  }
}

// The run screen of the last take, its number beside the byte count, and
// the merged image's failed check on row 24.
TEST_F(Takes, ShowsTheTakeAndTheMergedImagesCheck) {
  // The 0x80 that ends the image wrong in all three, beyond any doubt.
  Bytes wrong = Flipped(kProgram.size() - 1, 0);
  Bytes third = wrong;
  third[kLength] ^= 1;
  WriteTakes({wrong, wrong, third});
  EXPECT_EQ(Decode({"t1.raw", "t2.raw", "t3.raw", "--takes", "-q", "-b"}), kCheckFailed);
  const std::vector<std::string> last = ScreensBeforeClears().back();
  EXPECT_EQ(last[14], "Bytes written: [160]                   Take: [3 of 3]");
  EXPECT_EQ(last[21], "Takes: 3, 1 byte differed, 0 bits repaired");
  EXPECT_EQ(last[23].substr(0, 24), "Check: byte 159 (16552),");
  EXPECT_EQ(ReadFile("t1.p"), wrong);
}

// A tape file holds the merged program alone, under the first take's name,
// not the first take's own bytes before it.
TEST_F(Takes, WritesTheMergedProgramToATapeFile) {
  WriteTakes({Flipped(kNewline, 0), Flipped(kLength, 2)});
  EXPECT_EQ(Decode({"t1.raw", "t2.raw", "--takes", "-q", "-b", "-o", "t.t81"}), 0);
  std::vector<T81Item> items;
  ASSERT_EQ(ReadT81File(ReadFile("t.t81"), items), "");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].program.name, kNameAB);
  EXPECT_EQ(items[0].program.image, kProgram);
}

TEST_F(Takes, RefusesOrCancelsAsOneInputDoes) {
  WriteTakes({kProgram, kProgram});
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int after_polls;  // an Escape after so many polls, or none for -1
    int status;
    std::string row;  // the first line left below the screen
  };
  // The leader's samples up to the first high one are polls 1 to 10004,
  // each name and image byte one more: the second take's leader comes some
  // 10166 after the start.
  const Case cases[] = {
      {"a take that does not open", {"t1.raw", "t3.raw", "--takes", "-q", "-b"}, -1, 1,
       "File Error: 'T3.RAW' could not be opened as the input file."},
      {"-a with takes", {"t1.raw", "t2.raw", "--takes", "-a", "-q", "-b"}, -1, 2,
       "Option Error: -a decodes one recording, not several takes."},
      {"--record with takes", {"t1.wav", "t2.raw", "--takes", "--record", "-q", "-b"}, -1, 2,
       "Option Error: --record makes one recording, not several takes."},
      {"Escape in the second take's leader", {"t1.raw", "t2.raw", "--takes", "-q", "-b"}, 10166 + 5000, 0, "Decoding cancelled."},
      {"Escape in the second take's image", {"t1.raw", "t2.raw", "--takes", "-q", "-b"}, 10166 + 10004 + 50, 0,
       "Decoding cancelled."},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    std::filesystem::remove("t1.p");
    if (c.after_polls >= 0) ScriptKeys("\x1b", c.after_polls);
    EXPECT_EQ(Decode(c.arguments), c.status) << c.what;
    EXPECT_TRUE(ScreenRow(1) == c.row || ScreenRow(2) == c.row) << c.what << ": " << ScreenRow(1) << ScreenRow(2);
    EXPECT_EQ(FileExists("t1.p") ? ReadFile("t1.p") : Bytes{1}, c.status == 0 ? Bytes{} : Bytes{1}) << c.what;
    if (c.after_polls >= 0) {
      EXPECT_EQ(ScreensBeforeClears().back()[14].substr(39), "Take: [2 of 2]") << c.what;
    }
  }
}

// Takes are asked for, and refused before any merge when they cannot be of
// one tape: another tape name, or too few bytes alike once aligned. The
// output is left empty, status 2 as for the command line's other mistakes.
TEST_F(Takes, RefusesTakesOfAnotherProgram) {
  Bytes other = kProgram;
  for (std::size_t i = 20; i < other.size(); ++i) other[i] ^= 0x55;
  const Bytes kNameCD{40, 41 + 128};
  struct Case {
    const char* what;
    Bytes second_name;
    Bytes second;
    std::string row;
  };
  const Case cases[] = {
      {"another name", kNameCD, kProgram,
       "Option Error: 'T2.RAW' is no take of the same tape: its tape name differs."},
      {"another program", kNameAB, other, "Option Error: 'T2.RAW' is no take of the same tape: too few bytes alike."},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    WriteFile("t1.raw", TapeSignal(kNameAB, kProgram));
    WriteFile("t2.raw", TapeSignal(c.second_name, c.second));
    EXPECT_EQ(Decode({"t1.raw", "t2.raw", "--takes", "-q", "-b"}), 2) << c.what;
    EXPECT_EQ(ScreenRow(1), c.row) << c.what;
    EXPECT_EQ(ReadFile("t1.p"), Bytes{}) << c.what;
    EXPECT_FALSE(FileExists("t2.p")) << c.what;
  }
  // Without --takes, they are two recordings, each its own program.
  ResetVirtualTerminal();
  EXPECT_EQ(Decode({"t1.raw", "t2.raw", "-q", "-b"}), kCheckFailed);
  EXPECT_EQ(ReadFile("t1.p"), kProgram);
  EXPECT_EQ(ReadFile("t2.p").size(), other.size());
}

Bytes PutIn(const Bytes& image, std::size_t at, int bit) { return Slipped(image, at, true, bit); }
Bytes LeftOut(const Bytes& image, std::size_t at) { return Slipped(image, at, false, 0); }
Bytes CutTo(Bytes image, std::size_t size) {
  image.resize(size);
  return image;
}

// The merge itself on a real program (1729 bytes, its lines, then a full
// display), its takes with slips at bits in D_FILE, in line 9's text and in
// the display's last row: wherever the slip, the image is the program, the
// slip's column the one byte that differed.
TEST(MergeTakes, MendsASlipInATake) {
  const Bytes program = ReadFile(std::string(ZX81_TEST_DATA) + "/zxlist_DEC-TO-FP-2.p");
  constexpr std::size_t kInDFile = 8 * 3 + 1, kInLine = 8 * 336 + 2, kNearEnd = 8 * 1700 + 3;
  struct Case {
    const char* what;
    std::vector<Bytes> takes;
    std::size_t slips;  // and as many bytes differed
  };
  const Case cases[] = {
      {"a 1 put in D_FILE, in the first of three", {PutIn(program, kInDFile, 1), program, program}, 1},
      {"a 0 put in a line, in the second of three", {program, PutIn(program, kInLine, 0), program}, 1},
      {"a 1 put in the display, in the third of three", {program, program, PutIn(program, kNearEnd, 1)}, 1},
      {"a bit lost in D_FILE, in the first of three", {LeftOut(program, kInDFile), program, program}, 1},
      {"a bit lost in a line, in the second of three", {program, LeftOut(program, kInLine), program}, 1},
      {"a bit lost in the display, the third of three a byte short",
       {program, program, CutTo(LeftOut(program, kNearEnd), program.size() - 1)}, 1},
      {"a bit put in one of three, one lost in another",
       {PutIn(program, kInDFile, 1), LeftOut(program, kNearEnd), program}, 2},
      {"a bit put in and a later one lost, in the first of three",
       {LeftOut(PutIn(program, kInDFile, 0), kInLine), program, program}, 2},
      // Two takes give no majority: the check tells the take with the bit
      // from the take without.
      {"a bit put in the first of two, the second cut short after it",
       {PutIn(program, kInLine, 1), CutTo(program, 1000)}, 1},
      {"a bit lost in the second of two, the first cut short after it",
       {CutTo(program, 1200), LeftOut(program, kInDFile)}, 1},
      {"a bit put in each of two", {PutIn(program, kInLine, 1), PutIn(program, kNearEnd, 0)}, 2},
      {"a bit lost in one of two, one put in the other", {LeftOut(program, kInDFile), PutIn(program, kNearEnd, 1)}, 2},
  };
  for (const Case& c : cases) {
    const MergedTakes merged = MergeTakes(c.takes);
    EXPECT_EQ(merged.image, program) << c.what;
    EXPECT_EQ(merged.check.verdict, ImageVerdict::kSound) << c.what;
    EXPECT_EQ(merged.slips_mended, c.slips) << c.what;
    EXPECT_EQ(merged.bytes_differed, c.slips) << c.what;
    EXPECT_EQ(merged.bits_repaired, 0u) << c.what;
    EXPECT_EQ(merged.bits_unsettled, 0u) << c.what;
  }
}

// The first of two with a bit put in, the second with a bit of a REM line's
// text wrong, the last before its NEWLINE: the check mends the slip from
// the first take's start, and the REM bit, passing either way, is left to
// the user, as the first take has it, where it is once the slip is mended.
TEST(MergeTakes, LeavesAREMBitUnsettledAfterASlipMended) {
  const Bytes program = ReadFile(std::string(ZX81_TEST_DATA) + "/zxlist_DEC-TO-FP-2.p");
  Bytes rem_wrong = program;
  rem_wrong[803] ^= 1;  // line 70's text ends at 803, its NEWLINE at 804
  const std::vector<Bytes> takes = {PutIn(program, 8 * 336 + 2, 1), rem_wrong};
  const MergedTakes merged = MergeTakes(takes);
  EXPECT_EQ(merged.image, program);
  EXPECT_EQ(merged.slips_mended, 1u);
  EXPECT_EQ(merged.bits_unsettled, 1u);
}

// Two takes that differ in a bit of a REM line's text, which the check
// passes either way: the take that doubted its read of it gives way to the
// one that did not, whichever comes first; with no doubt, the first stands.
TEST(MergeTakes, TakesABitFromTheTakeSurestOfIt) {
  const Bytes program = ReadFile(std::string(ZX81_TEST_DATA) + "/zxlist_DEC-TO-FP-2.p");
  Bytes rem_wrong = program;
  rem_wrong[803] ^= 1;
  const std::vector<DoubtfulBit> doubted = {{803, 0, 0.6}}, none;
  struct Case {
    const char* what;
    std::vector<Bytes> takes;
    std::vector<std::vector<DoubtfulBit>> doubts;
    Bytes merged;
    std::size_t unsettled;
  };
  const Case cases[] = {
      {"the first wrong, and doubted", {rem_wrong, program}, {doubted, none}, program, 0},
      {"the second wrong, and doubted", {program, rem_wrong}, {none, doubted}, program, 0},
      {"the first wrong, no doubt", {rem_wrong, program}, {}, rem_wrong, 1},
  };
  for (const Case& c : cases) {
    const MergedTakes merged = MergeTakes(c.takes, c.doubts);
    EXPECT_EQ(merged.image, c.merged) << c.what;
    EXPECT_EQ(merged.bytes_differed, 1u) << c.what;
    EXPECT_EQ(merged.bits_unsettled, c.unsettled) << c.what;
  }
}

// A take of garbage (another recording, noise read as bits) among good ones
// is outvoted, and makes no frame for the others' bits.
TEST(MergeTakes, OutvotesATakeOfGarbage) {
  const Bytes program = ReadFile(std::string(ZX81_TEST_DATA) + "/zxlist_DEC-TO-FP-2.p");
  const Bytes garbage = PseudoRandomImage(program.size(), 18122);
  for (const std::vector<Bytes>& takes : {std::vector<Bytes>{garbage, program, LeftOut(program, 8 * 336 + 2)},
                                          std::vector<Bytes>{PutIn(program, 8 * 3 + 1, 1), garbage, program}}) {
    const MergedTakes merged = MergeTakes(takes);
    EXPECT_EQ(merged.image, program);
    EXPECT_EQ(merged.check.verdict, ImageVerdict::kSound);
  }
}

// The real QEB as a user runs it, without a terminal: its exit status;
// what it shows goes to screen.txt, its lines for a log to log.txt.
int RunQEB(const std::string& arguments) {
  const std::string command = "setsid -w "s + QEB_PATH + " " + arguments + " </dev/null >screen.txt 2>log.txt";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Two recordings of one castool WAV, each through noise of its own, the
// second stopped before the program's end.
TEST_F(InTempDirectory, MergesTwoNoisyRecordingsOfOneTape) {
  if (std::system("command -v castool >/dev/null && command -v sox >/dev/null") != 0) {
    GTEST_SKIP() << "castool or sox is not installed";
  }
  std::filesystem::copy_file(std::string(ZX81_TEST_DATA) + "/sz81_tetris1k.p", "tetris.p");
  ASSERT_TRUE(Shell("castool convert zx81_p tetris.p tape.wav"));
  ASSERT_TRUE(Shell("sox -R tape.wav white.wav synth whitenoise vol 0.1 && "
                    "sox -R -m -v 1 tape.wav -v 1 white.wav take1.wav"));
  ASSERT_TRUE(Shell("sox -R tape.wav pink.wav synth pinknoise vol 0.15 && "
                    "sox -R -m -v 1 tape.wav -v 1 pink.wav take2.wav trim 0 15"));
  EXPECT_EQ(RunQEB("take1.wav take2.wav --takes -q -b -o merged.p"), 0);
  const Bytes saved = ReadFile("tetris.p");
  EXPECT_EQ(ReadFile("merged.p"), Bytes(saved.begin(), saved.begin() + 715));
  const Bytes log = ReadFile("log.txt");
  EXPECT_EQ(std::string(log.begin(), log.end()),
            "QEB: take1.wav: merged.p, 2 takes, 0 bytes differed, 0 bits repaired, 715 bytes, complete and sound\n");
}

}  // namespace
