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

// The longest tape a file is played as: 54 hours, as far as QEB places a
// byte on its tape (by a sample's position in 32 bits), some 1200 programs
// of 6 KB with their gaps. A hostile file of pauses would otherwise make
// years of samples; the tape ends there with kTapeTooLong, which QEB
// reports as its input's failed read.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// The fuzz build plays ten minutes at most, so that every input, however
// long the tape it describes, runs well inside the fuzzer's timeout.
constexpr std::uint64_t kMaxTapeSamples = std::uint64_t{10} * 60 * kSampleRate;
#else
constexpr std::uint64_t kMaxTapeSamples = 0xFFFFFFFF;
#endif
inline constexpr char kTapeTooLong[] = "the tape runs on past 54 hours";
