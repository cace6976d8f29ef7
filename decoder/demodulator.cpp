#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>

#include "demodulator.h"
#include "levels.h"
#include "tape_format.h"

namespace {

constexpr Place kReadSample{0x0002, 0x0010};
constexpr Place kEndOfSamples{0x0002, 0x0011};

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

ByteFile* tape;
void (*end_of_samples)();

bool NextSampleIsHigh() {
  bool high = ReadLevel();
  CheckEndOfInput();
  return high;
}

// The level maps of the samples in hand, so that runs of one level and whole
// bits are found many samples at a time. They cover every sample of the
// buffer but its last: only that one can be the input's last, and it goes
// through the end-of-input rule on its own, which refills the buffer.
// Positions below count from the maps' first sample.
static_assert(ByteFile::kBufferSize <= kMaxLevelSamples);
static_assert(std::endian::native == std::endian::little, "maps are read 64 bits from any byte");
LevelMaps maps;
std::uint64_t maps_start = 0;       // the sample of the input that the maps start with
std::uint64_t maps_buffer_end = 0;  // where the buffer they were made from ends in the input
std::size_t levels_end = 0;
bool table_current = false;  // whether the bit table below is that of the maps

// Whether the maps are those of the buffer in hand.
bool MapsCurrent() { return BytesConsumed(*tape) + BytesInHand(*tape).count == maps_buffer_end; }

[[gnu::noinline]] void RemakeLevels() {
  BufferedBytes in_hand = BytesInHand(*tape);
  maps_start = BytesConsumed(*tape);
  maps_buffer_end = maps_start + in_hand.count;
  levels_end = in_hand.count > 0 ? in_hand.count - 1 : 0;
  MakeLevelMaps(in_hand.bytes, levels_end, kSignalThreshold, maps);
  table_current = false;
}

// Maps for the buffer in hand, made anew for a new one.
void UpdateMaps() {
  if (!MapsCurrent()) RemakeLevels();
}

// The next sample to read.
std::size_t Position() { return static_cast<std::size_t>(BytesConsumed(*tape) - maps_start); }

// Takes the samples up to position as read.
void MoveTo(std::size_t position) { TakeBytes(*tape, position - Position()); }

// Whether the maps hold the samples before end.
bool MapsHold(std::size_t end) { return end <= levels_end; }

// 64 bits of a map from sample base on, base a multiple of 8.
std::uint64_t Bits(const std::uint64_t* map, std::size_t base) {
  std::uint64_t bits;
  std::memcpy(&bits, reinterpret_cast<const std::uint8_t*>(map) + base / 8, sizeof bits);
  return bits;
}

constexpr std::uint64_t kAll = ~std::uint64_t{0};
constexpr std::size_t kByteStart = ~std::size_t{7};

// The samples of the level kHigh in the window of 64 - position % 8 samples
// from position on, one bit each.
template <bool kHigh>
std::uint64_t AtLevel(std::size_t position) {
  std::size_t base = position & kByteStart;
  return (kHigh ? Bits(maps.high, base) : ~Bits(maps.high, base)) >> (position - base);
}

// Reads samples until one of the level kHigh, at most limit of them; true when
// it found one. The same samples in the same order as reading them one by one.
template <bool kHigh>
bool ReadUntilLevel(std::size_t limit) {
  while (limit > 0) {
    UpdateMaps();  // a sample read one by one may have refilled the buffer
    std::size_t position = Position();
    if ((position & kByteStart) + 64 > levels_end) {
      --limit;
      if (NextSampleIsHigh() == kHigh) return true;
      continue;
    }
    std::uint64_t at_level = AtLevel<kHigh>(position);
    std::size_t span = 64 - (position & 7);
    if (limit < span) {
      span = limit;
      at_level &= ~(kAll << span);
    }
    if (at_level != 0) {
      MoveTo(position + static_cast<std::size_t>(std::countr_zero(at_level)) + 1);
      return true;
    }
    MoveTo(position + span);
    limit -= span;
  }
  return false;
}

// The pulses of a bit whose first high sample has just been read, one at a
// time: a pulse is a run of high samples; after its first low sample, a high
// one among the next 15 is the bit's next pulse, else the 16th sample ends the
// bit whatever its level.
[[gnu::noinline]] int CountPulsesOneByOne() {
  int pulse_count = 0;
  for (;;) {
    ++pulse_count;
    ReadUntilLevel<false>(kNoLimit);
    if (!ReadUntilLevel<true>(kBitGap - 1)) {
      ReadUntilLevel<true>(1);  // the 16th sample
      return pulse_count;
    }
  }
}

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

GapSearch SearchWindow(std::size_t base, std::uint64_t from_here) {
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

// The pulses of a bit whose first high sample has just been read, 128 samples
// at a time where the maps hold them: the bit ends at the first gap, which
// then consumes one sample more; its pulses are the one it started with and
// those rising before the gap. A gap's closing sample must be in the maps
// too: the input's last sample lies beyond them, and only the end-of-input
// rule may take that one. The pulses the maps leave out, lone high samples
// that close gaps, lie where no search for a bit's end starts or counts:
// after a gap and before the next bit's first pulse.
int CountPulses() {
  // The sample after the first high one; 0 when that was the last of the buffer
  // before, which the maps' first sample then continues or ends: it never rises.
  UpdateMaps();
  std::size_t from = Position();
  std::size_t base = from & kByteStart;
  std::uint64_t from_here = kAll << (from - base);
  int pulse_count = 1;
  for (;;) {
    std::size_t end = levels_end;
    GapSearch search = SearchWindow(base, from_here);
    if (search.gap < 128) {
      std::size_t gap = base + search.gap;
      if (gap + kBitGap >= end) return CountPulsesOneByOne();
      MoveTo(gap + kBitGap + 1);
      return pulse_count + search.rises;
    }
    // A gap may start in the window's last samples, past what the maps tell.
    if (base + 128 + kBitGap > end) return CountPulsesOneByOne();
    pulse_count += search.rises;
    base += 128;
    from_here = kAll;
  }
}

// The usual bit at once from position, the next sample to read: its first
// pulse in the first window, its gap and the gap's closing sample in the 128
// samples after that pulse's first. Moves position past the bit; false, with
// position as it was, for any other bit.
bool UsualBit(std::size_t& position, std::int16_t pulse_threshold, int& bit) {
  if (!MapsHold((position & kByteStart) + 64)) return false;
  std::uint64_t high = AtLevel<true>(position);
  if (high == 0) return false;
  std::size_t from = position + static_cast<std::size_t>(std::countr_zero(high)) + 1;
  std::size_t base = from & kByteStart;
  if (!MapsHold(base + 128 + kBitGap)) return false;
  GapSearch search = SearchWindow(base, kAll << (from - base));
  if (search.gap >= 128) return false;
  position = base + search.gap + kBitGap + 1;
  bit = 1 + search.rises > pulse_threshold ? 1 : 0;
  return true;
}

// The bits of the maps that start where a bit before them ended through its
// gap, all found when a byte is first read from the maps: the gaps that end
// bits are those the maps mark, so the bits lie between them, and their
// pulses are the rises between, each bit independent of the one before.
// Bit k starts after the closing sample of gap k and ends with gap k + 1; its
// value is bit_values[k], kUnusualBit where it is not the usual bit: one that
// has no high sample before its gap. Gap starts lie at least kBitGap + 1 apart.
constexpr std::size_t kMaxTableBits = kMaxLevelSamples / (kBitGap + 1) + 1;
constexpr std::uint8_t kUnusualBit = 0x80;
std::uint32_t gap_starts[kMaxTableBits + 4];  // the places past the last are scratch
std::uint8_t bit_values[kMaxTableBits];
std::int16_t table_threshold = 0;  // the pulse threshold that decided the bits
std::size_t table_bits = 0;     // bits in the table
std::size_t next_table_bit = 0;  // where the next byte is looked for first

// The sample that bit k starts with.
std::size_t BitStart(std::size_t k) { return gap_starts[k] + kBitGap + 1; }
std::uint32_t rises_before_word[LevelMaps::kWords];  // the rises in the maps before each word

// Two passes without a branch that depends on the signal: a bit's end is
// where no predictor can guess it.
template <bool kPopcnt>
[[gnu::always_inline]] inline void MakeBitTableWith(std::int16_t pulse_threshold) {
  // Where the gaps start, and the rises before each word.
  std::size_t words = (levels_end + 63) / 64;
  std::size_t found = 0;
  std::uint32_t rises = 0;
  for (std::size_t k = 0; k < words; ++k) {
    std::uint64_t firsts = maps.gaps[k];
    rises_before_word[k] = rises;
    rises += static_cast<std::uint32_t>(CountBits<kPopcnt>(maps.rises[k], 0));
    // Mostly one or two in a word, written whether there or not: the places
    // past the last are written over next. The top bit keeps the scan from
    // testing for an empty word, a branch as unpredictable as the signal.
    auto in_word = static_cast<std::size_t>(CountBits<kPopcnt>(firsts, 0));
    std::uint32_t* out = gap_starts + found;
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
  rises_before_word[words] = rises;
  // The gap's closing sample must be in the maps: the input's last sample
  // lies beyond them, and only the end-of-input rule may take that one.
  while (found > 0 && std::size_t{gap_starts[found - 1]} + kBitGap >= levels_end) --found;
  auto rises_before = [](std::size_t position) {
    std::uint64_t below = maps.rises[position / 64] & ((std::uint64_t{1} << position % 64) - 1);
    return rises_before_word[position / 64] + static_cast<std::uint32_t>(CountBits<kPopcnt>(below, 0));
  };
  // A bit starts after its gap's closing sample, and its pulses are those
  // rising from there to the next gap. The closing sample follows kBitGap
  // low ones: a pulse that rises there belongs to the bit when it goes on
  // into it, and the maps do not count it when it does not.
  std::size_t bits = found > 0 ? found - 1 : 0;
  std::uint32_t rises_to_gap = bits > 0 ? rises_before(gap_starts[0]) : 0;
  for (std::size_t i = 0; i < bits; ++i) {
    std::size_t gap = gap_starts[i + 1];
    std::uint32_t rises_to_next = rises_before(gap);
    // A bit's pulses are counted in 16 bits with their sign, as one at a time.
    auto pulses = static_cast<std::int16_t>(rises_to_next - rises_to_gap);
    bit_values[i] = gap > BitStart(i) ? static_cast<std::uint8_t>(pulses > pulse_threshold) : kUnusualBit;
    rises_to_gap = rises_to_next;
  }
  table_threshold = pulse_threshold;
  table_bits = bits;
  table_current = true;
  next_table_bit = 0;
}

void MakeBitTableCounting(std::int16_t pulse_threshold) { MakeBitTableWith<false>(pulse_threshold); }

#if defined(__x86_64__)
// The same where the processor counts bits itself, as every one with AVX2 does.
[[gnu::target("popcnt,bmi,bmi2")]] void MakeBitTableModern(std::int16_t pulse_threshold) {
  MakeBitTableWith<true>(pulse_threshold);
}
#endif

void (*make_bit_table)(std::int16_t pulse_threshold) = MakeBitTableCounting;

}  // namespace

void StartDemodulator(ByteFile& samples, void (*on_end_of_samples)()) {
  tape = &samples;
  end_of_samples = on_end_of_samples;
  // Chosen with the maps' code, so that a test or benchmark of one path has both.
  make_bit_table = MakeBitTableCounting;
#if defined(__x86_64__)
  if (LevelsPathInUse() == LevelsPath::kAvx2 && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("bmi2")) {
    make_bit_table = MakeBitTableModern;
  }
#endif
  maps_start = maps_buffer_end = 0;
  levels_end = 0;
  RemakeLevels();
}

bool ReadLevel() { return ReadByteFrom(*tape, kReadSample) >= kSignalThreshold; }

void CheckEndOfInput() {
  if (AtEndOfFile(*tape, kEndOfSamples)) end_of_samples();
}

int ReadBit(std::int16_t pulse_threshold) {
  UpdateMaps();
  std::size_t position = Position();
  int bit;
  if (UsualBit(position, pulse_threshold, bit)) {
    MoveTo(position);
    return bit;
  }
  ReadUntilLevel<true>(kNoLimit);  // every bit starts with a search for its first pulse
  std::int16_t pulse_count = static_cast<std::int16_t>(CountPulses());
  return pulse_count > pulse_threshold ? 1 : 0;
}

bool ReadByteAtOnce(std::int16_t pulse_threshold, std::uint8_t& value) {
  UpdateMaps();
  if (!table_current || table_threshold != pulse_threshold) make_bit_table(pulse_threshold);
  std::size_t position = Position();
  std::size_t k = next_table_bit;
  if (k >= table_bits || BitStart(k) != position) {
    if (position < kBitGap + 1) return false;
    auto gap = static_cast<std::uint32_t>(position - kBitGap - 1);
    k = static_cast<std::size_t>(std::lower_bound(gap_starts, gap_starts + table_bits, gap) - gap_starts);
    if (k >= table_bits || gap_starts[k] != gap) return false;
  }
  if (k + kBitsPerByte > table_bits) return false;
  std::uint64_t bits;
  std::memcpy(&bits, bit_values + k, sizeof bits);
  if ((bits & std::uint64_t{kUnusualBit} * 0x0101010101010101) != 0) return false;
  next_table_bit = k + kBitsPerByte;
  MoveTo(BitStart(next_table_bit));
  // Bit k + i, 0 or 1 in byte i, moves to place 7 - i of the top byte; no
  // two products meet there, so nothing carries.
  value = static_cast<std::uint8_t>(bits * 0x8040201008040201 >> 56);
  return true;
}
