#include "sound_front_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "tape_format.h"

namespace {

using Samples = std::vector<float>;
using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;  // first and last, inclusive

TEST(WindowLowAndHigh, GiveTheExtremesOfEveryWindowInside) {
  const Samples samples{3, 1, 4, 1, 5, 9, 2, 6};
  struct Case {
    std::size_t width;
    Samples low, high;
  };
  const Case cases[] = {
      {1, {3, 1, 4, 1, 5, 9, 2, 6}, {3, 1, 4, 1, 5, 9, 2, 6}},
      {2, {1, 1, 1, 1, 5, 2, 2}, {3, 4, 4, 5, 9, 9, 6}},
      {3, {1, 1, 1, 1, 2, 2}, {4, 4, 5, 9, 9, 9}},
      {4, {1, 1, 1, 1, 2}, {4, 5, 9, 9, 9}},
      {6, {1, 1, 1}, {9, 9, 9}},
      {7, {1, 1}, {9, 9}},
      {8, {1}, {9}},
  };
  for (const Case& c : cases) {
    Samples low(samples.size()), high(samples.size());
    WindowLow(samples.data(), samples.size(), c.width, low.data());
    WindowHigh(samples.data(), samples.size(), c.width, high.data());
    low.resize(c.low.size());
    high.resize(c.high.size());
    EXPECT_EQ(low, c.low) << "width " << c.width;
    EXPECT_EQ(high, c.high) << "width " << c.width;
  }
}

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

TEST(Lowpass, PassesAPulseTrainAndStopsHissAboveIt) {
  struct Case {
    double hz;
    double least_gain, most_gain;
  };
  // 0 Hz: a DC offset; 3300 Hz: a ZX81 pulse train; 9000 Hz: hiss.
  const Case cases[] = {{0, 0.999, 1.001}, {3300, 0.85, 1.05}, {9000, 0.0, 0.15}};
  for (const Case& c : cases) {
    Lowpass lowpass(5000, kSampleRate);
    Samples tone(4410);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      tone[i] = static_cast<float>(std::cos(2 * std::numbers::pi * c.hz * static_cast<double>(i) / kSampleRate));
    }
    lowpass.Filter(tone.data(), tone.size());
    float peak = 0;
    for (std::size_t i = tone.size() / 2; i < tone.size(); ++i) peak = std::max(peak, std::fabs(tone[i]));
    EXPECT_GE(peak, c.least_gain) << c.hz << " Hz";
    EXPECT_LE(peak, c.most_gain) << c.hz << " Hz";
  }
}

TEST(IsPulsePeak, TakesProminentPeaksOnlyOnTheSideAsked) {
  struct Case {
    const char* what;
    Samples around;  // samples -7 to 7, the one asked about in the middle
    bool up;
    float least_height;
    bool peak;
  };
  const Case cases[] = {
      {"a pulse above the rest", {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0}, true, 0.4f, true},
      {"the same, looked for below", {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0}, false, 0.4f, false},
      {"a pulse below the rest", {0, 0, 0, 0, 0, 0, -1, -1, -1, 0, 0, 0, 0, 0, 0}, false, 0.4f, true},
      {"a pulse not high enough", {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0}, true, 1.0f, false},
      {"a lobe between negative ones", {0, 0, 0, -1, -1, 0, 1, 1, 0, -1, -1, 0, 0, 0, 0}, true, 0.8f, true},
      {"a rest lifted after a lobe", {0, 0, 0, 0, -1, -1, 0.2f, 0.25f, 0.2f, 0.15f, 0.15f, 0.15f, 0.15f, 0.15f, 0.15f},
       true, 0.4f, false},
      {"a step up", {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}, true, 0.4f, false},
      {"higher three samples on", {0, 0, 0, 0, 0, 0, 0, 0.5f, 0, 0, 0.9f, 0, 0, 0, 0}, true, 0.2f, false},
      {"higher four samples on", {0, 0, 0, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0.9f, 0, 0, 0}, true, 0.2f, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.around.size(), 15u) << c.what;
    EXPECT_EQ(IsPulsePeak(&c.around[7], c.up, c.least_height), c.peak) << c.what;
  }
}

// The samples from first to last where open is set.
Ranges OpenRanges(const std::vector<std::uint8_t>& open) {
  Ranges ranges;
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (!open[i]) continue;
    if (!ranges.empty() && ranges.back().second + 1 == i) ranges.back().second = i;
    else ranges.emplace_back(i, i);
  }
  return ranges;
}

TEST(ActivityGate, OpensAroundPulseTrainsAndNotAroundLonePeaks) {
  struct Case {
    const char* what;
    std::vector<std::size_t> peaks;
    Ranges open;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"a sync dip", {200}, {}},
      {"two dips 20 ms apart", {120, 561}, {}},
      // Open where the three lie within the 110 samples after, or within the 110 before.
      // The three themselves are closed: each window holds only two of them.
      {"a bit of three pulses", {200, 207, 214}, {{110, 199}, {215, 310}}},
      // Inside a program every sample has a bit's pulses in one window or the other.
      {"two bits", {150, 157, 164, 171, 250, 257, 264, 271}, {{110, 367}}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> peaks(600), open(600);
    for (std::size_t at : c.peaks) peaks[at] = 1;
    ActivityGate(peaks.data(), peaks.size(), open.data());
    EXPECT_EQ(OpenRanges(open), c.open) << c.what;
  }
}

TEST(PolarityVote, FindsThePulsesOnTheSideOfTheShortExcursions) {
  struct Case {
    const char* what;
    Samples samples;  // middle 0, margin 0.5
    bool up;
  };
  const Case cases[] = {
      {"nothing counted", {0, 0.2f, -0.2f, 0}, true},
      {"pulses up from a rest", {-1, -1, -1, -1, 1, 1, -1, -1, -1, 1, 1, -1, -1, -1, -1, -1}, true},
      {"pulses down from a rest", {1, 1, 1, 1, -1, -1, 1, 1, 1, -1, -1, 1, 1, 1, 1, 1}, false},
      {"short lobes up between long ones", {0, -1, -1, 0, 1, 0, -1, -1, -1, -1, 0, 1, 0, -1, -1, 0}, true},
      {"short lobes down between long ones", {0, 1, 1, 0, -1, 0, 1, 1, 1, 1, 0, -1, 0, 1, 1, 0}, false},
  };
  for (const Case& c : cases) {
    PolarityVote vote;
    for (float sample : c.samples) vote.Count(sample, 0, 0.5f);
    vote.Count(0, 0, 0.5f);  // ends the last excursion
    EXPECT_EQ(vote.PulsesUp(), c.up) << c.what;
  }
}

TEST(NoiseFloor, SettlesAboveTheRestsWhateverThePulses) {
  struct Case {
    const char* what;
    float step;       // the recording's quantisation step
    int rest_in_ten;  // of every ten spans, so many are of the rest, the others of pulses
    float rest_span, pulse_span;
    float least_floor, most_floor;
  };
  const Case cases[] = {
      {"a leader", kSixteenBitStep, 10, 0.01f, 0, 0.05f, 0.07f},
      {"a program", kSixteenBitStep, 3, 0.01f, 1.0f, 0.05f, 0.07f},
      {"digital silence: a few steps of a 16-bit recording", kSixteenBitStep, 10, 0, 0, 1e-4f, 2e-4f},
      // The dither of an 8-bit recording moves a span of 11 samples by 0 to
      // 2 steps of 1/128; above the 2 steps and the lowpass's ringing of them.
      {"an 8-bit recording's dither", kEightBitStep, 10, 0.004f, 0, 0.045f, 0.05f},
      {"an 8-bit recording's leader", kEightBitStep, 10, 0.01f, 0, 0.05f, 0.07f},
  };
  for (const Case& c : cases) {
    NoiseFloor floor(c.step);
    EXPECT_GT(floor.Update(c.rest_span), 1.0f) << c.what << ": nothing passes at first";
    float last = 0;
    for (int i = 0; i < 20000; ++i) last = floor.Update(i % 10 < c.rest_in_ten ? c.rest_span : c.pulse_span);
    EXPECT_GE(last, c.least_floor) << c.what;
    EXPECT_LE(last, c.most_floor) << c.what;
  }
}

// A ZX81 save as its MIC socket gives it, sampled at 22050 Hz: pulses of
// 150 us high and 150 us low, 1300 us of rest after each bit, a leader of
// rest before, at rest level -level and pulse level +level, plus offset;
// each bit of so many pulses.
Samples SaveOfPulses(const std::vector<int>& pulses, float level, float offset) {
  Samples samples;
  double time_us = 0;
  auto hold = [&](float value, double us) {
    time_us += us;
    while (static_cast<double>(samples.size()) * 1e6 / kSampleRate < time_us) samples.push_back(value + offset);
  };
  hold(-level, 300000);
  for (int count : pulses) {
    for (int i = 0; i < count; ++i) {
      hold(level, 150);
      hold(-level, 150);
    }
    hold(-level, 1300);
  }
  hold(-level, 100000);
  return samples;
}

Samples Save(const std::vector<int>& bits, float level, float offset) {
  std::vector<int> pulses;
  for (int bit : bits) pulses.push_back(bit ? 9 : 4);
  return SaveOfPulses(pulses, level, offset);
}

// The first sample of each bit of a save of so many pulses each.
std::vector<std::size_t> BitStarts(const std::vector<int>& pulses) {
  std::vector<std::size_t> starts;
  double time_us = 300000;
  for (int count : pulses) {
    starts.push_back(static_cast<std::size_t>(std::ceil(time_us * kSampleRate / 1e6)));
    time_us += count * 300 + 1300;
  }
  return starts;
}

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
  for (std::size_t i = 0; i < save.size(); ++i) {
    if (reader.Prepared() == 0) reader.Prepare(&save[i], std::min<std::size_t>(save.size() - i, 100));
    Burst burst;
    if (!reader.Take(&burst)) continue;
    reader.Classify(&burst);
    bursts.push_back(burst);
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
