#include <array>

#include "coder.h"
#include "console.h"
#include "program_run.h"
#include "tape_format.h"

namespace {

constexpr Place kWriteSamples{0x0003, 0x0020};

constexpr std::uint8_t kLow = 35;
constexpr std::uint8_t kPeak = 220;
constexpr std::array<std::uint8_t, 8> kPulse{kLow, kLow, kSilenceLevel, kPeak, kPeak, kSilenceLevel, kLow, kLow};
constexpr std::size_t kBitGapSamples = 28;
constexpr std::size_t kLeaderSamples = 10000;
constexpr unsigned kZeroToneHz = 650;
constexpr unsigned kOneToneHz = 1000;

// A bit's whole waveform: its pulse train, then the gap of silence that ends it.
template <int kPulses>
constexpr std::array<std::uint8_t, kPulses * kPulse.size() + kBitGapSamples> BitWaveform() {
  std::array<std::uint8_t, kPulses * kPulse.size() + kBitGapSamples> samples{};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = i < kPulses * kPulse.size() ? kPulse[i % kPulse.size()] : kSilenceLevel;
  }
  return samples;
}

constexpr auto kZeroBit = BitWaveform<kZeroBitPulses>();
constexpr auto kOneBit = BitWaveform<kOneBitPulses>();
static_assert(kZeroBit.size() == 60 && kOneBit.size() == 100);

void EmitBit(unsigned tone_hz, const std::uint8_t* samples, std::size_t count) {
  if (!options.quiet) {
    StartTone(tone_hz);
    Pause(options.bit_delay_ms);
  }
  WriteBytes(output_file, samples, count, kWriteSamples);
}

}  // namespace

void EmitLeader() {
  static constexpr auto kLeader = [] {
    std::array<std::uint8_t, kLeaderSamples> samples{};
    samples.fill(kSilenceLevel);
    return samples;
  }();
  WriteBytes(output_file, kLeader.data(), kLeader.size(), kWriteSamples);
}

void EmitZeroBit() { EmitBit(kZeroToneHz, kZeroBit.data(), kZeroBit.size()); }

void EmitOneBit() { EmitBit(kOneToneHz, kOneBit.data(), kOneBit.size()); }

void EmitByte(std::uint8_t value) {
  for (int weight = 128; weight >= 1; weight >>= 1) {
    if (value & weight) EmitOneBit();
    else EmitZeroBit();
  }
}

void EmitTapeName() {
  for (std::uint8_t character : kTapeName) EmitByte(character);
}
