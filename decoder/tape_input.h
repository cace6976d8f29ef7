#pragma once
// QEB's input, chosen at the decoder's edge by the file's first bytes: a tape
// signal file, read as it is; a sound file, read as the tape signal it
// carries (sound_input.h); or a TZX or T81 tape file, read whole and played
// as the tape it describes (tapes/). The checked file reads each as bytes.

#include <vector>

#include "byte_file.h"
#include "sound_card.h"
#include "sound_front_end.h"

// false when the file cannot be opened (missing, a directory, refused), is
// a sound file that cannot be decoded, or a tape file that cannot be read
// whole, is over 16 MB or is refused by its reader. A file that begins like
// a sound file but that libsndfile cannot read is a tape signal whose first
// samples happen to spell a magic, read from its first byte, from a pipe as
// well.
bool OpenTapeInput(ByteFile& file, const char* path);
// Whether the input opened is a tape signal file, read as it is: neither a
// sound file (nor the sound card's recording) nor a tape file.
bool IsTapeSignal(const ByteFile& file);

// Moves the bits that the input file, a recording, read with doubt since
// the last call to the end of into, in the order of their positions (the
// tape signal's samples); a tape signal or tape file has none.
void TakeInputDoubts(const ByteFile& file, std::vector<BitAlternative>& into);

// QEB --record: the sound card's capture device as the input, read as a
// sound file's recording is; each piece it records goes to the recording
// file (RecordingFile, which the run opens as an output under argument 1's
// name) before it is decoded, a sound file at the device's rate and on its
// channels, its header counting what it holds after every piece. false when
// the device cannot be opened.
bool OpenRecordingInput(ByteFile& file, const char* device);
ByteFile& RecordingFile();
// The level of the piece recorded last, for the meter.
SoundLevel RecordingLevel();
