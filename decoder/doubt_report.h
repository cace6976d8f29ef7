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

// A doubt's value as kept is settled when the front end was sure enough of
// it, or when the image's structure takes no other; the rest leave the image
// unproven, as a tape has no checksum.
enum class Settled { kNot, kSure, kByStructure };

// At or above this confidence no doubtful bit was wrong in an image that
// passes the check, on the worn recordings measured (bench/worn_doubts.py:
// 0 of 11,863; below it 32 of 4,043). Above it a bit may still be wrong
// where a slip shifted the image, which the check then fails.
constexpr double kSettledConfidence = 0.9;

// A doubt found on the image: the bit, and where on the tape it began.
struct PlacedDoubt {
  DoubtfulBit bit;
  std::uint64_t position = 0;  // the tape signal's sample
  Settled settled = Settled::kNot;
};

// The image bit that a doubt at its position falls on. bytes[k] began at
// starts[k] (the sample after the last byte's end), and the last one ends
// at end. Of the byte's eight bits, whose spans share out the byte's by the
// lengths of a 0 and a 1, the one whose start lies nearest, among those read
// as the bit that went out if there are any. Nothing before the first byte or at
// end and after.
std::optional<PlacedDoubt> PlaceDoubt(const BitAlternative& doubt, std::span<const std::uint8_t> bytes,
                                      std::span<const std::uint32_t> starts, std::uint64_t end);

// Each doubt settled or not, on the image as it is kept (repaired).
void SettleDoubts(std::span<PlacedDoubt> doubts, std::span<const std::uint8_t> image);
// The doubts not settled, and of them the first on the tape (nothing for none).
std::size_t UnsettledCount(std::span<const PlacedDoubt> doubts);
std::optional<PlacedDoubt> FirstUnsettled(std::span<const PlacedDoubt> doubts);

// The log's lines of the doubts, those not settled first, then those the
// structure confirms, then those sure enough; in each, under a heading for
// the line, display row or variable they fall in (on the image as kept),
// one line each in the image's order: the byte's address, the bit (7 the
// first on the tape), the time, the value read and how sure the front end
// was of it, and the value kept, with the mend where there is one:
//   "Not confirmed by the structure: a wrong bit here would go unseen:"
//   "line 10 (16509-16526):"
//   "  16518 bit 5 at 3.34 s: read 1 (62 % sure), kept 1"
//   "  16526 bit 0 at 3.53 s: read 1 (62 % sure), repaired to 0"
// and for a slip's mend "read 1 (...), left out" or "..., a 0 put in before it".
std::vector<std::string> DoubtLines(std::span<const PlacedDoubt> doubts, std::span<const std::uint8_t> read,
                                    std::span<const std::uint8_t> kept, std::span<const BitMend> mends);

// A count in words: "1 bit", "3 bits".
std::string Counted(std::size_t count, const std::string& what);
