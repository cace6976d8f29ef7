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

// count is at most kMaxLevelSamples.
void MakeLevelMaps(const std::uint8_t* samples, std::size_t count, std::uint8_t threshold, LevelMaps& maps);

// The code that makes the maps: the widest vectors the processor has, chosen
// when the program starts. Tests and benchmarks pick each one in turn.
enum class LevelsPath { kPortable, kSse2, kAvx2 };
bool LevelsPathAvailable(LevelsPath path);
LevelsPath BestLevelsPath();
void UseLevelsPath(LevelsPath path);
LevelsPath LevelsPathInUse();
