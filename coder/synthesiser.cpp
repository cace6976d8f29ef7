#include "synthesiser.h"

#include <array>

#include "tape_format.h"

namespace {

constexpr Place kWriteSamples{0x0003, 0x0020};

// Silence, in pieces of the leader.
void EmitSilence(ByteFile& tape, std::size_t samples) {
  static constexpr auto kLeader = [] {
    std::array<std::uint8_t, kLeaderSamples> samples{};
    samples.fill(kSilenceLevel);
    return samples;
  }();
  for (std::size_t left = samples; left > 0;) {
    std::size_t piece = left < kLeader.size() ? left : kLeader.size();
    WriteBytes(tape, kLeader.data(), piece, kWriteSamples);
    left -= piece;
  }
}

}  // namespace

void EmitLeader(ByteFile& tape) { EmitSilence(tape, kLeaderSamples); }

void EmitGap(ByteFile& tape) { EmitSilence(tape, kSaveGapSamples); }

void EmitBit(ByteFile& tape, int bit) {
  if (bit) WriteBytes(tape, kOneBitWaveform.data(), kOneBitWaveform.size(), kWriteSamples);
  else WriteBytes(tape, kZeroBitWaveform.data(), kZeroBitWaveform.size(), kWriteSamples);
}
