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

}  // namespace

void WaitForSignal() {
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
  while (!NextSampleIsHigh()) {
  }
  for (;;) {
    ++pulse_count;
    while (NextSampleIsHigh()) {
    }
    // The gap's first low sample has gone; 16 more samples without a high one end the bit.
    int gap_count = 0;
    bool high = false;
    while (gap_count < kBitGap && !high) {
      high = NextSampleIsHigh();
      ++gap_count;
    }
    if (gap_count == kBitGap) break;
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
