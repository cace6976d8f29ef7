// The demodulator against the plain rule of a bit (bit_rule.h) over the same
// samples in an array, one read at a time with the end-of-input rule after
// each: on many generated signals both must give the same bytes, take the
// same samples for the leader and for every byte, and meet the end of the
// input in the same byte; with each code path of the demodulator.

#include <cstdint>
#include <optional>
#include <random>

#include "bit_rule.h"
#include "code_paths.h"
#include "demodulator.h"
#include "test_support.h"

namespace {

// What a decoding made of a signal: the samples consumed by the leader, each
// byte returned with the samples consumed up to its end, and whether the input
// ran out (it always does here: the signals are read until it does).
struct Decoding {
  std::size_t after_leader = 0;
  std::vector<std::pair<int, std::size_t>> bytes;
  bool ended = false;
  bool operator==(const Decoding&) const = default;
};

// The signal as the rule reads it, from a plain array.
Decoding DecodeByRule(const Bytes& samples, std::int16_t pulse_threshold) {
  std::size_t next = 0;
  const auto next_sample = [&]() -> std::optional<bool> {
    const bool high = samples[next++] >= kSignalThreshold;
    if (next == samples.size()) return std::nullopt;  // the input's last sample never counts
    return high;
  };
  Decoding decoding;
  decoding.ended = true;
  for (;;) {
    const std::optional<bool> high = next_sample();
    if (!high) return decoding;
    if (*high) break;
  }
  decoding.after_leader = next;
  for (;;) {
    int value = 0;
    for (int i = 0; i < kBitsPerByte; ++i) {
      const std::optional<int> bit = ReadBitByRule(pulse_threshold, next_sample);
      if (!bit) return decoding;
      value = value << 1 | *bit;
    }
    decoding.bytes.emplace_back(value, next);
  }
}

ByteFile tape;

class DemodulatorDifferentialTest : public InTempDirectory, public testing::WithParamInterface<CodePath> {
 protected:
  void SetUp() override {
    InTempDirectory::SetUp();
    if (!CodePathAvailable(GetParam())) GTEST_SKIP() << "not on this processor";
    UseCodePath(GetParam());
  }
  void TearDown() override {
    UseCodePath(BestCodePath());
    InTempDirectory::TearDown();
  }

  // The signal, as a file, read by the demodulator after the leader.
  static Decoding Decode(const Bytes& samples, int pulse_threshold) {
    WriteFile("tape.raw", samples);
    Decoding decoding;
    EXPECT_TRUE(OpenInput(tape, "tape.raw", false));
    StartDemodulator(tape);
    SkipLeader();
    if (!AtEndOfTape()) decoding.after_leader = BytesConsumed(tape);
    while (!AtEndOfTape()) {
      int value = ReadBits(static_cast<std::int16_t>(pulse_threshold));
      if (!AtEndOfTape()) decoding.bytes.emplace_back(value, BytesConsumed(tape));
    }
    decoding.ended = true;
    CloseFile(tape, Place{});
    return decoding;
  }

  void ExpectSame(const Bytes& samples, const std::string& what) {
    for (int pulse_threshold : {5, 4}) {
      Decoding expected = DecodeByRule(samples, static_cast<std::int16_t>(pulse_threshold));
      Decoding actual = Decode(samples, pulse_threshold);
      ASSERT_EQ(actual.after_leader, expected.after_leader) << what << ", threshold " << pulse_threshold;
      ASSERT_EQ(actual.bytes, expected.bytes) << what << ", threshold " << pulse_threshold;
    }
  }
};

// Alternating runs of low and high samples; the lengths favour single samples
// and the gaps around the bit's end (14 to 18), the values the edges of the
// threshold.
Bytes RandomRuns(std::mt19937& random, std::size_t size, bool start_high) {
  static const int kRunLengths[] = {1, 1, 1, 2, 2, 3, 5, 6, 14, 15, 15, 16, 16, 17, 17, 18, 30, 34, 70};
  static const std::uint8_t kLow[] = {0, 35, 128, 159, 159};
  static const std::uint8_t kHigh[] = {160, 160, 200, 220, 255};
  Bytes samples;
  bool high = start_high;
  while (samples.size() < size) {
    int length = kRunLengths[random() % std::size(kRunLengths)];
    for (int i = 0; i < length && samples.size() < size; ++i) {
      samples.push_back(high ? kHigh[random() % std::size(kHigh)] : kLow[random() % std::size(kLow)]);
    }
    high = !high;
  }
  return samples;
}

TEST_P(DemodulatorDifferentialTest, RandomRunsGiveTheSameBytesAndTheSameSamples) {
  std::mt19937 random(81);
  for (int i = 0; i < 300; ++i) {
    ExpectSame(RandomRuns(random, 200 + random() % 3000, i % 2 == 0), "signal " + std::to_string(i));
  }
}

TEST_P(DemodulatorDifferentialTest, EveryEndOfTheInputStopsInTheSameByte) {
  std::mt19937 random(1981);
  Bytes signal = Join({Samples(40, 128), RandomRuns(random, 1500, true)});
  for (std::size_t size = 1; size <= signal.size(); ++size) {
    ExpectSame(Bytes(signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(size)), "size " + std::to_string(size));
  }
}

TEST_P(DemodulatorDifferentialTest, GapsOfFourteenToEighteenAndSinglePulses) {
  for (int gap = 14; gap <= 18; ++gap) {
    for (int pulse = 1; pulse <= 2; ++pulse) {
      Bytes samples = Samples(20, 128);
      for (int bit = 0; bit < 24; ++bit) {
        for (int p = 0; p < (bit % 3 == 0 ? 9 : 4); ++p) {
          samples = Join({samples, Samples(pulse, 220), Samples(bit % 5 == 0 ? 15 : 6, 35)});
        }
        samples = Join({samples, Samples(gap, 128)});
      }
      for (std::size_t tail : {0, 1, 16, 17, 18}) {
        ExpectSame(Join({samples, Samples(tail, 128)}), "gap " + std::to_string(gap) + ", pulse " +
                                                             std::to_string(pulse) + ", tail " + std::to_string(tail));
      }
    }
  }
}

// A bit of 1 to 20 pulses whose gaps inside reach the demodulator's look-ahead
// of some 120 samples, the input ending 0 to 20 samples after its last high
// sample: at the end of a file, and at the read buffer's edge with the signal
// going on after it.
TEST_P(DemodulatorDifferentialTest, TheEndOfTheInputAtEveryOffsetOfALongBit) {
  struct Shape {
    int width;  // high samples of each pulse
    int gap;    // low samples between two pulses of the bit
  };
  const Shape shapes[] = {{1, 1}, {2, 6}, {1, 15}, {5, 15}, {8, 3}, {60, 15}, {106, 1}};
  constexpr std::size_t kBuffer = ByteFile::kBufferSize;
  for (int pulses = 1; pulses <= 20; ++pulses) {
    for (const Shape& shape : shapes) {
      Bytes bit;
      for (int p = 0; p < pulses; ++p) {
        if (p > 0) bit = Join({bit, Samples(static_cast<std::size_t>(shape.gap), 128)});
        bit = Join({bit, Samples(static_cast<std::size_t>(shape.width), 220)});
      }
      if (bit.size() > 200) continue;
      const std::string what = std::to_string(pulses) + " pulses of " + std::to_string(shape.width) + ", " +
                               std::to_string(shape.gap) + " apart";
      for (std::size_t after = 0; after <= 20; ++after) {
        ExpectSame(Join({Samples(1, 128), Samples(1, 220), Samples(20, 128), bit, Samples(after, 128)}),
                   what + ", end " + std::to_string(after) + " after");
        // The buffer's last sample lands `after` samples behind the bit's last high one.
        std::size_t lead = kBuffer - 2 - 20 - bit.size() - after;
        if (pulses % 4 == 1 || after % 5 == 0) {
          ExpectSame(Join({Samples(1, 128), Samples(1, 220), Samples(lead, 128), Samples(20, 128), bit,
                           Samples(after + 40, 128), bit, Samples(18, 128)}),
                     what + ", buffer edge " + std::to_string(after) + " after");
        }
      }
    }
  }
}

// Longer than the read buffer, the leader's length moving the
// buffer's edge over every place of the coder's bit pattern.
TEST_P(DemodulatorDifferentialTest, TheReadBufferEdgeAnywhereInTheSignal) {
  Bytes image;
  for (int i = 0; i < 220; ++i) image.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  Bytes signal = TapeSignal({54, 52, 175}, image);
  ASSERT_GT(signal.size(), ByteFile::kBufferSize);
  for (std::size_t lead = 0; lead < 110; ++lead) {
    ExpectSame(Join({Samples(lead, 128), signal}), "lead " + std::to_string(lead));
  }
  std::mt19937 random(16);
  for (int i = 0; i < 20; ++i) {
    ExpectSame(RandomRuns(random, ByteFile::kBufferSize * 2 + random() % 2000, true), "long signal " + std::to_string(i));
  }
}

// Bits of several of the demodulator's 128-sample windows, their pulses and
// the gaps inside them random, with the read buffer's last sample anywhere
// from the bit's start to past its closing samples.
TEST_P(DemodulatorDifferentialTest, LongBitsAtTheReadBufferEdge) {
  constexpr std::size_t kBufferLast = ByteFile::kBufferSize - 1;
  std::mt19937 random(128);
  for (int i = 0; i < 8; ++i) {
    Bytes bit;
    std::size_t length = 130 + random() % 400;
    while (bit.size() < length) bit = Join({bit, Samples(15 - random() % 15, 128), Samples(1 + random() % 3, 220)});
    for (std::size_t offset = 0; offset <= bit.size() + 20; offset += 1 + random() % 5) {
      std::size_t lead = kBufferLast - 2 - offset;
      ExpectSame(Join({Samples(1, 128), Samples(1, 220), Samples(lead, 128), bit, Samples(40, 128), bit,
                       Samples(18, 128)}),
                 "bit " + std::to_string(i) + ", buffer's last sample at " + std::to_string(offset));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, DemodulatorDifferentialTest,
                         testing::Values(CodePath::kPortable, CodePath::kSse2, CodePath::kAvx2),
                         [](const testing::TestParamInfo<CodePath>& info) {
                           return info.param == CodePath::kPortable ? "Portable"
                                  : info.param == CodePath::kSse2   ? "Sse2"
                                                                    : "Avx2";
                         });

}  // namespace
