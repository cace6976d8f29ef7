// Any file as a TZX file: refused with a reason, or played to its end in
// bounded time, every sample a level of the coder's waveform, no more than
// the 54 hours' bound, and an early end only at a bound; its programs,
// as QOJ takes them, refused for the same reason.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_run.h"
#include "tzx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TzxSignal signal;
  std::vector<std::uint8_t> file(data, data + size);
  std::string refused = StartTzxSignal(signal, file);
  std::vector<TapeProgram> programs;
  if (ReadTzxPrograms(file, programs) != refused) Fail("its programs refused otherwise than its signal");
  if (!refused.empty()) return 0;
  std::uint64_t samples = 0;
  static std::uint8_t chunk[1 << 16];
  while (std::size_t count = ReadTzxSignal(signal, chunk)) {
    for (std::size_t i = 0; i < count; ++i) {
      if (chunk[i] != kPulseLow && chunk[i] != kSilenceLevel && chunk[i] != kPulsePeak) {
        Fail("sample " + std::to_string(chunk[i]) + " at " + std::to_string(samples + i));
      }
    }
    samples += count;
  }
  if (samples > kMaxTapeSamples) Fail(std::to_string(samples) + " samples");
  if (!signal.error.empty() && signal.error != kTapeTooLong && signal.error != "the tape runs on without a sound") {
    Fail("ended early: " + signal.error);
  }
  if (ReadTzxSignal(signal, chunk) != 0) Fail("samples after the end");
  return 0;
}
