#pragma once
// How a ZX81 save travels between a tape signal file and a P image.
//
// The tape signal file is headerless: one unsigned 8-bit mono sample per byte,
// 22050 samples per second, 128 the silence level. Its signal carries bytes in
// four layers:
//
//   pulse       a short burst up and back
//   bit         a pulse train, then silence: 4 pulses for a 0, 9 for a 1
//   byte        8 bits, most significant first, no start, stop or parity bit
//   tape block  leader (silence), tape name (ZX81 characters, the last one
//               with bit 7 set), then every byte of the P image
//
// The coder's waveform, one column per sample (a pulse: 35 35 128 220 220
// 128 35 35; the bit gap: 28 samples of silence), and how the decoder reads it:
//
//   220     ##      ##           ##
//   128    #  #    #  #   ...   #  #  ----------------------------
//    35  ##    ####    ##     ##    ##
//        |pulse |         4 (0) or 9 (1) pulses, then the bit gap
//
//   decoder: 160 and above is high; a pulse is a run of high samples, and
//   16 low samples in a row end the bit.
//
// A 0 bit is 60 samples (2.72 ms), a 1 bit 100 (4.54 ms). The ZX81 itself
// sends pulses of about 150 us high and 150 us low, 1.3 ms or more of rest
// between bits.
//
// What the bytes make, the P image, is p_image.h's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

constexpr unsigned kSampleRate = 22050;  // samples per second: the signal's, and what a recording is brought to
constexpr std::uint8_t kSilenceLevel = 128;
constexpr int kZeroBitPulses = 4;
constexpr int kOneBitPulses = 9;
constexpr int kBitsPerByte = 8;
constexpr std::uint8_t kLastNameCharacterMark = 0x80;  // bit 7 ends a tape name

// The samples of a duration, and back, for the comments' figures.
constexpr std::size_t SamplesIn(double milliseconds) {
  return static_cast<std::size_t>(milliseconds * kSampleRate / 1000 + 0.5);
}

// The coder's waveform.
constexpr std::uint8_t kPulseLow = 35;
constexpr std::uint8_t kPulsePeak = 220;
constexpr std::array<std::uint8_t, 8> kPulse{kPulseLow,  kPulseLow,     kSilenceLevel, kPulsePeak,
                                             kPulsePeak, kSilenceLevel, kPulseLow,     kPulseLow};  // 0.36 ms
constexpr std::size_t kCoderBitGap = SamplesIn(1.27);   // 28 samples of silence after a bit's pulses
constexpr std::size_t kLeaderSamples = SamplesIn(453.5);  // 10000 samples of silence before the name
constexpr std::size_t kZeroBitSamples = kZeroBitPulses * kPulse.size() + kCoderBitGap;
constexpr std::size_t kOneBitSamples = kOneBitPulses * kPulse.size() + kCoderBitGap;
static_assert(kCoderBitGap == 28 && kLeaderSamples == 10000);

// Before a program's name the ZX81's SAVE waits, silent, in FAST mode (its
// NAME routine calls SET-FAST): the loop HEADER/DELAY-1 at 0x02FF, which the
// ROM calls its "five seconds timing value", runs 0x12CB times; each round
// takes 3405 T-states of the 3.25 MHz clock (the call of BREAK-1 49, JR NC
// 7, DJNZ 256 times 3323, DEC DE 6, LD A,D 4, OR E 4, JR NZ 12): 5.04 s. The
// coder's later programs on one tape get it as their leader.
constexpr std::uint64_t kZx81ClockHz = 3250000;
constexpr std::uint64_t kSaveDelayTStates = std::uint64_t{0x12CB} * (49 + 7 + 3323 + 6 + 4 + 4 + 12);
constexpr std::size_t kSaveGapSamples = (kSaveDelayTStates * kSampleRate + kZx81ClockHz / 2) / kZx81ClockHz;
static_assert(kSaveGapSamples == 111142);
static_assert(kZeroBitSamples == 60 && kOneBitSamples == 100);

// A bit's samples: its pulse train, then the bit gap.
template <int kPulses>
constexpr std::array<std::uint8_t, kPulses * kPulse.size() + kCoderBitGap> BitWaveform() {
  std::array<std::uint8_t, kPulses * kPulse.size() + kCoderBitGap> samples{};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = i < kPulses * kPulse.size() ? kPulse[i % kPulse.size()] : kSilenceLevel;
  }
  return samples;
}
constexpr auto kZeroBitWaveform = BitWaveform<kZeroBitPulses>();
constexpr auto kOneBitWaveform = BitWaveform<kOneBitPulses>();
static_assert(kZeroBitWaveform.size() == kZeroBitSamples && kOneBitWaveform.size() == kOneBitSamples);

// The decoder's tolerances.
constexpr std::uint8_t kSignalThreshold = 160;  // a sample at or above it is high
constexpr int kBitGap = SamplesIn(0.726);        // 16 low samples after a pulse end its bit
static_assert(kBitGap == 16);
// Low samples that end a bit in the coder's signal, whose pulses end on 2 of
// them: between two bits, and after the block's last bit.
static_assert(kCoderBitGap + 2 > kBitGap && kPulse.size() < kBitGap);

// The speaker while a program works: a tone over the leader, one per bit value.
constexpr unsigned kLeaderToneHz = 50;
constexpr unsigned kOneToneHz = 1000;
constexpr unsigned kZeroToneHz = 650;

// The tape name every save of the coder carries: "QOJ", its last letter marked.
constexpr std::uint8_t kCoderTapeName[] = {54, 52, 47 + kLastNameCharacterMark};

// The code page 437 byte for a ZX81 character code from 11 to 63; no entry for
// any other code.
std::optional<char> LookUpCharacter(std::uint8_t code);

// A tape name's character as text: the character table's for its code (bit
// 7 aside), a space for code 0, '?' for a code with no character.
char TapeNameCharacter(std::uint8_t code);
// The ZX81 code of a character of a name written on the PC, small letters as
// capitals; none for a character the ZX81 has no form of.
std::optional<std::uint8_t> TapeNameCode(char character);
