#pragma once
// The run screen's account of the image bytes as they go by, the same in both
// programs: the byte counter on row 15 and, over the first 45 bytes, the
// system-variable panel.

// An image byte is done (current_byte, with previous_byte before it): counts
// it, shows the counter and whatever system variable it completes, then takes
// a waiting key, Escape cancelling the run.
void ImageByteDone();
