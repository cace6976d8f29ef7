#pragma once
// Pulse demodulator: the samples of a tape signal file, strictly forward, into
// the bits of the rule (bit_rule.h), many samples at a time where the level
// maps of its buffer tell (fast_bits.h). Sample code alone: the tones, pauses
// and keys of a run are the caller's.

#include <cstdint>

#include "byte_file.h"

// The samples to read from now on.
void StartDemodulator(ByteFile& samples);

// Reads one sample: true when it is high. The end-of-input rule comes next.
bool ReadLevel();
// The end-of-input rule, after a read: the input's last sample never counts,
// so the tape has ended once the sample just read was the last. The end stays: from
// then on this is true, and every read returns at once, reading nothing
// (ReadLevel low, ReadBit 0, ReadByteAtOnce false).
bool AtEndOfTape();

// Skips the low samples ahead of a bit, counts its pulses up to the bit gap
// and decides it: 1 when it has more than pulse_threshold pulses. Each sample
// goes through the end-of-input rule: a bit that the end cuts short leaves
// AtEndOfTape true, and its value means nothing.
int ReadBit(std::int16_t pulse_threshold);
// Eight such bits, the most significant first, when all of them lie well
// inside the samples in hand: the same samples read, many times faster.
// false, with nothing read, otherwise: never the end of the tape.
bool ReadByteAtOnce(std::int16_t pulse_threshold, std::uint8_t& value);
