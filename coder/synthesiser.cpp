#include "synthesiser.h"

#include <array>

#include "tape_format.h"

namespace {

constexpr Place kWriteSamples{0x0003, 0x0020};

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
  if (bit) WriteBytes(tape, kOneBitWaveform.data(), kOneBitWaveform.size(), kWriteSamples);
  else WriteBytes(tape, kZeroBitWaveform.data(), kZeroBitWaveform.size(), kWriteSamples);
}
