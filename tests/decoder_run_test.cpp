#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "decoder.h"
#include "test_support.h"
#include "virtual_terminal.h"

namespace {

const std::string kBanner = "ZX81 tapes between sound files and .P images";
const Bytes kNameAB{38, 39 + 128};

// QEB's status for an image that fails the check: damaged, cut short or empty.
constexpr int kCheckFailed = 3;

// An image of `size` bytes whose system variables hold recognisable values,
// and which is no program: the check fails it.
Bytes Image(std::size_t size, std::uint16_t e_line) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i + 1);
  auto put = [&](std::size_t offset, std::uint16_t value) {
    if (offset + 1 < size) {
      image[offset] = value & 0xFF;
      image[offset + 1] = value >> 8;
    }
  };
  put(3, 16509);   // D_FILE
  put(7, 17000);   // VARS
  put(11, e_line);
  put(17, 17010);  // STKBOT
  put(19, 17020);  // STKEND
  put(43, 1234);   // FRAMES
  return image;
}

class DecoderRun : public InTempDirectory {
 protected:
  static int Decode(std::vector<std::string> arguments) { return RunEntry(RunDecoder, std::move(arguments)); }
};

std::vector<std::string> RunScreen(const std::string& name_row, const std::string& status_row,
                                   const std::string& size_row, const std::string& bytes_row,
                                   std::vector<std::string> panel_rows, const std::string& row23,
                                   const std::string& row24) {
  std::vector<std::string> rows{"*** OSPREY ***", kBanner, "       Version 3.0", "", "",
                                "Decoding 'GAME.RAW' and writing 'GAME.P' - ready for Xtender.", "", "",
                                name_row, "", status_row, "", size_row, "", bytes_row, ""};
  panel_rows.resize(6);
  rows.insert(rows.end(), panel_rows.begin(), panel_rows.end());
  rows.insert(rows.end(), {row23, row24, ""});
  return rows;
}

TEST_F(DecoderRun, EndsAtTheEndOfTapeBeforeTheThirteenthByte) {
  Bytes image = Image(10, 0);
  WriteFile("game.raw", TapeSignal(kNameAB, image));
  ScriptKeys("\r");
  EXPECT_EQ(Decode({"game.raw", "-q"}), kCheckFailed);
  EXPECT_EQ(FinalWaitScreen(),
            RunScreen("ZX81 Tape Name: [AB]", "Status: [Scanning File]", "Expected file size: [0]",
                      "Bytes written: [10]", {"ZX81 SYSTEM VARIABLES:", "", "D_FILE = 16509", "VARS   = 17000"},
                      "End Of Tape.", "Check: incomplete: the tape ended at byte 10 of 13 (the bytes up to E_LINE)"));
  EXPECT_EQ(ReadFile("game.p"), image);
}

TEST_F(DecoderRun, EndsAtTheEndOfTapeWithTheWholeImageWhenELineCountsOneByteMore) {
  Bytes image = Image(30, 16394 + 30);
  WriteFile("game.raw", TapeSignal(kNameAB, image));
  EXPECT_EQ(Decode({"game.raw", "-q", "-b"}), kCheckFailed);
  std::vector<std::string> last = ScreensBeforeClears().back();
  EXPECT_EQ(last[10], "Status: [Processing]");
  EXPECT_EQ(last[12], "Expected file size: [31]");
  EXPECT_EQ(last[14], "Bytes written: [30]");
  EXPECT_EQ(last[22], "End Of Tape.");
  EXPECT_EQ(last[23], "Check: incomplete: the tape ended at byte 30 of 31 (E_LINE 16424)");
  EXPECT_EQ(ReadFile("game.p"), image);
}

// A ZX81's LOAD stops at E_LINE: a program, or a loader's fast block, that
// follows on the same tape adds nothing to the image.
TEST_F(DecoderRun, EndsAtTheProgramsLastByteWhateverFollowsOnTheTape) {
  Bytes image = SoundImage(150);
  Bytes tape = TapeSignal(kNameAB, image);
  Bytes next = TapeSignal(kNameAB, SoundImage(160));
  tape.insert(tape.end(), next.begin(), next.end());
  WriteFile("game.raw", tape);
  EXPECT_EQ(Decode({"game.raw", "-q", "-b"}), 0);
  std::vector<std::string> last = ScreensBeforeClears().back();
  EXPECT_EQ(last[10], "Status: [Decoded]");
  EXPECT_EQ(last[12], "Expected file size: [150]");
  EXPECT_EQ(last[22], "End Of Tape.");
  EXPECT_EQ(last[23], "");
  EXPECT_EQ(ReadFile("game.p"), image);
}

// None of these images is a program: each run ends failing the check.
TEST_F(DecoderRun, TakesTheExpectedSizeFromELine) {
  struct Case {
    std::uint16_t e_line;
    std::size_t bytes_on_tape;
    std::string size_shown;
    std::size_t bytes_written;
    bool finished;
  };
  const Case cases[] = {
      {16393 + 20, 25, "20]", 20, true},  // as a ZX81 saves it: nothing after it is read
      {16406, 20, "13]", 13, true},      // done right after E_LINE itself
      {16405, 20, "13]", 13, true},      // no size: one more, as ever
      {16400, 20, "8]", 20, false},      // already passed: on to the end of the tape
      {16392, 20, "0]", 20, false},
      {0, 20, "49144]", 20, false},
      {0x405D, 90, "84]", 84, true},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    Bytes image = Image(c.bytes_on_tape, c.e_line);
    WriteFile("game.raw", TapeSignal(kNameAB, image));
    EXPECT_EQ(Decode({"game.raw", "-q", "-b"}), kCheckFailed) << c.e_line;
    std::vector<std::string> last = ScreensBeforeClears().back();
    EXPECT_EQ(last[12], "Expected file size: [" + c.size_shown) << c.e_line;
    EXPECT_EQ(last[10], c.finished ? "Status: [Decoded]" : "Status: [Processing]") << c.e_line;
    EXPECT_EQ(ReadFile("game.p"), Bytes(image.begin(), image.begin() + c.bytes_written)) << c.e_line;
  }
}

TEST_F(DecoderRun, CancelsOnEscapeWithAnEmptyImage) {
  struct Case {
    const char* what;
    std::string keys;
    int after_polls;
    std::string last_count_shown;  // "" when no image byte was decoded
  };
  // Without a notes page, the leader's samples up to the first high one are
  // polls 1 to 10004, and image byte n is tested at poll 10004 + n.
  const Case cases[] = {
      {"during the leader", "\x1b", 0, ""},
      {"late in the leader", "\x1b", 9000, ""},
      {"while the name is read", "\x1b", 10005, "1]"},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    WriteFile("game.raw", TapeSignal(kNameAB, Image(20, 16393 + 20)));
    ScriptKeys(c.keys, c.after_polls);
    EXPECT_EQ(Decode({"game.raw", "-q", "-b"}), 0) << c.what;
    EXPECT_EQ(ScreenRows(1, 3), (std::vector<std::string>{"Decoding cancelled.", "", ""})) << c.what;
    EXPECT_EQ(ScreenCell(1, 1).foreground, 37) << c.what;
    EXPECT_TRUE(FileExists("game.p")) << c.what;
    EXPECT_EQ(ReadFile("game.p"), Bytes{}) << c.what;
    // The screen just before the cancel cleared it.
    std::vector<std::string> last = ScreensBeforeClears().back();
    EXPECT_EQ(last[14], "Bytes written: [" + (c.last_count_shown.empty() ? "0]" : c.last_count_shown)) << c.what;
  }
}

TEST_F(DecoderRun, DropsKeysOtherThanEscape) {
  Bytes image = SoundImage(148);
  WriteFile("game.raw", TapeSignal(kNameAB, image));
  ScriptKeys("x", 10);           // in the leader
  ScriptKeys("\x1b[A", 10006);   // a cursor key after an image byte
  EXPECT_EQ(Decode({"game.raw", "-q", "-b"}), 0);
  EXPECT_EQ(ScreensBeforeClears().back()[10], "Status: [Decoded]");
  EXPECT_EQ(ReadFile("game.p"), image);
}

TEST_F(DecoderRun, ShowsTheTapeNameThroughTheCharacterTable) {
  struct Case {
    Bytes name;
    std::string shown;
  };
  const Case cases[] = {
      {{38 + 128}, "ZX81 Tape Name: [A]"},
      {{0, 10, 64, 127, 15, 12 + 128}, "ZX81 Tape Name: [?????£]"},
      {{11, 13, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27 + 128}, "ZX81 Tape Name: [\"$:()><=+-*/;,.]"},
      {{28, 37, 63 + 128}, "ZX81 Tape Name: [09Z]"},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    WriteFile("game.raw", TapeSignal(c.name, Image(20, 16393 + 20)));
    ScriptKeys("\r");
    Decode({"game.raw", "-q"});
    EXPECT_EQ(FinalWaitScreen()[8], c.shown);
    EXPECT_EQ(ReadFile("game.p"), Image(20, 16393 + 20));
  }
}

TEST_F(DecoderRun, WrapsALongTapeNameOntoTheNextRow) {
  Bytes name(64, 38);  // 64 A's: 63 fill row 9 from column 18
  name.back() += 128;
  WriteFile("game.raw", TapeSignal(name, Image(20, 16393 + 20)));
  ScriptKeys("\r");
  Decode({"game.raw", "-q"});
  EXPECT_EQ(FinalWaitScreen()[8], "ZX81 Tape Name: [" + std::string(63, 'A'));
  EXPECT_EQ(FinalWaitScreen()[9], "A]");
}

// A name longer than rows 9 and 10 hold is shortened as a file name is, its
// start and its end kept: the banner, the file names and the rows below stay
// where a short name leaves them. The image passes the check, whose row
// would otherwise name a place later on the tape.
TEST_F(DecoderRun, ShortensATapeNameTooLongForItsRows) {
  ScriptKeys("\r");
  WriteFile("game.raw", TapeSignal(kNameAB, SoundImage(150)));
  Decode({"game.raw", "-q"});
  const std::vector<std::string> short_name = FinalWaitScreen();
  Bytes name(1000, 38);  // 1000 A's
  name.resize(2000, 39);  // and 1000 B's
  name.back() += 128;
  ResetVirtualTerminal();
  ScriptKeys("\r");
  WriteFile("game.raw", TapeSignal(name, SoundImage(150)));
  Decode({"game.raw", "-q"});
  const std::vector<std::string> long_name = FinalWaitScreen();
  ASSERT_EQ(long_name.size(), short_name.size());
  for (std::size_t row = 0; row < long_name.size(); ++row) {
    if (row == 8 || row == 9) continue;
    EXPECT_EQ(long_name[row], short_name[row]) << "row " << row + 1;
  }
  // 159 columns, the last of row 10 left empty as under every name.
  EXPECT_EQ(long_name[8] + long_name[9], "ZX81 Tape Name: [" + std::string(69, 'A') + "..." + std::string(69, 'B') + "]");
  EXPECT_EQ(long_name[9].size(), 79u);
  EXPECT_EQ(ReadFile("game.p"), SoundImage(150));
}

TEST_F(DecoderRun, EndsAtTheEndOfTapeInsideTheName) {
  Bytes signal = TapeSignal({38, 39, 40 + 128}, {});
  signal.resize(10000 + 2 * 640 + 300);
  WriteFile("game.raw", signal);
  ScriptKeys("\r");
  EXPECT_EQ(Decode({"game.raw", "-q"}), kCheckFailed);
  EXPECT_EQ(FinalWaitScreen()[8], "ZX81 Tape Name: [AB");
  EXPECT_EQ(FinalWaitScreen()[22], "End Of Tape.");
  EXPECT_EQ(FinalWaitScreen()[23], "Check: empty: no bytes");
  EXPECT_EQ(ReadFile("game.p"), Bytes{});
}

TEST_F(DecoderRun, EndsAtTheEndOfTapeWhenNoSampleIsHigh) {
  WriteFile("game.raw", Samples(5000, 159));
  ScriptKeys("\r");
  EXPECT_EQ(Decode({"game.raw", "-q"}), kCheckFailed);
  EXPECT_EQ(FinalWaitScreen(), RunScreen("ZX81 Tape Name: []", "Status: [Scanning File]", "Expected file size: [0]",
                                         "Bytes written: [0]", {}, "End Of Tape.", "Check: empty: no bytes"));
  EXPECT_EQ(ReadFile("game.p"), Bytes{});
}

TEST_F(DecoderRun, ReportsAnEmptyTapeAsAReadPastTheEnd) {
  WriteFile("game.raw", {});
  EXPECT_EQ(Decode({"game.raw", "-q", "-b"}), 100);
  EXPECT_EQ(ScreenRow(16), "Runtime error 100 at 0002:0010.");  // below the run screen
  EXPECT_TRUE(FileExists("game.p"));
}

TEST_F(DecoderRun, WritesTheOutputErrorPageAndLeavesTheInputIntact) {
  struct Case {
    const char* argument;
    const char* blocker;  // made a directory, or "" when the output is the input itself
    std::string message;
  };
  const Case cases[] = {
      {"game.raw", "game.p", "File Error: 'GAME.P' could not be created as the output file."},
      {"game.p", "", "File Error: 'GAME.P' could not be created as the output file."},
      {"ab.raw", "", "File Error: 'AB.P' could not be created as the output file."},  // a link to ab.p
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    std::filesystem::remove_all("game.p");
    Bytes tape = TapeSignal(kNameAB, Image(20, 16393 + 20));
    std::string input = std::string(c.argument) == "ab.raw" ? "ab.p" : c.argument;
    WriteFile(input, tape);
    if (*c.blocker) std::filesystem::create_directory(c.blocker);
    if (std::string(c.argument) == "ab.raw") std::filesystem::create_symlink("ab.p", "ab.raw");
    EXPECT_EQ(Decode({c.argument}), 1) << c.argument;
    EXPECT_EQ(ScreenRows(1, 3), (std::vector<std::string>{"", c.message, ""})) << c.argument;
    EXPECT_EQ(ReadFile(input), tape) << c.argument;
  }
}

TEST_F(DecoderRun, ReadsFivePulsesAsAOneOnProblemTapes) {
  // 32 bits of 5 pulses each: 0s normally, 1s with -p.
  Bytes five;
  for (int i = 0; i < 5; ++i) five = Join({five, Bytes{35, 35, 128, 220, 220, 128, 35, 35}});
  five = Join({five, Samples(28, 128)});
  Bytes samples = Samples(100, 128);
  for (int i = 0; i < 32; ++i) samples = Join({samples, five});
  WriteFile("game.raw", samples);
  struct Case {
    const char* option;
    std::string name_shown;
    Bytes image;
  };
  const Case cases[] = {
      {"-p", "ZX81 Tape Name: [?]", {255, 255, 255}},  // 255 ends the name at once
      {"-s", "ZX81 Tape Name: [????", {}},             // four 0s, the name never ends
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    ScriptKeys("\r");
    EXPECT_EQ(Decode({"game.raw", "-q", c.option}), kCheckFailed);  // no image, or 3 bytes of one
    EXPECT_EQ(FinalWaitScreen()[8], c.name_shown) << c.option;
    EXPECT_EQ(ReadFile("game.p"), c.image) << c.option;
  }
}

TEST_F(DecoderRun, DecodesASignalMadeByAnotherTool) {
  std::filesystem::copy_file(std::string(ZX81_TEST_DATA) + "/castool_10-REM.raw", "rem.raw");
  EXPECT_EQ(Decode({"rem.raw", "-q", "-b"}), 0);
  EXPECT_EQ(ScreensBeforeClears().back()[8], "ZX81 Tape Name: [CASSETTE]");  // the name castool gives its tapes
  EXPECT_EQ(ReadFile("rem.p"), ReadFile(std::string(ZX81_TEST_DATA) + "/zxlist_10-REM.p"));
}

// After every decode, the check of the image written: a real program ends
// as before, with status 0 and nothing more on the screen; an image that
// fails says so on row 24, below "End Of Tape.", and ends with status 3,
// every byte kept. Each run reports one plain line for a log.
TEST_F(DecoderRun, ChecksTheImageItWrote) {
  const Bytes program = ReadFile(std::string(ZX81_TEST_DATA) + "/zxlist_10-REM.p");
  Bytes slipped_tape = TapeSignal(kNameAB, program);
  {
    // One bit more, a 0, before image byte 14's last bit (bit 8 * (2 + 14) + 7 of the tape).
    const Bytes whole = TapeSignal(kNameAB, {});
    std::size_t start = whole.size();
    for (int b = 0; b < 14 * 8 + 7; ++b) start += (program[b / 8] >> (7 - b % 8) & 1) ? 9 * 8 + 28 : 4 * 8 + 28;
    const Bytes zero = BitSignal(0);
    slipped_tape.insert(slipped_tape.begin() + static_cast<std::ptrdiff_t>(start), zero.begin(), zero.end());
  }
  Bytes cut_tape = TapeSignal(kNameAB, program);
  cut_tape.resize(cut_tape.size() - 5000);
  Bytes slipped_cut_tape = slipped_tape;
  slipped_cut_tape.resize(slipped_cut_tape.size() - 5000);
  struct Case {
    const char* what;
    Bytes tape;
    int status;
    std::size_t bytes_kept;
    std::string row24;
    std::string report;
  };
  const Case cases[] = {
      {"a real program", TapeSignal(kNameAB, program), 0, 148, "", "QEB: game.raw: game.p, 148 bytes, complete and sound"},
      // The shifted line's number is 5, its length 4: its last byte is where the 0x76 should be.
      {"a bit slipped in", slipped_tape, kCheckFailed, 148,
       "Check: byte 120 (16513), line 5, byte 4: 0x75, not 0x76; 3.29 s, bit 976",
       "QEB: game.raw: game.p, 148 bytes, damaged at byte 120 (address 16513), line 5, byte 4: expected 0x76, "
       "the line's end, found 0x75, at 3.29 s, bit 976"},
      // Cut short too: row 24 names where the walk broke, before the cut.
      {"a bit slipped in, then cut short", slipped_cut_tape, kCheckFailed, 140,
       "Check: byte 120 (16513) breaks first, at 3.29 s: line 5, byte 4; cut short...",
       "QEB: game.raw: game.p, 140 bytes, incomplete: the tape ended at byte 140 of 148 (E_LINE 16541)"},
      {"cut short", cut_tape, kCheckFailed, 140, "Check: incomplete: the tape ended at byte 140 of 148 (E_LINE 16541)",
       "QEB: game.raw: game.p, 140 bytes, incomplete: the tape ended at byte 140 of 148 (E_LINE 16541)"},
      {"a leader only", Samples(12000, 128), kCheckFailed, 0, "Check: empty: no bytes", "QEB: game.raw: game.p, 0 bytes, empty"},
      {"a name only", TapeSignal(kNameAB, {}), kCheckFailed, 0, "Check: empty: no bytes",
       "QEB: game.raw: game.p, 0 bytes, empty"},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    WriteFile("game.raw", c.tape);
    ScriptKeys("\r");
    EXPECT_EQ(Decode({"game.raw", "-q"}), c.status) << c.what;
    EXPECT_EQ(FinalWaitScreen()[22], "End Of Tape.") << c.what;
    EXPECT_EQ(FinalWaitScreen()[23], c.row24) << c.what;
    EXPECT_EQ(FinalWaitScreen()[24], "") << c.what;
    EXPECT_EQ(Reports(), std::vector<std::string>{c.report}) << c.what;
    EXPECT_EQ(ReadFile("game.p").size(), c.bytes_kept) << c.what;
  }
}

// Several recordings are several tapes: each decoded into its own output on
// a run screen of its own, the notes page before the first and the key wait
// after the last, each with its line for a log; row 23 then counts them, row
// 24 keeping the last one's check. One that cannot be opened is counted and
// the rest go on, with status 1; a damaged one gives 3.
TEST_F(DecoderRun, DecodesSeveralRecordingsEachIntoItsOwnOutput) {
  const Bytes sound = SoundImage(150);
  const Bytes cut = Image(10, 0);
  WriteFile("a.raw", TapeSignal(kNameAB, sound));
  WriteFile("b.wav", WavFile(TapeSignal(kNameAB, cut)));
  ScriptKeys("\r\r");
  EXPECT_EQ(Decode({"a.raw", "b.wav", "-q"}), kCheckFailed);
  EXPECT_EQ(ReadFile("a.p"), sound);
  EXPECT_EQ(ReadFile("b.p"), cut);
  ASSERT_EQ(ScreensAtWaits().size(), 2u);
  EXPECT_EQ(ScreensAtWaits()[0][5], "Input file  : 'A.RAW'");
  const std::vector<std::string> last = FinalWaitScreen();
  EXPECT_EQ(last[5], "Decoding 'B.WAV' and writing 'B.P' - ready for Xtender.");
  EXPECT_EQ(last[22], "2 recordings: 1 sound, 1 damaged.");
  EXPECT_EQ(last[23], "Check: incomplete: the tape ended at byte 10 of 13 (the bytes up to E_LINE)");
  const auto first_screen = std::ranges::find_if(ScreensBeforeClears(), [](const std::vector<std::string>& rows) {
    return rows[5] == "Decoding 'A.RAW' and writing 'A.P' - ready for Xtender." && rows[22] == "End Of Tape.";
  });
  ASSERT_NE(first_screen, ScreensBeforeClears().end());
  EXPECT_EQ((*first_screen)[10], "Status: [Decoded]");
  EXPECT_EQ(Reports(), (std::vector<std::string>{"QEB: a.raw: a.p, 150 bytes, complete and sound",
                                                 "QEB: b.wav: b.p, 10 bytes, incomplete: the tape ended at byte 10 "
                                                 "of 13 (the bytes up to E_LINE)"}));

  ResetVirtualTerminal();
  WriteFile("c.raw", TapeSignal(kNameAB, sound));
  WriteFile("d.raw", TapeSignal(kNameAB, sound));
  std::filesystem::create_directory("d.p");  // an output that cannot be created
  EXPECT_EQ(Decode({"a.raw", "missing.raw", "d.raw", "c.raw", "-q", "-b"}), 1);
  EXPECT_EQ(ReadFile("c.p"), sound);
  EXPECT_FALSE(FileExists("missing.p"));
  EXPECT_EQ(ReadFile("d.raw"), TapeSignal(kNameAB, sound));
  EXPECT_EQ(ScreensBeforeClears().back()[22], "4 recordings: 2 sound, 2 unreadable.");
  EXPECT_EQ(Reports(), (std::vector<std::string>{"QEB: a.raw: a.p, 150 bytes, complete and sound",
                                                 "QEB: missing.raw: could not be opened as the input file.",
                                                 "QEB: d.raw: d.p could not be created as the output file.",
                                                 "QEB: c.raw: c.p, 150 bytes, complete and sound"}));
}

// The tone and the pause per bit pace a tape signal file alone; a sound
// file goes at -q's pace unless -s asks for the tone and the short pause.
TEST_F(DecoderRun, PacesOnlyATapeSignalFileByDefault) {
  const Bytes image = SoundImage(150);
  WriteFile("game.raw", TapeSignal(kNameAB, image));
  WriteFile("game.wav", WavFile(TapeSignal(kNameAB, image)));
  struct Case {
    std::vector<std::string> arguments;
    std::string pause;  // "" for no tone and no pause
  };
  const Case cases[] = {
      {{"game.raw", "-b"}, "pause 40"},
      {{"game.raw", "-s", "-b"}, "pause 1"},
      {{"game.raw", "-q", "-b"}, ""},
      {{"game.wav", "-b"}, ""},
      {{"game.wav", "-s", "-b"}, "pause 1"},
      {{"game.wav", "-q", "-s", "-b"}, ""},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    EXPECT_EQ(Decode(c.arguments), 0) << testing::PrintToString(c.arguments);
    EXPECT_EQ(std::ranges::count(Events(), "tone 650") > 0, !c.pause.empty()) << testing::PrintToString(c.arguments);
    const bool paused = std::ranges::any_of(Events(), [](const std::string& e) { return e.starts_with("pause"); });
    EXPECT_EQ(paused, !c.pause.empty()) << testing::PrintToString(c.arguments);
    if (!c.pause.empty()) {
      EXPECT_GT(std::ranges::count(Events(), c.pause), 0) << testing::PrintToString(c.arguments);
    }
    EXPECT_EQ(ReadFile(c.arguments[0].substr(0, 4) + ".p"), image) << testing::PrintToString(c.arguments);
  }
}

}  // namespace
