#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "coder.h"
#include "decoder.h"
#include "image_report.h"
#include "test_support.h"
#include "virtual_terminal.h"

namespace {

int Run(void (*entry)(int, const char* const*), const char* file) {
  ResetVirtualTerminal();
  return RunEntry(entry, {file, "-q", "-b"});
}

constexpr int kCheckFailed = 3;  // QEB's status for an image that fails the check

// QOJ then QEB: the image that comes back, and whether QEB ended at the end
// of the tape. QOJ sends any image; QEB ends with decoder_status.
Bytes RoundTrip(const Bytes& image, bool* ended_at_end_of_tape, int decoder_status) {
  WriteFile("game.p", image);
  EXPECT_EQ(Run(RunCoder, "game.p"), 0);
  std::filesystem::rename("game.raw", "back.raw");
  EXPECT_EQ(Run(RunDecoder, "back.raw"), decoder_status);
  *ended_at_end_of_tape = Transcript().find("Decoded]") == std::string::npos;
  return ReadFile("back.p");
}

Bytes WithELine(Bytes image, std::uint16_t e_line) {
  image[11] = e_line & 0xFF;
  image[12] = e_line >> 8;
  return image;
}

class RoundTripTest : public InTempDirectory {};

// QEB's status by the check of what it decoded: random bytes are no
// program, but some pass for a loader's system variables.
int StatusFor(const Bytes& decoded) { return CheckFailed(CheckImage(decoded)) ? kCheckFailed : 0; }

TEST_F(RoundTripTest, GivesBackEveryImageWhoseELineFitsItsLength) {
  std::mt19937 random(81);
  for (std::size_t size : {13, 14, 45, 46, 300, 4096, 16384}) {
    Bytes image(size);
    for (std::uint8_t& byte : image) byte = static_cast<std::uint8_t>(random());
    struct Case {
      std::uint16_t e_line;
      bool ends_at_end_of_tape;
    };
    // E_LINE one past the image's end, as a ZX81 saves it: the normal finish.
    // One more: QEB waits for a byte more and meets the end of the tape.
    for (Case c : {Case{static_cast<std::uint16_t>(16393 + size), false},
                   Case{static_cast<std::uint16_t>(16394 + size), true}}) {
      Bytes sent = WithELine(image, c.e_line);
      bool ended = false;
      EXPECT_EQ(RoundTrip(sent, &ended, StatusFor(sent)), sent) << size << " bytes, E_LINE " << c.e_line;
      EXPECT_EQ(ended, c.ends_at_end_of_tape) << size << " bytes, E_LINE " << c.e_line;
    }
  }
}

TEST_F(RoundTripTest, GivesBackImagesTooShortToHoldELine) {
  for (std::size_t size : {0, 1, 5, 12}) {
    Bytes image(size, 0xC3);
    bool ended = false;
    EXPECT_EQ(RoundTrip(image, &ended, kCheckFailed), image) << size;
    EXPECT_TRUE(ended);
  }
}

// Every real program of the tests' data comes back as saved, through the
// normal finish, and passes QEB's check (status 0): no false alarm, whatever
// its system variables or its lines are. The sz81 ones hold a byte more,
// ql_POKE1.p five more, which QOJ sends but the decoder leaves on the tape,
// as a ZX81's LOAD does.
TEST_F(RoundTripTest, GivesBackRealProgramsAsSavedAndPassesTheirCheck) {
  struct Program {
    const char* file;
    std::size_t saved;  // E_LINE - 16393
  };
  const Program programs[] = {
      {"zxlist_10-REM.p", 148},  {"zxlist_DEC-TO-FP-2.p", 1729}, {"zxlist_minimal.p", 142},
      {"sz81_saverom.p", 218},   {"sz81_tetris1k.p", 715},       {"ql_POKE1.p", 939},
      {"ql_Characters.P", 1064}, {"lardo_rcar.p", 863},          {"tw_tw_zx81.p", 6379},
      {"apbf_byteForever.p", 222}, {"zxlist__8300_keywords.p", 1025},
  };
  for (Program p : programs) {
    Bytes program = ReadFile(std::string(ZX81_TEST_DATA) + "/" + p.file);
    ASSERT_FALSE(program.empty()) << p.file;
    ASSERT_GE(program.size(), p.saved) << p.file;
    bool ended = true;
    EXPECT_EQ(RoundTrip(program, &ended, 0), Bytes(program.begin(), program.begin() + p.saved)) << p.file;
    EXPECT_FALSE(ended) << p.file;
    EXPECT_FALSE(Sent("Check:")) << p.file;
  }
}

}  // namespace
