#pragma once
// TZX tape files (revision 1.20) of ZX81 programs, both ways.
//
// Written: each program as one generalized data block (0x19) in the layout
// EightyOne writes and reads: no pilot, an alphabet of two symbols in
// T-states of the 3.5 MHz TZX clock, symbol 0 the four pulses of a 0 bit and
// symbol 1 the nine of a 1, each closed by the gap between bits; the data
// is the tape name then the image, one symbol per bit, most significant
// first; the pause after it is the gap before the next program.
//
// Read: as the tape the file describes, played as the tape signal that QEB's
// demodulator reads, pulse by pulse at its real timing: blocks 0x10, 0x11,
// 0x14 and 0x19 sound, 0x20 is silence (or stops the tape, which plays on at
// once), every other block of the TZX 1.20 table is stepped over by its
// length. A high level is the coder's pulse peak (220), a low one its low
// (35), a pause silence (128). Each block that sounds after another is a
// program of its own: a pause shorter than the coder's leader is played as
// the leader, so that the next block never runs on from the one before. The file is checked whole before the first
// sample; the signal comes in chunks, in constant memory beyond the file.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tape_program.h"

// The gap EightyOne takes between programs, as the pause after each.
constexpr std::uint16_t kTzxProgramPauseMs = 5000;

std::vector<std::uint8_t> TzxFile(std::span<const TapeProgram> programs);
// The same in pieces, for a file written as its programs come: the header,
// then each program's block with the pause after it, in milliseconds (a
// ZX81's gap between programs is some 5000).
std::vector<std::uint8_t> TzxHeader();
std::vector<std::uint8_t> TzxBlock(const TapeProgram& program, std::uint16_t pause_ms);

// The player of one TZX file: where it stands in the file, in the block, in
// the pulse, and in the signal.
struct TzxSignal {
  std::vector<std::uint8_t> file;
  std::size_t next_block = 0;  // offset of the next block's ID
  // The block being played, as a sequence of phases.
  enum class Phase { kNone, kPilot, kSync1, kSync2, kBits, kPilotSymbols, kDataSymbols, kPause } phase = Phase::kNone;
  // Blocks 0x10, 0x11, 0x14.
  std::uint16_t pilot_length = 0, sync1_length = 0, sync2_length = 0, zero_length = 0, one_length = 0;
  std::uint32_t pilot_pulses_left = 0;
  std::size_t data = 0;         // offset of the block's data
  std::uint64_t bits_left = 0;  // bits, or symbols of block 0x19
  std::uint64_t bit_at = 0;     // the next bit's index in the data
  int half = 0;                 // which of a bit's two pulses comes next
  // Block 0x19: symbol tables (offsets into the file, or EightyOne's own
  // for its earlier layout), the pilot's run-length list, the symbol playing.
  bool zx81_symbols = false;
  std::size_t pilot_table = 0, data_table = 0, prle = 0;
  int pilot_max_pulses = 0, data_max_pulses = 0, data_alphabet = 0, bits_per_symbol = 0;
  std::uint32_t prle_left = 0;    // run-length entries still to play
  std::uint32_t repeats_left = 0; // of the current entry's symbol
  // The symbol playing (flags, then pulse lengths): its offset in the file,
  // or in EightyOne's table; how many pulses it may have, the next one.
  bool symbol_playing = false, symbol_in_file = true;
  std::size_t symbol = 0;
  int symbol_max_pulses = 0, pulse_at = 0;
  std::uint32_t pause_ms = 0;
  // Since the last pulse: whether one has sounded, and the silence after it, in ticks.
  bool sounded = false;
  std::uint64_t quiet_ticks = 0;
  // The signal.
  bool high = false;            // the level now, between pulses the last one's
  std::uint64_t clock = 0;      // the end of the signal so far, in ticks (a T-state 441, a sample 70000)
  std::uint64_t samples = 0;    // samples given
  std::uint8_t level = kSilenceLevel;  // the sample of the piece in hand
  std::uint64_t level_samples = 0;     // and how many of it are still to give
  std::uint64_t work = 0;       // steps played, at most kMostStepsAhead more than the samples
  std::string error;            // why the tape ended early, if it did
};

// A TZX file starts with "ZXTape!" and 0x1A.
bool StartsLikeTzx(std::span<const std::uint8_t> head);

// The ZX81 programs of a TZX file, in order: each block 0x19 whose data are
// bits (an alphabet of two symbols), in either of EightyOne's layouts, its
// bits the tape name up to its marked last character, then the image. The
// other blocks hold no ZX81 program (a Spectrum's data, tones, pauses, text)
// and are stepped over. "" or what is wrong with the file, checked whole as
// for playing it.
std::string ReadTzxPrograms(const std::vector<std::uint8_t>& file, std::vector<TapeProgram>& programs);

// Checks the file and starts playing it: "" or what is wrong with it.
std::string StartTzxSignal(TzxSignal& signal, std::vector<std::uint8_t> file);
// The next samples into `samples`: how many were written, 0 at the end of
// the tape. A tape that runs past kMaxTapeSamples, or whose steps run too
// far ahead of its samples, ends there with signal.error set.
std::size_t ReadTzxSignal(TzxSignal& signal, std::span<std::uint8_t> samples);
