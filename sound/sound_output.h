#pragma once
// Sound files out: the tape signal written as a sound file of any format
// libsndfile writes (WAV, FLAC, AIFF, Ogg Vorbis, MP3 ...), known by the
// output's extension: 44.1 kHz, each signal sample twice (the pulses exact,
// with no resampler's ringing), mono, 16-bit PCM where the format takes it,
// else the format's first kind of sample that libsndfile writes at that rate.
// The samples keep their places around the silence: 35..220 around 128 become
// -23808..23552 around 0, three quarters of full scale, the level that
// `aplay -f U8` plays the tape signal file at, with room left for a player's
// resampler to overshoot the pulses' edges without clipping.
//
// It is the output's sink (byte_file.h): the file's buffer holds the tape
// signal, each write of it goes out as sound, and the header follows each
// write, so what the screen counts as written is a sound file that plays to
// there, after kill -9 too.

#include <string_view>

#include "byte_file.h"

// True when libsndfile writes a sound file of this extension (in small
// letters, with its dot): its own extension of a format (".wav", ".flac",
// ".oga", ".m1a"), or the one people give Ogg and MPEG files (".ogg",
// ".mp3"). False for every one when libsndfile is missing.
bool WritesSoundFormat(std::string_view extension);

// From now on the output's bytes, the tape signal, go out as a sound file of
// the format its extension names (one that WritesSoundFormat knows): its
// header is written at once. A failed write ends the run at place, as the
// file's own writes do.
void StartSoundOutput(ByteFile& file, std::string_view extension, Place place);
