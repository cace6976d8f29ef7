#pragma once
// The sound path's doubts in the words of a decoding: each bit that the
// two readers of a recording disagree on, or that fits neither class, found among the bytes
// the demodulator read from the same samples, as a doubt for RepairImage;
// and the lines that list them, with what the repair made of each.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image_repair.h"
#include "sound_front_end.h"

// A doubt found on the image: the bit, and where on the tape it began.
struct PlacedDoubt {
  DoubtfulBit bit;
  std::uint64_t position = 0;  // the tape signal's sample
};

// The image bit that a doubt at its position falls on. bytes[k] began at
// starts[k] (the sample after the last byte's end), and the last one ends
// at end. Of the byte's eight bits, whose spans share out the byte's by the
// lengths of a 0 and a 1, the one whose start lies nearest, among those read
// as the bit that went out if there are any. Nothing before the first byte or at
// end and after.
std::optional<PlacedDoubt> PlaceDoubt(const BitAlternative& doubt, std::span<const std::uint8_t> bytes,
                                      std::span<const std::uint32_t> starts, std::uint64_t end);

// The log's lines of the doubts, one each, in the image's order: the byte's
// address, the bit (7 the first on the tape), the time, the value read and
// the value kept, with the mend where there is one:
//   "16593 bit 3 at 12.34 s: read 1, kept 1"
//   "16593 bit 3 at 12.34 s: read 1, repaired to 0"
// and for a slip's mend "read 1, left out" or "read 1, a 0 put in before it".
std::vector<std::string> DoubtLines(std::span<const PlacedDoubt> doubts, std::span<const std::uint8_t> read,
                                    std::span<const BitMend> mends);

// A count in words: "1 bit", "3 bits".
std::string Counted(std::size_t count, const std::string& what);
