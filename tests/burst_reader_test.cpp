#include "burst_reader_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "saved_pulses.h"
#include "sound_front_end.h"
#include "tape_format.h"

namespace {

// RunningHigh against the plain rule, over values that rise, fall (the
// highest then stands in the block before), repeat and go below zero.
template <std::size_t kWidth>
void ExpectRunningHighAsPlain(const Samples& values) {
  RunningHigh<kWidth> running;
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::size_t first = i + 1 >= kWidth ? i + 1 - kWidth : 0;
    float plain = *std::max_element(values.begin() + static_cast<std::ptrdiff_t>(first),
                                    values.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    ASSERT_EQ(running.Next(values[i]), plain) << "width " << kWidth << ", value " << i;
  }
}

TEST(RunningHigh, GivesTheHighestOfTheLastValuesAsAPlainLoop) {
  Samples values;
  std::uint32_t random = 7;
  for (int i = 0; i < 800; ++i) {
    random = random * 1664525u + 1013904223u;
    values.push_back(static_cast<float>(static_cast<int>(random >> 28) - 9));  // few values: ties
  }
  for (int i = 0; i < 800; ++i) values.push_back(static_cast<float>(400 - i));
  for (int i = 0; i < 800; ++i) values.push_back(static_cast<float>(i % 300) - 500.0f);
  ExpectRunningHighAsPlain<1>(values);
  ExpectRunningHighAsPlain<2>(values);
  ExpectRunningHighAsPlain<7>(values);
  ExpectRunningHighAsPlain<2 * kLevelReach + 1>(values);  // the burst reader's level
}

TEST(CarrierEnvelope, GivesTheAmplitudeNearThePulseTrainsCarrierAndLittleElse) {
  struct Case {
    double hz;
    float least, most;  // of the envelope of a tone of amplitude 0.5, after its first period
  };
  // 0 Hz: a DC offset; 2800 and 3300 Hz: the pulse trains of castool and of
  // a ZX81, with a ripple of the mixer's sum left; 1000 Hz: the band's lower
  // skirt; 9000 Hz: hiss.
  const Case cases[] = {{0, 0, 1e-6f},         {3150, 0.499f, 0.501f}, {2800, 0.45f, 0.53f},
                        {3300, 0.48f, 0.52f},  {1000, 0, 0.35f},       {9000, 0, 0.1f}};
  for (const Case& c : cases) {
    CarrierEnvelope envelope;
    float least = 1, most = 0;
    for (std::size_t i = 0; i < 2205; ++i) {
      float tone = 0.5f * static_cast<float>(std::cos(2 * std::numbers::pi * c.hz * static_cast<double>(i) / kSampleRate));
      float amplitude = envelope.Next(c.hz == 0 ? 0.5f : tone);
      if (i < kCarrierPeriod) continue;
      least = std::min(least, amplitude);
      most = std::max(most, amplitude);
    }
    EXPECT_GE(least, c.least) << c.hz << " Hz";
    EXPECT_LE(most, c.most) << c.hz << " Hz";
  }
}

// Every burst the reader finds in the save, classified as it ends; the
// samples prepared a few at a time, as the front end prepares them.
std::vector<Burst> ReadBursts(const Samples& save) {
  BurstReader reader(kSixteenBitStep);
  std::vector<Burst> bursts;
  for (std::size_t first = 0; first < save.size(); first += 100) {
    const std::size_t count = std::min<std::size_t>(save.size() - first, 100);
    reader.Prepare(&save[first], count);
    for (std::size_t i = 0; i < count; ++i) {
      Burst burst;
      if (!reader.Take(&burst)) continue;
      reader.Classify(&burst);
      bursts.push_back(burst);
    }
  }
  return bursts;
}

// The bursts of a save, read by their length: where each starts, how long
// it is, the bit and how sure. A bit of 7 pulses lies near the line between
// a 0's length and a 1's: doubtful; a lone pulse is no bit.
TEST(BurstReader, ReadsEachBurstByItsLength) {
  const std::vector<int> pulses{4, 9, 4, 4, 9, 9, 7, 4, 1, 9};
  Samples save = SaveOfPulses(pulses, 0.3f, 0.1f);
  std::vector<Burst> bursts = ReadBursts(save);
  ASSERT_EQ(bursts.size(), pulses.size());
  std::vector<std::size_t> starts = BitStarts(pulses);
  for (std::size_t i = 0; i < pulses.size(); ++i) {
    const Burst& burst = bursts[i];
    int count = pulses[i];
    // The pulse train's own length, 6.6 samples a pulse, the last one's low half in it.
    double length = count * 300 * kSampleRate / 1e6;
    EXPECT_NEAR(static_cast<double>(burst.start), static_cast<double>(starts[i]), 2) << i;
    EXPECT_NEAR(static_cast<double>(burst.length), length, 2) << i;
    EXPECT_EQ(burst.counts, count > 1) << i;
    if (count == 1) continue;
    EXPECT_EQ(burst.doubtful, count == 7) << i;
    if (count == 7) {
      EXPECT_LT(burst.confidence, BurstReader::kDoubtfulConfidence) << i;
      continue;
    }
    EXPECT_EQ(burst.bit, count == 9) << i;
    EXPECT_GT(burst.confidence, 0.5f) << i;
  }
}

// Two 0s with a codec's ringing in the rest between them, at 40% of the
// pulses' level: still two bursts, each of a 0's length.
TEST(BurstReader, SplitsBurstsAtARestThatRingingFills) {
  const std::vector<int> pulses{4, 4};
  Samples save = SaveOfPulses(pulses, 0.5f, 0);
  std::vector<std::size_t> starts = BitStarts(pulses);
  std::size_t rest = starts[0] + SamplesIn(1.2) + 2;
  for (std::size_t i = rest; i < starts[1] - 2; ++i) {
    save[i] += 0.2f * static_cast<float>(std::sin(2 * std::numbers::pi * 2500 * static_cast<double>(i) / kSampleRate));
  }
  std::vector<Burst> bursts = ReadBursts(save);
  std::erase_if(bursts, [](const Burst& burst) { return !burst.counts; });
  ASSERT_EQ(bursts.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(static_cast<double>(bursts[i].start), static_cast<double>(starts[i]), 2) << i;
    EXPECT_FALSE(bursts[i].bit) << i;
  }
}

}  // namespace
