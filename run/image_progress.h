#pragma once
// The run screen's account of the image bytes as they go by, the same in both
// programs: the byte counter on row 15 and, over the first 45 bytes, the
// system-variable panel. It only shows: what a byte means for the run is the
// program's.

#include <cstdint>
#include <span>

// An image byte is done: counts it and shows whatever system variable it
// completes, with the byte before it as the low byte.
void CountImageByte(std::uint8_t byte);
// The panel drawn again from the image as it now stands: a repair may have
// changed a variable that the panel showed as it was read.
void ShowSystemVariablesOf(std::span<const std::uint8_t> image);
// Shows the count.
void ShowImageCount();
