#pragma once
// A program read, mended where the sound path's doubts allow, by the
// image's own structure (image_repair.h), with what was doubted and mended
// on the run screen and in the doubts' log.

#include <string_view>
#include <vector>

#include "image_repair.h"
#include "read_program.h"

// Once the image is read: the doubts placed, the image repaired where they
// allow, the output given the repaired bytes, and the doubts listed in the
// log under label ("program 2: " with -a). An output that cannot be written
// again (a pipe, a device) keeps the image as read: what went out is what
// the rows say. Of a take (merging), the doubts the repair left are its say
// in the merge, returned in place of the log.
std::vector<DoubtfulBit> RepairDecoded(DecodedProgram& program, bool merging, std::string_view label);
