// QEB's doubts on a recording: a bit whose pulses fit neither a 0 nor a 1
// is read with doubt, found on its byte and bit, repaired where the image's
// structure tells its value, and listed in the log beside the image.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "decoder.h"
#include "doubt_report.h"
#include "sound_card.h"
#include "test_support.h"
#include "virtual_terminal.h"

namespace {

const Bytes kNameAB{38, 39 + 128};

// SoundImage(160): its REM text 121 to 132, its NEWLINE at 133, the 0x80 at 159.
const Bytes kProgram = SoundImage(160);
constexpr std::size_t kRemText = 125, kNewline = 133;

Bytes TapeWithPulses(std::size_t offset, int bit, int pulses) {
  return TapeSignalWithPulses(kNameAB, kProgram, offset, bit, pulses);
}

// The log's words for each doubt: kept, flipped, or a slip's mend, how sure
// the front end was, those not settled first, each under its part of the image.
TEST(DoubtLines, SayWhatBecameOfEachDoubtTheUnsettledFirst) {
  const Bytes read{0x76, 0x80};
  const std::vector<PlacedDoubt> doubts = {{{0, 0, 0.6, false}, 22050, Settled::kByStructure},
                                           {{0, 1, 0.55, false}, 22100, Settled::kNot},
                                           {{1, 7, 0.95, true}, 44100, Settled::kSure},
                                           {{1, 0, 0.7, true}, 44200, Settled::kNot}};
  const std::vector<BitMend> mends = {
      {0, 1, BitChange::kFlipped, 1, 0}, {1, 7, BitChange::kLeftOut, 1, -1}, {1, 0, BitChange::kPutIn, -1, 1}};
  EXPECT_EQ(DoubtLines(doubts, read, read, mends),
            (std::vector<std::string>{"Not confirmed by the structure: a wrong bit here would go unseen:",
                                      "the system variables (16393-16394):",
                                      "  16393 bit 1 at 1.00 s: read 1 (55 % sure), repaired to 0",
                                      "  16394 bit 0 at 2.00 s: read 0 (70 % sure), a 1 put in before it",
                                      "Confirmed by the structure: no other value passes the check:",
                                      "the system variables (16393-16394):",
                                      "  16393 bit 0 at 1.00 s: read 0 (60 % sure), kept 0",
                                      "Sure enough to stand as read:",
                                      "the system variables (16393-16394):",
                                      "  16394 bit 7 at 2.00 s: read 1 (95 % sure), left out"}));
}

class DoubtReport : public InTempDirectory {
 protected:
  static int Decode(std::vector<std::string> arguments) { return RunEntry(RunDecoder, std::move(arguments)); }
};

// Each case's bit is sent with a count of pulses between a 0's and a 1's:
// the burst reader's bit goes out, with doubt. A NEWLINE misread leaves "no
// line ends in 0x76", and the repair makes the image sound, but a program of
// one line may be a tool's save without NEWLINEs: the note proves nothing,
// and the run ends with 3. The 0x80 that ends the variables has no other
// value that passes: settled, status 0. In a REM line's text the bit stays
// as read, right or wrong, and the run cannot vouch for the image: status
// 3, and row 24 says why.
TEST_F(DoubtReport, PlacesRepairsAndListsADoubtfulBit) {
  struct Case {
    const char* what;
    std::size_t offset;
    int bit;
    int pulses;
    std::string log;
    std::string row16;
    bool exact;  // the image as saved: the bit read right, or repaired
    int status;
  };
  const std::string kOneDoubt = "Doubtful bits: [1]                     ";
  const std::string kConfirmed = "Confirmed by the structure: no other value passes the check:\n";
  const std::string kUnsettled = "Not confirmed by the structure: a wrong bit here would go unseen:\n";
  const std::string kLine10 = "line 10 (16509-16526):\n";
  const Case cases[] = {
      {"the NEWLINE's 0 read as a 1", kNewline, 0, 7,
       kUnsettled + kLine10 + "  16526 bit 0 at 3.53 s: read 1 (60 % sure), repaired to 0\n", kOneDoubt + "Repaired bits: [1]",
       true, 3},
      {"the NEWLINE's 1 read as a 0", kNewline, 1, 6,
       kUnsettled + kLine10 + "  16526 bit 1 at 3.53 s: read 0 (59 % sure), repaired to 1\n", kOneDoubt + "Repaired bits: [1]",
       true, 3},
      {"the 0x80's 1 read right", 159, 7, 7,
       kConfirmed + "the variables' end marker (16552):\n  16552 bit 7 at 4.31 s: read 1 (60 % sure), kept 1\n",
       kOneDoubt + "Repaired bits: [0]", true, 0},
      {"a REM text bit read right", kRemText, 5, 6,
       kUnsettled + kLine10 + "  16518 bit 5 at 3.34 s: read 0 (59 % sure), kept 0\n", kOneDoubt + "Repaired bits: [0]", true,
       3},
      {"a REM text bit read wrong", kRemText, 5, 7,
       kUnsettled + kLine10 + "  16518 bit 5 at 3.34 s: read 1 (60 % sure), kept 1\n", kOneDoubt + "Repaired bits: [0]", false,
       3},
  };
  WriteFile("game.p.log", Bytes{'o', 'l', 'd'});  // an earlier run's
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    WriteFile("game.wav", WavFile(TapeWithPulses(c.offset, c.bit, c.pulses)));
    EXPECT_EQ(Decode({"game.wav", "-q", "-b"}), c.status) << c.what;
    const Bytes log = ReadFile("game.p.log");
    EXPECT_EQ(std::string(log.begin(), log.end()), c.log) << c.what;
    const std::vector<std::string> last = ScreensBeforeClears().back();
    EXPECT_EQ(last[15], c.row16) << c.what;
    EXPECT_EQ(last[21], "Doubtful bits listed in 'GAME.P.LOG'") << c.what;
    EXPECT_EQ(last[23], c.status == 0 ? "" : "Check: 1 doubtful bit the structure cannot confirm; see GAME.P.LOG")
        << c.what;
    const std::string repaired = c.row16.substr(c.row16.size() - 2, 1);
    EXPECT_EQ(Reports(), std::vector<std::string>{"QEB: game.wav: game.p, 1 doubtful bit, " + repaired +
                                                  " repaired, 160 bytes, complete and sound" +
                                                  (c.status == 0 ? "" : "; 1 doubtful bit the structure cannot confirm")})
        << c.what;
    EXPECT_EQ(ReadFile("game.p") == kProgram, c.exact) << c.what;
  }
  // A recording with no doubt: the screen as ever, and no log of an earlier run beside the image.
  ResetVirtualTerminal();
  WriteFile("game.wav", WavFile(TapeSignal(kNameAB, kProgram)));
  EXPECT_EQ(Decode({"game.wav", "-q", "-b"}), 0);
  EXPECT_FALSE(FileExists("game.p.log"));
  EXPECT_EQ(ScreensBeforeClears().back()[15], "");
  EXPECT_EQ(ScreensBeforeClears().back()[21], "");
  EXPECT_EQ(ReadFile("game.p"), kProgram);
}

// An earlier run's log beside the output gives way once this run writes an
// image byte there, and only then: a run cancelled before its first byte,
// a tape with a name and no image byte, or QOJ's level tone alone, leaves
// it as it was.
TEST_F(DoubtReport, RemovesAnEarlierLogOnlyOnceTheImageIsWritten) {
  Bytes tone(kLevelToneSamples);
  LevelTone(0, tone.data(), tone.size());
  struct Case {
    const char* what;
    Bytes tape;
    int escape_after_polls;  // 0: none
    bool log_kept;
  };
  // The leader's samples up to the first high one are polls 1 to 10004, each image byte one more.
  const Case cases[] = {
      {"cancelled in the leader", TapeSignal(kNameAB, kProgram), 5000, true},
      {"a name and no image byte", TapeSignal(kNameAB, {}), 0, true},
      {"a level tone and no program", Join({Samples(100, 128), tone}), 0, true},
      {"cancelled after the first image byte", TapeSignal(kNameAB, kProgram), 10004 + 50, false},
      {"the image written whole", TapeSignal(kNameAB, kProgram), 0, false},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    WriteFile("game.p.log", Bytes{'o', 'l', 'd'});  // an earlier run's
    WriteFile("game.raw", c.tape);
    if (c.escape_after_polls > 0) ScriptKeys("\x1b", c.escape_after_polls);
    Decode({"game.raw", "-q", "-b"});
    if (c.escape_after_polls > 0) {
      EXPECT_EQ(ScreenRow(1), "Decoding cancelled.") << c.what;
    }
    EXPECT_EQ(FileExists("game.p.log"), c.log_kept) << c.what;
    if (c.log_kept) {
      EXPECT_EQ(ReadFile("game.p.log"), (Bytes{'o', 'l', 'd'})) << c.what;
    }
  }
}

// A tape cut short after a doubtful bit: the image fails its check, row 24
// says so as ever, and the line for a log adds the doubts.
TEST_F(DoubtReport, KeepsTheCheckRowOfAnImageCutShort) {
  Bytes tape = TapeWithPulses(kRemText, 5, 6);
  tape.resize(tape.size() * 9 / 10);
  WriteFile("game.wav", WavFile(tape));
  EXPECT_EQ(Decode({"game.wav", "-q", "-b"}), 3);
  const std::vector<std::string> last = ScreensBeforeClears().back();
  EXPECT_EQ(last[15], "Doubtful bits: [1]                     Repaired bits: [0]");
  EXPECT_EQ(last[23].substr(0, 32), "Check: incomplete: the tape ende");
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].substr(0, 57), "QEB: game.wav: game.p, 1 doubtful bit, 0 repaired, 145 by");
}

// D_FILE's bit 4 read as a 1 with doubt: the panel showed 16543 as the byte
// came; the repair puts back 16527, which the walk from 16509 finds, and the
// panel shows the file's value at the end. No other value passes: status 0.
TEST_F(DoubtReport, RedrawsThePanelFromTheRepairedImage) {
  WriteFile("game.wav", WavFile(TapeWithPulses(3, 4, 7)));
  EXPECT_EQ(Decode({"game.wav", "-q", "-b"}), 0);
  EXPECT_EQ(ReadFile("game.p"), kProgram);
  const std::vector<std::string> last = ScreensBeforeClears().back();
  EXPECT_EQ(last[15], "Doubtful bits: [1]                     Repaired bits: [1]");
  EXPECT_EQ(last[18], "D_FILE = 16527                         STKBOT = 16553");
  EXPECT_EQ(last[19], "VARS   = 16552                         STKEND = 16553");
  const Bytes log = ReadFile("game.p.log");
  EXPECT_EQ(std::string(log.begin(), log.end()),
            "Confirmed by the structure: no other value passes the check:\n"
            "the system variables (16393-16508):\n"
            "  16396 bit 4 at 0.59 s: read 1 (62 % sure), repaired to 0\n");
}

// A doubt the structure cannot settle in an image whose walk leaves the
// rules (its line's length 0: machine code at 16509, as a slip may make of
// what follows it): row 24 names where the walk stopped, and its time.
TEST_F(DoubtReport, NamesWhereTheWalkStoppedBesideUnsettledDoubts) {
  Bytes code = kProgram;
  code[118] = 0;  // line 10's length
  code[119] = 0;
  WriteFile("game.wav", WavFile(TapeSignalWithPulses(kNameAB, code, kRemText, 5, 6)));
  EXPECT_EQ(Decode({"game.wav", "-q", "-b"}), 3);
  EXPECT_EQ(ReadFile("game.p"), code);
  EXPECT_EQ(ScreensBeforeClears().back()[23], "Check: 1 unconfirmed doubtful bit; the walk stops at 16511 (byte 118), 3.16 s");
}

// An output that cannot be written again, a pipe: the image goes out as
// read, row 22 gives the first doubt, as no log stands beside it, and as
// kept the NEWLINE's doubt is one the structure cannot confirm: status 3,
// and row 24 gives its time.
TEST_F(DoubtReport, LeavesAPipesImageAsRead) {
  WriteFile("game.wav", WavFile(TapeWithPulses(kNewline, 0, 7)));
  ASSERT_EQ(system("mkfifo out.p"), 0);
  Bytes piped;
  std::thread reader([&piped] { piped = ReadFile("out.p"); });
  EXPECT_EQ(Decode({"game.wav", "-q", "-b", "-o", "out.p"}), 3);
  reader.join();
  Bytes read = kProgram;
  read[kNewline] ^= 1;
  EXPECT_EQ(piped, read);
  EXPECT_FALSE(FileExists("out.p.log"));
  const std::vector<std::string> last = ScreensBeforeClears().back();
  EXPECT_EQ(last[15], "Doubtful bits: [1]                     Repaired bits: [0]");
  EXPECT_EQ(last[21], "First doubtful bit: 16526 bit 0 at 3.53 s: read 1 (60 % sure), kept 1");
  EXPECT_EQ(last[23], "Check: 1 doubtful bit the structure cannot confirm; first at 3.53 s");
}

// A log that cannot be created beside the output (a folder of its name, a
// folder the run cannot write in) is refused at the start with the file
// error page, as an output is: the earlier output stays as it was, where the
// run would otherwise empty it and fail at its end, the tape played.
TEST_F(DoubtReport, RefusesAtTheStartALogThatCannotBeCreated) {
  const Bytes earlier{'o', 'l', 'd'};
  const Bytes tape = WavFile(TapeWithPulses(kRemText, 5, 6));
  std::filesystem::create_directory("game.p.log");
  WriteFile("game.wav", tape);
  WriteFile("game.p", earlier);
  EXPECT_EQ(Decode({"game.wav", "-q", "-b"}), 1);
  EXPECT_EQ(ScreenRows(1, 3),
            (std::vector<std::string>{"", "File Error: 'GAME.P.LOG' could not be created as the output file.", ""}));
  EXPECT_EQ(ReadFile("game.p"), earlier);
  EXPECT_TRUE(std::filesystem::is_directory("game.p.log"));

  // Root writes in any folder: the run takes a user's identity, for whom the
  // folder's mode holds; the output in it open to that user.
  std::filesystem::create_directory("locked");
  WriteFile("locked/game.wav", tape);
  WriteFile("locked/game.p", earlier);
  ASSERT_EQ(chmod("locked/game.p", 0666), 0);
  ASSERT_EQ(chmod("locked", 0555), 0);
  ASSERT_EQ(chmod(".", 0777), 0);
  const std::string as_user = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  EXPECT_EQ(RunWithoutTerminal(as_user + QEB_PATH + " locked/game.wav -q -b >screen.txt 2>/dev/null </dev/null"), 1);
  const Bytes screen = ReadFile("screen.txt");
  EXPECT_NE(std::string(screen.begin(), screen.end())
                .find("File Error: 'LOCKED/GAME.P.LOG' could not be created as the output file."),
            std::string::npos);
  EXPECT_EQ(ReadFile("locked/game.p"), earlier);
  // Several takes write no log: the folder is no hindrance to them.
  WriteFile("locked/t1.wav", WavFile(TapeWithPulses(kRemText, 5, 7)));
  WriteFile("locked/t2.wav", WavFile(TapeSignal(kNameAB, kProgram)));
  WriteFile("locked/t1.p", earlier);
  ASSERT_EQ(chmod("locked/t1.p", 0666), 0);
  EXPECT_EQ(RunWithoutTerminal(as_user + QEB_PATH + " locked/t1.wav locked/t2.wav --takes -q -b >/dev/null 2>&1 </dev/null"),
            0);
  EXPECT_EQ(ReadFile("locked/t1.p"), kProgram);
  ASSERT_EQ(chmod("locked", 0755), 0);  // for the test's folder to be removed
}

// Two takes, the first with a REM line's bit read wrong and doubted, the
// second clean: the merge takes the bit from the take that did not doubt it.
TEST_F(DoubtReport, GuidesTheMergeOfSeveralTakes) {
  WriteFile("t1.wav", WavFile(TapeWithPulses(kRemText, 5, 7)));
  WriteFile("t2.wav", WavFile(TapeSignal(kNameAB, kProgram)));
  EXPECT_EQ(Decode({"t1.wav", "t2.wav", "--takes", "-q", "-b"}), 0);
  EXPECT_EQ(ReadFile("t1.p"), kProgram);
  EXPECT_FALSE(FileExists("t1.p.log"));
  EXPECT_EQ(ScreensBeforeClears().back()[21], "Takes: 2, 1 byte differed, 0 bits repaired");
}

}  // namespace
