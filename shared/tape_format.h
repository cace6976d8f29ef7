#pragma once
// How a ZX81 save travels between a tape signal file and a P image.
//
// The tape signal file is headerless: one unsigned 8-bit mono sample per byte,
// 22050 samples per second, 128 the silence level. Its signal carries bytes in
// four layers:
//
//   pulse       a short burst up and back:            _/\_
//   bit         a pulse train, then silence:          0: /\/\/\/\________
//                                                     1: /\/\/\/\/\/\/\/\/\________
//   byte        8 bits, most significant first, no start, stop or parity bit
//   tape block  leader (silence), tape name (ZX81 characters, the last one
//               with bit 7 set), then every byte of the P image
//
// The P image is the ZX81's memory from address 16393 upward, byte for byte,
// with no header; its 16-bit values are stored low byte first.

#include <cstdint>
#include <optional>

constexpr unsigned kSampleRate = 22050;
constexpr std::uint8_t kSilenceLevel = 128;
constexpr int kZeroBitPulses = 4;
constexpr int kOneBitPulses = 9;
constexpr int kBitsPerByte = 8;
constexpr std::uint8_t kLastNameCharacterMark = 0x80;  // bit 7 ends a tape name
constexpr std::uint16_t kImageBaseAddress = 16393;

// The system variables that both programs show while an image goes by.
struct SystemVariable {
  const char* name;
  std::uint16_t offset;  // image offset of the low byte; the high byte follows
};

constexpr SystemVariable kSystemVariables[] = {
    {"D_FILE", 3}, {"VARS", 7}, {"E_LINE", 11}, {"STKBOT", 17}, {"STKEND", 19}, {"FRAMES", 43},
};

// The image byte count after which a variable's high byte has arrived.
constexpr std::uint16_t CompleteAfter(const SystemVariable& variable) { return variable.offset + 2; }

// The code page 437 byte for a ZX81 character code from 11 to 63; no entry for
// any other code.
std::optional<char> LookUpCharacter(std::uint8_t code);
