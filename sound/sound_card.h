#pragma once
// The sound card, both ways, through ALSA's libasound, which is loaded when
// a device is first opened (a run that never opens one never loads it).
//
// Out: the tape signal (kSampleRate, 8-bit unsigned) played at the device's
// own rate, resampled by libsoxr, at full scale and alike on both channels,
// the writes waiting as the sound goes, so that the program's progress keeps
// pace with what is heard. In: a capture device's recording, the frames of a
// sound input (sound_input.h) that the decoder reads as it reads a sound
// file's, each piece of it shown to the caller as it comes (to be written to
// a file, and its level to a meter).

#include <cstddef>
#include <cstdint>

#include "sound_input.h"
#include "tape_format.h"

struct SoundCardOutput;

// Opens the playback device (ALSA's "default" when device is null) for 16-bit
// sound on two channels (or what it has nearest) at its own rate; null, with what went wrong in
// *message, when libasound or libsoxr is missing or the device cannot be
// opened so.
SoundCardOutput* OpenSoundCardOutput(const char* device, const char** message);

// The rate the device plays at.
unsigned SoundCardRate(const SoundCardOutput* output);

// Plays count tape signal samples: returns once they are queued, having
// waited while the device's buffer (about 100 ms) was full, so a caller that
// gives a few milliseconds at a time sees its keys between them; 0, or the
// error number of a write that failed (ENODEV: the device went away). An
// underrun (the samples came too late) is recovered from and counted.
int PlaySamples(SoundCardOutput* output, const std::uint8_t* samples, std::size_t count);

// The underruns so far: each a gap in the sound, which a ZX81 loading it takes
// for a break in the tape.
std::size_t SoundCardUnderruns(const SoundCardOutput* output);

// The normal end: the samples still queued are played out, then the device is
// closed; 0 or the error number of a write that failed.
int FinishSoundCardOutput(SoundCardOutput* output);

// A stop at once (Escape): what is queued is dropped, unplayed, and the device closed.
void StopSoundCardOutput(SoundCardOutput* output);

// The calibration tone to set the volume by: the pulses of a 1 bit over and
// over, the very pulses a program is made of, so that a level the ZX81 takes
// for the tone it takes for the program; a plain square wave would carry more
// of its power in its flat tops than the short pulses do. Its samples from
// sample position on, for as long as it lasts: 3 s, time to turn a knob.
constexpr std::size_t kLevelToneSamples = 3 * kSampleRate;
void LevelTone(std::size_t position, std::uint8_t* samples, std::size_t count);

// A recording's level, by the peak of a piece, as a fraction of full scale.
enum class SoundLevel { kTooQuiet, kRight, kClipping };
SoundLevel LevelOfPeak(float peak);

// A piece of the recording, about 50 ms of it, as the device gave it: the
// frames of a WAV file's data, 16-bit little-endian, valid during the call.
struct CapturedPiece {
  const std::int16_t* samples;  // frames of channels interleaved
  std::size_t frames;
  int channels;
  unsigned rate;
  float peak;  // the largest sample, either way, as a fraction of full scale
};

// Opens the capture device (ALSA's "default" when device is null) for 16-bit
// sound on two channels (or one, or whatever the device offers nearest),
// near 44100 Hz, as a sound input: ReadSoundSamples reads the tape signal of
// what it records, and CloseSoundInput closes the device. piece, if given,
// is called with every piece as it is read, before its samples are decoded.
// An overrun (the recording was read too late, and a part of it is lost)
// ends the reading with EPIPE, as a device that goes away ends it with
// ENODEV. null, with what went wrong in *message, when libasound or libsoxr
// is missing or the device cannot be opened so.
SoundInput* OpenSoundCardInput(const char* device, void (*piece)(void* user, const CapturedPiece& piece), void* user,
                               const char** message);
