#pragma once
// What makes the demodulator fast: the bits of the rule (bit_rule.h) found in
// the level maps of the samples in hand (levels.h) by bit scans and counts,
// many samples at a time, in place of reading them one by one. Nothing here
// reads a sample: each answer says where in the maps a bit ends, and the
// demodulator takes the samples up to there. Positions count from the maps'
// first sample; end is the number of samples the maps hold.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "levels.h"

static_assert(std::endian::native == std::endian::little, "maps are read 64 bits from any byte");

constexpr std::size_t kByteStart = ~std::size_t{7};

// 64 bits of a map from sample base on, base a multiple of 8.
inline std::uint64_t Bits(const std::uint64_t* map, std::size_t base) {
  std::uint64_t bits;
  std::memcpy(&bits, reinterpret_cast<const std::uint8_t*>(map) + base / 8, sizeof bits);
  return bits;
}

// The samples of the level kHigh in the window of 64 - position % 8 samples
// from position on, one bit each.
template <bool kHigh>
std::uint64_t AtLevel(const LevelMaps& maps, std::size_t position) {
  std::size_t base = position & kByteStart;
  return (kHigh ? Bits(maps.high, base) : ~Bits(maps.high, base)) >> (position - base);
}

// The usual bit at once from position, the next sample to read: its first
// pulse in the first window, its gap and the gap's closing sample in the 128
// samples after that pulse's first. Moves position past the bit; false, with
// position as it was, for any other bit.
bool UsualBit(const LevelMaps& maps, std::size_t end, std::size_t& position, std::int16_t pulse_threshold, int& bit);

// A bit whose first high sample is the one before from, read through its gap:
// the sample after the gap's closing one, and the bit's pulses.
struct BitEnd {
  std::size_t after;
  int pulse_count;
};
// Nothing where the maps cannot tell: the bit then goes on past them.
std::optional<BitEnd> ThroughTheGap(const LevelMaps& maps, std::size_t end, std::size_t from);

// The bits of the maps that start where a bit before them ended through its
// gap, all found when a byte is first read from the maps: the gaps that end
// bits are those the maps mark, so the bits lie between them, and their
// pulses are the rises between, each bit independent of the one before. The
// table's entries are kept in fast_bits.cpp, as scratch that each making
// writes before it is read; this is what says what they hold.
struct BitTable {
  bool current = false;        // whether it is that of the maps in hand
  std::int16_t threshold = 0;  // the pulse threshold that decided the bits
  std::size_t bits = 0;        // bits in the table
  std::size_t next = 0;        // where the next byte is looked for first
};

// The table's entries of the maps, its bits decided by pulse_threshold;
// returns how many bits it holds. By counting bits in plain operations, or
// with the processor's own count (x86-64 with popcnt, bmi and bmi2 only); the
// code paths (code_paths.h) choose one.
std::size_t MakeBitTableCounting(const LevelMaps& maps, std::size_t end, std::int16_t pulse_threshold);
#if defined(__x86_64__)
std::size_t MakeBitTablePopcnt(const LevelMaps& maps, std::size_t end, std::int16_t pulse_threshold);
#endif

// Eight bits of the table from position, the most significant first, when
// they are all there and usual. Moves position past them; false, with
// position as it was, otherwise.
bool ByteFromTable(BitTable& table, std::size_t& position, std::uint8_t& value);
