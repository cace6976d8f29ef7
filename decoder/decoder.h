#pragma once
// QEB: a tape signal file in, a P image out.

#include <cstdint>

// Run variables of the decoder alone.
extern std::uint16_t expected_size;     // byte_count at which the image is complete
extern std::uint8_t signal_threshold;  // a sample at or above it is high

// Pulse demodulator: the samples of the tape signal file, strictly forward.
void WaitForSignal();
int ReadBit();
std::uint8_t ReadByte();

void DecodeTape();
[[noreturn]] void StopAtEndOfTape();

[[noreturn]] void RunDecoder(int argc, const char* const* argv);
