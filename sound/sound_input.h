#pragma once
// Sound files in: a recording (WAV, AIFF, FLAC, Ogg and whatever else
// libsndfile reads) read from the descriptor of the input file, mixed to
// mono, brought to the tape signal's rate (kSampleRate) and cleaned into the
// tape signal the demodulator reads (sound_front_end.h): the source of that
// file's bytes. One pass, strictly forward, so standard input and pipes
// serve as well. The sound card's recording takes the same path, its frames
// given in place of the file's.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include <vector>

#include "sound_front_end.h"

struct SoundInput;

// Enough bytes of a file's start to tell a sound file by its header.
constexpr std::size_t kSoundHeadBytes = 12;

bool LooksLikeSoundFile(const std::uint8_t* head, std::size_t count);

// What opening a file that begins like a sound file came to.
struct SoundOpening {
  SoundInput* input;  // null when the file is not read as a sound file
  // libsndfile cannot read it (the magic was a tape signal's first samples):
  // the file is a tape signal from its first byte, which a file that can
  // seek stands at again, and which a pipe's start kept holds.
  bool tape_signal;
  std::size_t kept;  // from a pipe: the bytes at the start of kept
};

// Opens the sound file on fd. On a file that can seek, consumed is 0 and fd
// stands at the start. From a pipe, which cannot go back, consumed bytes of
// its start have been read into kept already; every byte that libsndfile
// reads while it opens the file is kept after them, up to capacity, so that
// none is lost when it cannot read the file. Neither input nor tape_signal
// when the file is a sound file that cannot be read here (a rate below any
// recording's, no resampler made, libsndfile or libsoxr missing), when a
// read of fd failed, or when libsndfile took more bytes from a pipe than
// capacity keeps. on_read_about_to_wait, if given, is called before every read of fd,
// which may wait for its writer.
SoundOpening OpenSoundInput(int fd, std::uint8_t* kept, std::size_t consumed, std::size_t capacity,
                            void (*on_read_about_to_wait)(int fd));

// Frames of sound from elsewhere than a file (the sound card), and what they are.
struct SoundFrames {
  // Up to count frames, their channels interleaved, full scale 1: their
  // number, 0 at the end, or the error number of a failed read, negated.
  long (*read)(void* state, float* frames, std::size_t count);
  void (*close)(void* state);  // frees the state as the input closes
  void* state;
  int channels;
  int sample_rate;
  float step;  // the samples' quantisation step (sound_front_end.h)
  bool live;   // read as a pipe is: 50 ms at a time, so that its bytes show as they are decoded
};

// A sound input over those frames; null, the frames closed, when they cannot
// be decoded (a rate below any recording's, no resampler made).
SoundInput* OpenSoundFrames(const SoundFrames& frames);

// Up to count samples of the tape signal, from a pipe 50 ms of them at most:
// their number, 0 at the end, or the error number of a failed read, negated.
ssize_t ReadSoundSamples(SoundInput* input, std::uint8_t* samples, std::size_t count);

// Moves the bits read with doubt in the samples given so far (and those
// held back, at most the front end's delay ahead) to the end of into.
void TakeSoundDoubts(SoundInput* input, std::vector<BitAlternative>& into);

// Frees the reader; the descriptor stays open.
void CloseSoundInput(SoundInput* input);
