// What both programs do alike before and around a run: the command line, the
// names under which the two files are found and made, the exit statuses of
// the pages, and what an end before the run's start leaves of an output.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "coder.h"
#include "console.h"
#include "decoder.h"
#include "test_support.h"
#include "virtual_terminal.h"

namespace {

struct Program {
  const char* name;
  void (*entry)(int, const char* const*);
  bool decoder;
};

const Program kQEB{"QEB", RunDecoder, true};
const Program kQOJ{"QOJ", RunCoder, false};

// A program of 142 bytes whose E_LINE (offsets 11 and 12) is 16393 + 142, so
// the decoder finishes after the last of them; the first byte, VERSN, tells
// images apart, which the check notes but passes.
Bytes Image(std::uint8_t mark) {
  Bytes image = SoundImage(142);
  image[0] = mark;
  return image;
}

// What the program reads and what it writes for an image.
Bytes InputFor(const Program& program, const Bytes& image) {
  return program.decoder ? TapeSignal({38 + 128}, image) : image;
}
Bytes OutputFor(const Program& program, const Bytes& image) {
  return program.decoder ? image : TapeSignal({54, 52, 175}, image);
}

// Every file and folder below the working directory, folders ending in "/".
std::set<std::string> Listing() {
  std::set<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
    paths.insert(entry.path().lexically_relative(".").string() + (entry.is_directory() ? "/" : ""));
  }
  return paths;
}

// Rows 6 to 8 of a screen as one text: the run screen's names row, which
// runs on over the two empty rows below it when the names are long.
std::string NamesRow(const std::vector<std::string>& screen) {
  std::string text;
  for (int row = 5; row <= 7; ++row) text += screen[row] + std::string(kScreenColumns - screen[row].size(), ' ');
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

void EmptyWorkingDirectory() {
  for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
}

// Runs the program with its standard output going to a file: gives the exit
// status, and what it printed there.
int RunPrinting(const Program& program, const std::vector<std::string>& arguments, std::string* printed) {
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int file = open("printed", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  dup2(file, STDOUT_FILENO);
  close(file);
  int status = RunEntry(program.entry, arguments);
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  Bytes bytes = ReadFile("printed");
  std::filesystem::remove("printed");
  *printed = std::string(bytes.begin(), bytes.end());
  return status;
}

class ProgramRun : public InTempDirectory {};

// What standard input is for a run: nothing of the test's, or the first
// input file, as it is or through a pipe.
enum class Stdin { kAsGiven, kFile, kPipe };

// Standard input as a case asks for it, for as long as the object lives. A
// pipe holds the whole file, written before the run, with its writer closed.
class StandardInput {
 public:
  StandardInput(Stdin kind, const std::string& file) {
    if (kind == Stdin::kAsGiven) return;
    saved_ = dup(STDIN_FILENO);
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (kind == Stdin::kPipe) {
      Bytes bytes = ReadFile(file);
      int ends[2];
      EXPECT_EQ(pipe(ends), 0);
      fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);  // room for a program's tape
      EXPECT_LE(bytes.size(), static_cast<std::size_t>(fcntl(ends[1], F_GETPIPE_SZ)));
      EXPECT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      close(ends[1]);
      close(fd);
      fd = ends[0];
    }
    dup2(fd, STDIN_FILENO);
    close(fd);
  }
  ~StandardInput() {
    if (saved_ < 0) return;
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_ = -1;
};

struct NameCase {
  const char* what;
  const Program& program;
  const char* argument;
  std::vector<std::string> inputs;   // files there beforehand, the nth holding the input of Image(n)
  std::vector<std::string> folders;  // folders there beforehand
  Stdin standard_input;
  int opened;                        // which input is read, from 1; 0 for none (an empty device)
  int status;                        // 1 for an error page, 100 for an empty tape
  std::vector<std::string> shown;    // the notes page's rows 6 and 7, or the error page's line
  std::string names_row;             // the run screen's, after a run to its end
  std::string output;                // the file written
};

constexpr Stdin kAsGiven = Stdin::kAsGiven;

TEST_F(ProgramRun, FindsAndNamesTheFiles) {
  const NameCase cases[] = {
      {"a space in the name", kQEB, "my game.raw", {"my game.raw"}, {}, kAsGiven, 1, 0,
       {"Input file  : 'MY GAME.RAW'", "Output file : 'MY GAME.P'"},
       "Decoding 'MY GAME.RAW' and writing 'MY GAME.P' - ready for Xtender.", "my game.p"},
      {"options inside one argument", kQEB, "game.raw -q", {"game.raw"}, {}, kAsGiven, 0, 1,
       {"File Error: 'GAME.RAW -Q' could not be opened as the input file."}, "", ""},
      {"longer than 12", kQOJ, "cronan_chess.p", {"cronan_chess.p"}, {}, kAsGiven, 1, 0,
       {"Input file  : 'CRONAN_CHESS.P'", "Output file : 'CRONAN_CHESS.RAW'"},
       "Encoding 'CRONAN_CHESS.P' and writing 'CRONAN_CHESS.RAW' - ready for a ZX81.", "cronan_chess.raw"},
      {"13 characters", kQOJ, "abcdefghijk.p", {"abcdefghijk.p"}, {}, kAsGiven, 1, 0,
       {"Input file  : 'ABCDEFGHIJK.P'", "Output file : 'ABCDEFGHIJK.RAW'"},
       "Encoding 'ABCDEFGHIJK.P' and writing 'ABCDEFGHIJK.RAW' - ready for a ZX81.", "abcdefghijk.raw"},
      {"12 exactly: the output never cut", kQOJ, "lardo_rcar.p", {"lardo_rcar.p"}, {}, kAsGiven, 1, 0,
       {"Input file  : 'LARDO_RCAR.P'", "Output file : 'LARDO_RCAR.RAW'"},
       "Encoding 'LARDO_RCAR.P' and writing 'LARDO_RCAR.RAW' - ready for a ZX81.", "lardo_rcar.raw"},
      {"an extension of one letter", kQEB, "lardo_rcar.r", {"lardo_rcar.r"}, {}, kAsGiven, 1, 0,
       {"Input file  : 'LARDO_RCAR.R'", "Output file : 'LARDO_RCAR.P'"},
       "Decoding 'LARDO_RCAR.R' and writing 'LARDO_RCAR.P' - ready for Xtender.", "lardo_rcar.p"},
      {"an extension of two letters", kQEB, "rem.wv", {"rem.wv"}, {}, kAsGiven, 1, 0,
       {"Input file  : 'REM.WV'", "Output file : 'REM.P'"},
       "Decoding 'REM.WV' and writing 'REM.P' - ready for Xtender.", "rem.p"},
      {"no extension", kQEB, "game", {"game"}, {}, kAsGiven, 1, 0,
       {"Input file  : 'GAME'", "Output file : 'GAME.P'"},
       "Decoding 'GAME' and writing 'GAME.P' - ready for Xtender.", "game.p"},
      {"a dot at the start is no extension", kQOJ, ".hidden", {".hidden"}, {}, kAsGiven, 1, 0,
       {"Input file  : '.HIDDEN'", "Output file : '.HIDDEN.RAW'"},
       "Encoding '.HIDDEN' and writing '.HIDDEN.RAW' - ready for a ZX81.", ".hidden.raw"},
      {"12 exactly", kQEB, "abcdefgh.raw", {"abcdefgh.raw"}, {}, kAsGiven, 1, 0,
       {"Input file  : 'ABCDEFGH.RAW'", "Output file : 'ABCDEFGH.P'"},
       "Decoding 'ABCDEFGH.RAW' and writing 'ABCDEFGH.P' - ready for Xtender.", "abcdefgh.p"},
      {"directories, the first 12 characters a folder", kQEB, "tapes/side-a/game.raw",
       {"tapes/side-a/game.raw"}, {"tapes/side-a"}, kAsGiven, 1, 0,
       {"Input file  : 'TAPES/SIDE-A/GAME.RAW'", "Output file : 'TAPES/SIDE-A/GAME.P'"},
       "Decoding 'TAPES/SIDE-A/GAME.RAW' and writing 'TAPES/SIDE-A/GAME.P' - ready for Xtender.",
       "tapes/side-a/game.p"},
      {"directories and spaces, in capitals", kQOJ, "Tapes/Side B/GAME.P", {"Tapes/Side B/GAME.P"},
       {"Tapes/Side B"}, kAsGiven, 1, 0, {"Input file  : 'TAPES/SIDE B/GAME.P'", "Output file : 'TAPES/SIDE B/GAME.RAW'"},
       "Encoding 'TAPES/SIDE B/GAME.P' and writing 'TAPES/SIDE B/GAME.RAW' - ready for a ZX81.",
       "Tapes/Side B/GAME.RAW"},
      {"a short name in a folder", kQEB, "tapes/a", {"tapes/a"}, {"tapes"}, kAsGiven, 1, 0,
       {"Input file  : 'TAPES/A'", "Output file : 'TAPES/A.P'"},
       "Decoding 'TAPES/A' and writing 'TAPES/A.P' - ready for Xtender.", "tapes/a.p"},
      {"a dot in a folder is no extension", kQEB, "tap.es/ab", {"tap.es/ab"}, {"tap.es"}, kAsGiven, 1, 0,
       {"Input file  : 'TAP.ES/AB'", "Output file : 'TAP.ES/AB.P'"},
       "Decoding 'TAP.ES/AB' and writing 'TAP.ES/AB.P' - ready for Xtender.", "tap.es/ab.p"},
      {"in capitals", kQEB, "GAME.RAW", {"GAME.RAW"}, {}, kAsGiven, 1, 0,
       {"Input file  : 'GAME.RAW'", "Output file : 'GAME.P'"},
       "Decoding 'GAME.RAW' and writing 'GAME.P' - ready for Xtender.", "GAME.P"},
      {"found under its capitals, the output named from them", kQOJ, "game.p", {"GAME.P"}, {}, kAsGiven, 1, 0,
       {"Input file  : 'GAME.P'", "Output file : 'GAME.RAW'"},
       "Encoding 'GAME.P' and writing 'GAME.RAW' - ready for a ZX81.", "GAME.RAW"},
      {"found under its capitals, the output named from them", kQEB, "game.wav", {"GAME.WAV"}, {}, kAsGiven, 1, 0,
       {"Input file  : 'GAME.WAV'", "Output file : 'GAME.P'"},
       "Decoding 'GAME.WAV' and writing 'GAME.P' - ready for Xtender.", "GAME.P"},
      {"a whole name is not tried in capitals", kQEB, "tapes/side-a/game.raw", {"TAPES/SIDE-A/GAME.RAW"},
       {"TAPES/SIDE-A"}, kAsGiven, 0, 1,
       {"File Error: 'TAPES/SIDE-A/GAME.RAW' could not be opened as the input file."}, "", ""},
      {"the whole name found before its first 12 characters", kQEB, "verylongname.raw",
       {"verylongname", "verylongname.raw"}, {}, kAsGiven, 2, 0,
       {"Input file  : 'VERYLONGNAME.RAW'", "Output file : 'VERYLONGNAME.P'"},
       "Decoding 'VERYLONGNAME.RAW' and writing 'VERYLONGNAME.P' - ready for Xtender.", "verylongname.p"},
      {"the whole name found before its first 12 characters", kQOJ, "tw_tw_zx81.p.bak",
       {"tw_tw_zx81.p", "tw_tw_zx81.p.bak"}, {}, kAsGiven, 2, 0,
       {"Input file  : 'TW_TW_ZX81.P.BAK'", "Output file : 'TW_TW_ZX81.P.RAW'"},
       "Encoding 'TW_TW_ZX81.P.BAK' and writing 'TW_TW_ZX81.P.RAW' - ready for a ZX81.", "tw_tw_zx81.p.raw"},
      {"the first 12 characters when no file has the whole name", kQEB, "verylongname.raw", {"verylongname"}, {},
       kAsGiven, 1, 0, {"Input file  : 'VERYLONGNAME'", "Output file : 'VERYLONGNAME.P'"},
       "Decoding 'VERYLONGNAME' and writing 'VERYLONGNAME.P' - ready for Xtender.", "verylongname.p"},
      {"then their capitals", kQOJ, "abcdefghijkl.p", {"ABCDEFGHIJKL"}, {}, kAsGiven, 1, 0,
       {"Input file  : 'ABCDEFGHIJKL'", "Output file : 'ABCDEFGHIJKL.RAW'"},
       "Encoding 'ABCDEFGHIJKL' and writing 'ABCDEFGHIJKL.RAW' - ready for a ZX81.", "ABCDEFGHIJKL.RAW"},
      {"standard input as -, a pipe", kQEB, "-", {"tape.raw"}, {}, Stdin::kPipe, 1, 0,
       {"Input file  : '-'", "Output file : 'STDIN.P'"},
       "Decoding '-' and writing 'STDIN.P' - ready for Xtender.", "stdin.p"},
      {"standard input by its device, a pipe", kQEB, "/dev/stdin", {"tape.raw"}, {}, Stdin::kPipe, 1, 0,
       {"Input file  : '/DEV/STDIN'", "Output file : 'STDIN.P'"},
       "Decoding '/DEV/STDIN' and writing 'STDIN.P' - ready for Xtender.", "stdin.p"},
      {"standard input by its descriptor, a file", kQEB, "/dev/fd/0", {"tape.raw"}, {}, Stdin::kFile, 1, 0,
       {"Input file  : '/DEV/FD/0'", "Output file : 'STDIN.P'"},
       "Decoding '/DEV/FD/0' and writing 'STDIN.P' - ready for Xtender.", "stdin.p"},
      {"standard input as -, a file", kQOJ, "-", {"game.p"}, {}, Stdin::kFile, 1, 0,
       {"Input file  : '-'", "Output file : 'STDIN.RAW'"},
       "Encoding '-' and writing 'STDIN.RAW' - ready for a ZX81.", "stdin.raw"},
      {"standard input by its device, a file", kQOJ, "/dev/stdin", {"game.p"}, {}, Stdin::kFile, 1, 0,
       {"Input file  : '/DEV/STDIN'", "Output file : 'STDIN.RAW'"},
       "Encoding '/DEV/STDIN' and writing 'STDIN.RAW' - ready for a ZX81.", "stdin.raw"},
      {"standard input, a pipe, which has no size", kQOJ, "-", {"game.p"}, {}, Stdin::kPipe, 0, 1,
       {"File Error: '-' could not be opened as the input file."}, "", ""},
      {"a device, an empty tape", kQEB, "/dev/null", {}, {}, kAsGiven, 0, 100,
       {"Input file  : '/DEV/NULL'", "Output file : 'NULL.P'"}, "", "null.p"},
      {"missing", kQEB, "missing.raw", {}, {}, kAsGiven, 0, 1,
       {"File Error: 'MISSING.RAW' could not be opened as the input file."}, "", ""},
      {"missing, a long name", kQOJ, "no such tape.p", {}, {}, kAsGiven, 0, 1,
       {"File Error: 'NO SUCH TAPE.P' could not be opened as the input file."}, "", ""},
      {"a whole name's output cannot be made", kQEB, "tapes/side-a/game.raw", {"tapes/side-a/game.raw"},
       {"tapes/side-a", "tapes/side-a/game.p"}, kAsGiven, 0, 1,
       {"File Error: 'TAPES/SIDE-A/GAME.P' could not be created as the output file."}, "", ""},
  };
  for (const NameCase& c : cases) {
    ResetVirtualTerminal();
    EmptyWorkingDirectory();
    for (const std::string& folder : c.folders) std::filesystem::create_directories(folder);
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
      WriteFile(c.inputs[i], InputFor(c.program, Image(static_cast<std::uint8_t>(i + 1))));
    }
    std::set<std::string> before = Listing();
    ScriptKeys("\r");

    {
      StandardInput standard_input(c.standard_input, c.inputs.empty() ? "" : c.inputs[0]);
      EXPECT_EQ(RunEntry(c.program.entry, {c.argument, "-q"}), c.status) << c.what;
    }

    std::set<std::string> after = before;
    if (c.status == 1) {
      EXPECT_EQ(ScreenRows(1, 3), (std::vector<std::string>{"", c.shown[0], ""})) << c.what;
    } else {
      ASSERT_EQ(ScreensAtWaits().size(), c.status == 0 ? 2u : 1u) << c.what;
      EXPECT_EQ(std::vector<std::string>(ScreensAtWaits()[0].begin() + 5, ScreensAtWaits()[0].begin() + 7), c.shown)
          << c.what;
      if (c.status == 0) {
        EXPECT_EQ(NamesRow(FinalWaitScreen()), c.names_row) << c.what;
        EXPECT_EQ(FinalWaitScreen()[8].substr(0, 17), "ZX81 Tape Name: [") << c.what;
      }
      Bytes written = c.opened == 0 ? Bytes{} : OutputFor(c.program, Image(static_cast<std::uint8_t>(c.opened)));
      EXPECT_EQ(ReadFile(c.output), written) << c.what;
      after.insert(c.output);
    }
    EXPECT_EQ(Listing(), after) << c.what;
  }
}

struct StatusCase {
  const char* what;
  const Program& program;
  std::vector<std::string> arguments;
  int status;
  std::string page;     // the second line of the page written, "" for none
  std::string printed;  // on standard output
};

TEST_F(ProgramRun, EndsEachPageWithItsStatus) {
  const StatusCase cases[] = {
      {"no arguments", kQEB, {}, 2, "OSPREY - V3.0", ""},
      {"no arguments", kQOJ, {}, 2, "PLOVER - V3.0", ""},
      {"too many", kQEB, {"game.raw", "-q", "-q", "-q", "-q", "-q", "-q", "-q", "-q", "-q", "-q"}, 2, "OSPREY - V3.0",
       ""},
      {"too many", kQOJ, {"game.p", "-q", "-q", "-q", "-q", "-q", "-q", "-q", "-q", "-q"}, 2, "PLOVER - V3.0", ""},
      {"too many for two inputs", kQOJ, {"game.p", "two.p", "-q", "-q", "-q", "-q", "-q", "-q", "-q", "-q", "-q", "-q"},
       2,
       "PLOVER - V3.0", ""},
      // The sound card's options: the card in -o's place, and a device or a
      // level tone without the card to serve.
      {"--play with -o", kQOJ, {"two.p", "--play", "-o", "two.raw"}, 2, "PLOVER - V3.0", ""},
      {"-d without --play", kQOJ, {"two.p", "-d", "default"}, 2, "PLOVER - V3.0", ""},
      {"--level without --play", kQOJ, {"two.p", "--level"}, 2, "PLOVER - V3.0", ""},
      {"-i without --record", kQEB, {"game.raw", "-i", "default"}, 2, "OSPREY - V3.0", ""},
      {"an option's value missing", kQEB, {"game.raw", "-q", "-o"}, 2, "OSPREY - V3.0", ""},
      {"an option's value missing", kQOJ, {"game.p", "-n"}, 2, "PLOVER - V3.0", ""},
      // Each option once with its value: seven arguments, not the usage page.
      {"every option", kQEB, {"game.raw", "-q", "-b", "-p", "-s", "-a", "-o", "game.p"}, 1,
       "File Error: 'GAME.P' could not be created as the output file.", ""},
      {"-o naming no format", kQEB, {"game.raw", "-o", "game.wav"}, 1,
       "File Error: 'GAME.WAV' could not be created as the output file.", ""},
      {"-o naming no format", kQOJ, {"two.p", "-o", "two"}, 1,
       "File Error: 'TWO' could not be created as the output file.", ""},
      {"-o naming the input", kQEB, {"game.raw", "-o", "GAME.RAW"}, 1,
       "File Error: 'GAME.RAW' could not be created as the output file.", ""},
      {"-o naming a later input", kQOJ, {"two.p", "tape.t81", "-o", "tape.t81"}, 1,
       "File Error: 'TAPE.T81' could not be created as the output file.", ""},
      {"a later input missing", kQOJ, {"two.p", "game.p", "-q", "-o", "one.raw"}, 1,
       "File Error: 'GAME.P' could not be opened as the input file.", ""},
      {"a value is no option", kQEB, {"game.raw", "-o", "-q"}, 1,
       "File Error: '-Q' could not be created as the output file.", ""},
      {"--help", kQEB, {"--help"}, 0, "OSPREY - V3.0", ""},
      {"-h", kQOJ, {"-h"}, 0, "PLOVER - V3.0", ""},
      {"--version", kQEB, {"--version"}, 0, "", "QEB 3.0.0\n"},
      {"--version", kQOJ, {"--version"}, 0, "", "QOJ 3.0.0\n"},
      // A word that begins with '-' is never an input: without one, the usage page.
      {"--help not alone", kQEB, {"--help", "-q"}, 2, "OSPREY - V3.0", ""},
      {"--version not alone", kQOJ, {"--version", "-b"}, 2, "PLOVER - V3.0", ""},
      {"-H", kQOJ, {"-H"}, 2, "PLOVER - V3.0", ""},
      {"an option first", kQEB, {"-q", "game.raw"}, 2, "OSPREY - V3.0", ""},
      {"-o with several recordings", kQEB, {"game.raw", "two.p", "-o", "tape.t81"}, 2,
       "Option Error: -o names one output, not one for each of several recordings.", ""},
      {"-n with several tapes", kQOJ, {"two.p", "tape.t81", "-n", "ONE"}, 2,
       "Option Error: -n names the programs of one tape: give it with -o.", ""},
      {"-a with takes", kQEB, {"game.raw", "--takes", "-a"}, 2,
       "Option Error: -a decodes one recording, not several takes.", ""},
      {"the input missing", kQOJ, {"game.p"}, 1, "File Error: 'GAME.P' could not be opened as the input file.", ""},
      {"the output refused", kQEB, {"game.raw"}, 1, "File Error: 'GAME.P' could not be created as the output file.",
       ""},
  };
  WriteFile("game.raw", {});
  WriteFile("two.p", {});
  WriteFile("tape.t81", {});
  std::filesystem::create_directory("game.p");
  std::filesystem::create_directory("-q");
  for (const StatusCase& c : cases) {
    ResetVirtualTerminal();
    std::string printed;
    EXPECT_EQ(RunPrinting(c.program, c.arguments, &printed), c.status) << c.program.name << " " << c.what;
    EXPECT_EQ(ScreenRow(2), c.page) << c.program.name << " " << c.what;
    EXPECT_EQ(printed, c.printed) << c.program.name << " " << c.what;
  }
  EXPECT_EQ(Listing(), (std::set<std::string>{"game.raw", "game.p/", "two.p", "tape.t81", "-q/"}));
}

enum class Left { kNothing, kEarlier, kEmpty, kFirstBytes, kWhole };

struct StartCase {
  const char* what;
  const Program& program;
  bool earlier;  // an output of the name is there beforehand
  std::vector<std::string> options;
  void (*keys)();
  int status;
  Left left;
};

const Bytes kEarlierOutput{'k', 'e', 'e', 'p'};

// The output is emptied when the run starts, Enter on the notes page or at
// once with -b; before that, every end leaves the folder as it was.
TEST_F(ProgramRun, KeepsAnEarlierOutputUntilTheRunStarts) {
  const StartCase cases[] = {
      {"Ctrl-C at the notes page", kQEB, false, {"-q"}, [] { ScriptInterrupt(); }, 255, Left::kNothing},
      {"Ctrl-C at the notes page", kQEB, true, {"-q"}, [] { ScriptInterrupt(); }, 255, Left::kEarlier},
      {"Ctrl-C at the notes page", kQOJ, false, {"-q"}, [] { ScriptInterrupt(); }, 255, Left::kNothing},
      {"Ctrl-C at the notes page", kQOJ, true, {"-q"}, [] { ScriptInterrupt(); }, 255, Left::kEarlier},
      {"Ctrl-C in the leader", kQEB, true, {"-q", "-b"}, [] { ScriptInterrupt(10); }, 255, Left::kEmpty},
      {"Ctrl-C after an image byte", kQOJ, true, {"-q", "-b"}, [] { ScriptInterrupt(1); }, 255, Left::kFirstBytes},
      {"Escape after Enter", kQEB, true, {"-q"}, [] { ScriptKeys("\r\x1b"); }, 0, Left::kEmpty},
      {"Escape with -b", kQOJ, true, {"-q", "-b"}, [] { ScriptKeys("\x1b"); }, 0, Left::kEmpty},
      {"the whole run after Enter", kQOJ, true, {"-q"}, [] { ScriptKeys("\r"); }, 0, Left::kWhole},
      {"the whole run with -b", kQEB, true, {"-q", "-b"}, [] {}, 0, Left::kWhole},
  };
  for (const StartCase& c : cases) {
    ResetVirtualTerminal();
    EmptyWorkingDirectory();
    const char* input = c.program.decoder ? "game.raw" : "game.p";
    const char* output = c.program.decoder ? "game.p" : "game.raw";
    WriteFile(input, InputFor(c.program, Image(1)));
    if (c.earlier) WriteFile(output, kEarlierOutput);
    c.keys();
    std::vector<std::string> arguments{input};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());

    EXPECT_EQ(RunEntry(c.program.entry, arguments), c.status) << c.program.name << " " << c.what;

    Bytes whole = OutputFor(c.program, Image(1));
    Bytes kept = ReadFile(output);
    EXPECT_EQ(FileExists(output), c.left != Left::kNothing) << c.program.name << " " << c.what;
    switch (c.left) {
      case Left::kNothing: break;
      case Left::kEarlier: EXPECT_EQ(kept, kEarlierOutput) << c.program.name << " " << c.what; break;
      case Left::kEmpty: EXPECT_EQ(kept, Bytes{}) << c.program.name << " " << c.what; break;
      case Left::kFirstBytes:
        ASSERT_GT(kept.size(), 0u) << c.program.name << " " << c.what;
        ASSERT_LT(kept.size(), whole.size()) << c.program.name << " " << c.what;
        EXPECT_EQ(kept, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(kept.size())))
            << c.program.name << " " << c.what;
        break;
      case Left::kWhole: EXPECT_EQ(kept, whole) << c.program.name << " " << c.what; break;
    }
  }
}

}  // namespace
