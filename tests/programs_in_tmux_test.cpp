// QEB and QOJ as a user runs them: the built programs inside tmux, typed at
// with send-keys and read back with capture-pane. A small shell wrapper in the
// pane records the terminal settings before and after, and the exit status.

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using Rows = std::vector<std::string>;

constexpr const char* kDecoder = QEB_PATH;
constexpr const char* kCoder = QOJ_PATH;
// Generous, for a loaded machine running the suite in parallel; only a
// failing test ever waits this long.
constexpr auto kTimeout = std::chrono::seconds(20);
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr const char* kPrompt = "done>";

// The pane runs this with the program and its arguments. It keeps what the
// program leaves behind in files, then stands in for the shell's prompt. The
// line before the program is what its pages must go below; the pid recorded
// is the program's own, as exec keeps it. Ctrl-C reaches the wrapper too,
// which must outlive the program to record its status. The prompt starts a
// line of its own unless the program is to leave the cursor at a line's start.
constexpr const char* kWrapperPromptMark = "@PROMPT@";
constexpr const char* kWrapper = R"(trap : INT
stty -g > stty_before
echo earlier output
sh -c 'echo $$ > pid; exec "$0" "$@"' "$@"
status=$?
stty -g > stty_after
echo $status > status.new && mv status.new status
printf '@PROMPT@done>'
exec sleep 600
)";

struct Attributes {
  int foreground = -1;  // SGR colour code, -1 for the terminal's own
  int background = -1;
  bool operator==(const Attributes&) const = default;
};
constexpr Attributes kTerminalColours{};
constexpr Attributes kYellowOnBlack{93, 40};
constexpr Attributes kLightGreyOnBlack{37, 40};

void PrintTo(const Attributes& a, std::ostream* out) {
  *out << "{foreground " << a.foreground << ", background " << a.background << "}";
}

void ApplySgr(const std::string& parameters, Attributes& a) {
  std::vector<int> codes;
  std::stringstream in(parameters);
  for (std::string part; std::getline(in, part, ';');) codes.push_back(part.empty() ? 0 : std::stoi(part));
  if (codes.empty()) codes.push_back(0);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    int c = codes[i];
    if (c == 0) a = {};
    else if ((c >= 30 && c <= 37) || (c >= 90 && c <= 97)) a.foreground = c;
    else if (c == 39) a.foreground = -1;
    else if ((c >= 40 && c <= 47) || (c >= 100 && c <= 107)) a.background = c;
    else if (c == 49) a.background = -1;
    else if (c == 38 || c == 48) {  // 256 or true colours: none of the programs' own
      bool indexed = i + 2 < codes.size() && codes[i + 1] == 5;
      (c == 38 ? a.foreground : a.background) = indexed ? 1000 + codes[i + 2] : 2000;
      i += indexed ? 2 : 4;
    }
  }
}

// The attributes in effect where text begins in a row captured with -e.
bool AttributesAt(const std::string& row, const std::string& text, Attributes* found) {
  Attributes a;
  for (std::size_t i = 0; i < row.size();) {
    if (row[i] == '\x1b' && i + 1 < row.size() && row[i + 1] == '[') {
      std::size_t end = row.find_first_of("@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~", i + 2);
      if (end == std::string::npos) return false;
      if (row[end] == 'm') ApplySgr(row.substr(i + 2, end - i - 2), a);
      i = end + 1;
    } else if (row.compare(i, text.size(), text) == 0) {
      *found = a;
      return true;
    } else {
      ++i;
    }
  }
  return false;
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Dump(const Rows& rows) {
  std::string dump;
  for (std::size_t i = 0; i < rows.size(); ++i) dump += std::to_string(i + 1) + "|" + rows[i] + "\n";
  return dump;
}

// The count on row 15, -1 while the row shows none.
int BytesWritten(const Rows& screen) {
  const std::string label = "Bytes written: [";
  if (screen.size() < 15 || screen[14].rfind(label, 0) != 0) return -1;
  return std::atoi(screen[14].c_str() + label.size());
}

// A ZX81 tape name as it is saved: bit 7 set on the last code.
Bytes TapeName(Bytes codes) {
  codes.back() |= 0x80;
  return codes;
}

// A program of 148 bytes, one REM line: D_FILE 16515, VARS 16540, E_LINE
// 16541 (16393 + 148: the decoder stops after 148 bytes); STKBOT 16600,
// STKEND 16700 and FRAMES 65535 (offsets 17, 19 and 43) to tell them apart.
Bytes Program() {
  Bytes image = SoundImage(148);
  for (auto [offset, value] : {std::pair{17, 16600}, std::pair{19, 16700}, std::pair{43, 65535}}) {
    image[offset] = static_cast<std::uint8_t>(value);
    image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  return image;
}
const Bytes kImage = Program();
// The same with its line's length one more: the check finds its end wrong.
Bytes Damaged() {
  Bytes image = kImage;
  ++image[118];
  return image;
}
const Bytes kDamagedImage = Damaged();
// The first 20 bytes of an image whose E_LINE, 16414, is 16393 + 21: the
// decoder awaits one byte more than the tape holds. STKBOT 16413 at offset 17.
const Bytes kShortImage = {
    0x00, 0x00, 0x00, 0x7D, 0x40, 0x00, 0x00, 0x92, 0x40, 0x00,
    0x00, 0x1E, 0x40, 0x00, 0x00, 0x00, 0x00, 0x1D, 0x40, 0x00,
};
// "£5GAME": the pound sign is ZX81 code 12.
const Bytes kPoundName = TapeName({12, 33, 44, 38, 50, 42});
const Bytes kSnakeName = TapeName({56, 51, 38, 48, 42});
const Bytes kCoderName = {54, 52, 175};  // "QOJ"

const Rows kDecoderNotes = DecoderNotesPage("TAPE.RAW", "TAPE.P");
const Rows kCoderNotes = CoderNotesPage("GAME.P", "GAME.RAW");

// What a finished run leaves: the cleared screen and the prompt below its first row.
const Rows kClearedScreen = {"", kPrompt};

// Long enough that a run is still going when the test acts on it: zero bytes
// after a zero E_LINE, which the decoder takes for an image of 49144 bytes.
Bytes LongTape() { return TapeSignal(kSnakeName, Bytes(3000, 0)); }
Bytes LongImage() { return Bytes(3000, 0); }

class TerminalTest : public InTempDirectory {
 protected:
  void SetUp() override {
    InTempDirectory::SetUp();
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    // The pane inherits these from the tmux server that the first command starts.
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    WriteWrapper("\\n");
  }

  void WriteWrapper(const std::string& before_prompt) {
    std::string wrapper = kWrapper;
    wrapper.replace(wrapper.find(kWrapperPromptMark), std::string(kWrapperPromptMark).size(), before_prompt);
    std::ofstream(directory_ + "/run.sh") << wrapper;
  }

  void TearDown() override {
    bool ok;
    if (started_) Tmux("kill-server", &ok);
    InTempDirectory::TearDown();
  }

  std::string Path(const std::string& name) const { return directory_ + "/" + name; }

  // Runs a tmux command on this test's own server; gives what it printed.
  // A failure is the test's unless ok is given to take it.
  std::string Tmux(const std::string& arguments, bool* ok = nullptr) {
    std::string command = "tmux -S " + Quote(Path("tmux")) + " -f /dev/null " + arguments + " 2>&1";
    std::string output;
    int status = -1;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
      status = pclose(pipe);
    }
    if (ok != nullptr) *ok = status == 0;
    else EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
  }

  // Starts program with arguments in a pane of the given size.
  void Start(const char* program, const std::string& arguments, int columns = 80, int rows = 25) {
    rows_ = rows;
    started_ = true;
    Tmux("new-session -d -s run -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -c " +
         Quote(directory_) + " " + Quote("exec sh run.sh " + Quote(program) + " " + arguments));
  }

  void SendKeys(const std::string& keys) { Tmux("send-keys -t run " + keys); }

  // The pane's rows as text, or nothing once the pane has gone.
  std::optional<Rows> Capture() {
    bool ok;
    std::stringstream text(Tmux("capture-pane -p -t run", &ok));
    if (!ok) return std::nullopt;
    Rows rows;
    for (std::string row; std::getline(text, row);) rows.push_back(row);
    rows.resize(rows_);
    return rows;
  }

  Rows Screen() {
    std::optional<Rows> rows = Capture();
    if (!rows) ADD_FAILURE() << "the pane has gone";
    return rows.value_or(Rows(rows_));
  }

  // One row with its attributes as escape sequences, rows counted from 1.
  std::string RowWithAttributes(int row) {
    std::string r = std::to_string(row - 1);
    std::string text = Tmux("capture-pane -p -e -t run -S " + r + " -E " + r);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  std::string ScreenWithAttributes() { return Tmux("capture-pane -p -e -t run"); }

  // Polls the screen until shown holds; the screen as it stood is the failure.
  // Unless the program is done, its end is a failure at once.
  testing::AssertionResult WaitForScreen(const std::function<bool(const Rows&)>& shown,
                                         const std::string& what, bool program_done = false) {
    auto deadline = std::chrono::steady_clock::now() + kTimeout;
    Rows screen;
    for (;;) {
      bool ended = !program_done && Ended();
      std::optional<Rows> captured = Capture();
      if (!captured) return testing::AssertionFailure() << "the pane went before it showed " << what;
      screen = *captured;
      if (shown(screen)) return testing::AssertionSuccess();
      if (ended) {
        return testing::AssertionFailure() << "the program ended with status " << std::stoi(ReadText(Path("status")))
                                           << " before the screen showed " << what << ":\n" << Dump(screen);
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(kPollInterval);
    }
    return testing::AssertionFailure() << "the screen never showed " << what << ":\n" << Dump(screen);
  }

  testing::AssertionResult WaitForRow(int row, const std::string& text) {
    return WaitForScreen([&](const Rows& s) { return s[row - 1] == text; },
                         "\"" + text + "\" on row " + std::to_string(row));
  }

  testing::AssertionResult WaitForBytesWritten(int at_least) {
    return WaitForScreen([&](const Rows& s) { return BytesWritten(s) >= at_least; },
                         "at least " + std::to_string(at_least) + " bytes written");
  }

  testing::AssertionResult WaitForFinalWait() {
    return WaitForScreen([](const Rows& s) { return !s[22].empty(); }, "the last line on row 23");
  }

  bool Ended() const { return FileExists(Path("status")); }

  // The program's exit status once the wrapper has recorded it, -1 if it never ends.
  int ExitStatus() {
    auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (!Ended()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the program never ended:\n" << Dump(Screen());
        return -1;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
    return std::stoi(ReadText(Path("status")));
  }

  pid_t ProgramPid() {
    auto deadline = std::chrono::steady_clock::now() + kTimeout;
    std::string pid;
    while ((pid = ReadText(Path("pid"))).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kPollInterval);
    }
    return pid.empty() ? 0 : static_cast<pid_t>(std::stoi(pid));
  }

  // Whatever way the program ended: the terminal's settings are as they were,
  // and the prompt that follows is in the terminal's own colours.
  void ExpectTerminalRestored() {
    ASSERT_TRUE(Ended());
    EXPECT_EQ(ReadText(Path("stty_after")), ReadText(Path("stty_before")));
    int prompt_row = 0;
    ASSERT_TRUE(WaitForScreen(
        [&](const Rows& s) {
          for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i].rfind(kPrompt, 0) == 0) prompt_row = static_cast<int>(i) + 1;
          }
          return prompt_row > 0;
        },
        "the prompt", true));
    Attributes prompt;
    std::string row = RowWithAttributes(prompt_row);
    ASSERT_TRUE(AttributesAt(row, kPrompt, &prompt)) << row;
    EXPECT_EQ(prompt, kTerminalColours) << row;
  }

  int rows_ = 25;
  bool started_ = false;
};

// The rows of a screen from the first: the rest are expected empty.
Rows WholeScreen(Rows rows, int height = 25) {
  rows.resize(height);
  return rows;
}

// ---------------------------------------------------------------------------
// A whole run: the notes page, Enter, the run to its last screen, where the
// program waits for a key, then the screen cleared.

struct WholeRun {
  const char* name;
  const char* program;
  const char* input_name;
  Bytes input;
  Rows notes;
  Rows final_screen;  // as it stands at the final key wait
  const char* output_name;
  Bytes output;
  int status = 0;
};

void PrintTo(const WholeRun& run, std::ostream* out) { *out << run.name; }

class WholeRunTest : public TerminalTest, public testing::WithParamInterface<WholeRun> {};

// 200 characters in a folder of 95: its names shortened in the middle on the
// notes page and the run screen, every other row in its place.
const std::string kLongInput = std::string(95, 'a') + "/" + std::string(100, 'b') + ".tap";
const std::string kLongOutput = std::string(95, 'a') + "/" + std::string(100, 'b') + ".raw";
std::string As(std::size_t count) { return std::string(count, 'A'); }
std::string Bs(std::size_t count) { return std::string(count, 'B'); }

// rows with those from row first on given instead.
Rows WithRows(Rows rows, int first, const Rows& instead) {
  std::copy(instead.begin(), instead.end(), rows.begin() + first - 1);
  return rows;
}

TEST_P(WholeRunTest, ShowsNotesThenRunScreenThenWaitsForAKey) {
  const WholeRun& run = GetParam();
  std::filesystem::path folder = std::filesystem::path(run.input_name).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder);
  WriteFile(run.input_name, run.input);
  Start(run.program, std::string(run.input_name) + " -q");

  ASSERT_TRUE(WaitForRow(25, "Hit enter to start  -->"));
  EXPECT_EQ(Screen(), run.notes);
  EXPECT_FALSE(Ended()) << "the notes page waits for Enter";

  SendKeys("Enter");
  ASSERT_TRUE(WaitForFinalWait());
  // Row 24 (a check, the end of a long name) is drawn after row 23, and tmux
  // may take the screen's bytes in two pieces.
  EXPECT_TRUE(WaitForScreen([&](const Rows& s) { return s == WholeScreen(run.final_screen); }, "the final screen"));
  Attributes title;
  ASSERT_TRUE(AttributesAt(RowWithAttributes(1), "***", &title));
  EXPECT_EQ(title, kYellowOnBlack);
  EXPECT_FALSE(Ended()) << "the last screen waits for a key";

  SendKeys("x");
  EXPECT_EQ(ExitStatus(), run.status);
  ExpectTerminalRestored();
  EXPECT_EQ(Screen(), WholeScreen(kClearedScreen));
  EXPECT_EQ(ReadFile(run.output_name), run.output);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, WholeRunTest,
    testing::Values(
        WholeRun{"DecoderNormalFinish", kDecoder, "TAPE.RAW", TapeSignal(kPoundName, kImage), kDecoderNotes,
                 {
                     "*** OSPREY ***",
                     "ZX81 tapes between sound files and .P images",
                     "       Version 3.0",
                     "",
                     "",
                     "Decoding 'TAPE.RAW' and writing 'TAPE.P' - ready for Xtender.",
                     "",
                     "",
                     "ZX81 Tape Name: [£5GAME]",
                     "",
                     "Status: [Decoded]",
                     "",
                     "Expected file size: [148]",
                     "",
                     "Bytes written: [148]",
                     "",
                     "ZX81 SYSTEM VARIABLES:",
                     "",
                     "D_FILE = 16515                         STKBOT = 16600",
                     "VARS   = 16540                         STKEND = 16700",
                     "E_LINE = 16541                         FRAMES = 65535",
                     "",
                     "End Of Tape.",
                 },
                 "TAPE.P", kImage},
        WholeRun{"DecoderEndOfTape", kDecoder, "TAPE.RAW", TapeSignal(kSnakeName, kShortImage), kDecoderNotes,
                 {
                     "*** OSPREY ***",
                     "ZX81 tapes between sound files and .P images",
                     "       Version 3.0",
                     "",
                     "",
                     "Decoding 'TAPE.RAW' and writing 'TAPE.P' - ready for Xtender.",
                     "",
                     "",
                     "ZX81 Tape Name: [SNAKE]",
                     "",
                     "Status: [Processing]",
                     "",
                     "Expected file size: [21]",
                     "",
                     "Bytes written: [20]",
                     "",
                     "ZX81 SYSTEM VARIABLES:",
                     "",
                     "D_FILE = 16509                         STKBOT = 16413",
                     "VARS   = 16530",
                     "E_LINE = 16414",
                     "",
                     "End Of Tape.",
                     "Check: incomplete: the tape ended at byte 20 of 21 (E_LINE 16414)",
                 },
                 "TAPE.P", kShortImage, 3},
        WholeRun{"DecoderDamagedImage", kDecoder, "TAPE.RAW", TapeSignal(kPoundName, kDamagedImage), kDecoderNotes,
                 {
                     "*** OSPREY ***",
                     "ZX81 tapes between sound files and .P images",
                     "       Version 3.0",
                     "",
                     "",
                     "Decoding 'TAPE.RAW' and writing 'TAPE.P' - ready for Xtender.",
                     "",
                     "",
                     "ZX81 Tape Name: [£5GAME]",
                     "",
                     "Status: [Decoded]",
                     "",
                     "Expected file size: [148]",
                     "",
                     "Bytes written: [148]",
                     "",
                     "ZX81 SYSTEM VARIABLES:",
                     "",
                     "D_FILE = 16515                         STKBOT = 16600",
                     "VARS   = 16540                         STKEND = 16700",
                     "E_LINE = 16541                         FRAMES = 65535",
                     "",
                     "End Of Tape.",
                     "Check: byte 118 (16511), line 10, byte 2: 3, not a length...; 3.30 s, bit 992",
                 },
                 "TAPE.P", kDamagedImage, 3},
        WholeRun{"CoderNormalFinish", kCoder, "GAME.P", kImage, kCoderNotes,
                 {
                     " *** PLOVER ***",
                     "ZX81 tapes between sound files and .P images",
                     "       Version 3.0",
                     "",
                     "",
                     "Encoding 'GAME.P' and writing 'GAME.RAW' - ready for a ZX81.",
                     "",
                     "",
                     "ZX81 Tape Name: [QOJ]",
                     "",
                     "Status: [Encoded]",
                     "",
                     "ZX81 .p file size: [148]",
                     "",
                     "Bytes written: [148]",
                     "",
                     "ZX81 SYSTEM VARIABLES:",
                     "",
                     "D_FILE = 16515                         STKBOT = 16600",
                     "VARS   = 16540                         STKEND = 16700",
                     "E_LINE = 16541                         FRAMES = 65535",
                     "",
                     "File: 'GAME.RAW' written.",
                 },
                 "GAME.RAW", TapeSignal(kCoderName, kImage)},
        WholeRun{"CoderLongName", kCoder, kLongInput.c_str(), kImage,
                 WithRows(kCoderNotes, 6,
                          {"Input file  : '" + As(65), As(5) + "..." + Bs(66) + ".TAP'",
                           "Output file : '" + As(65), As(5) + "..." + Bs(66) + ".RAW'"}),
                 {
                     " *** PLOVER ***",
                     "ZX81 tapes between sound files and .P images",
                     "       Version 3.0",
                     "",
                     "",
                     "Encoding '" + As(47) + "..." + Bs(20),
                     Bs(22) + ".TAP' and writing '" + As(39),
                     As(8) + "..." + Bs(43) + ".RAW' - ready for a ZX81.",
                     "ZX81 Tape Name: [QOJ]",
                     "",
                     "Status: [Encoded]",
                     "",
                     "ZX81 .p file size: [148]",
                     "",
                     "Bytes written: [148]",
                     "",
                     "ZX81 SYSTEM VARIABLES:",
                     "",
                     "D_FILE = 16515                         STKBOT = 16600",
                     "VARS   = 16540                         STKEND = 16700",
                     "E_LINE = 16541                         FRAMES = 65535",
                     "",
                     "File: '" + As(70) + "...",
                     Bs(65) + ".RAW' written.",
                 },
                 kLongOutput.c_str(), TapeSignal(kCoderName, kImage)}),
    [](const testing::TestParamInfo<WholeRun>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Escape: in the decoder's leader, and after an image byte of either program.

enum class Input { kSilence, kLongTape, kLongImage };

void PutInput(Input input, const std::string& name) {
  if (input == Input::kSilence) {
    // A leader of low samples that no run gets to the end of; sparse, so it
    // costs no disk. 64 GiB: minutes of reading for the fastest build, far
    // longer than the Escape key takes to come on a busy machine.
    WriteFile(name, {});
    std::filesystem::resize_file(name, std::uintmax_t{1} << 36);
  } else {
    WriteFile(name, input == Input::kLongTape ? LongTape() : LongImage());
  }
}

struct Cancel {
  const char* name;
  const char* program;
  Input input;
  const char* arguments;
  int bytes_before_escape;  // 0: Escape as soon as the run screen is up
  const char* cancelled;
  const char* output_name;
};

void PrintTo(const Cancel& c, std::ostream* out) { *out << c.name; }

class CancelTest : public TerminalTest, public testing::WithParamInterface<Cancel> {};

TEST_P(CancelTest, EscapeLeavesAnEmptyOutputAndOneLine) {
  const Cancel& c = GetParam();
  PutInput(c.input, c.input == Input::kLongImage ? "GAME.P" : "TAPE.RAW");
  Start(c.program, c.arguments);
  ASSERT_TRUE(WaitForBytesWritten(c.bytes_before_escape));

  SendKeys("Escape");
  EXPECT_EQ(ExitStatus(), 0);
  ExpectTerminalRestored();
  EXPECT_EQ(Screen(), WholeScreen({c.cancelled, "", kPrompt}));
  Attributes line;
  ASSERT_TRUE(AttributesAt(RowWithAttributes(1), c.cancelled, &line));
  EXPECT_EQ(line, kLightGreyOnBlack);
  ASSERT_TRUE(FileExists(c.output_name));
  EXPECT_EQ(ReadFile(c.output_name), Bytes{});
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, CancelTest,
    testing::Values(
        Cancel{"DecoderInLeader", kDecoder, Input::kSilence, "TAPE.RAW -q -b", 0, "Decoding cancelled.", "TAPE.P"},
        Cancel{"DecoderAfterImageByte", kDecoder, Input::kLongTape, "TAPE.RAW -s -b", 1, "Decoding cancelled.",
               "TAPE.P"},
        Cancel{"CoderAfterImageByte", kCoder, Input::kLongImage, "GAME.P -s -b", 1, "Processing cancelled.",
               "GAME.RAW"}),
    [](const testing::TestParamInfo<Cancel>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Cursor and function keys start with the Escape byte but cancel nothing.

struct OtherKey {
  const char* name;
  const char* program;
  Input input;
  const char* arguments;
  const char* key;  // as send-keys names it
  const char* cancelled;
};

void PrintTo(const OtherKey& k, std::ostream* out) { *out << k.name; }

class OtherKeyTest : public TerminalTest, public testing::WithParamInterface<OtherKey> {};

TEST_P(OtherKeyTest, IsDroppedAndTheRunGoesOn) {
  const OtherKey& k = GetParam();
  PutInput(k.input, k.input == Input::kLongImage ? "GAME.P" : "TAPE.RAW");
  Start(k.program, k.arguments);
  ASSERT_TRUE(WaitForBytesWritten(1));

  SendKeys(k.key);
  int count = BytesWritten(Screen());
  // Each byte polls once: a few bytes on, both halves of the key have been taken.
  ASSERT_TRUE(WaitForBytesWritten(count + 5));
  EXPECT_FALSE(Ended());

  SendKeys("Escape");
  EXPECT_EQ(ExitStatus(), 0);
  ExpectTerminalRestored();
  EXPECT_EQ(Screen()[0], k.cancelled);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, OtherKeyTest,
    testing::Values(OtherKey{"DecoderUp", kDecoder, Input::kLongTape, "TAPE.RAW -s -b", "Up", "Decoding cancelled."},
                    OtherKey{"DecoderF1", kDecoder, Input::kLongTape, "TAPE.RAW -s -b", "F1", "Decoding cancelled."},
                    OtherKey{"CoderUp", kCoder, Input::kLongImage, "GAME.P -s -b", "Up", "Processing cancelled."}),
    [](const testing::TestParamInfo<OtherKey>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Ctrl-C and the signals that end a program from outside: whichever wait the
// program is in, the terminal gets its settings back.

enum class Stage { kNotesPage, kMidRun, kFinalWait };

struct Interrupt {
  const char* name;
  const char* program;
  Input input;
  const char* arguments;
  Stage stage;
  int signal;  // 0: Ctrl-C typed at the keyboard
  int status;  // as the shell reports it: 128 + the signal for a process it killed
  bool earlier_output = false;  // an output of the same name is there before the program starts
};

const Bytes kEarlierOutput = {'k', 'e', 'e', 'p'};

// What a whole run of the program on its long input writes, of which an
// interrupted run leaves the first bytes.
Bytes WholeOutput(const char* program) {
  return program == kCoder ? TapeSignal(kCoderName, LongImage()) : Bytes(LongImage().size(), 0);
}

void PrintTo(const Interrupt& i, std::ostream* out) { *out << i.name; }

class InterruptTest : public TerminalTest, public testing::WithParamInterface<Interrupt> {};

// The prompt follows at once: the program must have left the cursor at the
// start of the line below its screen's last written row.
TEST_P(InterruptTest, EndsWithTheTerminalRestoredAndThePromptBelowTheScreen) {
  const Interrupt& i = GetParam();
  WriteWrapper("");
  PutInput(i.input, i.program == kCoder ? "GAME.P" : "TAPE.RAW");
  const char* output = i.program == kCoder ? "GAME.RAW" : "TAPE.P";
  if (i.earlier_output) WriteFile(output, kEarlierOutput);
  Start(i.program, i.arguments);
  if (i.stage == Stage::kMidRun) {
    ASSERT_TRUE(WaitForBytesWritten(1));
  } else {
    ASSERT_TRUE(WaitForRow(25, "Hit enter to start  -->"));
    if (i.stage == Stage::kFinalWait) {
      SendKeys("Enter");
      ASSERT_TRUE(WaitForFinalWait());
    }
  }

  if (i.signal == 0) {
    SendKeys("C-c");
  } else {
    pid_t pid = ProgramPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, i.signal), 0);
  }
  EXPECT_EQ(ExitStatus(), i.status);
  ExpectTerminalRestored();
  Rows screen = Screen();
  auto prompt = std::find_if(screen.begin(), screen.end(), [](const std::string& row) { return row.starts_with(kPrompt); });
  ASSERT_NE(prompt, screen.end()) << Dump(screen);
  ASSERT_NE(prompt, screen.begin()) << Dump(screen);
  EXPECT_NE(*(prompt - 1), "") << Dump(screen);
  if (i.stage == Stage::kNotesPage) {
    // The run never started: the folder is as it was.
    EXPECT_EQ(FileExists(output), i.earlier_output);
    if (i.earlier_output) {
      EXPECT_EQ(ReadFile(output), kEarlierOutput);
    }
  } else {
    Bytes kept = ReadFile(output);
    Bytes whole = WholeOutput(i.program);
    EXPECT_FALSE(kept.empty());
    EXPECT_EQ(kept, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min(kept.size(), whole.size()))));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, InterruptTest,
    testing::Values(
        Interrupt{"CtrlCAtDecoderNotes", kDecoder, Input::kLongTape, "TAPE.RAW -q", Stage::kNotesPage, 0, 255},
        Interrupt{"CtrlCDuringDecoding", kDecoder, Input::kLongTape, "TAPE.RAW -s -b", Stage::kMidRun, 0, 255},
        Interrupt{"CtrlCDuringEncoding", kCoder, Input::kLongImage, "GAME.P -s -b", Stage::kMidRun, 0, 255},
        Interrupt{"CtrlCAtCoderFinalWait", kCoder, Input::kLongImage, "GAME.P -q", Stage::kFinalWait, 0, 255},
        Interrupt{"TermDuringDecoding", kDecoder, Input::kLongTape, "TAPE.RAW -s -b", Stage::kMidRun, SIGTERM,
                  128 + SIGTERM},
        Interrupt{"HangUpDuringDecoding", kDecoder, Input::kLongTape, "TAPE.RAW -s -b", Stage::kMidRun, SIGHUP,
                  128 + SIGHUP},
        Interrupt{"TermAtCoderNotes", kCoder, Input::kLongImage, "GAME.P", Stage::kNotesPage, SIGTERM,
                  128 + SIGTERM},
        Interrupt{"CtrlCAtDecoderNotesKeepsTheEarlierOutput", kDecoder, Input::kLongTape, "TAPE.RAW -q",
                  Stage::kNotesPage, 0, 255, true},
        Interrupt{"TermAtCoderNotesKeepsTheEarlierOutput", kCoder, Input::kLongImage, "GAME.P", Stage::kNotesPage,
                  SIGTERM, 128 + SIGTERM, true},
        Interrupt{"HangUpAtDecoderNotesKeepsTheEarlierOutput", kDecoder, Input::kLongTape, "TAPE.RAW",
                  Stage::kNotesPage, SIGHUP, 128 + SIGHUP, true},
        Interrupt{"CtrlCDuringEncodingAfterAnEarlierOutput", kCoder, Input::kLongImage, "GAME.P -s -b",
                  Stage::kMidRun, 0, 255, true}),
    [](const testing::TestParamInfo<Interrupt>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The pages in the programs' own words go below what the screen showed, in
// the terminal's own colours, and nothing else is left behind.

struct Page {
  const char* name;
  const char* program;
  const char* arguments;
  int status;
  Rows screen;
};

void PrintTo(const Page& p, std::ostream* out) { *out << p.name; }

class PageTest : public TerminalTest, public testing::WithParamInterface<Page> {};

TEST_P(PageTest, GoesBelowTheScreenInItsColours) {
  const Page& p = GetParam();
  WriteFile("GAME.P", kImage);
  std::filesystem::create_directory("GAME.RAW");  // an output that cannot be created
  Start(p.program, p.arguments);

  EXPECT_EQ(ExitStatus(), p.status);
  ExpectTerminalRestored();
  EXPECT_EQ(Screen(), WholeScreen(p.screen));
  EXPECT_EQ(ScreenWithAttributes().find('\x1b'), std::string::npos) << ScreenWithAttributes();
  EXPECT_FALSE(FileExists("MISSING.P"));
  EXPECT_FALSE(FileExists("missing.p"));
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, PageTest,
    testing::Values(Page{"DecoderUsage",
                         kDecoder,
                         "",
                         2,
                         {
                             "earlier output",
                             "",
                             "OSPREY - V3.0",
                             "ZX81 tapes between sound files and .P images",
                             "",
                             "Usage is : QEB <file_name.raw> [file_name.raw ...] [options]",
                             "",
                             "-q for quiet",
                             "",
                             "-b for batch mode",
                             "",
                             "-p for problem tapes",
                             "",
                             "-s for sound on slower cpu's",
                             "",
                             "-a for all programs on the tape, --takes to merge takes of one tape",
                             "",
                             "-o <file> to write <file> (.p, .tzx or .t81)",
                             "",
                             "--record to record <file_name.wav> from the sound card, -i <device>",
                             "",
                             "Generates file: <file_name.p>",
                             "",
                             kPrompt,
                         }},
                    Page{"CoderUsage",
                         kCoder,
                         "GAME.P -q -q -q -q -q -q -q -q -q",
                         2,
                         {
                             "earlier output",
                             "",
                             "PLOVER - V3.0",
                             "ZX81 tapes between sound files and .P images",
                             "",
                             "Usage is : QOJ <file_name.p> [file_name.p ...] [options]",
                             "",
                             "-q for quiet",
                             "",
                             "-b for batch mode",
                             "",
                             "-s for sound on slower cpu's",
                             "",
                             "-o <file> to write <file> (.raw, .wav, .flac, .tzx or .t81)",
                             "",
                             "-n <name> for the tape name of a program (\"QOJ\" if none)",
                             "",
                             "--play to play the tape on the sound card, -d <device> (default)",
                             "",
                             "--level for a level tone to set the volume by, before the tape",
                             "",
                             "Generates file: <file_name.raw> for each input, or -o's for all on one tape",
                             "",
                             kPrompt,
                         }},
                    Page{"DecoderInputError",
                         kDecoder,
                         "missing.raw",
                         1,
                         {
                             "earlier output",
                             "",
                             "File Error: 'MISSING.RAW' could not be opened as the input file.",
                             "",
                             kPrompt,
                         }},
                    Page{"CoderOutputError",
                         kCoder,
                         "GAME.P",
                         1,
                         {
                             "earlier output",
                             "",
                             "File Error: 'GAME.RAW' could not be created as the output file.",
                             "",
                             kPrompt,
                         }}),
    [](const testing::TestParamInfo<Page>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A terminal larger than the PC's screen: the same 80x25 screen at its top
// left, wrapping at column 80, and nothing drawn beyond.

using TerminalLargerThanTheScreen = TerminalTest;

TEST_F(TerminalLargerThanTheScreen, ShowsThe80By25ScreenAtTheTopLeft) {
  // 66 letters: row 9 has room for 63 after "ZX81 Tape Name: [", the rest wraps at column 80.
  Bytes name;
  for (int i = 0; i < 66; ++i) name.push_back(static_cast<std::uint8_t>(38 + i % 26));
  WriteFile("TAPE.RAW", TapeSignal(TapeName(name), kImage));
  Start(kDecoder, "TAPE.RAW -q", 100, 30);

  ASSERT_TRUE(WaitForRow(25, "Hit enter to start  -->"));
  EXPECT_EQ(Screen(), WholeScreen(kDecoderNotes, 30));

  SendKeys("Enter");
  ASSERT_TRUE(WaitForFinalWait());
  EXPECT_EQ(Screen(), WholeScreen(
                          {
                              "*** OSPREY ***",
                              "ZX81 tapes between sound files and .P images",
                              "       Version 3.0",
                              "",
                              "",
                              "Decoding 'TAPE.RAW' and writing 'TAPE.P' - ready for Xtender.",
                              "",
                              "",
                              "ZX81 Tape Name: [ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJK",
                              "LMN]",
                              "Status: [Decoded]",
                              "",
                              "Expected file size: [148]",
                              "",
                              "Bytes written: [148]",
                              "",
                              "ZX81 SYSTEM VARIABLES:",
                              "",
                              "D_FILE = 16515                         STKBOT = 16600",
                              "VARS   = 16540                         STKEND = 16700",
                              "E_LINE = 16541                         FRAMES = 65535",
                              "",
                              "End Of Tape.",
                          },
                          30));

  SendKeys("x");
  EXPECT_EQ(ExitStatus(), 0);
  ExpectTerminalRestored();
  EXPECT_EQ(Screen(), WholeScreen(kClearedScreen, 30));
}

}  // namespace
