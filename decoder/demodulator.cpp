#include <cstddef>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console.h"
#include "decoder.h"
#include "program_run.h"

namespace {

constexpr Place kReadSample{0x0002, 0x0010};
constexpr Place kEndOfSamples{0x0002, 0x0011};

// Low samples after a pulse that end a bit: 0.726 ms at 22050 samples per second.
constexpr int kBitGap = 16;
constexpr unsigned kLeaderToneHz = 50;
constexpr unsigned kOneToneHz = 1000;
constexpr unsigned kZeroToneHz = 650;
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

std::uint8_t ReadSample() { return ReadByteFrom(input_file, kReadSample); }

// The last sample of the input never counts.
void EndOfInputRule() {
  if (AtEndOfFile(input_file, kEndOfSamples)) StopAtEndOfTape();
}

bool NextSampleIsHigh() {
  bool high = ReadSample() >= signal_threshold;
  EndOfInputRule();
  return high;
}

// The levels of up to 64 samples of the buffer from mask_base, one bit each
// (set: high), for those samples that are not the buffer's last: only that one
// can be the input's last and must go through the end-of-input rule alone.
// Made anew after every read of the one-by-one way, which may refill the buffer.
std::uint64_t high_mask = 0;
std::size_t mask_base = 0;
std::size_t mask_count = 0;

void ForgetLevels() {
  mask_base = 0;
  mask_count = 0;
}

void MakeLevels(std::size_t base, std::size_t count) {
  const std::uint8_t* samples = input_file.buffer + base;
  std::uint64_t mask = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i threshold = _mm_set1_epi8(static_cast<char>(signal_threshold));
  for (; i < count && base + i + 16 <= ByteFile::kBufferSize; i += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
    // max(s, threshold) == s exactly when s >= threshold, unsigned.
    __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(block, threshold), block);
    mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(high))) << i;
  }
#endif
  for (; i < count; ++i) mask |= static_cast<std::uint64_t>(samples[i] >= signal_threshold) << i;
  high_mask = mask;
  mask_base = base;
  mask_count = count;
}

// The way of the samples that the levels do not cover: one sample read alone,
// with the end-of-input rule; it may refill the buffer.
[[gnu::noinline]] bool ReadOneSampleIsHigh() {
  bool high = NextSampleIsHigh();
  ForgetLevels();
  return high;
}

// Levels from the read position on, or false when the buffer holds no sample
// past the next one.
[[gnu::noinline]] bool MakeLevelsHere() {
  std::size_t available = input_file.length - input_file.position;
  if (available < 2) return false;
  MakeLevels(input_file.position, available - 1 < 64 ? available - 1 : 64);
  return true;
}

// Reads samples until one of the level kHigh, at most limit of them; true when
// it found one. The same samples in the same order as reading them one by one,
// with the end-of-input rule after the buffer's last sample, the only one that
// can meet the end.
template <bool kHigh>
[[gnu::always_inline]] inline bool ReadUntilLevel(std::size_t limit) {
  while (limit > 0) {
    std::size_t offset = input_file.position - mask_base;  // wraps to huge after ForgetLevels
    if (offset >= mask_count) {
      if (!MakeLevelsHere()) {
        --limit;
        if (ReadOneSampleIsHigh() == kHigh) return true;
        continue;
      }
      offset = 0;
    }
    std::size_t span = mask_count - offset;
    if (span > limit) span = limit;
    std::uint64_t at_level = (kHigh ? high_mask : ~high_mask) >> offset;
    if (span < 64) at_level &= (std::uint64_t{1} << span) - 1;
    if (at_level != 0) {
      input_file.position += static_cast<std::size_t>(__builtin_ctzll(at_level)) + 1;
      return true;
    }
    input_file.position += span;
    limit -= span;
  }
  return false;
}

// Reads one sample whatever its level.
void SkipSample() {
  if (input_file.position - mask_base < mask_count) {
    ++input_file.position;
    return;
  }
  ReadOneSampleIsHigh();
}

}  // namespace

void WaitForSignal() {
  ForgetLevels();
  for (;;) {
    bool high = ReadSample() >= signal_threshold;
    if (!options.quiet) StartTone(kLeaderToneHz);
    EndOfInputRule();
    if (KeyWaiting() && GetKey() == kEscapeKey) StopOnCancel();
    if (high) return;
  }
}

int ReadBit() {
  std::int16_t pulse_count = 0;
  ReadUntilLevel<true>(kNoLimit);
  for (;;) {
    ++pulse_count;
    ReadUntilLevel<false>(kNoLimit);
    // The gap's first low sample has gone; a high one among the next 15 is the
    // bit's next pulse, else the 16th sample ends the bit whatever its level.
    if (!ReadUntilLevel<true>(kBitGap - 1)) {
      SkipSample();
      break;
    }
  }
  int bit = pulse_count > options.pulse_threshold ? 1 : 0;
  if (!options.quiet) {
    StartTone(bit ? kOneToneHz : kZeroToneHz);
    Pause(options.bit_delay_ms);
  }
  return bit;
}

std::uint8_t ReadByte() {
  int value = 0;
  for (int i = 0; i < 8; ++i) value = value << 1 | ReadBit();
  return static_cast<std::uint8_t>(value);
}
