// What both programs do alike around their tape code, as one table over the
// two programs: the pages, the run screen to the normal finish, the names
// taken from argument 1, the option scan, a cancel, and the sound of the bits.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <tuple>

#include "coder.h"
#include "decoder.h"
#include "test_support.h"

namespace {

const std::string kBanner = "ZX81 tapes between sound files and .P images";

// A program of `size` bytes (142, or 148 and more) whose system variables
// hold recognisable values where the check allows any: STKBOT, STKEND and
// FRAMES. E_LINE says that it ends after exactly its last byte.
Bytes Image(std::size_t size) {
  Bytes image = SoundImage(size);
  auto put = [&](std::size_t offset, std::uint16_t value) {
    image[offset] = value & 0xFF;
    image[offset + 1] = value >> 8;
  };
  put(17, 17010);  // STKBOT
  put(19, 17020);  // STKEND
  put(43, 1234);   // FRAMES
  return image;
}

// Argument 1, the file it finds, what the screens show, the file written.
struct NameCase {
  const char* argument;
  const char* file;
  const char* input_shown;
  const char* output_shown;
  const char* output_file;
};

struct Program {
  const char* name;
  void (*entry)(int, const char* const*);
  const char* title;
  const char* input;  // a name for the input file, as typed
  const char* input_shown;
  const char* output;
  const char* output_shown;
  Bytes (*input_for)(const Bytes& image);   // the file that holds an image
  Bytes (*output_for)(const Bytes& image);  // what the program writes for it
  std::vector<std::string> (*notes_page)(const std::string& input, const std::string& output);
  std::string run_line;       // row 6, with the two names shown
  std::string size_row;       // row 13 at the finish, for an image of 150 bytes
  std::string status_shown;   // row 11 at the finish
  std::string final_line;     // row 23 at the finish
  std::vector<std::string> usage;  // below the command line
  int max_arguments;
  std::vector<NameCase> names;
  const char* cancelled;
  unsigned pause_ms;          // the pause per bit; with -s, pause_ms_slow
  unsigned pause_ms_slow;
  // For the input kLongName: the notes page's rows 6 to 9, the finish's rows
  // 6 to 8 and 23 to 24, the names shortened in the middle.
  std::vector<std::string> long_notes_rows;
  std::vector<std::string> long_run_rows;
  std::vector<std::string> long_final_rows;
};

// 200 characters: a folder of 95, a file of 104. In capitals, A and B.
const std::string kLongName = std::string(95, 'a') + "/" + std::string(100, 'b') + ".tap";
std::string As(std::size_t count) { return std::string(count, 'A'); }
std::string Bs(std::size_t count) { return std::string(count, 'B'); }

void PrintTo(const Program& p, std::ostream* out) { *out << p.name; }

Bytes Same(const Bytes& image) { return image; }

const Program kPrograms[] = {
    {.name = "QEB",
     .entry = RunDecoder,
     .title = "*** OSPREY ***",
     .input = "game.raw",
     .input_shown = "GAME.RAW",
     .output = "game.p",
     .output_shown = "GAME.P",
     .input_for = CoderTapeSignal,
     .output_for = Same,
     .notes_page = DecoderNotesPage,
     .run_line = "Decoding 'GAME.RAW' and writing 'GAME.P' - ready for Xtender.",
     .size_row = "Expected file size: [150]",
     .status_shown = "Status: [Decoded]",
     .final_line = "End Of Tape.",
     .usage = {"", "OSPREY - V3.0", kBanner, "", "Usage is : QEB <file_name.raw> [file_name.raw ...] [options]", "",
               "-q for quiet", "", "-b for batch mode", "", "-p for problem tapes", "", "-s for sound on slower cpu's",
               "", "-a for all programs on the tape, --takes to merge takes of one tape", "", "-o <file> to write <file> (.p, .tzx or .t81)", "",
               "--record to record <file_name.wav> from the sound card, -i <device>", "",
               "Generates file: <file_name.p>", ""},
     .max_arguments = 10,
     .names =
         {
             {"game.raw", "game.raw", "GAME.RAW", "GAME.P", "game.p"},
             {"GAME.RAW", "GAME.RAW", "GAME.RAW", "GAME.P", "GAME.P"},
             {"game.raw", "GAME.RAW", "GAME.RAW", "GAME.P", "GAME.P"},  // found under its capitals
             {"TAPE", "TAPE", "TAPE", "TAPE.P", "TAPE.P"},
             {"verylongname.raw", "verylongname", "VERYLONGNAME", "VERYLONGNAME.P", "verylongname.p"},
             {"dir/t1.raw", "dir/t1.raw", "DIR/T1.RAW", "DIR/T1.P", "dir/t1.p"},
         },
     .cancelled = "Decoding cancelled.",
     .pause_ms = 40,
     .pause_ms_slow = 1,
     .long_notes_rows = {"Input file  : '" + As(65), As(5) + "..." + Bs(66) + ".TAP'", "Output file : '" + As(65),
                         As(5) + "..." + Bs(68) + ".P'"},
     .long_run_rows = {"Decoding '" + As(47) + "..." + Bs(20), Bs(22) + ".TAP' and writing '" + As(39),
                       As(8) + "..." + Bs(44) + ".P' - ready for Xtender."},
     .long_final_rows = {"End Of Tape.", ""}},
    {.name = "QOJ",
     .entry = RunCoder,
     .title = " *** PLOVER ***",
     .input = "game.p",
     .input_shown = "GAME.P",
     .output = "game.raw",
     .output_shown = "GAME.RAW",
     .input_for = Same,
     .output_for = CoderTapeSignal,
     .notes_page = CoderNotesPage,
     .run_line = "Encoding 'GAME.P' and writing 'GAME.RAW' - ready for a ZX81.",
     .size_row = "ZX81 .p file size: [150]",
     .status_shown = "Status: [Encoded]",
     .final_line = "File: 'GAME.RAW' written.",
     .usage = {"", "PLOVER - V3.0", kBanner, "", "Usage is : QOJ <file_name.p> [file_name.p ...] [options]", "",
               "-q for quiet", "", "-b for batch mode", "", "-s for sound on slower cpu's", "",
               "-o <file> to write <file> (.raw, .wav, .flac, .tzx or .t81)", "",
               "-n <name> for the tape name of a program (\"QOJ\" if none)", "",
               "--play to play the tape on the sound card, -d <device> (default)", "",
               "--level for a level tone to set the volume by, before the tape", "",
               "Generates file: <file_name.raw> for each input, or -o's for all on one tape", ""},
     .max_arguments = 9,
     .names =
         {
             {"game.p", "game.p", "GAME.P", "GAME.RAW", "game.raw"},
             {"ABCDEFGH.P", "ABCDEFGH.P", "ABCDEFGH.P", "ABCDEFGH.RAW", "ABCDEFGH.RAW"},
             {"Game.pp", "Game.pp", "GAME.PP", "GAME.RAW", "Game.raw"},
             {"game", "game", "GAME", "GAME.RAW", "game.raw"},
             {"A", "A", "A", "A.RAW", "A.RAW"},
             {"B:ABCDEFGH.P", "B:ABCDEFGH.P", "B:ABCDEFGH.P", "B:ABCDEFGH.RAW", "B:ABCDEFGH.RAW"},
             {"B:ABCDEFGH.P1", "B:ABCDEFGH.P", "B:ABCDEFGH.P", "B:ABCDEFGH.RAW", "B:ABCDEFGH.RAW"},
             {"game.p", "GAME.P", "GAME.P", "GAME.RAW", "GAME.RAW"},  // found under its capitals
         },
     .cancelled = "Processing cancelled.",
     .pause_ms = 80,
     .pause_ms_slow = 2,
     .long_notes_rows = {"Input file  : '" + As(65), As(5) + "..." + Bs(66) + ".TAP'", "Output file : '" + As(65),
                         As(5) + "..." + Bs(66) + ".RAW'"},
     .long_run_rows = {"Encoding '" + As(47) + "..." + Bs(20), Bs(22) + ".TAP' and writing '" + As(39),
                       As(8) + "..." + Bs(43) + ".RAW' - ready for a ZX81."},
     .long_final_rows = {"File: '" + As(70) + "...", Bs(65) + ".RAW' written."}},
};

class BothPrograms : public InTempDirectory, public testing::WithParamInterface<Program> {
 protected:
  int Run(std::vector<std::string> arguments) { return RunEntry(GetParam().entry, std::move(arguments)); }
  void PutInput(const std::string& path, const Bytes& image) { WriteFile(path, GetParam().input_for(image)); }
  static bool Happened(const std::string& event) {
    return std::find(Events().begin(), Events().end(), event) != Events().end();
  }
};

// The screen at the final wait for an image of 150 bytes.
std::vector<std::string> FinishScreen(const Program& program) {
  return {program.title,
          kBanner,
          "       Version 3.0",
          "",
          "",
          program.run_line,
          "",
          "",
          "ZX81 Tape Name: [QOJ]",
          "",
          program.status_shown,
          "",
          program.size_row,
          "",
          "Bytes written: [150]",
          "",
          "ZX81 SYSTEM VARIABLES:",
          "",
          "D_FILE = 16517                         STKBOT = 17010",
          "VARS   = 16542                         STKEND = 17020",
          "E_LINE = 16543                         FRAMES = 1234",
          "",
          program.final_line,
          "",
          ""};
}

TEST_P(BothPrograms, ShowTheNotesPageThenRunToTheNormalFinish) {
  const Program& program = GetParam();
  Bytes image = Image(150);
  PutInput(program.input, image);
  ScriptKeys("\r");

  EXPECT_EQ(Run({program.input, "-q"}), 0);

  ASSERT_EQ(ScreensAtWaits().size(), 2u);
  EXPECT_EQ(ScreensAtWaits()[0], program.notes_page(program.input_shown, program.output_shown));
  EXPECT_EQ(ScreensAtWaits()[1], FinishScreen(program));
  EXPECT_EQ(ReadFile(program.output), program.output_for(image));
  // The screen is left cleared in light grey on black, the terminal's own
  // attributes back for what follows.
  EXPECT_EQ(ScreenRows(1, 25), std::vector<std::string>(25));
  EXPECT_EQ(ScreenCell(1, 1).background, 40);
  EXPECT_EQ(Pen().foreground, -1);
  EXPECT_EQ(Pen().background, -1);
}

// A name too long for its row is shortened in the middle, on the notes page
// only as far as its four rows for the two names need: every other row stays
// where it belongs, the run screen's fixed rows among them, which the run
// writes at their places.
TEST_P(BothPrograms, KeepEveryRowInPlaceWithALongName) {
  const Program& program = GetParam();
  std::filesystem::create_directory(std::string(95, 'a'));
  Bytes image = Image(150);
  PutInput(kLongName, image);
  ScriptKeys("\r");

  EXPECT_EQ(Run({kLongName, "-q"}), 0);

  ASSERT_EQ(ScreensAtWaits().size(), 2u);
  std::vector<std::string> notes = program.notes_page("IN", "OUT");
  std::copy(program.long_notes_rows.begin(), program.long_notes_rows.end(), notes.begin() + 5);
  EXPECT_EQ(ScreensAtWaits()[0], notes);
  std::vector<std::string> finish = FinishScreen(program);
  std::copy(program.long_run_rows.begin(), program.long_run_rows.end(), finish.begin() + 5);
  std::copy(program.long_final_rows.begin(), program.long_final_rows.end(), finish.begin() + 22);
  EXPECT_EQ(ScreensAtWaits()[1], finish);
  std::string extension = std::string(program.output).substr(std::string(program.output).find('.'));
  EXPECT_EQ(ReadFile(kLongName.substr(0, kLongName.size() - 4) + extension), program.output_for(image));
}

// No argument, or more than the program takes: the usage page below what the
// screen showed, in the colours found there, no file made, status 2.
TEST_P(BothPrograms, WriteTheUsagePageBelowWhatTheScreenShows) {
  const Program& program = GetParam();
  std::vector<std::string> too_many(static_cast<std::size_t>(program.max_arguments) + 1, "-q");
  too_many[0] = "a";
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, too_many}) {
    ResetVirtualTerminal();
    std::string command = std::string("$ ") + program.name;
    FeedScreen(command + "\r\n");
    WriteFile("a", {});
    EXPECT_EQ(Run(arguments), 2);
    std::vector<std::string> expected{command};
    expected.insert(expected.end(), program.usage.begin(), program.usage.end());
    EXPECT_EQ(ScreenRows(1, static_cast<int>(expected.size())), expected) << arguments.size();
    EXPECT_EQ(ScreenCell(1, 3).foreground, -1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1) << "only the file a";
  }
}

TEST_P(BothPrograms, WriteTheInputErrorPageForAMissingInput) {
  const Program& program = GetParam();
  std::string command = std::string("$ ") + program.name + " missing";
  FeedScreen(command + "\r\n");
  EXPECT_EQ(Run({"missing"}), 1);
  EXPECT_EQ(ScreenRows(1, 4),
            (std::vector<std::string>{command, "", "File Error: 'MISSING' could not be opened as the input file.", ""}));
  EXPECT_TRUE(std::filesystem::is_empty("."));
}

// A directory where the output goes, or an output that would be the input
// itself: the output error page, the input as it was.
TEST_P(BothPrograms, WriteTheOutputErrorPageAndLeaveTheInputIntact) {
  const Program& program = GetParam();
  Bytes input = program.input_for(Image(150));
  WriteFile(program.input, input);
  std::filesystem::create_directory(program.output);
  EXPECT_EQ(Run({program.input}), 1);
  EXPECT_EQ(ScreenRows(1, 3),
            (std::vector<std::string>{"", "File Error: '" + std::string(program.output_shown) +
                                              "' could not be created as the output file.",
                                      ""}));
  EXPECT_EQ(ReadFile(program.input), input);
  EXPECT_TRUE(std::filesystem::is_empty(program.output));
}

TEST_P(BothPrograms, DeriveTheNamesFromArgumentOne) {
  const Program& program = GetParam();
  for (const NameCase& c : program.names) {
    ResetVirtualTerminal();
    std::filesystem::create_directory("dir");
    Bytes image = Image(150);
    PutInput(c.file, image);
    ScriptKeys("\r");
    EXPECT_EQ(Run({c.argument, "-q"}), 0) << c.argument;
    ASSERT_EQ(ScreensAtWaits().size(), 2u) << c.argument;
    EXPECT_EQ(ScreensAtWaits()[0][5], std::string("Input file  : '") + c.input_shown + "'") << c.argument;
    EXPECT_EQ(ScreensAtWaits()[0][6], std::string("Output file : '") + c.output_shown + "'") << c.argument;
    std::string run_line = program.run_line;
    run_line.replace(run_line.find(program.input_shown), std::string(program.input_shown).size(), c.input_shown);
    run_line.replace(run_line.rfind(program.output_shown), std::string(program.output_shown).size(), c.output_shown);
    EXPECT_EQ(FinalWaitScreen()[5], run_line) << c.argument;
    EXPECT_EQ(ReadFile(c.output_file), program.output_for(image)) << c.argument;
    std::filesystem::remove(c.file);
    std::filesystem::remove(c.output_file);
  }
}

// Options count in the arguments after the input files, exactly as written,
// and a word there that is no option does nothing; the input files end at
// the first word that begins with '-', an option or not.
TEST_P(BothPrograms, ScanOptionsInTheArgumentsAfterTheFirst) {
  const Program& program = GetParam();
  Bytes image = Image(150);
  PutInput(program.input, image);
  std::string pause = "pause " + std::to_string(program.pause_ms);
  std::string slow = "pause " + std::to_string(program.pause_ms_slow);
  std::vector<std::string> fillers(static_cast<std::size_t>(program.max_arguments) - 3, "x");
  std::vector<std::string> last_is_batch{program.input, "-s"};
  last_is_batch.insert(last_is_batch.end(), fillers.begin(), fillers.end());
  last_is_batch.push_back("-b");
  struct Case {
    std::vector<std::string> arguments;
    bool waits;  // the notes page and the final wait, without -b
    bool quiet;
    std::string pause;
  };
  const Case cases[] = {
      {{program.input, "-q", "-b"}, false, true, ""},
      {{std::string(program.input), "-s", "-q -b"}, true, false, slow},  // one argument, no option
      {last_is_batch, false, false, slow},
      {{program.input, "-s", "-B", "-Q", "-b"}, false, false, slow},
      {{program.input, "-q", "-q"}, true, true, ""},
      {{program.input, "-Q", "-q", "-b"}, false, true, ""},
      {{program.input, "-Q", "-b"}, false, false, pause},
  };
  for (const Case& c : cases) {
    if (c.arguments.size() > static_cast<std::size_t>(program.max_arguments)) continue;
    ResetVirtualTerminal();
    ScriptKeys("\r\r");
    EXPECT_EQ(Run(c.arguments), 0) << testing::PrintToString(c.arguments);
    EXPECT_EQ(Happened("wait"), c.waits) << testing::PrintToString(c.arguments);
    EXPECT_EQ(Happened("tone 650"), !c.quiet) << testing::PrintToString(c.arguments);
    if (!c.pause.empty()) {
      EXPECT_TRUE(Happened(c.pause)) << testing::PrintToString(c.arguments);
    }
  }
  EXPECT_EQ(ReadFile(program.output), program.output_for(image));
}

// Escape between image bytes: the output left empty, one line on a cleared
// screen in light grey, status 0.
TEST_P(BothPrograms, CancelOnEscapeWithAnEmptyOutput) {
  const Program& program = GetParam();
  bool decoder = program.entry == RunDecoder;
  // Image byte n is tested at key poll n, after the decoder's 10004 polls of
  // the leader up to its first high sample.
  int first_byte_poll = decoder ? 10005 : 1;
  struct Case {
    std::string keys;
    int poll;  // after the first image byte's
    int last_count;
  };
  const Case cases[] = {{"\x1b", 0, 1}, {"\x1b", 2, 3}, {"ab\x1b", 0, 3}, {"\x1b[A\x1b", 0, 3}};  // a cursor key is two keys
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    PutInput(program.input, Image(150));
    ScriptKeys(c.keys, first_byte_poll + c.poll);
    EXPECT_EQ(Run({program.input, "-q", "-b"}), 0) << c.keys;
    EXPECT_EQ(ScreenRows(1, 2), (std::vector<std::string>{program.cancelled, ""})) << c.keys;
    EXPECT_EQ(ScreenCell(1, 1).foreground, 37) << c.keys;
    EXPECT_EQ(ScreensBeforeClears().back()[14], "Bytes written: [" + std::to_string(c.last_count) + "]") << c.keys;
    EXPECT_TRUE(FileExists(program.output)) << c.keys;
    EXPECT_EQ(ReadFile(program.output), Bytes{}) << c.keys;
  }
}

// Every bit of the name and the image sounds its tone, 1000 Hz for a 1 and
// 650 Hz for a 0, then pauses; the decoder sounds 50 Hz over the leader. With
// -q nothing sounds and nothing pauses. Two bytes are no whole image: QEB's
// check fails them, status 3; QOJ sends them as they are.
TEST_P(BothPrograms, SoundEveryBitUnlessQuiet) {
  const Program& program = GetParam();
  bool decoder = program.entry == RunDecoder;
  Bytes image{0x81, 0x00};
  PutInput(program.input, image);
  const int status = decoder ? 3 : 0;

  EXPECT_EQ(Run({program.input, "-s", "-b"}), status);

  std::vector<std::string> expected{"open"};
  if (decoder) expected.push_back("tone 50");
  unsigned tone = decoder ? 50 : 0;
  for (std::uint8_t byte : Join({kCoderName, image})) {
    for (int weight = 128; weight >= 1; weight >>= 1) {
      unsigned hz = byte & weight ? 1000 : 650;
      if (hz != tone) expected.push_back("tone " + std::to_string(hz));
      tone = hz;
      expected.push_back("pause " + std::to_string(program.pause_ms_slow));
    }
  }
  expected.insert(expected.end(), {"tone 0", "exit " + std::to_string(status)});
  EXPECT_EQ(Events(), expected);

  ResetVirtualTerminal();
  EXPECT_EQ(Run({program.input, "-q", "-b"}), status);
  EXPECT_EQ(Events(), (std::vector<std::string>{"open", "exit " + std::to_string(status)}));
}

// What a run sent to the screen, and when.
struct Sending {
  std::string bytes;
  std::vector<std::vector<std::string>> at_waits;
  std::vector<std::vector<std::string>> at_pauses;
  std::vector<std::string> at_end;
  std::vector<std::uint64_t> times;
};

// The screen goes out at most once a frame of 16 ms while a program works,
// and in full at every key wait, pause and end: with a clock that never moves
// between pauses, every wait, pause and the end see the same screen as when
// every look at the clock finds a frame gone, and no more bytes arrive.
TEST_P(BothPrograms, SendTheScreenOnceAFrameAndInFullAtEveryWaitPauseAndEnd) {
  const Program& program = GetParam();
  PutInput(program.input, Image(142));
  auto send = [&](unsigned clock_step_ms, std::vector<std::string> arguments) {
    ResetVirtualTerminal();
    SetClockStep(clock_step_ms);
    ScriptKeys("\r\r");
    EXPECT_EQ(Run(std::move(arguments)), 0);
    return Sending{Transcript(), ScreensAtWaits(), ScreensAtPauses(), ScreenRows(1, 25), WriteTimes()};
  };
  for (const char* pace : {"-s", "-q"}) {
    Sending each_look = send(1000, {program.input, pace});
    Sending framed = send(0, {program.input, pace});
    EXPECT_LE(framed.bytes.size(), each_look.bytes.size()) << pace;
    EXPECT_EQ(framed.at_waits, each_look.at_waits) << pace;
    EXPECT_EQ(framed.at_pauses, each_look.at_pauses) << pace;
    EXPECT_EQ(framed.at_end, each_look.at_end) << pace;
  }

  // A millisecond per key test: the writes of the run a frame apart at least,
  // far fewer than the key tests.
  Sending run = send(1, {program.input, "-q", "-b"});
  EXPECT_LT(run.times.size(), 20u);
  ASSERT_GT(run.times.size(), 2u);
  for (std::size_t i = 1; i + 1 < run.times.size(); ++i) EXPECT_GE(run.times[i] - run.times[i - 1], 16u) << testing::PrintToString(run.times);
}

// Every way a run ends leaves the screen, cell for cell, and the cursor as
// they are when every look at the clock sends what has been written. A
// failed write is not among them: the output's bytes go to the file as the
// screen is sent, so its report comes a frame after the byte that met it.
// The run-time error here is a read's, the decoder's empty tape.
TEST_P(BothPrograms, EndEveryWayOnTheSameScreenWhenFramed) {
  const Program& program = GetParam();
  bool decoder = program.entry == RunDecoder;
  int mid_run = decoder ? 10030 : 30;  // key tests before some image bytes have gone by
  struct End {
    const char* what;
    std::vector<std::string> arguments;
    std::function<void()> script;
    Bytes input;
  };
  const End ends[] = {
      {"finish", {program.input, "-q"}, [] { ScriptKeys("\r\r"); }, program.input_for(Image(142))},
      {"end of tape", {program.input, "-q", "-b"}, [] {}, program.input_for(Bytes(3000, 0))},
      {"cancel", {program.input, "-q", "-b"}, [&] { ScriptKeys("\x1b", mid_run); }, program.input_for(Bytes(3000, 0))},
      {"Ctrl-C", {program.input, "-q", "-b"}, [&] { ScriptInterrupt(mid_run); }, program.input_for(Bytes(3000, 0))},
      {"signal", {program.input, "-q", "-b"}, [&] { ScriptFatalSignal(15, mid_run); }, program.input_for(Bytes(3000, 0))},
      {"run-time error", {program.input, "-q", "-b"}, [] {}, Bytes{}},
      {"usage page", {}, [] {}, {}},
      {"input error page", {"missing"}, [] {}, {}},
  };
  for (const End& end : ends) {
    if (!decoder && std::string(end.what) == "run-time error") continue;  // the coder's is a full disk, a failed write
    auto screen = [&](unsigned clock_step_ms) {
      ResetVirtualTerminal();
      std::filesystem::remove(program.output);
      WriteFile(program.input, end.input);
      SetClockStep(clock_step_ms);
      end.script();
      int status = Run(end.arguments);
      return std::make_tuple(status, ScreenRows(1, 25), CursorColumn(), CursorRow());
    };
    EXPECT_EQ(screen(0), screen(1000)) << end.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Run, BothPrograms, testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
