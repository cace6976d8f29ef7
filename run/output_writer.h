#pragma once
// The one writer of a program's output, chosen once by the output's name: a
// P image (QEB's), given the image's bytes as they are decoded; the tape
// signal (QOJ's), as it is into a tape signal file or played on the sound
// card, or as a sound file (sound_output.h); or a TZX or T81 tape file,
// given each program whole, a TZX's block once the pause after it is known.
// The programs ask it what it takes, never which format it is.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "byte_file.h"
#include "tape_format.h"
#include "tape_program.h"

// The tape signal is played a few milliseconds at a time, the keys taken
// between, so that Escape silences it at once and the screen keeps pace
// with what is heard; on the way out of the process, what is left is dropped.
constexpr std::size_t kPlayPiece = SamplesIn(5);

// The sound card as the output (QOJ's --play), its sink playing what the
// file is sent; false when the device cannot be opened.
bool OpenCardOutput(ByteFile& file, const char* device);

// Whether the writer makes an output of this extension (in small letters,
// with its dot) from an image, as QEB does (.p, .tzx, .t81), or from a tape
// signal, as QOJ does (.raw, a sound file, .tzx, .t81).
bool WritesImageFormat(std::string_view extension);
bool WritesSignalFormat(std::string_view extension);

// Where the writer's own writes stand in a program's run-time error report.
struct WriterPlaces {
  Place start_sound_output;  // none for QEB, which writes no sound file
  Place write_tape_file;
};

// The output is open: its format from run.output_extension.
void ChooseWriter(const WriterPlaces& places);
// Before the first program: a sound file's header, or a tape file's.
void StartWriting();
// What the output takes as the run goes: an image's bytes (a P image), or
// the tape signal's samples (a tape signal file, a sound file, the sound card).
bool TakesImageBytes();
bool TakesTapeSignal();
// A program complete: into a T81 file at once, into a TZX file with the
// pause after it, in milliseconds; nothing for the other outputs, which have
// it already.
void WriteProgram(const TapeProgram& program);
void WritePause(std::uint16_t pause_ms);
