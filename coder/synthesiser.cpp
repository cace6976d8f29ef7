#include "synthesiser.h"

#include <array>

#include "tape_format.h"

namespace {

constexpr Place kWriteSamples{0x0003, 0x0020};

template <int kPulses>
constexpr std::array<std::uint8_t, kPulses * kPulse.size() + kCoderBitGap> BitWaveform() {
  std::array<std::uint8_t, kPulses * kPulse.size() + kCoderBitGap> samples{};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = i < kPulses * kPulse.size() ? kPulse[i % kPulse.size()] : kSilenceLevel;
  }
  return samples;
}

constexpr auto kZeroBit = BitWaveform<kZeroBitPulses>();
constexpr auto kOneBit = BitWaveform<kOneBitPulses>();
static_assert(kZeroBit.size() == kZeroBitSamples && kOneBit.size() == kOneBitSamples);

}  // namespace

void EmitLeader(ByteFile& tape) {
  static constexpr auto kLeader = [] {
    std::array<std::uint8_t, kLeaderSamples> samples{};
    samples.fill(kSilenceLevel);
    return samples;
  }();
  WriteBytes(tape, kLeader.data(), kLeader.size(), kWriteSamples);
}

void EmitBit(ByteFile& tape, int bit) {
  if (bit) WriteBytes(tape, kOneBit.data(), kOneBit.size(), kWriteSamples);
  else WriteBytes(tape, kZeroBit.data(), kZeroBit.size(), kWriteSamples);
}
