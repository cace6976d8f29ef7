#pragma once
// Several inputs are takes of the same tape: each take's image kept as it
// ends, then all of them merged (take_merge.h) into the one output.

#include <cstdint>
#include <string>
#include <vector>

#include "image_repair.h"
#include "read_program.h"

// The images of the takes so far and their doubtful bits; the first take's
// name and the places its bytes began, for the merged image's check.
struct Takes {
  std::vector<std::vector<std::uint8_t>> taken;
  std::vector<std::vector<DoubtfulBit>> taken_doubts;
  std::vector<std::vector<std::uint8_t>> taken_names;
  std::vector<std::uint8_t> first_name;
  std::vector<std::uint32_t> first_starts;
};

// A take has ended, at its last byte or at the end of its recording: its
// image, and its doubtful bits that its own repair did not settle, kept.
void KeepTake(Takes& takes, const DecodedProgram& program, std::vector<DoubtfulBit> doubts);
// Before any merge: the line that refuses takes of different programs,
// whose tape names differ or of which two share too little (fewer than
// half the bytes of the shorter alike, once aligned as the merge aligns
// them), naming the input that is no take of the first's; "" for takes of
// one tape. A take that ended before its name or its first byte is not
// compared by what it lacks.
std::string NotTakesOfOneTape(const Takes& takes);
// The takes merged into the one output, emptied of the first take's bytes;
// row 22 says what the merge did, row 23 ends the tape, and the merged
// image is checked as a decoded one, its faults placed in the first take.
// Returns row 24's failure, "" for none.
std::string FinishTakes(const Takes& takes);
