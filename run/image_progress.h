#pragma once
// The run screen's account of the image bytes as they go by, the same in both
// programs: the byte counter on row 15 and, over the first 45 bytes, the
// system-variable panel. It only shows: what a byte means for the run is the
// program's.

// An image byte is done (current_byte, with previous_byte before it): counts
// it and shows whatever system variable it completes.
void CountImageByte();
// Shows the count, then takes a waiting key, Escape cancelling the run.
void ShowImageCount();
