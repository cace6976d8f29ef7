// QEB -a on a whole tape, every program on it decoded, each from its own
// leader: later programs' files, the run screen as each program starts and
// at the end, the check of every program; and the tape written as a TZX or
// T81 file with -o. In the test build for the screens, then the real QEB on
// recordings made by castool and sox, and on tape files.

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "decoder.h"
#include "sound_card.h"
#include "t81.h"
#include "test_support.h"
#include "tzx.h"
#include "virtual_terminal.h"

namespace {

using namespace std::string_literals;

const Bytes kNameAB{38, 39 + 128};
const Bytes kNameCD{40, 41 + 128};
const Bytes kPulse{35, 35, 128, 220, 220, 128, 35, 35};
constexpr int kCheckFailed = 3;

Bytes Data(const char* file) { return ReadFile(std::string(ZX81_TEST_DATA) + "/" + file); }

// Programs one after another on a tape signal, each after its own leader.
Bytes Tape(const std::vector<std::pair<Bytes, Bytes>>& programs) {
  Bytes tape;
  for (const auto& [name, image] : programs) tape = Join({tape, TapeSignal(name, image)});
  return tape;
}

class WholeTape : public InTempDirectory {
 protected:
  static int Decode(std::vector<std::string> arguments) { return RunEntry(RunDecoder, std::move(arguments)); }
};

TEST_F(WholeTape, DecodesEveryProgramIntoAFileOfItsOwn) {
  const Bytes one = SoundImage(150), two = SoundImage(1500), three = SoundImage(148);
  struct Case {
    const char* what;
    Bytes tape;
    std::vector<std::pair<std::string, Bytes>> files;
    std::string row15;
    std::string row23;
  };
  const std::string two_of_two = "Bytes written: [1500]                  Program: [2]";
  const Case cases[] = {
      {"two programs", Tape({{kNameAB, one}, {kNameCD, two}}), {{"game.p", one}, {"game-2-CD.p", two}}, two_of_two,
       "End Of Tape. 2 programs."},
      {"three, the same name twice", Tape({{kNameAB, one}, {kNameCD, two}, {kNameCD, three}}),
       {{"game.p", one}, {"game-2-CD.p", two}, {"game-3-CD.p", three}},
       "Bytes written: [148]                   Program: [3]", "End Of Tape. 3 programs."},
      // A byte past E_LINE, as some tools save, is no program: the next starts after a leader.
      {"a byte past E_LINE", Tape({{kNameAB, Join({one, {0x80}})}, {kNameCD, two}}),
       {{"game.p", one}, {"game-2-CD.p", two}}, two_of_two, "End Of Tape. 2 programs."},
      // Silence after the last program is the normal end of the tape.
      {"a second of silence after", Join({Tape({{kNameAB, one}, {kNameCD, two}}), Samples(22050, 128)}),
       {{"game.p", one}, {"game-2-CD.p", two}}, two_of_two, "End Of Tape. 2 programs."},
      // With -a, the number from the first program on.
      {"one program", Tape({{kNameAB, one}}), {{"game.p", one}}, "Bytes written: [150]                   Program: [1]",
       "End Of Tape. 1 program."},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove(entry.path());
    WriteFile("game.raw", c.tape);
    EXPECT_EQ(Decode({"game.raw", "-q", "-b", "-a"}), 0) << c.what;
    std::vector<std::string> reports;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const auto& [file, image] = c.files[i];
      EXPECT_EQ(ReadFile(file), image) << c.what << ": " << file;
      reports.push_back("QEB: game.raw: " + file + ", program " + std::to_string(i + 1) + ", " +
                        std::to_string(image.size()) + " bytes, complete and sound");
    }
    EXPECT_EQ(Reports(), reports) << c.what;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(".")) ++files;
    EXPECT_EQ(files, c.files.size() + 1) << c.what;  // and the tape
    EXPECT_EQ(ScreensBeforeClears().back()[22], c.row23) << c.what;
    EXPECT_EQ(ScreensBeforeClears().back()[23], "") << c.what;
    EXPECT_EQ(ScreensBeforeClears().back()[14], c.row15) << c.what;
  }
}

// QOJ's --level tone (the 1 bit's pulses over and over for 3 s), then the
// silence between two programs, before the programs: the tone is no
// program, with -a or without; the programs after it are decoded.
TEST_F(WholeTape, PassesOverALevelToneBeforeTheFirstProgram) {
  const Bytes one = SoundImage(150), two = SoundImage(1500);
  Bytes tone(kLevelToneSamples);
  LevelTone(0, tone.data(), tone.size());
  const Bytes tape = Join({tone, Samples(kSaveGapSamples - kLeaderSamples, 128), Tape({{kNameAB, one}, {kNameCD, two}})});
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, Bytes>> files;
  };
  const Case cases[] = {
      {{"game.raw", "-q", "-b", "-a"}, {{"game.p", one}, {"game-2-CD.p", two}}},
      {{"game.raw", "-q", "-b"}, {{"game.p", one}}},
      {{"game.raw", "-b"}, {{"game.p", one}}},  // bit by bit, each sounded
  };
  for (const Case& c : cases) {
    const std::string what = testing::PrintToString(c.arguments);
    ResetVirtualTerminal();
    for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove(entry.path());
    WriteFile("game.raw", tape);
    EXPECT_EQ(Decode(c.arguments), 0) << what;
    for (const auto& [file, image] : c.files) EXPECT_EQ(ReadFile(file), image) << what << ": " << file;
    EXPECT_EQ(Reports().size(), c.files.size()) << what;
    EXPECT_TRUE(ScreensBeforeClears().back()[8].find("AB]") != std::string::npos ||
                ScreensBeforeClears().back()[8].find("CD]") != std::string::npos)
        << what << ": " << ScreensBeforeClears().back()[8];
  }
}

// Each program starts on a screen drawn afresh: nothing of the longer name,
// size or panel of the one before stays. Here the second is cut short by
// the end of the tape before E_LINE, and fails the check under its number.
TEST_F(WholeTape, DrawsEachProgramAfreshAndNamesTheOneThatFailsTheCheck) {
  Bytes long_name(70, 38);  // 70 A's: over rows 9 and 10
  long_name.back() += 128;
  const Bytes first = SoundImage(1500);
  const Bytes second = SoundImage(150);
  const Bytes cut(second.begin(), second.begin() + 12);
  WriteFile("GAME.RAW", Join({TapeSignal(long_name, first), TapeSignal(kNameCD, cut)}));
  ScriptKeys("\r");
  ScriptKeys("\r");
  EXPECT_EQ(Decode({"GAME.RAW", "-q", "-a"}), kCheckFailed);
  ASSERT_EQ(ScreensAtWaits().size(), 2u);
  const std::vector<std::string> screen = ScreensAtWaits()[1];
  const std::vector<std::string> expected{
      "*** OSPREY ***",
      "ZX81 tapes between sound files and .P images",
      "       Version 3.0",
      "",
      "",
      "Decoding 'GAME.RAW' and writing 'GAME-2-CD.P' - ready for Xtender.",
      "",
      "",
      "ZX81 Tape Name: [CD]",
      "",
      "Status: [Scanning File]",
      "",
      "Expected file size: [0]",
      "",
      "Bytes written: [12]                    Program: [2]",
      "",
      "ZX81 SYSTEM VARIABLES:",
      "",
      "D_FILE = 16517",
      "VARS   = 16542",
      "",
      "",
      "End Of Tape. 2 programs.",
      "Check: program 2: incomplete: the tape ended at byte 12 of 13 (the bytes up...",  // cut at a word
      "",
  };
  EXPECT_EQ(screen, expected);
  EXPECT_EQ(ReadFile("GAME.P"), first);
  EXPECT_EQ(ReadFile("GAME-2-CD.P"), cut);
}

// A damaged program among sound ones: its check on row 24 under its
// number, in the short form of one row, and status 3.
TEST_F(WholeTape, NamesADamagedProgramByItsNumber) {
  const Bytes program = Data("zxlist_10-REM.p");
  // One bit more, a 0, before image byte 14's last bit (bit 8 * (2 + 14) + 7 of the tape).
  Bytes slipped = TapeSignal(kNameAB, program);
  std::size_t start = TapeSignal(kNameAB, {}).size();
  for (int b = 0; b < 14 * 8 + 7; ++b) start += (program[b / 8] >> (7 - b % 8) & 1) ? 9 * 8 + 28 : 4 * 8 + 28;
  const Bytes zero = BitSignal(0);
  slipped.insert(slipped.begin() + static_cast<std::ptrdiff_t>(start), zero.begin(), zero.end());
  WriteFile("game.raw", Join({TapeSignal(kNameCD, SoundImage(150)), slipped, TapeSignal(kNameCD, SoundImage(160))}));
  ScriptKeys("\r");
  ScriptKeys("\r");
  EXPECT_EQ(Decode({"game.raw", "-q", "-a"}), kCheckFailed);
  EXPECT_EQ(FinalWaitScreen()[22], "End Of Tape. 3 programs.");
  // The time counts from the recording's start, the first program's 4.12 s before the second.
  EXPECT_EQ(FinalWaitScreen()[23], "Check: program 2: byte 120, line 5, byte 4: 0x75, not 0x76; 7.41 s, bit 976");
  EXPECT_EQ(FinalWaitScreen()[24], "");
  EXPECT_EQ(Reports()[1],
            "QEB: game.raw: game-2-AB.p, program 2, 148 bytes, damaged at byte 120 (address 16513), line 5, byte 4: "
            "expected 0x76, the line's end, found 0x75, at 7.41 s, bit 976");
}

// A tape name in a file name keeps its letters and digits; every other
// character becomes '_', at most 32 of them: no name climbs out of the
// folder, hides the file or spells a control code.
TEST_F(WholeTape, NamesALaterProgramsFileByItsTapeNameMadeSafe) {
  Bytes forty(40, 38);  // 40 A's
  forty.back() += 128;
  struct Case {
    Bytes name;
    std::string file;
  };
  const Case cases[] = {
      {{55, 42, 50 + 128}, "tape-2-REM.p"},
      {{28, 37, 63 + 128}, "tape-2-09Z.p"},
      {{27, 24, 27, 27, 24, 38 + 128}, "tape-2-_____A.p"},  // "./../A"
      {{27 + 128}, "tape-2-_.p"},                          // "."
      {{0, 12, 15, 11, 26 + 128}, "tape-2-_____.p"},       // " £?\","
      {{1, 10, 64, 118, 127 + 128}, "tape-2-_____.p"},     // graphics, tokens and codes with no character
      {forty, "tape-2-" + std::string(32, 'A') + ".p"},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    std::filesystem::remove_all("out");
    std::filesystem::create_directory("out");
    WriteFile("game.raw", Tape({{kNameAB, SoundImage(150)}, {c.name, SoundImage(148)}}));
    EXPECT_EQ(Decode({"game.raw", "-q", "-b", "-a", "-o", "out/tape.p"}), 0) << c.file;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator("out")) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{c.file, "tape.p"})) << c.file;
  }
}

// A later program's file is made new: a name that is taken, by a link
// above all, is never written through; the next free number is taken.
TEST_F(WholeTape, MakesALaterProgramsFileNewWithTheNextFreeNumber) {
  const Bytes second = SoundImage(148);
  struct Case {
    const char* what;
    std::vector<std::string> taken;  // as links to "victim" (* for a missing file), or files of "old"
    std::string file;
  };
  const Case cases[] = {
      {"a link to a file outside", {"tape-2-CD.p"}, "tape-2-CD-1.p"},
      {"a link to a missing file", {"*tape-2-CD.p"}, "tape-2-CD-1.p"},
      {"an earlier run's file", {"=tape-2-CD.p"}, "tape-2-CD-1.p"},
      {"that and its first number", {"=tape-2-CD.p", "tape-2-CD-1.p"}, "tape-2-CD-2.p"},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    std::filesystem::remove_all("out");
    std::filesystem::create_directory("out");
    WriteFile("victim", Bytes{'v'});
    for (const std::string& name : c.taken) {
      if (name[0] == '=') {
        WriteFile("out/" + name.substr(1), Bytes{'o', 'l', 'd'});
      } else if (name[0] == '*') {
        std::filesystem::create_symlink("../missing", "out/" + name.substr(1));
      } else {
        std::filesystem::create_symlink("../victim", "out/" + name);
      }
    }
    WriteFile("game.raw", Tape({{kNameAB, SoundImage(150)}, {kNameCD, second}}));
    EXPECT_EQ(Decode({"game.raw", "-q", "-b", "-a", "-o", "out/tape.p"}), 0) << c.what;
    EXPECT_EQ(ReadFile("out/" + c.file), second) << c.what;
    EXPECT_EQ(ReadFile("victim"), Bytes{'v'}) << c.what;
    EXPECT_FALSE(FileExists("missing")) << c.what;
    if (c.taken[0][0] == '=') {
      EXPECT_EQ(ReadFile("out/tape-2-CD.p"), (Bytes{'o', 'l', 'd'})) << c.what;
    }
    EXPECT_EQ(Reports().back(), "QEB: game.raw: out/" + c.file + ", program 2, 148 bytes, complete and sound") << c.what;
  }
}

// The end of the tape while a later program has not brought an image byte
// is noise after the last program, or a leader alone: no program, and no
// file kept. The first program is the run's output whatever it holds, as
// without -a: an empty tape ends with an empty image, status 3.
TEST_F(WholeTape, CountsNoProgramWithoutAnImageByte) {
  const Bytes one = SoundImage(150);
  Bytes name_cut = TapeSignal(kNameCD, {});
  name_cut.resize(10000 + 640);
  struct Case {
    const char* what;
    Bytes tape;
    int status;
    Bytes first;
    std::string row23;
    std::string row24;
  };
  const Case cases[] = {
      {"a name and no image byte", Tape({{kNameAB, one}, {kNameCD, {}}}), 0, one, "End Of Tape. 1 program.", ""},
      {"a name cut short", Join({TapeSignal(kNameAB, one), name_cut}), 0, one, "End Of Tape. 1 program.", ""},
      {"a click after a leader", Join({TapeSignal(kNameAB, one), Samples(5000, 128), kPulse, Samples(100, 128)}),
       0, one, "End Of Tape. 1 program.", ""},
      {"an empty tape", Samples(5000, 128), kCheckFailed, {}, "End Of Tape. No program.",
       "Check: program 1: empty: no bytes"},
      {"a name alone", TapeSignal(kNameAB, {}), kCheckFailed, {}, "End Of Tape. No program.",
       "Check: program 1: empty: no bytes"},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove(entry.path());
    WriteFile("game.raw", c.tape);
    EXPECT_EQ(Decode({"game.raw", "-q", "-b", "-a"}), c.status) << c.what;
    EXPECT_EQ(ReadFile("game.p"), c.first) << c.what;
    EXPECT_FALSE(FileExists("game-2-CD.p")) << c.what;
    EXPECT_FALSE(FileExists("game-2-_.p")) << c.what;
    EXPECT_EQ(Reports().size(), 1u) << c.what;
    EXPECT_EQ(ScreensBeforeClears().back()[22], c.row23) << c.what;
    EXPECT_EQ(ScreensBeforeClears().back()[23], c.row24) << c.what;
  }
}

// Escape empties the output of the program it comes in, and keeps the
// programs before, which are complete; between two programs, it finds
// none to empty. A TZX or T81 output is the one output of the whole tape.
TEST_F(WholeTape, CancelsTheProgramItComesIn) {
  const Bytes one = SoundImage(150);
  // The leader's samples up to the first high one are polls 1 to 10004, each
  // image byte one more; the second program's leader some 10016 after that.
  struct Case {
    const char* what;
    int after_polls;
    const char* output;
    bool second_file;
  };
  const Case cases[] = {
      {"between the programs", 10004 + 150 + 5000, "game.p", false},
      {"in the second program", 10004 + 150 + 10016 + 50, "game.p", true},
      {"in the second program, to a TZX", 10004 + 150 + 10016 + 50, "game.tzx", false},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove(entry.path());
    WriteFile("game.raw", Tape({{kNameAB, one}, {kNameCD, SoundImage(150)}}));
    ScriptKeys("\x1b", c.after_polls);
    EXPECT_EQ(Decode({"game.raw", "-q", "-b", "-a", "-o", c.output}), 0) << c.what;
    EXPECT_EQ(ScreenRow(1), "Decoding cancelled.") << c.what;
    EXPECT_EQ(ReadFile(c.output), std::string(c.output) == "game.p" ? one : Bytes{}) << c.what;
    EXPECT_EQ(FileExists("game-2-CD.p"), c.second_file) << c.what;
    if (c.second_file) {
      EXPECT_EQ(ReadFile("game-2-CD.p"), Bytes{}) << c.what;
    }
  }
}

// A later program's file that cannot be created, or a tape file that
// cannot be written, ends the run with the run-time error report and the
// system's error code, as a failed file operation does; the programs
// before keep their files.
TEST_F(WholeTape, ReportsAFailedFileOperationWithTheSystemsErrorCode) {
  const Bytes one = SoundImage(150);
  const Bytes tape = Tape({{kNameAB, one}, {kNameCD, SoundImage(150)}});
  struct Case {
    const char* what;
    const char* input;
    const char* output;
    int status;
    const char* report;
  };
  const Case cases[] = {
      {"a later program's name is a folder's", "game.raw", "game.p", 21, "Runtime error 021 at 0002:0050."},  // EISDIR
      {"a later program's name is the input's", "game-2-AB.p", "game.p", 17, "Runtime error 017 at 0002:0050."},
      {"a TZX on a full disk", "game.raw", "full.tzx", 101, "Runtime error 101 at 0002:0021."},
  };
  std::filesystem::create_directory("game-2-CD.p");
  std::filesystem::create_symlink("/dev/full", "full.tzx");
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    WriteFile(c.input, c.input == "game.raw"s ? tape : Tape({{kNameAB, one}, {kNameAB, one}}));
    EXPECT_EQ(Decode({c.input, "-q", "-b", "-a", "-o", c.output}), c.status) << c.what;
    EXPECT_TRUE(Sent(c.report)) << c.what;
    if (c.output == "game.p"s) {
      EXPECT_EQ(ReadFile("game.p"), one) << c.what;
    }
  }
  EXPECT_EQ(ReadFile("game-2-AB.p"), Tape({{kNameAB, one}, {kNameAB, one}}));  // the input, intact
}

// Blocks of a TZX at offsets: the pause of each program's block 0x19.
std::vector<int> TzxPauses(const Bytes& file) {
  std::vector<int> pauses;
  for (std::size_t at = 10; at + 7 <= file.size();) {
    if (file[at] != 0x19) return {-1};
    const std::size_t length = file[at + 1] | file[at + 2] << 8 | file[at + 3] << 16 | file[at + 4] << 24;
    pauses.push_back(file[at + 5] | file[at + 6] << 8);
    at += 5 + length;
  }
  return pauses;
}

// -o FILE.tzx: the tape as a TZX file, each program's block with the
// silence after it, from its last bit to the next program's first pulse or
// the end of the recording (at least 1 ms, at most 65535): the leader of
// 10000 samples and what comes before it. -o FILE.t81: the same programs as
// T81 records. Without -a, the first program alone; a program cut short by
// the end of the tape goes in as decoded.
TEST_F(WholeTape, WritesTheTapeAsATzxOrT81File) {
  const Bytes one = SoundImage(150), two = SoundImage(300);
  const Bytes cut(two.begin(), two.begin() + 100);
  const TapeProgram first{kNameAB, one}, second{kNameCD, two}, second_cut{kNameCD, cut};
  struct Case {
    const char* what;
    Bytes tape;
    bool all;
    std::vector<TapeProgram> programs;
    std::vector<int> pauses;
  };
  const Case cases[] = {
      // 12 samples after the last bit's gap, 10000 of leader, 3 up to the pulse's peak: 10015, 454 ms.
      {"two programs", Tape({{kNameAB, one}, {kNameCD, two}}), true, {first, second}, {454, 1}},
      {"ten seconds between, one after", Join({TapeSignal(kNameAB, one), Samples(220500, 128), TapeSignal(kNameCD, two),
                                               Samples(22050, 128)}),
       true, {first, second}, {10454, 1001}},
      {"70 seconds between", Join({TapeSignal(kNameAB, one), Samples(70 * 22050, 128), TapeSignal(kNameCD, two)}), true,
       {first, second}, {65535, 1}},
      {"the second cut short", Tape({{kNameAB, one}, {kNameCD, cut}}), true, {first, second_cut}, {454, 1}},
      {"without -a", Tape({{kNameAB, one}, {kNameCD, two}}), false, {first}, {1}},
  };
  for (const Case& c : cases) {
    for (const char* output : {"side.tzx", "side.t81"}) {
      ResetVirtualTerminal();
      WriteFile("game.raw", c.tape);
      std::vector<std::string> arguments{"game.raw", "-q", "-b", "-o", output};
      if (c.all) arguments.push_back("-a");
      const bool cut_short = c.programs.back().image.size() == 100;
      EXPECT_EQ(Decode(arguments), cut_short ? kCheckFailed : 0) << c.what << ": " << output;
      const Bytes file = ReadFile(output);
      if (std::string(output) == "side.tzx") {
        EXPECT_EQ(TzxPauses(file), c.pauses) << c.what;
        Bytes expected = TzxHeader();
        for (std::size_t i = 0; i < c.programs.size(); ++i) {
          expected = Join({expected, TzxBlock(c.programs[i], static_cast<std::uint16_t>(c.pauses[i]))});
        }
        EXPECT_EQ(file, expected) << c.what;
      } else {
        std::vector<T81Item> items;
        ASSERT_EQ(ReadT81File(file, items), "") << c.what;
        ASSERT_EQ(items.size(), c.programs.size()) << c.what;
        for (std::size_t i = 0; i < items.size(); ++i) {
          EXPECT_EQ(items[i].program.name, c.programs[i].name) << c.what << ": " << i;
          EXPECT_EQ(items[i].program.image, c.programs[i].image) << c.what << ": " << i;
        }
      }
      EXPECT_FALSE(FileExists("side-2-CD.tzx") || FileExists("side-2-CD.t81") || FileExists("game.p")) << c.what;
      // The screen names the tape file as the output all along.
      EXPECT_TRUE(Sent("Decoding 'GAME.RAW' and writing '"s + (output == "side.tzx"s ? "SIDE.TZX" : "SIDE.T81") + "'"))
          << c.what;
      std::filesystem::remove(output);
    }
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

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct Program {
  const char* file;
  std::size_t saved;  // E_LINE - 16393: what a ZX81 saves and loads
};
const Program kPrograms[] = {{"zxlist_10-REM.p", 148}, {"sz81_saverom.p", 218}, {"sz81_tetris1k.p", 715}};

Bytes Saved(const Program& program) {
  const Bytes image = Data(program.file);
  return Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(program.saved));
}

// castool's name for every tape it writes.
const Bytes kCassette{40, 38, 56, 56, 42, 57, 57, 42 + 128};

class RealWholeTape : public InTempDirectory {
 protected:
  // side.wav: castool's recording of each program, one after the other.
  static void RecordSide() {
    std::string files;
    for (const Program& program : kPrograms) {
      std::filesystem::copy_file(std::string(ZX81_TEST_DATA) + "/" + program.file, program.file);
      ASSERT_TRUE(Shell("castool convert zx81_p "s + program.file + " " + program.file + ".wav"));
      files += " "s + program.file + ".wav";
    }
    ASSERT_TRUE(Shell("sox" + files + " side.wav"));
  }
  // QEB -a found every program of kPrograms in `name`.p and its later files.
  static void ExpectSide(const std::string& name) {
    const std::string files[] = {name + ".p", name + "-2-CASSETTE.p", name + "-3-CASSETTE.p"};
    for (std::size_t i = 0; i < std::size(kPrograms); ++i) {
      EXPECT_EQ(ReadFile(files[i]), Saved(kPrograms[i])) << files[i];
    }
    EXPECT_NE(Text(ReadFile("screen.txt")).find("End Of Tape. 3 programs."), std::string::npos);
  }
  void SetUp() override {
    InTempDirectory::SetUp();
    if (std::system("command -v castool >/dev/null && command -v sox >/dev/null") != 0) {
      GTEST_SKIP() << "castool or sox is not installed";
    }
  }
};

// A side of three programs as castool records them, and through what a
// cassette channel does to it.
TEST_F(RealWholeTape, DecodesEveryProgramOfARecording) {
  RecordSide();
  struct Channel {
    const char* what;
    const char* commands;
  };
  const Channel channels[] = {
      {"as castool writes it", "cp side.wav x.wav"},
      {"a tenth of the level", "sox -R side.wav x.wav vol 0.1"},
      {"white noise 20 dB down", "sox -R side.wav noise.wav synth whitenoise vol 0.1 && "
                                 "sox -R -m -v 1 side.wav -v 1 noise.wav x.wav"},
      {"stereo at 48 kHz, slow", "sox -R side.wav -r 48000 -c 2 x.wav speed 0.97"},
  };
  for (const Channel& c : channels) {
    ASSERT_TRUE(Shell(c.commands)) << c.what;
    for (const char* later : {"x-2-CASSETTE.p", "x-3-CASSETTE.p"}) std::filesystem::remove(later);  // each run's own
    EXPECT_EQ(RunQEB("x.wav -a -q -b"), 0) << c.what;
    ExpectSide("x");
    EXPECT_EQ(Text(ReadFile("log.txt")),
              "QEB: x.wav: x.p, program 1, 148 bytes, complete and sound\n"
              "QEB: x.wav: x-2-CASSETTE.p, program 2, 218 bytes, complete and sound\n"
              "QEB: x.wav: x-3-CASSETTE.p, program 3, 715 bytes, complete and sound\n")
        << c.what;
  }
}

// -o side.tzx: castool, another tool's reader of TZX, plays it back as a
// recording that gives the same programs; -o side.t81: its records are them.
TEST_F(RealWholeTape, WritesTapeFilesOfARecordingThatGiveItsProgramsBack) {
  RecordSide();
  ASSERT_EQ(RunQEB("side.wav -a -q -b -o side.tzx"), 0);
  ASSERT_TRUE(Shell("castool convert tzx side.tzx back.wav"));
  EXPECT_EQ(RunQEB("back.wav -a -q -b"), 0);
  ExpectSide("back");

  ASSERT_EQ(RunQEB("side.wav -a -q -b -o side.t81"), 0);
  std::vector<T81Item> items;
  ASSERT_EQ(ReadT81File(ReadFile("side.t81"), items), "");
  ASSERT_EQ(items.size(), std::size(kPrograms));
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].program.name, kCassette) << i;
    EXPECT_EQ(items[i].program.image, Saved(kPrograms[i])) << i;
  }
}

// Pauses of a TZX file, each of 65535 ms.
Bytes LongPause(int blocks) {
  Bytes pauses;
  for (int i = 0; i < blocks; ++i) pauses = Join({pauses, {0x20, 0xFF, 0xFF}});
  return pauses;
}

// A TZX or T81 file's programs, as QEB plays the file: the blocks between
// them that the ZX81 does not use are stepped over.
TEST_F(InTempDirectory, DecodesEveryProgramOfATapeFile) {
  const TapeProgram dec{{41, 42, 40 + 0x80}, Data("zxlist_DEC-TO-FP-2.p")};  // "DEC", exactly E_LINE's bytes
  const TapeProgram rem{{55, 42, 50 + 0x80}, Data("zxlist_10-REM.p")};     // "REM"
  const std::vector<TapeProgram> both{dec, rem};
  const Bytes unused = Join({
      {0x30, 3, 'a', 'b', 'c'},                  // text description
      {0x32, 6, 0, 1, 0x00, 3, 'G', 'a', 'm'},  // archive info: a title
      {0x21, 1, 'g'},                            // group start
      {0x22},                                    // group end
  });
  struct Case {
    const char* what;
    const char* file;
    Bytes bytes;
    std::vector<std::pair<std::string, Bytes>> outputs;
    const char* end;
  };
  const Case cases[] = {
      {"a TZX of two", "game.tzx", TzxFile(both), {{"game.p", dec.image}, {"game-2-REM.p", rem.image}},
       "End Of Tape. 2 programs."},
      {"a TZX with blocks between", "game.tzx",
       Join({TzxHeader(), TzxBlock(dec, 5000), unused, TzxBlock(rem, 5000), unused}),
       {{"game.p", dec.image}, {"game-2-REM.p", rem.image}}, "End Of Tape. 2 programs."},
      // Each block is a program, however short the pause after the one before.
      {"a TZX of three, pauses of 0 and 99 ms", "game.tzx",
       Join({TzxHeader(), TzxBlock(dec, 0), TzxBlock(rem, 99), TzxBlock(dec, 5000)}),
       {{"game.p", dec.image}, {"game-2-REM.p", rem.image}, {"game-3-DEC.p", dec.image}}, "End Of Tape. 3 programs."},
      // However long the tape plays: here two and a half hours of pauses between.
      {"a TZX of two hours and more", "game.tzx", Join({TzxHeader(), TzxBlock(dec, 5000), LongPause(140), TzxBlock(rem, 5000)}),
       {{"game.p", dec.image}, {"game-2-REM.p", rem.image}}, "End Of Tape. 2 programs."},
      {"a T81 of two", "game.t81", T81File(both), {{"game.p", dec.image}, {"game-2-REM.p", rem.image}},
       "End Of Tape. 2 programs."},
      {"the corpus TZX", "tw.tzx", Data("tw_zx81-ok.tzx"), {{"tw.p", Data("tw_tw_zx81.p")}}, "End Of Tape. 1 program."},
      {"the corpus T81", "tw.t81", Data("tw_zx81-ok.t81"), {{"tw.p", Data("tw_tw_zx81.p")}}, "End Of Tape. 1 program."},
  };
  for (const Case& c : cases) {
    for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove(entry.path());
    WriteFile(c.file, c.bytes);
    EXPECT_EQ(RunQEB(c.file + " -a -q -b"s), 0) << c.what;
    for (const auto& [file, image] : c.outputs) EXPECT_EQ(ReadFile(file), image) << c.what << ": " << file;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(".")) ++files;
    EXPECT_EQ(files, c.outputs.size() + 3) << c.what;  // and the tape, screen.txt, log.txt
    EXPECT_NE(Text(ReadFile("screen.txt")).find(c.end), std::string::npos) << c.what;
  }
}

}  // namespace
