// What both programs do alike around their tape code, as one table over the
// two programs.

#include <gtest/gtest.h>

#include "coder.h"
#include "decoder.h"
#include "test_support.h"

namespace {

struct Program {
  const char* name;
  void (*entry)(int, const char* const*);
  const char* input;
  unsigned pause_ms;  // the pause per bit with -s
};

void PrintTo(const Program& p, std::ostream* out) { *out << p.name; }

const Program kPrograms[] = {
    {"QEB", RunDecoder, "game.raw", 1},
    {"QOJ", RunCoder, "game.p", 2},
};

class BothPrograms : public InTempDirectory, public testing::WithParamInterface<Program> {};

// Every bit of the name and the image sounds its tone, 1000 Hz for a 1 and
// 650 Hz for a 0, then pauses; the decoder sounds 50 Hz over the leader. With
// -q nothing sounds and nothing pauses.
TEST_P(BothPrograms, SoundEveryBitUnlessQuiet) {
  const Program& program = GetParam();
  bool decoder = program.entry == RunDecoder;
  Bytes image{0x81, 0x00};
  WriteFile(program.input, decoder ? CoderTapeSignal(image) : image);

  EXPECT_EQ(RunEntry(program.entry, {program.input, "-s", "-b"}), 0);

  std::vector<std::string> expected{"open"};
  if (decoder) expected.push_back("tone 50");
  unsigned tone = decoder ? 50 : 0;
  for (std::uint8_t byte : Join({kCoderName, image})) {
    for (int weight = 128; weight >= 1; weight >>= 1) {
      unsigned hz = byte & weight ? 1000 : 650;
      if (hz != tone) expected.push_back("tone " + std::to_string(hz));
      tone = hz;
      expected.push_back("pause " + std::to_string(program.pause_ms));
    }
  }
  expected.insert(expected.end(), {"tone 0", "exit 0"});
  EXPECT_EQ(Events(), expected);

  ResetVirtualTerminal();
  EXPECT_EQ(RunEntry(program.entry, {program.input, "-q", "-b"}), 0);
  EXPECT_EQ(Events(), (std::vector<std::string>{"open", "exit 0"}));
}

INSTANTIATE_TEST_SUITE_P(Run, BothPrograms, testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
