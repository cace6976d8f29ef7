#pragma once
// Several takes of one tape (recordings of the same side, played again),
// merged into one P image byte by byte: each image starts after its tape
// name, so offset k is the same byte in every take; a take cut short has
// fewer bytes. Where the takes agree a byte stands; where they differ each
// bit goes to the majority, and every bit they disagree on is a doubt for
// RepairImage, its confidence the share of the takes that read the value
// kept. A tie (two takes, or four) starts from each take's value in turn:
// the first start that repairs to the best verdict (sound, then sound with
// notes, then failing) is the image. Bytes in, one image out: no files, no
// console.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image_check.h"

struct MergedTakes {
  std::vector<std::uint8_t> image;  // as long as the longest take, then cut to its E_LINE
  std::size_t bytes_differed = 0;   // offsets at which two takes hold different bytes
  std::size_t bits_repaired = 0;    // doubts that the repair changed from the start it chose
  // Doubts with no majority that the check cannot settle: the image has the
  // same verdict with either value (a REM line's text, a string, a number).
  std::size_t bits_unsettled = 0;
  ImageCheck check;  // of `image`
};

MergedTakes MergeTakes(std::span<const std::vector<std::uint8_t>> takes);
