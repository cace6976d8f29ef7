#pragma once
// What the sound card's tests share: ALSA's whole configuration in place of
// the system's (ALSA_CONFIG_PATH), its devices ALSA's own plugins and the
// tests' own kind (alsa_test_device.cpp), with no card; and a sound file read
// back as QEB's sound path reads it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tape_signals.h"

// The tape name "AB".
extern const Bytes kNameAB;
// A program that a decoder finishes right after its last byte.
Bytes Image();
// Its tape signal, then a second of silence: a recording played by ALSA's
// file device never ends, and once the file has run out, it gives the last
// piece over and over.
Bytes Tape();
// count bytes at `at`, the lowest first: a WAV header's numbers.
std::uint32_t Little(const Bytes& bytes, std::size_t at, int count);

// Writes directory/asound.conf and points ALSA at it:
// - "default": plays into directory/default.wav (ALSA's file device over its
//   null one), records what directory/default_recording.raw holds;
// - "null_played", "mono_null_played": play into NAME.wav, two channels or one;
// - "null_recording", "mono_null_recording": record NAME.raw, 44100 Hz, two
//   channels or one (ALSA's file device repeats its last piece once the file
//   has run out);
// - the tests' kind, each with NAME.raw: "rate44100_played",
//   "rate48000_recording" (two channels), "rate48000_mono_recording",
//   "gone_recording" (ENODEV a second in, at 44100 Hz), "failing_recording"
//   (EIO), "overrun_recording", "gone_played" (ENODEV a second in, at
//   48000 Hz), "underrun_played".
void UseTestAlsaConfiguration(const std::string& directory);
void DropTestAlsaConfiguration();

// The tape signal of a sound file, as QEB's sound path reads it.
Bytes DecodeSoundFile(const std::string& path);
