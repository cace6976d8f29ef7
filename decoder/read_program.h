#pragma once
// A program read from the tape, as a ZX81's LOAD reads it, its bytes shown
// on the run screen as they come: the leader up to its first pulse, the
// tape name up to its marked last character, then the image up to the size
// E_LINE gives. Each stage reports the end of the tape as it meets it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_file.h"
#include "doubt_report.h"

// The most a ZX81 saves: E_LINE - 16393 bytes, below 65536.
constexpr std::size_t kMostKept = 65536;

// The count of image bytes awaited until E_LINE gives the image's size.
constexpr std::uint16_t kSizeBeforeELine = 16384;

// What the run knows of a program as it is read, for its repair, its check
// and its output.
struct DecodedProgram {
  std::uint16_t expected_size = kSizeBeforeELine;  // the byte count at which the image is complete
  std::vector<std::uint8_t> name;       // the tape name as decoded, its last character marked
  std::size_t size = 0;                 // image bytes read
  std::uint64_t end = 0;  // once complete, the input's position after its last bit
  // The first kMostKept of them, and the input's position (its samples) as
  // each began, in 32 bits: 54 hours of tape.
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> starts;
  // The sound path's doubts: those whose bit is still to be read, those on
  // the image's bits, and how many fell on the tape name, from its first
  // pulse on.
  std::vector<BitAlternative> unplaced;
  std::vector<PlacedDoubt> doubts;
  std::size_t name_doubts = 0;
  std::uint64_t name_start = 0;
  std::size_t doubts_shown = 0;  // the count on row 16
  std::size_t repaired = 0;      // of the doubts on the image, those the repair changed
  bool level_tone = false;       // what was read is a level tone, no program
};

// A program is to be read: its byte count starts from 0.
DecodedProgram StartProgram();

// Passes over the leader up to its first high sample after at least
// `silence` low ones in a row, the leader's tone sounding for every sample,
// Escape looked for after each; with a recording, its level shown. false
// when the tape ends first.
bool AwaitProgram(std::size_t silence, bool record);
// The tape name on row 9, character by character as it is read. false when
// the tape ends first.
bool ReadTapeName(DecodedProgram& program);
// The image byte by byte, each into image_out as it comes unless that is
// null, until the count E_LINE gives. false when the tape ends first, or,
// where tone_possible, when what is read is a level tone (level_tone set).
bool ReadImage(DecodedProgram& program, ByteFile* image_out, bool tone_possible);

// The sound path's doubts that the bytes read so far reach, each on its
// bit, and their count on row 16; the leader's are none.
void PlaceDoubtsRead(DecodedProgram& program);
std::size_t DoubtCount(const DecodedProgram& program);
