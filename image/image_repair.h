#pragma once
// A P image read from a worn tape, mended by its structure: a tape has no
// checksum, but the image check's rules (line lengths, the 0x76 at each
// line's end, the display file's rows, the 0x80 before E_LINE, D_FILE < VARS
// < E_LINE) tell which values of the doubtful bits hold together. Bytes and
// doubts in, the chosen bytes out: no files, no console.
//
// Of the combinations of doubtful bits the one chosen makes the image pass
// (sound, or sound with notes) with the fewest changes, and among as few the
// least confident ones. An image that passes with notes as read becomes
// sound by one doubt's other value where one does so. A wrong bit where a
// program may hold anything (a REM line's text, a string, a number) passes
// either way: it stays as read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image_check.h"

// A bit that the sound path read with doubt; its other value is the bit
// flipped. A slip's doubt is a burst that may have been two bits or none:
// its other values are a bit put in before it (0 or 1), or the bit left
// out. Either moves every later bit by one; the image keeps its size (the
// last bit lost, or a 0 after it, as in the 0x80 that ends every image).
struct DoubtfulBit {
  std::size_t offset = 0;   // the image byte, inside the image
  int bit = 0;              // 7 (the first on the tape) to 0
  double confidence = 0.5;  // 0 to 1, that the value read is right
  bool slip = false;
};

enum class BitChange { kFlipped, kPutIn, kLeftOut };

// A change at the bit as read at offset and bit. The bit's value before and
// after: flipped, as read and as chosen; put in, -1 (none) and the value put
// in before it; left out, its value and -1.
struct BitMend {
  std::size_t offset = 0;
  int bit = 0;
  BitChange change = BitChange::kFlipped;
  int from = 0, to = 0;
};

enum class RepairOutcome {
  // The check finds no damage as read, and no one doubt's other value turns
  // notes into sound: nothing changed, every doubt stands.
  kAsRead,
  kRepaired,     // the mends make a damaged or incomplete image pass, or one with notes sound
  kNotRepaired,  // no combination tried within the budget passes: the image as read
};

struct ImageRepair {
  RepairOutcome outcome = RepairOutcome::kAsRead;
  std::vector<std::uint8_t> image;  // the chosen bytes
  std::vector<BitMend> mends;       // in the image's order
  ImageCheck check;                 // of `image`
  int checks = 0;                   // CheckImage runs spent
};

// Enough checks for 20 doubts, several faults deep; some 0.1 s on a 16 KB program.
constexpr int kRepairChecks = 4096;

// Of the doubts on an image that the check walks through (sound or with
// notes), those whose value as it stands the structure confirms: the bit
// lies before the walk left the rules, and every other value of it (its
// flip, and for a slip: left out, a 0 or a 1 put in before it) makes the
// image fail the check. One that only adds a note proves nothing: real programs repeat
// line numbers and leave NEWLINEs out. A bit of a REM's text, a string, a
// number or a loader's code passes either way and is not confirmed; nor is
// any of an image that fails, or that the check does not walk.
std::vector<bool> ConfirmedByStructure(std::span<const std::uint8_t> image, std::span<const DoubtfulBit> doubts);

// The doubts are distinct bits, in any order; the budget is the most
// CheckImage runs, the check of the image as read among them.
ImageRepair RepairImage(std::span<const std::uint8_t> image, std::span<const DoubtfulBit> doubts,
                        int budget = kRepairChecks);
