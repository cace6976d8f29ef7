#pragma once
// Pulse demodulator: the samples of a tape signal file, strictly forward, into
// the bits of the rule (bit_rule.h), many samples at a time where the level
// maps of its buffer tell (fast_bits.h). Sample code alone: the tones, pauses
// and keys of a run are the caller's.

#include <cstdint>

#include "byte_file.h"

// The samples to read from now on, and what to do when they run out; that
// must not return.
void StartDemodulator(ByteFile& samples, void (*on_end_of_samples)());

// Reads one sample: true when it is high. The end-of-input rule comes next.
bool ReadLevel();
// The end-of-input rule: the input's last sample never counts, so the
// samples have run out once the one just read was the last.
void CheckEndOfInput();

// Skips the low samples ahead of a bit, counts its pulses up to the bit gap
// and decides it: 1 when it has more than pulse_threshold pulses.
int ReadBit(std::int16_t pulse_threshold);
// Eight such bits, the most significant first, when all of them lie well
// inside the samples in hand: the same samples read, many times faster.
// false, with nothing read, otherwise.
bool ReadByteAtOnce(std::int16_t pulse_threshold, std::uint8_t& value);
