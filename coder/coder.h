#pragma once
// QOJ: a P image in, the tape signal a ZX81 loads out.

#include <cstdint>

// Input size in bytes taken to 16 bits: the image bytes sent, and the size shown.
extern std::uint16_t image_size;

// Pulse synthesiser: writes the samples of a save to the output file, sounding
// a tone per bit and pausing before it unless quiet.
void EmitLeader();
void EmitTapeName();
void EmitByte(std::uint8_t value);
void EmitZeroBit();
void EmitOneBit();

// The tape name every save of the coder carries: "QOJ", its last letter marked.
constexpr std::uint8_t kTapeName[] = {54, 52, 47 + 128};

void EncodeTape();

[[noreturn]] void RunCoder(int argc, const char* const* argv);
