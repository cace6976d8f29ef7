#include <cstddef>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "demodulator.h"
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

// The levels of the samples in hand, one bit each (set: high), so that runs
// of one level and whole bits are found many samples at a time. They cover
// every sample of the buffer but its last: only that one can be the input's
// last, and it goes through the end-of-input rule on its own, which refills
// the buffer. Samples are counted from the input's start.
using Levels = unsigned __int128;
constexpr std::size_t kWindow = 128 - 7;  // levels valid in a window from any sample
std::uint8_t level_bits[ByteFile::kBufferSize / 8 + sizeof(Levels)];
std::uint64_t levels_start = 0;  // the sample of bit 0
std::uint64_t levels_end = 0;    // the first sample past them
std::uint64_t levels_buffer_end = 0;  // where the buffer they were made from ended

[[gnu::noinline]] void MakeLevels() {
  BufferedBytes in_hand = BytesInHand(*tape);
  const std::uint8_t* samples = in_hand.bytes;
  std::size_t count = in_hand.count - 1;
  std::memset(level_bits, 0, sizeof level_bits);
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i threshold = _mm_set1_epi8(static_cast<char>(kSignalThreshold));
  for (; i + 16 <= count; i += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
    // max(s, threshold) == s exactly when s >= threshold, unsigned.
    auto high = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(block, threshold), block)));
    std::memcpy(level_bits + i / 8, &high, sizeof high);
  }
#endif
  for (; i < count; ++i) level_bits[i / 8] |= static_cast<std::uint8_t>((samples[i] >= kSignalThreshold) << (i % 8));
  levels_start = BytesConsumed(*tape);
  levels_end = levels_start + count;
  levels_buffer_end = levels_start + in_hand.count;
}

// True when the levels hold samples first to first + count - 1.
inline bool LevelsCover(std::uint64_t first, std::size_t count) {
  BufferedBytes in_hand = BytesInHand(*tape);
  if (BytesConsumed(*tape) + in_hand.count != levels_buffer_end) {  // a buffer of new samples
    if (in_hand.count < 2) return false;
    MakeLevels();
  }
  return first >= levels_start && first < levels_end && count <= levels_end - first;
}

// The levels from sample first on, kWindow of them, the first in bit 0.
Levels LevelsFrom(std::uint64_t first) {
  std::size_t bit = static_cast<std::size_t>(first - levels_start);
  Levels window;
  std::memcpy(&window, level_bits + bit / 8, sizeof window);
  return (window >> (bit % 8)) & ((Levels{1} << kWindow) - 1);
}

int LowestSet(Levels levels) {
  auto low = static_cast<std::uint64_t>(levels);
  return low != 0 ? __builtin_ctzll(low) : 64 + __builtin_ctzll(static_cast<std::uint64_t>(levels >> 64));
}

int Count(Levels levels) {
  return __builtin_popcountll(static_cast<std::uint64_t>(levels)) +
         __builtin_popcountll(static_cast<std::uint64_t>(levels >> 64));
}

// Reads samples until one of the level kHigh, at most limit of them; true when
// it found one. The same samples in the same order as reading them one by one.
template <bool kHigh>
bool ReadUntilLevel(std::size_t limit) {
  while (limit > 0) {
    std::uint64_t position = BytesConsumed(*tape);
    if (!LevelsCover(position, 64)) {
      --limit;
      if (NextSampleIsHigh() == kHigh) return true;
      continue;
    }
    auto at_level = static_cast<std::uint64_t>(kHigh ? LevelsFrom(position) : ~LevelsFrom(position));
    std::size_t span = limit < 64 ? limit : 64;
    if (span < 64) at_level &= (std::uint64_t{1} << span) - 1;
    if (at_level != 0) {
      TakeBytes(*tape, static_cast<std::size_t>(__builtin_ctzll(at_level)) + 1);
      return true;
    }
    TakeBytes(*tape, span);
    limit -= span;
  }
  return false;
}

// The pulses of a bit whose first high sample has just been read, one at a
// time: a pulse is a run of high samples; after its first low sample, a high
// one among the next 15 is the bit's next pulse, else the 16th sample ends the
// bit whatever its level.
int CountPulsesOneByOne() {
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

// The same, the whole bit at once where its samples are in the levels: it ends
// at the first run of 16 low samples, which then consumes one sample more.
int CountPulses() {
  // The first high sample may have been the last of the buffer before.
  std::uint64_t consumed = BytesConsumed(*tape);
  std::uint64_t first = consumed - 1;
  if (!LevelsCover(first, kWindow)) return CountPulsesOneByOne();
  Levels high = LevelsFrom(first);
  Levels run = ~high & ((Levels{1} << kWindow) - 1);
  run &= run >> 1;
  run &= run >> 2;
  run &= run >> 4;
  run &= run >> 8;  // bit i: samples i to i + 15 are all low
  // The bit ends with the sample after such a run, which must be in the window
  // too: the input's last sample lies beyond it, and only the end-of-input rule
  // may take that one.
  run &= (Levels{1} << (kWindow - kBitGap)) - 1;
  if (run == 0) return CountPulsesOneByOne();  // a bit too long for the window
  int gap = LowestSet(run);
  Levels rises = high & ~(high << 1);  // the first high sample of each pulse
  TakeBytes(*tape, static_cast<std::size_t>(first + gap + kBitGap + 1 - consumed));
  return Count(rises & ((Levels{1} << gap) - 1));
}

}  // namespace

void StartDemodulator(ByteFile& samples, void (*on_end_of_samples)()) {
  tape = &samples;
  end_of_samples = on_end_of_samples;
  levels_start = levels_end = levels_buffer_end = 0;
}

bool ReadLevel() { return ReadByteFrom(*tape, kReadSample) >= kSignalThreshold; }

void CheckEndOfInput() {
  if (AtEndOfFile(*tape, kEndOfSamples)) end_of_samples();
}

int ReadBit(std::int16_t pulse_threshold) {
  ReadUntilLevel<true>(kNoLimit);  // every bit starts with a search for its first pulse
  std::int16_t pulse_count = static_cast<std::int16_t>(CountPulses());
  return pulse_count > pulse_threshold ? 1 : 0;
}
