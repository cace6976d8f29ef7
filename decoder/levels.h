#pragma once
// The levels of a stretch of tape samples as bitmaps, bit i of a map standing
// for sample i (bit i % 64 of word i / 64), so that the demodulator finds
// pulses and the gaps that end bits many samples at a time by bit scans:
//   high   the sample is at or above the threshold;
//   rises  a pulse starts: the sample is high and the one before it, in the
//          stretch, low; but not where the sample closes a gap (follows
//          the kBitGap low ones of a gap start) and is high alone, the one
//          after it low: such a pulse ends with the gap and counts for none;
//   gaps   a gap that can end a bit starts: the sample and the kBitGap - 1
//          after it, all in the stretch, are low, and the one before it high.
// The stretch's first sample counts as following a high one: the search for
// a bit's end starts after its first pulse; the sample after the stretch
// counts as low. Bits from the stretch's end to the end of its last word are
// 0, and so is the high map's word after that; the words after those are
// left as they were.

#include <cstddef>
#include <cstdint>

#include "tape_format.h"

constexpr std::size_t kMaxLevelSamples = std::size_t{1} << 17;

struct LevelMaps {
  // Two words more than the samples need: a reader may take 128 bits from any
  // byte of a map.
  static constexpr std::size_t kWords = kMaxLevelSamples / 64 + 2;
  std::uint64_t high[kWords];
  std::uint64_t rises[kWords];
  std::uint64_t gaps[kWords];
};

// The maps of count samples, count at most kMaxLevelSamples, by the code of
// each processor: plain 64-bit words, or SSE2's or AVX2's vectors (x86-64
// only, AVX2 where the processor has it). Each makes the same maps; the code
// paths (code_paths.h) choose one.
void MakeLevelMapsPortable(const std::uint8_t* samples, std::size_t count, std::uint8_t threshold, LevelMaps& maps);
#if defined(__x86_64__)
void MakeLevelMapsSse2(const std::uint8_t* samples, std::size_t count, std::uint8_t threshold, LevelMaps& maps);
void MakeLevelMapsAvx2(const std::uint8_t* samples, std::size_t count, std::uint8_t threshold, LevelMaps& maps);
#endif
