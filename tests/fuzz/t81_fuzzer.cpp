// Any file as a T81 file: refused with a reason, or read into records that
// its signal plays exactly: a leader and 60 or 100 samples a bit for each
// program, its milliseconds of silence for each pause, up to the 54 hours'
// bound, and every sample a level of the coder's waveform.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_run.h"
#include "t81.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> file(data, size);
  std::vector<T81Item> items;
  std::string refused = ReadT81File(file, items);
  static T81Signal signal;
  if (StartT81Signal(signal, file) != refused) Fail("the signal and the records disagree on the file");
  if (!refused.empty()) return 0;
  std::uint64_t expected = 0;
  for (const T81Item& item : items) {
    if (item.silence) {
      expected += std::uint64_t{item.silence_ms} * kSampleRate / 1000;
      continue;
    }
    expected += kLeaderSamples;
    for (const std::vector<std::uint8_t>* part : {&item.program.name, &item.program.image}) {
      for (std::uint8_t byte : *part) {
        for (int bit = 0; bit < kBitsPerByte; ++bit) expected += byte >> bit & 1 ? kOneBitSamples : kZeroBitSamples;
      }
    }
  }
  if (expected > kMaxTapeSamples) expected = kMaxTapeSamples;
  std::uint64_t samples = 0;
  static std::uint8_t chunk[1 << 16];
  while (std::size_t count = ReadT81Signal(signal, chunk)) {
    for (std::size_t i = 0; i < count; ++i) {
      if (chunk[i] != kPulseLow && chunk[i] != kSilenceLevel && chunk[i] != kPulsePeak) {
        Fail("sample " + std::to_string(chunk[i]) + " at " + std::to_string(samples + i));
      }
    }
    samples += count;
  }
  if (samples != expected) Fail(std::to_string(samples) + " samples, not " + std::to_string(expected));
  if (signal.error.empty() != (samples < kMaxTapeSamples)) Fail("ended early: '" + signal.error + "'");
  return 0;
}
