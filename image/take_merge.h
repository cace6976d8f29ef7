#pragma once
// Several takes of one tape (recordings of the same side, played again),
// merged into one P image by their bits: each image starts after its tape
// name, and a take is its bits as the tape sent them, each byte's bit 7
// first. A worn tape may put a bit in (a click, a dropout's edge read as
// one) or lose one in a take, which moves every later bit of it: so the
// takes are aligned bit to bit, a few bits put in or lost allowed, before
// they are voted on. In each aligned column the bit goes to the majority,
// and so does whether it is there at all: a bit that one take put in is
// left out, one that it lost is filled from the others. A take cut short
// counts as far as it goes. Every bit the takes disagree on is a doubt for
// RepairImage, its confidence the share of the takes' say (below) behind the
// value kept, and so is a tie on whether a bit is there (a slip's doubt). A tie
// (two takes, or four) starts from each take's entry in turn: the first
// start that repairs to the best verdict (sound, then sound with notes,
// then failing) is the image. Bytes in, one image out: no files, no console.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image_check.h"
#include "image_repair.h"

struct MergedTakes {
  std::vector<std::uint8_t> image;  // as long as the longest take, then cut to its E_LINE
  std::size_t bytes_differed = 0;   // bytes of the image in whose bits the aligned takes disagree
  std::size_t bits_repaired = 0;    // doubts that the repair flipped from the start it chose
  // Bits that a take put in or lost where the others show it: left out or
  // filled by the majority, or with a tie when the image then passes.
  std::size_t slips_mended = 0;
  // Doubts with no majority that the check cannot settle: the image has the
  // same verdict with either value (a REM line's text, a string, a number).
  std::size_t bits_unsettled = 0;
  ImageCheck check;  // of `image`
};

// take_doubts, when given, holds each take's own doubtful bits (its
// decoding's, by its own bytes): a take's say in a column is the confidence
// of its read where it doubted that bit, else 1, so that each bit comes from
// the takes surest of it.
MergedTakes MergeTakes(std::span<const std::vector<std::uint8_t>> takes,
                       std::span<const std::vector<DoubtfulBit>> take_doubts = {});
