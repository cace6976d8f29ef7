#pragma once
// A TZX or T81 file played whole through its signal's reader: the samples,
// or the error text that refused the file or ended it early.

#include <cstdint>
#include <span>
#include <string>

#include "tape_signals.h"

struct PlayedTape {
  std::string refused;
  Bytes samples;
  std::string ended_early;
};

// start(signal, file) gives the refusal, read(signal, chunk) the next samples.
template <typename Signal, typename Start, typename Read>
PlayedTape PlayTapeFile(const Bytes& file, Start start, Read read) {
  Signal signal;
  PlayedTape played;
  played.refused = start(signal, file);
  std::uint8_t chunk[4096];
  while (std::size_t count = read(signal, std::span(chunk))) played.samples.insert(played.samples.end(), chunk, chunk + count);
  played.ended_early = signal.error;
  return played;
}

// The same for a tape of hours: its samples counted, not kept.
struct PlayedLength {
  std::uint64_t samples = 0;
  std::string ended_early;
};

template <typename Signal, typename Start, typename Read>
PlayedLength PlayedLengthOf(const Bytes& file, Start start, Read read) {
  Signal signal;
  PlayedLength played;
  start(signal, file);
  static std::uint8_t chunk[1 << 16];
  while (std::size_t count = read(signal, std::span(chunk))) played.samples += count;
  played.ended_early = signal.error;
  return played;
}
