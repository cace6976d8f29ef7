#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "coder.h"
#include "test_support.h"
#include "virtual_terminal.h"

namespace {

const std::string kBanner = "ZX81 tapes between sound files and .P images";
constexpr std::size_t kLeaderAndName = 11960;

Bytes Image(std::size_t size) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return image;
}

// What the coder must write for an image, from the waveform's definition.
Bytes Signal(const Bytes& image) { return TapeSignal({54, 52, 175}, image); }

class CoderRun : public InTempDirectory {
 protected:
  static int Encode(std::vector<std::string> arguments) { return RunEntry(RunCoder, std::move(arguments)); }
  static bool Happened(const std::string& event) {
    return std::find(Events().begin(), Events().end(), event) != Events().end();
  }
};

TEST_F(CoderRun, DrawsThePanelStepByStep) {
  struct Case {
    std::size_t size;
    std::vector<std::string> panel;  // rows 17 to 21
  };
  // Image byte i is i * 37 + 11: D_FILE from bytes 3, 4 is 159 * 256 + 122.
  const Case cases[] = {
      {4, {}},
      {5, {"ZX81 SYSTEM VARIABLES:", "", "D_FILE = 40826"}},
      {13, {"ZX81 SYSTEM VARIABLES:", "", "D_FILE = 40826", "VARS   = 13070", "E_LINE = 51106"}},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    WriteFile("game.p", Image(c.size));
    ScriptKeys("\r");
    EXPECT_EQ(Encode({"game.p", "-q"}), 0);
    std::vector<std::string> panel = c.panel;
    panel.resize(5);
    std::vector<std::string> screen = FinalWaitScreen();
    EXPECT_EQ(std::vector<std::string>(screen.begin() + 16, screen.begin() + 21), panel) << c.size;
    // The coder has no expected size: rows 11 and 13 keep what was drawn.
    EXPECT_EQ(screen[10], "Status: [Encoded]") << c.size;
    EXPECT_EQ(screen[12], "ZX81 .p file size: [" + std::to_string(c.size) + "]") << c.size;
    EXPECT_EQ(screen[14], "Bytes written: [" + std::to_string(c.size) + "]") << c.size;
    EXPECT_EQ(ReadFile("game.raw"), Signal(Image(c.size))) << c.size;
  }
}

// QOJ checks the image it is given as QEB checks what it decodes: a damaged
// one shows the fault on row 25, below the finish's rows, and is sent all
// the same, status 0; a sound one leaves row 25 empty.
TEST_F(CoderRun, ShowsAFailedCheckOnRow25AndSendsTheImageAnyway) {
  const Bytes program = ReadFile(std::string(ZX81_TEST_DATA) + "/zxlist_10-REM.p");
  Bytes damaged = program;
  damaged[118] = 4;  // the REM line's length one more: it runs past D_FILE
  struct Case {
    const char* what;
    Bytes image;
    std::string row25;
  };
  const Case cases[] = {
      {"a real program", program, ""},
      {"its line too long", damaged, "Check: byte 118 (16511), line 10, byte 2: 4, not a length that ...address 16515"},
      {"no bytes", {}, "Check: empty: no bytes"},
  };
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    WriteFile("game.p", c.image);
    ScriptKeys("\r");
    EXPECT_EQ(Encode({"game.p", "-q"}), 0) << c.what;
    std::vector<std::string> screen = FinalWaitScreen();
    EXPECT_EQ(screen[22], "File: 'GAME.RAW' written.") << c.what;
    EXPECT_EQ(screen[23], "") << c.what;
    EXPECT_EQ(screen[24], c.row25) << c.what;
    EXPECT_EQ(screen[14], "Bytes written: [" + std::to_string(c.image.size()) + "]") << c.what;
    EXPECT_EQ(ReadFile("game.raw"), Signal(c.image)) << c.what;
    EXPECT_EQ(Reports(), std::vector<std::string>{}) << c.what;  // QOJ reports no line
  }
}

TEST_F(CoderRun, SendsTheSizeTakenToSixteenBits) {
  struct Case {
    std::size_t file_size;
    std::size_t encoded;
  };
  const Case cases[] = {{0, 0}, {65536, 0}, {65537, 1}};
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    Bytes image = Image(c.file_size);
    WriteFile("game.p", image);
    if (c.encoded == 0) ScriptKeys("\x1b");  // no key test when nothing is encoded
    EXPECT_EQ(Encode({"game.p", "-q", "-b"}), 0) << c.file_size;
    std::vector<std::string> last = ScreensBeforeClears().back();
    EXPECT_EQ(last[12], "ZX81 .p file size: [" + std::to_string(c.encoded) + "]") << c.file_size;
    EXPECT_EQ(last[22], "File: 'GAME.RAW' written.") << c.file_size;
    EXPECT_EQ(ReadFile("game.raw"), Signal(Bytes(image.begin(), image.begin() + c.encoded))) << c.file_size;
  }
  EXPECT_EQ(ReadFile("game.raw").size(), kLeaderAndName + 480 + 40 * 3);  // byte 11: three 1 bits
}

TEST_F(CoderRun, WritesTheSameSamplesQuietOrWithTones) {
  Bytes image = Image(30);
  WriteFile("game.p", image);
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"game.p", "-b"}, {"game.p", "-b", "-s"}, {"game.p", "-q", "-s", "-b"}}) {
    ResetVirtualTerminal();
    EXPECT_EQ(Encode(arguments), 0);
    EXPECT_EQ(ReadFile("game.raw"), Signal(image)) << testing::PrintToString(arguments);
    bool quiet = arguments[1] == "-q";
    EXPECT_EQ(Happened("tone 650"), !quiet);
    EXPECT_EQ(Happened("pause 80"), !quiet && arguments.size() == 2);
    EXPECT_EQ(Happened("pause 2"), !quiet && arguments.size() == 3);
    EXPECT_FALSE(Happened("wait"));
  }
}

// Only the decoder reads sound files: an image is an image, whatever its first bytes.
TEST_F(CoderRun, EncodesAnImageThatStartsLikeASoundFile) {
  Bytes image = Join({Bytes{'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E'}, Image(30)});
  WriteFile("game.p", image);
  EXPECT_EQ(Encode({"game.p", "-q", "-b"}), 0);
  EXPECT_EQ(ReadFile("game.raw"), Signal(image));
}

TEST_F(CoderRun, WritesTheFileErrorPages) {
  struct Case {
    const char* argument;
    std::string message;
  };
  const Case cases[] = {
      {"missing.p", "File Error: 'MISSING.P' could not be opened as the input file."},
      {"-q", "File Error: '-Q' could not be opened as the input file."},
      {"game.p", "File Error: 'GAME.RAW' could not be created as the output file."},
      {"tape.raw", "File Error: 'TAPE.RAW' could not be created as the output file."},  // the input itself
  };
  Bytes image = Image(20);
  WriteFile("game.p", image);
  WriteFile("tape.raw", image);
  std::filesystem::create_directory("game.raw");
  for (const Case& c : cases) {
    ResetVirtualTerminal();
    EXPECT_EQ(Encode({c.argument, "-b"}), 1) << c.argument;
    EXPECT_EQ(ScreenRows(1, 3), (std::vector<std::string>{"", c.message, ""})) << c.argument;
  }
  EXPECT_EQ(ReadFile("tape.raw"), image);
  EXPECT_FALSE(FileExists("missing.raw"));
  EXPECT_FALSE(FileExists("-q.raw"));
}

}  // namespace
