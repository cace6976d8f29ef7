#pragma once
// Pulse synthesiser: the coder's waveform, written to a tape signal file.
// Sample code alone: the tones and pauses of a run are the caller's.

#include <cstdint>

#include "byte_file.h"

// The silence before a tape's first name, and the ROM's gap before each later one.
void EmitLeader(ByteFile& tape);
void EmitGap(ByteFile& tape);
// A bit's pulse train, then the gap of silence that ends it.
void EmitBit(ByteFile& tape, int bit);
