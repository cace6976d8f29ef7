#include "sound_front_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "lowpass.h"
#include "saved_pulses.h"
#include "tape_format.h"

namespace {

// The lengths of the high runs of each bit: runs less than 16 samples apart belong together.
std::vector<std::vector<int>> PulsesOfEachBit(const std::vector<std::uint8_t>& signal) {
  std::vector<std::vector<int>> bits;
  std::size_t last_high = 0;
  for (std::size_t i = 0; i < signal.size(); ++i) {
    if (signal[i] < 160) continue;
    bool starts_run = i == 0 || signal[i - 1] < 160;
    if (starts_run && (bits.empty() || i - last_high > 16)) bits.emplace_back();
    if (starts_run) bits.back().push_back(0);
    ++bits.back().back();
    last_high = i;
  }
  return bits;
}

std::vector<std::uint8_t> Clean(const Samples& samples, std::size_t push_size, BitSources* sources = nullptr) {
  CleanTapeSignal clean(kSixteenBitStep);
  std::vector<std::uint8_t> out(samples.size() + CleanTapeSignal::kDelay);
  std::size_t written = 0;
  for (std::size_t i = 0; i < samples.size(); i += push_size) {
    written += clean.Push(&samples[i], std::min(push_size, samples.size() - i), &out[written]);
  }
  written += clean.Finish(&out[written]);
  out.resize(written);
  if (sources != nullptr) *sources = clean.Sources();
  return out;
}

TEST(CleanTapeSignal, GivesThePulsesOfASaveAtAnyLevelPolarityAndOffset) {
  const std::vector<int> bits{1, 0, 0, 1, 1, 0, 1, 0};
  const std::vector<std::vector<int>> expected{
      {3, 3, 3, 3, 3, 3, 3, 3, 3}, {3, 3, 3, 3}, {3, 3, 3, 3}, {3, 3, 3, 3, 3, 3, 3, 3, 3},
      {3, 3, 3, 3, 3, 3, 3, 3, 3}, {3, 3, 3, 3}, {3, 3, 3, 3, 3, 3, 3, 3, 3}, {3, 3, 3, 3}};
  struct Case {
    float level, offset;
    std::size_t push_size;
  };
  const Case cases[] = {{0.8f, 0, 4096}, {-0.8f, 0, 4096}, {0.02f, 0.5f, 1}, {-0.1f, -0.3f, 1000}};
  for (const Case& c : cases) {
    Samples save = Save(bits, c.level, c.offset);
    BitSources sources;
    std::vector<std::uint8_t> signal = Clean(save, c.push_size, &sources);
    EXPECT_EQ(signal.size(), save.size()) << c.level;
    EXPECT_EQ(PulsesOfEachBit(signal), expected) << c.level;
    // Clean pulses: the peaks give every bit, the burst reader none.
    EXPECT_EQ(sources.by_peaks, bits.size()) << c.level;
    EXPECT_EQ(sources.by_bursts, 0u) << c.level;
  }
}

// A resampler's ringing or a codec's echo in the digital silence ahead of
// the first pulse, a few percent of it and rising towards it, adds no pulse.
TEST(CleanTapeSignal, AddsNoPulseForAFaintEchoAheadOfTheFirstPulse) {
  const std::vector<int> bits{1, 0, 1};
  Samples save = Save(bits, 0.8f, 0);
  std::size_t first = 0;
  while (save[first] < 0) ++first;
  Samples clean = save;
  for (std::size_t i = first - 100; i < first - 10; ++i) {
    double rise = static_cast<double>(i - (first - 100)) / 90;
    save[i] += static_cast<float>(0.06 * rise * std::sin(2 * std::numbers::pi * 3000 * static_cast<double>(i) / kSampleRate));
  }
  EXPECT_EQ(PulsesOfEachBit(Clean(save, 4096)), PulsesOfEachBit(Clean(clean, 4096)));
}

// A recorder's level control in the digital silence before a save, its
// gain rising to the most: the sparse dither of the recording (a third of
// the samples at 44.1 kHz a step off) lifted into a swell of spikes that
// doubles every 15 ms to 0.008 of full scale, then dies away in a few ms
// when the compander catches up. Over it the burst reader finds bursts of
// every length, now and then one far above the floor it has measured,
// which rises more slowly than the swell; but the peaks take it for hiss,
// and it is no bit.
TEST(CleanTapeSignal, AddsNoBitForALevelControlsSwellOfDitherBeforeTheSave) {
  const std::vector<int> bits{0, 1, 1, 0};
  const Samples save = Save(bits, 0.5f, 0);
  const std::vector<std::vector<int>> clean = PulsesOfEachBit(Clean(save, 4096));
  for (std::uint32_t seed = 1; seed <= 24; ++seed) {
    std::uint32_t random = seed;
    Samples twice(2 * SamplesIn(170));
    for (std::size_t i = 0; i < twice.size(); ++i) {
      random = random * 1664525u + 1013904223u;
      if ((random >> 24) % 3 != 0) continue;
      double ms = static_cast<double>(i) * 500 / kSampleRate;
      double height = 0.008 * std::exp2(ms < 135 ? (ms - 135) / 15 : (135 - ms) / 4.5);
      twice[i] = static_cast<float>((random >> 23) % 2 ? height : -height);
    }
    // To the tape signal's rate, as the sound input's resampler takes it.
    Lowpass(kSampleRate / 2.2, 2 * kSampleRate).Filter(twice.data(), twice.size());
    Samples swelled = save;
    for (std::size_t i = 0; i < twice.size() / 2; ++i) swelled[i] += twice[2 * i];
    EXPECT_EQ(PulsesOfEachBit(Clean(swelled, 4096)), clean) << "seed " << seed;
  }
}

// A click among the pulses of a save at a tenth of full scale, in the rest
// after a bit, is bridged over: the pulses stay as they are. (One on a pulse
// takes that pulse with it.)
TEST(CleanTapeSignal, BridgesAClickAmongThePulses) {
  const std::vector<int> bits{1, 0, 0, 1, 1, 0, 1, 0};
  Samples save = Save(bits, 0.1f, 0);
  std::vector<std::vector<int>> clean = PulsesOfEachBit(Clean(save, 4096));
  std::size_t first = 0;
  while (save[first] < 0) ++first;
  // In the rest after the first bit, a 1 of 60 samples.
  for (std::size_t i = first + 62; i < first + 65; ++i) save[i] = 1.0f;
  EXPECT_EQ(PulsesOfEachBit(Clean(save, 4096)), clean);
}

TEST(CleanTapeSignal, GivesSilenceForTheBuzzHissAndSilence) {
  struct Case {
    const char* what;
    Samples samples;
  };
  Samples buzz, hiss, silence(22050, 0.25f);
  // The display's sync: 385 us low every 20 ms, one second of it.
  for (int frame = 0; frame < 50; ++frame) {
    for (int i = 0; i < 441; ++i) buzz.push_back(i < 8 ? -0.9f : 0.9f);
  }
  std::uint32_t random = 81;
  for (int i = 0; i < 44100; ++i) {
    random = random * 1664525u + 1013904223u;
    hiss.push_back(static_cast<float>(random >> 8) / 16777216.0f * 0.2f - 0.1f);
  }
  for (const Case& c : {Case{"buzz", buzz}, Case{"hiss", hiss}, Case{"silence", silence}}) {
    std::vector<std::uint8_t> signal = Clean(c.samples, 4096);
    EXPECT_EQ(signal, std::vector<std::uint8_t>(c.samples.size(), 128)) << c.what;
  }
}

// A save whose pulses a recording has blurred: a ZX81's own pulse train
// through a fourth-order low-pass at 2.5 kHz (a worn head's loss of the
// treble) or at 2 kHz. The peaks find no clean pulses, the burst reader
// reads every bit, and writes it as the coder's waveform: 2 high samples
// a pulse.
TEST(CleanTapeSignal, GivesTheBurstsBitsWhereTheTrebleIsLost) {
  const std::vector<int> bits{1, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0};
  const std::vector<int> zero(4, 2), one(9, 2);
  std::vector<std::vector<int>> expected;
  for (int bit : bits) expected.push_back(bit ? one : zero);
  for (double hz : {2500.0, 2000.0}) {
    Samples save = Save(bits, 0.5f, 0);
    for (int pass = 0; pass < 2; ++pass) Lowpass(hz, kSampleRate).Filter(save.data(), save.size());
    BitSources sources;
    EXPECT_EQ(PulsesOfEachBit(Clean(save, 4096, &sources)), expected) << hz << " Hz";
    EXPECT_EQ(sources.by_bursts, bits.size()) << hz << " Hz";
    EXPECT_EQ(sources.by_peaks, 0u) << hz << " Hz";
  }
}

// A recording cut 1.1 ms after its last bit, a 1: the coder's wave of it,
// longer than a ZX81's burst, still leaves the demodulator the 16 low
// samples and one that end the bit.
TEST(CleanTapeSignal, EndsTheBurstsLastBitBeforeTheRecordingEnds) {
  const std::vector<int> bits{0, 1, 0, 1, 1, 0, 1};
  Samples save = Save(bits, 0.5f, 0);
  std::size_t end = BitStarts({4, 9, 4, 9, 9, 4, 9}).back() + SamplesIn(9 * 0.3 + 1.1);
  save.resize(end);
  for (int pass = 0; pass < 2; ++pass) Lowpass(2000, kSampleRate).Filter(save.data(), save.size());
  BitSources sources;
  std::vector<std::uint8_t> signal = Clean(save, 4096, &sources);
  ASSERT_EQ(sources.by_bursts, bits.size());
  std::size_t last_high = signal.size() - 1;
  while (signal[last_high] < kSignalThreshold) --last_high;
  EXPECT_GE(signal.size() - 1 - last_high, static_cast<std::size_t>(kBitGap) + 1);
}

// A dropout of -12 dB whose edge (the level falling or coming back over
// 2 ms, a raised cosine) lies inside a 1. The peaks, against the span
// around each, lose a pulse or two of the quiet side; the burst reader,
// which takes a burst's length at half its peak, finds only the loud side:
// as short as a 0's where the level is whole only by the 1's last pulses,
// a length that fits neither where it steps part way. The peaks' count of
// what is nearly a 1 says more: every bit comes out as saved.
TEST(CleanTapeSignal, KeepsTheBitWhereADropoutsEdgeLiesInsideIt) {
  const std::vector<int> bits{0, 1, 0, 1, 1, 0, 1, 0};
  const std::vector<std::size_t> starts = BitStarts({4, 9, 4, 9, 9, 4, 9, 4});
  struct Case {
    bool ends;         // the dropout ends inside bit 4, else it starts there
    std::size_t into;  // samples into the bit where the level is whole (ending) or starts to fall
  };
  const Case cases[] = {{true, 39}, {true, 51}, {true, 54}, {true, 57}, {true, 60}, {false, 15}, {false, 18}};
  for (const Case& c : cases) {
    Samples save = Save(bits, 0.25f, 0.25f);  // resting at 0, which the dropout leaves where it is
    double edge = SamplesIn(2), step = static_cast<double>(starts[4] + c.into);
    for (std::size_t n = 0; n < save.size(); ++n) {
      double from = c.ends ? step - static_cast<double>(n) : static_cast<double>(n) - step;
      if (from < 0) continue;
      double fall = std::min(1.0, from / edge);
      save[n] *= static_cast<float>(1 - 0.75 * 0.5 * (1 - std::cos(std::numbers::pi * fall)));
    }
    std::vector<int> read;
    for (const std::vector<int>& bit : PulsesOfEachBit(Clean(save, 4096))) read.push_back(bit.size() > 5);
    EXPECT_EQ(read, bits) << (c.ends ? "ending " : "starting ") << c.into << " samples into the 1";
  }
}

// A dropout of -26 dB from the middle of a train on: the bits where the
// level falls are kept as alternatives at a step, no other bit is; a save
// with no step, its train's start and end included, has no alternative.
TEST(CleanTapeSignal, KeepsTheBitsWhereTheLevelStepsAsAlternatives) {
  std::vector<int> bits;
  for (int i = 0; i < 24; ++i) bits.push_back(i % 3 == 0 ? 1 : 0);
  std::vector<int> pulses;
  for (int bit : bits) pulses.push_back(bit ? 9 : 4);
  const std::vector<std::size_t> starts = BitStarts(pulses);
  BitSources sources;
  Clean(Save(bits, 0.5f, 0), 4096, &sources);
  EXPECT_EQ(sources.alternatives.size(), 0u);
  Samples save = Save(bits, 0.5f, 0);
  const double step = static_cast<double>(starts[12]), edge = SamplesIn(2);
  for (std::size_t n = 0; n < save.size(); ++n) {
    const double fall = std::clamp((static_cast<double>(n) - step) / edge, 0.0, 1.0);
    save[n] *= static_cast<float>(1 - 0.95 * 0.5 * (1 - std::cos(std::numbers::pi * fall)));
  }
  Clean(save, 4096, &sources);
  std::size_t near_step = 0;
  for (const BitAlternative& alternative : sources.alternatives) {
    if (!alternative.at_step) continue;
    EXPECT_GE(alternative.position, starts[10]);
    EXPECT_LT(alternative.position, starts[14]);
    ++near_step;
  }
  EXPECT_GT(near_step, 0u);
}

// A bit of 7 pulses, which fit neither a 0 nor a 1: the burst reader's bit
// goes out, and it is kept as an alternative, doubtful, at the first high
// sample of the bit that went out, with the peaks' count beside it.
TEST(CleanTapeSignal, KeepsABitOfUnclearLengthAsDoubtful) {
  const std::vector<int> pulses{9, 4, 4, 7, 9, 4};
  BitSources sources;
  const std::vector<std::uint8_t> out = Clean(SaveOfPulses(pulses, 0.5f, 0), 4096, &sources);
  std::vector<std::vector<int>> signal = PulsesOfEachBit(out);
  ASSERT_EQ(signal.size(), pulses.size());
  EXPECT_EQ(signal[3].size() == 4 || signal[3].size() == 9, true);
  EXPECT_EQ(sources.by_peaks, 5u);
  EXPECT_EQ(sources.by_bursts, 1u);
  EXPECT_EQ(sources.doubtful, 1u);
  ASSERT_EQ(sources.alternatives.size(), 1u);
  const BitAlternative& doubtful = sources.alternatives[0];
  ASSERT_GT(doubtful.position, BitStarts(pulses)[3] - kBitGap);
  ASSERT_LT(doubtful.position, BitStarts(pulses)[4]);
  EXPECT_GE(out[doubtful.position], kSignalThreshold);
  EXPECT_LT(out[doubtful.position - 1], kSignalThreshold);
  EXPECT_EQ(doubtful.peak_pulses, 7);
  EXPECT_TRUE(doubtful.doubtful);
  EXPECT_LT(doubtful.confidence, 0.5f + 0.5f * BurstReader::kDoubtfulConfidence);
  EXPECT_EQ(doubtful.bit, signal[3].size() == 9);
}

}  // namespace
