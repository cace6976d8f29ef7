#include "synthesiser.h"

#include <gtest/gtest.h>

#include "process_end.h"
#include "program_run.h"
#include "test_support.h"

namespace {

const Bytes kPulse{35, 35, 128, 220, 220, 128, 35, 35};

ByteFile tape;

class Synthesiser : public InTempDirectory {
 protected:
  // The samples that `emit` writes.
  static Bytes Emitted(void (*emit)()) {
    EXPECT_TRUE(OpenOutput(tape, "out"));
    emit();
    CloseFile(tape, Place{});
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
  EXPECT_EQ(Emitted([] { EmitBit(tape, 0); }), zero);
  EXPECT_EQ(Emitted([] { EmitBit(tape, 1); }), one);
  EXPECT_EQ(zero.size(), 60u);
  EXPECT_EQ(one.size(), 100u);
}

TEST_F(Synthesiser, WritesTheLeader) { EXPECT_EQ(Emitted([] { EmitLeader(tape); }), Samples(10000, 128)); }

TEST_F(Synthesiser, StopsAtAFullDiskWithTheReport) {
  StartProcess();
  ASSERT_TRUE(OpenOutput(tape, "/dev/full"));
  EXPECT_EQ(RunAsProcess([] {
              for (;;) EmitBit(tape, 0);
            }),
            101);
  EXPECT_EQ(ScreenRow(1), "Runtime error 101 at 0003:0020.");
}

}  // namespace
