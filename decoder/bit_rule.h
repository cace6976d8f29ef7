#pragma once
// How a bit is read from a tape signal (tape_format.h): the plain rule, one
// sample at a time. The demodulator (demodulator.h) reads the same samples
// into the same bits, many at a time; this is the definition it is tested
// against.
//
//   high  ###   ##   #                ?
//   low      ###  ### ################?
//         3 pulses    |a first low sample and 15 more: the next one ends the bit
//
// The low samples before a bit are skipped; its first high sample starts its
// first pulse. A pulse is a run of high samples; after its first low sample,
// a high one among the next 15 starts the bit's next pulse, else the 16th
// sample ends the bit, whatever its level. Every sample goes through the
// end-of-input rule as it is read: the input's last sample never counts, and
// a bit it cuts short is none. A bit of more than pulse_threshold pulses is
// a 1.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "tape_format.h"

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// A bit's pulses after its first high sample, up to the sample that ends it,
// by the rule above. read_until(high, limit) reads samples until one at level
// high, at most limit of them, and says whether it found one: the rule's own
// reading goes one sample at a time, the demodulator's through its level maps.
template <typename ReadUntil>
int PulsesAfterTheFirst(ReadUntil read_until) {
  int pulse_count = 1;
  for (;;) {
    read_until(false, kNoLimit);                // the pulse's high samples, and its first low one
    if (!read_until(true, kBitGap - 1)) break;  // a high one among the next 15: the next pulse
    ++pulse_count;
  }
  read_until(true, 1);  // else the 16th sample ends the bit, whatever its level
  return pulse_count;
}

// A bit's value from its pulses, counted in 16 bits with their sign.
inline int BitOf(std::int16_t pulse_count, std::int16_t pulse_threshold) {
  return pulse_count > pulse_threshold ? 1 : 0;
}

// The next bit by the rule, one sample at a time: next_sample() reads one
// sample through the end-of-input rule, true when it is high, nothing when
// it was the input's last. Nothing when the input ends before the bit does.
template <typename NextSample>
std::optional<int> ReadBitByRule(std::int16_t pulse_threshold, NextSample next_sample) {
  bool ended = false;
  const auto read_until = [&](bool high, std::size_t limit) {
    for (; limit > 0 && !ended; --limit) {
      const std::optional<bool> sample = next_sample();
      ended = !sample;
      if (sample == high) return true;
    }
    return false;
  };
  read_until(true, kNoLimit);  // the low samples before the bit, and its first high one
  const int pulse_count = ended ? 0 : PulsesAfterTheFirst(read_until);
  if (ended) return std::nullopt;
  return BitOf(static_cast<std::int16_t>(pulse_count), pulse_threshold);
}
