#include "peak_reader_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "lowpass.h"
#include "noise_floor.h"
#include "sound_front_end.h"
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

}  // namespace
