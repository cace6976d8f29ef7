#include <gtest/gtest.h>

#include "coder.h"
#include "console.h"
#include "program_run.h"
#include "test_support.h"
#include "virtual_terminal.h"

namespace {

const Bytes kPulse{35, 35, 128, 220, 220, 128, 35, 35};

class Synthesiser : public InTempDirectory {
 protected:
  // The samples that `emit` writes.
  Bytes Emitted(void (*emit)(), bool quiet = true, std::uint16_t bit_delay_ms = 80) {
    StartConsole();
    options = RunOptions{.quiet = quiet, .batch = true, .pulse_threshold = 5, .bit_delay_ms = bit_delay_ms};
    EXPECT_TRUE(OpenOutput(output_file, "out"));
    EmptyOutput(output_file, Place{});
    emit();
    CloseFile(output_file, Place{});
    return ReadFile("out");
  }
};

Bytes Repeat(const Bytes& part, int times) {
  Bytes all;
  for (int i = 0; i < times; ++i) all = Join({all, part});
  return all;
}

TEST_F(Synthesiser, WritesEachBitAsItsPulseTrainAndTheGap) {
  Bytes zero = Join({Repeat(kPulse, 4), Samples(28, 128)});
  Bytes one = Join({Repeat(kPulse, 9), Samples(28, 128)});
  EXPECT_EQ(Emitted(EmitZeroBit), zero);
  EXPECT_EQ(Emitted(EmitOneBit), one);
  EXPECT_EQ(zero.size(), 60u);
  EXPECT_EQ(one.size(), 100u);

  struct Case {
    std::uint8_t value;
    Bytes samples;
  };
  const Case cases[] = {
      {0, Repeat(zero, 8)},
      {255, Repeat(one, 8)},
      {128, Join({one, Repeat(zero, 7)})},
      {1, Join({Repeat(zero, 7), one})},
      {0xA5, Join({one, zero, one, zero, zero, one, zero, one})},
  };
  for (const Case& c : cases) {
    static std::uint8_t value;
    value = c.value;
    EXPECT_EQ(Emitted([] { EmitByte(value); }), c.samples) << int(c.value);
  }
}

TEST_F(Synthesiser, WritesTheLeaderAndTheName) {
  EXPECT_EQ(Emitted(EmitLeader), Samples(10000, 128));
  Bytes name = Emitted(EmitTapeName);
  EXPECT_EQ(name, Join({ByteSignal(54), ByteSignal(52), ByteSignal(175)}));
  EXPECT_EQ(name.size(), 1960u);
}

TEST_F(Synthesiser, SoundsAndPausesBeforeEveryBitUnlessQuiet) {
  Emitted([] { EmitByte(0x81); }, false, 2);
  std::vector<std::string> expected{"open", "tone 1000", "pause 2", "tone 650"};
  for (int i = 0; i < 6; ++i) expected.push_back("pause 2");
  expected.insert(expected.end(), {"tone 1000", "pause 2"});
  EXPECT_EQ(Events(), expected);

  ResetVirtualTerminal();
  Emitted([] { EmitByte(0x81); }, true, 2);
  EXPECT_EQ(Events(), std::vector<std::string>{"open"});
}

TEST_F(Synthesiser, StopsAtAFullDiskWithTheReport) {
  StartConsole();
  options = RunOptions{.quiet = true, .batch = true, .pulse_threshold = 5, .bit_delay_ms = 80};
  ASSERT_TRUE(OpenOutput(output_file, "/dev/full"));
  EXPECT_EQ(RunAsProcess([] {
              for (;;) EmitByte(0);
            }),
            101);
  EXPECT_EQ(ScreenRow(1), "Runtime error 101 at 0003:0020.");
}

}  // namespace
