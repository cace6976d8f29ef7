#pragma once
// What the tape files (TZX, T81) hold, in the terms of a ZX81 tape: programs,
// each a tape name and a P image, played as the tape signal that QEB's
// demodulator reads (22050 Hz, 8-bit unsigned, 128 the silence level).

#include <cstdint>
#include <span>
#include <vector>

#include "tape_format.h"

struct TapeProgram {
  std::vector<std::uint8_t> name;   // ZX81 character codes, the last with bit 7 set
  std::vector<std::uint8_t> image;  // the P image: the ZX81's memory from 16393 up
};

// A TZX or T81 file is small and is read whole: up to this much.
constexpr std::size_t kMaxTapeFileBytes = std::size_t{16} << 20;

// A ZX81 save's bytes as a program: the tape name runs to its marked last
// character (without one, the bytes are all name, as a ZX81 would read
// them), the image is the rest.
inline TapeProgram SavedProgram(std::span<const std::uint8_t> bytes) {
  std::size_t name_end = 0;
  while (name_end < bytes.size() && !(bytes[name_end++] & kLastNameCharacterMark)) {
  }
  return {{bytes.begin(), bytes.begin() + name_end}, {bytes.begin() + name_end, bytes.end()}};
}

// The longest tape a file is played as: two hours, both sides of a C90 and
// more. A hostile file of pauses or of pulses too short to be seen would
// otherwise make days of samples, or days of work for none; the tape ends
// there with an error.
constexpr std::uint64_t kMaxTapeSamples = std::uint64_t{2} * 3600 * kSampleRate;
