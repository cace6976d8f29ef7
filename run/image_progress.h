#pragma once
// The run screen's account of the image bytes as they go by, the same in both
// programs: the byte counter on row 15 and, over the first 45 bytes, the
// system-variable panel. It only shows: what a byte means for the run is the
// program's.

#include <cstdint>
#include <span>

// An image byte is done: counts it and shows whatever system variable it
// completes, with the byte before it as the low byte. in_output: it (or
// its samples) has just been put into the run's output file.
void CountImageByte(std::uint8_t byte, bool in_output);
// The panel drawn again from the image as it now stands: a repair may have
// changed a variable that the panel showed as it was read.
void ShowSystemVariablesOf(std::span<const std::uint8_t> image);
// Shows the count.
void ShowImageCount();
// After a write to the output fell short: the count shown again as the
// bytes that reached the file (for a tape signal, the image bytes whose
// samples all did); nothing otherwise.
void ShowImageCountReached();
