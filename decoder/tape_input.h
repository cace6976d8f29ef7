#pragma once
// QEB's input, chosen at the decoder's edge by the file's first bytes: a tape
// signal file, read as it is, or a sound file, read as the tape signal it
// carries (sound_input.h). The checked file reads either as bytes.

#include "byte_file.h"

// false when the file cannot be opened (missing, a directory, refused), or
// is a sound file that cannot be decoded. A file that begins like a sound
// file but that libsndfile cannot read is a tape signal whose first samples
// happen to spell a magic, read from its first byte, from a pipe as well.
bool OpenTapeInput(ByteFile& file, const char* path);
