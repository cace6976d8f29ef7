// The real QEB on TZX and T81 files: each read as the tape it describes, to
// the image a recording of that tape gives; a broken one refused with the
// input error page.

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "t81.h"
#include "tape_input.h"
#include "test_support.h"
#include "tzx.h"

namespace {

using namespace std::string_literals;

Bytes Data(const char* file) { return ReadFile(std::string(ZX81_TEST_DATA) + "/" + file); }

// QEB as a user runs it, without a terminal, its input as `arguments` and
// the shell give it: its exit status; what it shows goes to screen.txt.
int RunQEB(const std::string& arguments, const std::string& piped_from = "") {
  const std::string command = piped_from + "setsid -w " + QEB_PATH + " " + arguments + " >screen.txt 2>/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const TapeProgram kDec{{41, 42, 40 + 0x80}, Data("zxlist_DEC-TO-FP-2.p")};  // "DEC", exactly E_LINE's bytes
const TapeProgram kRem{{55, 42, 50 + 0x80}, Data("zxlist_10-REM.p")};     // "REM"

// A TZX of kDec and then a custom information block (0x35) of `size` bytes,
// which the player steps over.
Bytes TzxWithCustomBlock(std::size_t size) {
  Bytes block = Join({{0x35}, Bytes(16, 'x')});
  for (int i = 0; i < 4; ++i) block.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  block.resize(block.size() + size);
  return Join({TzxFile(std::span(&kDec, 1)), block});
}

class TapeFileInput : public InTempDirectory {};

TEST_F(TapeFileInput, DecodesTheFirstProgramOfTheTape) {
  const std::vector<TapeProgram> dec_then_rem{kDec, kRem};
  struct Case {
    const char* what;
    const char* file;
    Bytes bytes;
    const char* output;
    Bytes image;
  };
  const Case cases[] = {
      {"the corpus TZX", "tw.tzx", Data("tw_zx81-ok.tzx"), "tw.p", Data("tw_tw_zx81.p")},
      {"the corpus T81", "tw.t81", Data("tw_zx81-ok.t81"), "tw.p", Data("tw_tw_zx81.p")},
      {"a TZX of two programs", "game.tzx", TzxFile(dec_then_rem), "game.p", kDec.image},
      {"a T81 of two programs", "GAME.T81", T81File(dec_then_rem), "GAME.P", kDec.image},
      {"a TZX of 15 MB", "big.tzx", TzxWithCustomBlock(15 << 20), "big.p", kDec.image},
  };
  for (const Case& c : cases) {
    WriteFile(c.file, c.bytes);
    EXPECT_EQ(RunQEB(c.file + " -q -b </dev/null"s), 0) << c.what;
    EXPECT_EQ(ReadFile(c.output), c.image) << c.what;
    std::filesystem::remove(c.output);
  }
}

// A tape that plays on past its longest is no end of the tape, which would
// lose the programs after it without a word: its read fails, as a file too
// large to read does, and the run ends with the run-time error report.
TEST_F(TapeFileInput, FailsTheReadOfATapeThatRunsOnPastItsLongest) {
  Bytes pauses = TzxHeader();
  for (int i = 0; i < 3000; ++i) pauses = Join({pauses, {0x20, 0xFF, 0xFF}});
  Bytes silences = T81Header();
  Bytes silence(48);
  std::string name = "<Silence>", length = "65535";
  std::copy(name.begin(), name.end(), silence.begin());
  std::copy(length.begin(), length.end(), silence.begin() + 32);
  for (int i = 0; i < 3000; ++i) silences = Join({silences, silence});
  for (const Bytes& file : {pauses, silences}) {
    WriteFile("long.tape", file);
    ByteFile input;
    ASSERT_TRUE(OpenTapeInput(input, "long.tape"));
    std::uint64_t samples = 0;
    ssize_t got;
    while ((got = input.source.read(input.source.state, input.buffer, ByteFile::kBufferSize)) > 0) samples += got;
    EXPECT_EQ(samples, kMaxTapeSamples);
    EXPECT_EQ(got, -EFBIG);
    DropInput(input);
  }
}

TEST_F(TapeFileInput, DecodesATapeFileFromAPipe) {
  for (const char* file : {"tw_zx81-ok.tzx", "tw_zx81-ok.t81"}) {
    EXPECT_EQ(RunQEB("- -q -b <" + std::string(ZX81_TEST_DATA) + "/" + file), 0) << file;
    EXPECT_EQ(ReadFile("stdin.p"), Data("tw_tw_zx81.p")) << file;
    std::filesystem::remove("stdin.p");
  }
  // Through a pipe, which cannot seek: the head read to tell the kind is kept.
  EXPECT_EQ(RunQEB("- -q -b", "cat " + std::string(ZX81_TEST_DATA) + "/tw_zx81-ok.tzx | "), 0);
  EXPECT_EQ(ReadFile("stdin.p"), Data("tw_tw_zx81.p"));
}

TEST_F(TapeFileInput, RefusesABrokenTapeFileWithTheInputErrorPage) {
  Bytes tzx = TzxFile(std::span(&kDec, 1));
  Bytes t81 = T81File(std::span(&kDec, 1));
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"a TZX of its magic alone", Bytes(tzx.begin(), tzx.begin() + 8)},
      {"a TZX cut short in its block", Bytes(tzx.begin(), tzx.end() - 100)},
      {"a TZX with a block of no known kind", Join({tzx, {0x7F, 0, 0, 0, 0}})},
      {"a TZX over 16 MB", TzxWithCustomBlock(16 << 20)},
      {"a T81 cut short in its record", Bytes(t81.begin(), t81.end() - 100)},
  };
  for (const Case& c : cases) {
    WriteFile("game.tzx", c.bytes);
    EXPECT_EQ(RunQEB("game.tzx -q -b </dev/null"), 1) << c.what;
    const Bytes screen = ReadFile("screen.txt");
    EXPECT_NE(std::string(screen.begin(), screen.end()).find("'GAME.TZX' could not be opened as the input file."),
              std::string::npos)
        << c.what;
    EXPECT_FALSE(FileExists("game.p")) << c.what;
  }
}

}  // namespace
