#include "demodulator.h"

#include <gtest/gtest.h>

#include "process_end.h"
#include "program_run.h"
#include "test_support.h"

namespace {

Bytes Low(std::size_t count) { return Samples(count, 128); }
Bytes High(std::size_t count) { return Samples(count, 220); }

// count pulses of `width` high samples, `gap` low samples apart.
Bytes Train(int count, int width = 2, int gap = 6) {
  Bytes samples;
  for (int i = 0; i < count; ++i) {
    if (i > 0) samples = Join({samples, Low(gap)});
    samples = Join({samples, High(width)});
  }
  return samples;
}

ByteFile tape;

struct Decoded {
  bool ended = false;  // the samples ran out
  int status = -1;     // the exit status of a run that a failure ended
  std::vector<int> bits;
  std::vector<std::uint64_t> consumed;  // samples read when each bit was decided
};

class Demodulator : public InTempDirectory {
 protected:
  // Reads bits from the samples until they run out, after the leader when
  // leader is set.
  static Decoded Read(const Bytes& samples, std::int16_t pulse_threshold = 5, bool leader = false) {
    WriteFile("tape", samples);
    StartProcess();  // a failed read is reported as in a run
    EXPECT_TRUE(OpenInput(tape, "tape", false));
    StartDemodulator(tape);
    Decoded decoded;
    decoded.status = RunAsProcess([&] {
      if (leader) SkipLeader();
      for (;;) {
        const int bit = ReadBit(pulse_threshold);
        if (AtEndOfTape()) break;
        decoded.bits.push_back(bit);
        decoded.consumed.push_back(BytesConsumed(tape));
      }
      decoded.ended = AtEndOfTape();
    });
    if (tape.fd >= 0) CloseFile(tape, Place{});
    return decoded;
  }
};

TEST_F(Demodulator, DecidesEachBitByItsPulseCount) {
  struct Case {
    const char* what;
    Bytes samples;
    std::int16_t pulse_threshold;
    std::vector<int> bits;
  };
  const Case cases[] = {
      {"4 pulses", Join({Low(3), Train(4), Low(40)}), 5, {0}},
      {"5 pulses", Join({Low(3), Train(5), Low(40)}), 5, {0}},
      {"6 pulses", Join({Low(3), Train(6), Low(40)}), 5, {1}},
      {"9 pulses", Join({Low(3), Train(9), Low(40)}), 5, {1}},
      {"4 pulses, problem tapes", Join({Low(3), Train(4), Low(40)}), 4, {0}},
      {"5 pulses, problem tapes", Join({Low(3), Train(5), Low(40)}), 4, {1}},
      {"one pulse is a bit", Join({Low(3), High(1), Low(40)}), 5, {0}},
      {"a pulse split by one low sample counts twice",
       Join({Low(3), Train(3), Low(6), High(1), Low(1), High(1), Low(40)}), 4, {1}},
      {"the same split, threshold 5", Join({Low(3), Train(3), Low(6), High(1), Low(1), High(1), Low(40)}), 5, {0}},
      {"one-sample pulses count as the coder's do", Join({Low(3), Train(9, 1), Low(40)}), 5, {1}},
      {"a long pulse is one pulse", Join({Low(3), High(500), Low(40)}), 5, {0}},
  };
  for (const Case& c : cases) {
    Decoded decoded = Read(c.samples, c.pulse_threshold);
    EXPECT_TRUE(decoded.ended) << c.what;
    EXPECT_EQ(decoded.bits, c.bits) << c.what;
  }
}

TEST_F(Demodulator, TakesSamplesFrom160AsHighAndBelowAsLow) {
  struct Case {
    std::uint8_t pulse_value;
    std::uint8_t between;
    std::vector<int> bits;
  };
  const Case cases[] = {
      {160, 128, {1}}, {255, 159, {1}}, {159, 128, {}},
      {160, 160, {0}},  // nothing low between: one long pulse
  };
  for (const Case& c : cases) {
    Bytes samples = Low(3);
    for (int i = 0; i < 6; ++i) samples = Join({samples, Samples(2, c.pulse_value), Samples(6, c.between)});
    samples = Join({samples, Low(40)});
    EXPECT_EQ(Read(samples).bits, c.bits) << "pulse " << int(c.pulse_value) << " between " << int(c.between);
  }
}

TEST_F(Demodulator, EndsABitAtSixteenLowSamples) {
  // Six pulses, a gap, then six pulses of one high sample each.
  struct Case {
    std::size_t gap;
    std::vector<int> bits;
  };
  const Case cases[] = {
      {15, {1}},     // one bit of twelve pulses
      {16, {1, 0}},  // the next bit's first high sample goes with the ending bit
      {17, {1, 1}},
      {34, {1, 1}},
  };
  for (const Case& c : cases) {
    Decoded decoded = Read(Join({Low(3), Train(6), Low(c.gap), Train(6, 1), Low(40)}));
    EXPECT_EQ(decoded.bits, c.bits) << "gap " << c.gap;
  }
}

TEST_F(Demodulator, CountsALongerPulseAfterExactlySixteenFromItsSecondSample) {
  Decoded decoded = Read(Join({Low(3), Train(6), Low(16), Train(6, 2), Low(40)}));
  EXPECT_EQ(decoded.bits, (std::vector<int>{1, 1}));
}

TEST_F(Demodulator, ConsumesSeventeenSamplesAfterABitsLastHighSample) {
  // Last high sample at index 3 + 26 - 1 = 28.
  Decoded decoded = Read(Join({Low(3), Train(4), Low(40)}));
  ASSERT_EQ(decoded.consumed.size(), 1u);
  EXPECT_EQ(decoded.consumed[0], 46u);
}

TEST_F(Demodulator, NeverDecidesABitWhoseClosingSamplesReachTheEnd) {
  struct Case {
    const char* what;
    Bytes samples;
    bool leader;
    std::vector<int> bits;
  };
  const Case cases[] = {
      {"no low sample after", Join({Low(3), Train(4)}), false, {}},
      {"10 low after", Join({Low(3), Train(4), Low(10)}), false, {}},
      {"16 low after", Join({Low(3), Train(4), Low(16)}), false, {}},
      {"17 low after", Join({Low(3), Train(4), Low(17)}), false, {}},
      {"18 low after", Join({Low(3), Train(4), Low(18)}), false, {0}},
      // A bit as long as the demodulator's look-ahead whose 17th closing
      // sample is the input's last: it once took an image byte too many.
      {"a long pulse, 17 low after", Join({Low(1), High(106), Low(17)}), true, {}},
      {"a long pulse, 18 low after", Join({Low(1), High(106), Low(18)}), true, {0}},
      {"a fuzzer's tape", ReadFile(std::string(ZX81_TEST_DATA) + "/long-last-bit.raw"), true, {1}},
  };
  for (const Case& c : cases) {
    Decoded decoded = Read(c.samples, 5, c.leader);
    EXPECT_TRUE(decoded.ended) << c.what;
    EXPECT_EQ(decoded.bits, c.bits) << c.what;
  }
}

TEST_F(Demodulator, ReadsAnInputThatStaysHighToItsEnd) {
  Decoded decoded = Read(Join({Low(3), Train(2), Low(6), High(5000)}));
  EXPECT_TRUE(decoded.ended);
  EXPECT_TRUE(decoded.bits.empty());
}

TEST_F(Demodulator, EndsTheTapeAtAnInputOfOneSample) {
  for (std::uint8_t sample : {128, 220}) {
    Decoded decoded = Read({sample}, 5, true);
    EXPECT_TRUE(decoded.ended) << int(sample);
  }
}

TEST_F(Demodulator, ReportsAnEmptyInputAsAReadPastTheEnd) {
  Decoded decoded = Read({}, 5, true);
  EXPECT_EQ(decoded.status, 100);
  EXPECT_EQ(ScreenRow(1), "Runtime error 100 at 0002:0010.");
}

TEST_F(Demodulator, LeaderEndsAtTheFirstHighSampleWhichBelongsToNoBit) {
  struct Case {
    const char* what;
    Bytes samples;
    std::vector<int> bits;
  };
  const Case cases[] = {
      // The first pulse keeps its second high sample and still counts.
      {"two-sample pulses", Join({Low(1000), Train(6), Low(40)}), {1}},
      // A first pulse of one high sample is lost to the leader.
      {"one-sample pulses", Join({Low(1000), Train(6, 1), Low(40)}), {0}},
      // A stray high sample in the leader ends it; the search finds the real first pulse.
      {"glitch in the leader", Join({Low(500), High(1), Low(500), Train(6, 1), Low(40)}), {1}},
      // Two high samples ahead of the signal make a bit of their own.
      {"burst ahead of the signal", Join({Low(500), High(3), Low(20), Train(6), Low(40)}), {0, 1}},
      {"burst close to the signal", Join({Low(500), High(3), Low(15), Train(6), Low(40)}), {1}},
  };
  for (const Case& c : cases) {
    Decoded decoded = Read(c.samples, 5, true);
    EXPECT_EQ(decoded.bits, c.bits) << c.what;
  }
}

TEST_F(Demodulator, ReadsTheCodersSignalBackWithEitherThreshold) {
  Bytes image{0, 255, 128, 1, 0x5D, 0x40, 0xA5};
  for (std::int16_t threshold : {5, 4}) {
    WriteFile("tape", TapeSignal({}, image));
    ASSERT_TRUE(OpenInput(tape, "tape", false));
    StartDemodulator(tape);
    Bytes decoded;
    SkipLeader();
    for (;;) {
      const std::uint8_t byte = ReadBits(threshold);
      if (AtEndOfTape()) break;
      decoded.push_back(byte);
    }
    CloseFile(tape, Place{});
    EXPECT_EQ(decoded, image) << "threshold " << threshold;
  }
}

}  // namespace

namespace {

// Once the tape has ended, nothing more is read from it: each read returns
// at once, whatever the buffer or the position it was left at, and the end
// stays, where the end came: in the leader, in a bit read one sample at a
// time, or in a long bit past the level maps.
TEST_F(Demodulator, EveryReadAfterTheEndReturnsAtOnce) {
  struct Case {
    const char* what;
    Bytes samples;
    bool leader;
  };
  const Case cases[] = {
      {"in the leader", Low(40), true},
      {"in a bit", Join({Low(3), Train(4), Low(10)}), false},
      {"after a whole bit", Join({Low(3), Train(4), Low(40)}), false},
      {"in a long pulse", Join({Low(1), High(300)}), false},
      {"past a buffer of bits", Join({Low(3), Samples(ByteFile::kBufferSize, 220), Train(9), Low(12)}), false},
  };
  for (const Case& c : cases) {
    WriteFile("tape", c.samples);
    ASSERT_TRUE(OpenInput(tape, "tape", false));
    StartDemodulator(tape);
    if (c.leader) SkipLeader();
    do ReadBit(5);
    while (!AtEndOfTape());
    EXPECT_EQ(BytesConsumed(tape), c.samples.size()) << c.what;
    std::uint8_t byte = 0;
    EXPECT_FALSE(ReadLevel()) << c.what;
    EXPECT_EQ(ReadBit(5), 0) << c.what;
    EXPECT_FALSE(ReadByteAtOnce(5, byte)) << c.what;
    EXPECT_TRUE(AtEndOfTape()) << c.what;
    EXPECT_EQ(BytesConsumed(tape), c.samples.size()) << c.what;
    CloseFile(tape, Place{});
  }
}

}  // namespace
