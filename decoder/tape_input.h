#pragma once
// QEB's input, chosen at the decoder's edge by the file's first bytes: a tape
// signal file, read as it is; a sound file, read as the tape signal it
// carries (sound_input.h); or a TZX or T81 tape file, read whole and played
// as the tape it describes (tapes/). The checked file reads each as bytes.

#include "byte_file.h"

// false when the file cannot be opened (missing, a directory, refused), is
// a sound file that cannot be decoded, or a tape file that cannot be read
// whole, is over 16 MB or is refused by its reader. A file that begins like
// a sound file but that libsndfile cannot read is a tape signal whose first
// samples happen to spell a magic, read from its first byte, from a pipe as
// well.
bool OpenTapeInput(ByteFile& file, const char* path);
