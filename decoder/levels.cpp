#include "levels.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// The levels of samples first to end - 1, at most 64 of them, one by one.
std::uint64_t HighBits(const std::uint8_t* samples, std::size_t first, std::size_t end, std::uint8_t threshold) {
  std::uint64_t bits = 0;
  for (std::size_t i = first; i < end; ++i) bits |= std::uint64_t{samples[i] >= threshold} << (i - first);
  return bits;
}

// The words before those of Words: the one before for a single word; for a
// vector, the last of the vector before and all but the last of this one.
template <typename Words>
[[gnu::always_inline]] inline void WordsBefore(const Words& before, const Words& words, Words& result) {
  constexpr std::size_t kLanes = sizeof(Words) / sizeof(std::uint64_t);
  if constexpr (kLanes == 1) result = before;
  else if constexpr (kLanes == 2) result = __builtin_shufflevector(before, words, 1, 2);
  else result = __builtin_shufflevector(before, words, 3, 4, 5, 6);
}

// Pulses and gap starts of one word of the high map, or of several side by
// side in a GCC vector, from the words before and after it and the gap
// starts of the words before.
template <typename Words>
[[gnu::always_inline]] inline void MapWords(const Words& high, const Words& before, const Words& next,
                                            Words& gaps_before, Words& rises, Words& gaps) {
  Words after_high = high << 1 | before >> 63;
  // Runs of low samples doubled up to kBitGap: bit i ends up set when samples
  // i to i + kBitGap - 1 are all low, the next word supplying the last of them.
  Words low = ~high;
  Words next_low = ~next;
#pragma GCC unroll 4  // shifts by constants, no loop
  for (int run = 1; run < kBitGap; run *= 2) {
    low &= low >> run | next_low << (64 - run);
    next_low &= next_low >> run;
  }
  gaps = low & after_high;
  // The sample after a gap's kBitGap low ones closes it; when that one alone
  // is high, the gap takes it and it starts no pulse.
  Words before_gaps;
  WordsBefore(gaps_before, gaps, before_gaps);
  Words closing = gaps << kBitGap | before_gaps >> (64 - kBitGap);
  Words alone = ~(high >> 1 | next << 63);
  rises = high & ~after_high & ~(closing & alone);
  gaps_before = gaps;
}

template <typename Words>
[[gnu::always_inline]] inline std::size_t MapWordsFrom(LevelMaps& maps, std::size_t k, std::size_t words,
                                                       std::uint64_t& gaps_before) {
  constexpr std::size_t kLanes = sizeof(Words) / sizeof(std::uint64_t);
  Words last_gaps{};  // its last word: the gap starts of the word before k
  if constexpr (kLanes == 1) last_gaps = gaps_before;
  else last_gaps[kLanes - 1] = gaps_before;
  for (; k + kLanes <= words; k += kLanes) {
    Words high, before, next, rises, gaps;
    std::memcpy(&high, maps.high + k, sizeof high);
    std::memcpy(&before, maps.high + k - 1, sizeof before);
    std::memcpy(&next, maps.high + k + 1, sizeof next);
    MapWords(high, before, next, last_gaps, rises, gaps);
    std::memcpy(maps.rises + k, &rises, sizeof rises);
    std::memcpy(maps.gaps + k, &gaps, sizeof gaps);
  }
  if constexpr (kLanes == 1) gaps_before = last_gaps;
  else gaps_before = last_gaps[kLanes - 1];
  return k;
}

// The high map is made up to the last sample, and its word after the last
// is 0: the sample after the stretch counts as low. The rest follows from
// it, Words at a time. Gaps that would need samples past the end are cleared.
template <typename Words>
[[gnu::always_inline]] inline void MapRisesAndGaps(std::size_t count, LevelMaps& maps) {
  std::size_t words = (count + 63) / 64;
  if (words == 0) return;
  maps.high[words] = 0;
  // The first sample follows a high one: it does not rise, and a gap may start there.
  const std::uint64_t kHighBeforeTheFirst = ~std::uint64_t{0};
  std::uint64_t gaps_before = 0;
  MapWords<std::uint64_t>(maps.high[0], kHighBeforeTheFirst, maps.high[1], gaps_before, maps.rises[0], maps.gaps[0]);
  MapWordsFrom<std::uint64_t>(maps, MapWordsFrom<Words>(maps, 1, words, gaps_before), words, gaps_before);
  std::size_t past = count >= kBitGap ? count - kBitGap + 1 : 0;  // the first gap start past the end
  maps.gaps[past / 64] &= (std::uint64_t{1} << past % 64) - 1;
  for (std::size_t k = past / 64 + 1; k < words; ++k) maps.gaps[k] = 0;
}

#if defined(__x86_64__)
// One vector of samples at a time, by SSE2 or AVX2: what HighWords needs, an
// instruction each. HighWords itself is built for any x86-64, so an AVX2
// vector passes it by reference only, and AVX2's operations are not forced
// inline: they go in once HighWords is inside the AVX2 function.
struct Sse2 {
  using Block = __m128i;
  using Words = std::uint64_t __attribute__((vector_size(16)));  // the maps' words, as wide a vector
  static void Fill(std::uint8_t value, Block& block) { block = _mm_set1_epi8(static_cast<char>(value)); }
  static void Load(const std::uint8_t* samples, Block& block) {
    block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
  }
  static void AddSaturated(const Block& by, Block& block) { block = _mm_adds_epu8(block, by); }
  static void SubtractSaturated(const Block& by, Block& block) { block = _mm_subs_epu8(block, by); }
  static std::uint32_t SignBits(const Block& block) { return static_cast<std::uint32_t>(_mm_movemask_epi8(block)); }
};

struct Avx2 {
  using Block = __m256i;
  using Words = std::uint64_t __attribute__((vector_size(32)));
  [[gnu::target("avx2")]] static void Fill(std::uint8_t value, Block& block) {
    block = _mm256_set1_epi8(static_cast<char>(value));
  }
  [[gnu::target("avx2")]] static void Load(const std::uint8_t* samples, Block& block) {
    block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples));
  }
  [[gnu::target("avx2")]] static void AddSaturated(const Block& by, Block& block) {
    block = _mm256_adds_epu8(block, by);
  }
  [[gnu::target("avx2")]] static void SubtractSaturated(const Block& by, Block& block) {
    block = _mm256_subs_epu8(block, by);
  }
  [[gnu::target("avx2")]] static std::uint32_t SignBits(const Block& block) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(block));
  }
};

// The high words of the whole words of samples; returns how many. A sample
// is at or above the threshold exactly when, moved by 128 - threshold with
// saturation, its top bit is set: one step, then the bytes' sign bits,
// stored as they come into the word's parts, the lowest first (x86 is
// little-endian).
template <typename Vector, bool kDown>
[[gnu::always_inline]] inline std::size_t HighWords(const std::uint8_t* samples, std::size_t count,
                                                    std::uint8_t threshold, LevelMaps& maps) {
  constexpr std::size_t kLanes = sizeof(typename Vector::Block);
  typename Vector::Block shift;
  Vector::Fill(static_cast<std::uint8_t>(kDown ? threshold - 128 : 128 - threshold), shift);
  std::size_t whole = count / 64;
#pragma GCC unroll 2
  for (std::size_t k = 0; k < whole; ++k) {
    for (std::size_t part = 0; part < 64 / kLanes; ++part) {
      typename Vector::Block block;
      Vector::Load(samples + k * 64 + part * kLanes, block);
      if constexpr (kDown) Vector::SubtractSaturated(shift, block);
      else Vector::AddSaturated(shift, block);
      std::uint32_t bits = Vector::SignBits(block);
      std::memcpy(reinterpret_cast<std::uint8_t*>(maps.high + k) + part * (kLanes / 8), &bits, kLanes / 8);
    }
  }
  return whole;
}

// The maps by one kind of vector: the high map, then the rest from it in
// vectors of as many words.
template <typename Vector>
[[gnu::always_inline]] inline void MakeWith(const std::uint8_t* samples, std::size_t count, std::uint8_t threshold,
                                            LevelMaps& maps) {
  std::size_t k = threshold >= 128 ? HighWords<Vector, true>(samples, count, threshold, maps)
                                   : HighWords<Vector, false>(samples, count, threshold, maps);
  if (k * 64 < count) maps.high[k] = HighBits(samples, k * 64, count, threshold);
  MapRisesAndGaps<typename Vector::Words>(count, maps);
}
#endif

}  // namespace

void MakeLevelMapsPortable(const std::uint8_t* samples, std::size_t count, std::uint8_t threshold, LevelMaps& maps) {
  for (std::size_t k = 0; k * 64 < count; ++k) {
    maps.high[k] = HighBits(samples, k * 64, k * 64 + 64 < count ? k * 64 + 64 : count, threshold);
  }
  MapRisesAndGaps<std::uint64_t>(count, maps);
}

#if defined(__x86_64__)
void MakeLevelMapsSse2(const std::uint8_t* samples, std::size_t count, std::uint8_t threshold, LevelMaps& maps) {
  MakeWith<Sse2>(samples, count, threshold, maps);
}

[[gnu::target("avx2")]] void MakeLevelMapsAvx2(const std::uint8_t* samples, std::size_t count, std::uint8_t threshold,
                                               LevelMaps& maps) {
  MakeWith<Avx2>(samples, count, threshold, maps);
}
#endif
