#include "fast_bits.h"

#include <algorithm>

#include "bit_rule.h"
#include "tape_format.h"

namespace {

constexpr std::uint64_t kAll = ~std::uint64_t{0};

// The set bits of two words, by the processor's own count where kPopcnt says
// it has one. A build for any x86-64 makes std::popcount a library call;
// these few operations count both words at once, inline.
template <bool kPopcnt>
[[gnu::always_inline]] inline int CountBits(std::uint64_t low, std::uint64_t high) {
#if defined(__POPCNT__) || !defined(__x86_64__)
  constexpr bool kCounts = true;
#else
  constexpr bool kCounts = kPopcnt;
#endif
  if constexpr (kCounts) {
    return std::popcount(low) + std::popcount(high);
  } else {
    constexpr std::uint64_t kPairs = 0x5555555555555555, kNibbles = 0x3333333333333333, kBytes = 0x0F0F0F0F0F0F0F0F;
    low -= low >> 1 & kPairs;
    high -= high >> 1 & kPairs;
    std::uint64_t nibbles = (low & kNibbles) + (low >> 2 & kNibbles) + (high & kNibbles) + (high >> 2 & kNibbles);
    std::uint64_t bytes = (nibbles & kBytes) + (nibbles >> 4 & kBytes);
    return static_cast<int>(bytes * 0x0101010101010101 >> 56);
  }
}

// In the 128 samples from base on, a multiple of 8, those of the first word
// that are in the mask from_here: where the first gap of kBitGap low samples
// starts (128 and more: none starts there), and the pulses rising before it.
struct GapSearch {
  std::size_t gap;
  int rises;
};

GapSearch SearchWindow(const LevelMaps& maps, std::size_t base, std::uint64_t from_here) {
  std::uint64_t gaps_low = Bits(maps.gaps, base) & from_here;
  std::uint64_t gaps_high = Bits(maps.gaps, base + 64);
  // The samples before the gap, all of them where there is none; without
  // branches, as the gap's word changes with every bit of the coder's signal.
  std::uint64_t before_low = ~gaps_low & (gaps_low - 1);
  std::uint64_t no_gap_low = static_cast<std::uint64_t>(static_cast<std::int64_t>(before_low) >> 63);
  std::uint64_t before_high = ~gaps_high & (gaps_high - 1) & no_gap_low;
  int rises = CountBits<false>(Bits(maps.rises, base) & from_here & before_low, Bits(maps.rises, base + 64) & before_high);
  std::size_t gap = (no_gap_low & 64) + static_cast<std::size_t>(std::countr_zero(gaps_low | (gaps_high & no_gap_low)));
  return {gap, rises};
}

// The table's entries: bit k starts after the closing sample of gap k and
// ends with gap k + 1; its value is bit_values[k], kUnusualBit where it is
// not the usual bit: one that has no high sample before its gap. Gap starts
// lie at least kBitGap + 1 apart. Scratch: each making of the table writes
// what it then reads, and only the BitTable says how many hold; static, as
// they are too big for the stack, and never cleared, as nothing reads them
// before a table is made. In one struct, so that one register reaches them
// all in the table's loops.
constexpr std::size_t kMaxTableBits = kMaxLevelSamples / (kBitGap + 1) + 1;
constexpr std::uint8_t kUnusualBit = 0x80;
struct Entries {
  std::uint32_t gap_starts[kMaxTableBits + 4];  // the places past the last are scratch
  std::uint8_t bit_values[kMaxTableBits];
  std::uint32_t rises_before_word[LevelMaps::kWords];  // the rises in the maps before each word
} entries;

// The sample that bit k starts with.
std::size_t BitStart(std::size_t k) { return entries.gap_starts[k] + kBitGap + 1; }

// Two passes without a branch that depends on the signal: a bit's end is
// where no predictor can guess it.
template <bool kPopcnt>
[[gnu::always_inline]] inline std::size_t MakeBitTableWith(const LevelMaps& maps, std::size_t end,
                                                           std::int16_t pulse_threshold) {
  // Where the gaps start, and the rises before each word.
  std::size_t words = (end + 63) / 64;
  std::size_t found = 0;
  std::uint32_t rises = 0;
  for (std::size_t k = 0; k < words; ++k) {
    std::uint64_t firsts = maps.gaps[k];
    entries.rises_before_word[k] = rises;
    rises += static_cast<std::uint32_t>(CountBits<kPopcnt>(maps.rises[k], 0));
    // Mostly one or two in a word, written whether there or not: the places
    // past the last are written over next. The top bit keeps the scan from
    // testing for an empty word, a branch as unpredictable as the signal.
    auto in_word = static_cast<std::size_t>(CountBits<kPopcnt>(firsts, 0));
    std::uint32_t* out = entries.gap_starts + found;
    found += in_word;
    constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
    auto word_start = static_cast<std::uint32_t>(k * 64);
    out[0] = static_cast<std::uint32_t>(word_start + std::countr_zero(firsts | kTop));
    firsts &= firsts - 1;
    out[1] = static_cast<std::uint32_t>(word_start + std::countr_zero(firsts | kTop));
    if (in_word > 2) [[unlikely]] {
      for (firsts &= firsts - 1; firsts != 0; firsts &= firsts - 1) {
        *(out++ + 2) = static_cast<std::uint32_t>(word_start + std::countr_zero(firsts));
      }
    }
  }
  entries.rises_before_word[words] = rises;
  // The gap's closing sample must be in the maps: the input's last sample
  // lies beyond them, and only the end-of-input rule may take that one.
  while (found > 0 && std::size_t{entries.gap_starts[found - 1]} + kBitGap >= end) --found;
  auto rises_before = [&maps](std::size_t position) {
    std::uint64_t below = maps.rises[position / 64] & ((std::uint64_t{1} << position % 64) - 1);
    return entries.rises_before_word[position / 64] + static_cast<std::uint32_t>(CountBits<kPopcnt>(below, 0));
  };
  // A bit starts after its gap's closing sample, and its pulses are those
  // rising from there to the next gap. The closing sample follows kBitGap
  // low ones: a pulse that rises there belongs to the bit when it goes on
  // into it, and the maps do not count it when it does not.
  std::size_t bits = found > 0 ? found - 1 : 0;
  std::uint32_t rises_to_gap = bits > 0 ? rises_before(entries.gap_starts[0]) : 0;
  for (std::size_t i = 0; i < bits; ++i) {
    std::size_t gap = entries.gap_starts[i + 1];
    std::uint32_t rises_to_next = rises_before(gap);
    // A bit's pulses are counted in 16 bits with their sign, as one at a time.
    auto pulses = static_cast<std::int16_t>(rises_to_next - rises_to_gap);
    entries.bit_values[i] = gap > BitStart(i) ? static_cast<std::uint8_t>(BitOf(pulses, pulse_threshold)) : kUnusualBit;
    rises_to_gap = rises_to_next;
  }
  return bits;
}

}  // namespace

bool UsualBit(const LevelMaps& maps, std::size_t end, std::size_t& position, std::int16_t pulse_threshold, int& bit) {
  if ((position & kByteStart) + 64 > end) return false;
  std::uint64_t high = AtLevel<true>(maps, position);
  if (high == 0) return false;
  std::size_t from = position + static_cast<std::size_t>(std::countr_zero(high)) + 1;
  std::size_t base = from & kByteStart;
  if (base + 128 + kBitGap > end) return false;
  GapSearch search = SearchWindow(maps, base, kAll << (from - base));
  if (search.gap >= 128) return false;
  position = base + search.gap + kBitGap + 1;
  bit = BitOf(static_cast<std::int16_t>(1 + search.rises), pulse_threshold);
  return true;
}

// 128 samples at a time: the bit ends at the first gap, which then consumes
// one sample more; its pulses are the one it started with and those rising
// before the gap. A gap's closing sample must be in the maps too: the
// input's last sample lies beyond them, and only the end-of-input rule may
// take that one. The pulses the maps leave out, lone high samples that close
// gaps, lie where no search for a bit's end starts or counts: after a gap
// and before the next bit's first pulse. From is 0 when the first high
// sample was the last of the buffer before, which the maps' first sample
// then continues or ends: it never rises.
std::optional<BitEnd> ThroughTheGap(const LevelMaps& maps, std::size_t end, std::size_t from) {
  std::size_t base = from & kByteStart;
  std::uint64_t from_here = kAll << (from - base);
  int pulse_count = 1;
  for (;;) {
    GapSearch search = SearchWindow(maps, base, from_here);
    if (search.gap < 128) {
      std::size_t gap = base + search.gap;
      if (gap + kBitGap >= end) return std::nullopt;
      return BitEnd{gap + kBitGap + 1, pulse_count + search.rises};
    }
    // A gap may start in the window's last samples, past what the maps tell.
    if (base + 128 + kBitGap > end) return std::nullopt;
    pulse_count += search.rises;
    base += 128;
    from_here = kAll;
  }
}

std::size_t MakeBitTableCounting(const LevelMaps& maps, std::size_t end, std::int16_t pulse_threshold) {
  return MakeBitTableWith<false>(maps, end, pulse_threshold);
}

#if defined(__x86_64__)
// The same where the processor counts bits itself, as every one with AVX2 does.
[[gnu::target("popcnt,bmi,bmi2")]] std::size_t MakeBitTablePopcnt(const LevelMaps& maps, std::size_t end,
                                                                  std::int16_t pulse_threshold) {
  return MakeBitTableWith<true>(maps, end, pulse_threshold);
}
#endif

bool ByteFromTable(BitTable& table, std::size_t& position, std::uint8_t& value) {
  std::size_t k = table.next;
  if (k >= table.bits || BitStart(k) != position) {
    if (position < kBitGap + 1) return false;
    auto gap = static_cast<std::uint32_t>(position - kBitGap - 1);
    const std::uint32_t* starts = entries.gap_starts;
    k = static_cast<std::size_t>(std::lower_bound(starts, starts + table.bits, gap) - starts);
    if (k >= table.bits || entries.gap_starts[k] != gap) return false;
  }
  if (k + kBitsPerByte > table.bits) return false;
  std::uint64_t bits;
  std::memcpy(&bits, entries.bit_values + k, sizeof bits);
  if ((bits & std::uint64_t{kUnusualBit} * 0x0101010101010101) != 0) return false;
  table.next = k + kBitsPerByte;
  position = BitStart(table.next);
  // Bit k + i, 0 or 1 in byte i, moves to place 7 - i of the top byte; no
  // two products meet there, so nothing carries.
  value = static_cast<std::uint8_t>(bits * 0x8040201008040201 >> 56);
  return true;
}
