#pragma once
// ZX81 saves as float samples at the tape signal's rate, for the tests of
// the front end's readers and of their merge.

#include <cmath>
#include <cstddef>
#include <vector>

#include "tape_format.h"

using Samples = std::vector<float>;

// A ZX81 save as its MIC socket gives it, sampled at 22050 Hz: pulses of
// 150 us high and 150 us low, 1300 us of rest after each bit, a leader of
// rest before, at rest level -level and pulse level +level, plus offset;
// each bit of so many pulses.
inline Samples SaveOfPulses(const std::vector<int>& pulses, float level, float offset) {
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

inline Samples Save(const std::vector<int>& bits, float level, float offset) {
  std::vector<int> pulses;
  for (int bit : bits) pulses.push_back(bit ? 9 : 4);
  return SaveOfPulses(pulses, level, offset);
}

// The first sample of each bit of a save of so many pulses each.
inline std::vector<std::size_t> BitStarts(const std::vector<int>& pulses) {
  std::vector<std::size_t> starts;
  double time_us = 300000;
  for (int count : pulses) {
    starts.push_back(static_cast<std::size_t>(std::ceil(time_us * kSampleRate / 1e6)));
    time_us += count * 300 + 1300;
  }
  return starts;
}

