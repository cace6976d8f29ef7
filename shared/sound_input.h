#pragma once
// Sound files as the checked input's other kind: a recording (WAV, AIFF,
// FLAC, Ogg and whatever else libsndfile reads) read from the descriptor the
// input file opened, mixed to mono, brought to 22050 samples per second and
// cleaned into the tape signal the demodulator reads (sound_front_end.h).
// One pass, strictly forward, so standard input and pipes serve as well.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct SoundInput;

// Enough bytes of a file's start to tell a sound file by its header.
constexpr std::size_t kSoundHeadBytes = 12;

bool LooksLikeSoundFile(const std::uint8_t* head, std::size_t count);

// Reads the sound file on fd. consumed bytes of its start have already been
// read from fd (a pipe cannot go back) and are head; on a file that can seek,
// consumed is 0 and fd stands at the start. Gives null when libsndfile cannot
// read the file (a broken header, a codec it lacks) or no resampler is made.
SoundInput* OpenSoundInput(int fd, const std::uint8_t* head, std::size_t consumed);

// Up to count samples of the tape signal, from a pipe 50 ms of them at most:
// their number, 0 at the end, or the error number of a failed read, negated.
ssize_t ReadSoundSamples(SoundInput* input, std::uint8_t* samples, std::size_t count);

// Frees the reader; the descriptor stays open.
void CloseSoundInput(SoundInput* input);
