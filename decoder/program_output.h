#pragma once
// QEB's output beyond what the writer (output_writer.h) does for both
// programs: with -a, a later program's P image in a file of its own beside
// the first; the image mended or merged in place of the bytes it was given;
// the ends of a program's output; the pause after a program on the tape.

#include <cstdint>
#include <span>
#include <vector>

#include "output_writer.h"
#include "tape_program.h"

// A TZX pause of 0 is none at all: the next block would follow the last
// bit at once. A program's block has at least this much after it.
constexpr std::uint16_t kLeastPauseMs = 1;

// The output is open: the writer chosen by its name.
void ChooseOutput();
// The repaired image in place of the bytes a P image output was given.
void RewriteImage(std::span<const std::uint8_t> image);
// The silence after a program, from the input's position from to to, in
// samples, as the pause after it (WritePause).
std::uint16_t PauseBetween(std::uint64_t from, std::uint64_t to);
// The output emptied and given one program alone: the takes' merge.
void RewriteOutput(const TapeProgram& program);
// With -a, a later program's own P image, once its tape name is read:
// "side-a-2-NAME.p", beside the first; false for a tape file, which holds
// every program. A failure to create it, or a name that is the input's,
// ends the run with the run-time error report.
bool OpenProgramFile(int number, const std::vector<std::uint8_t>& name);
// A program's last byte is in: the output closed, or with -a, a P image's
// file alone, the tape file staying open for the next.
void CloseOutputAtFinish();
void CloseProgramFile();
// The end of the tape: the output closed; unless keep, a later program's P
// image that has no byte is removed.
void CloseOutputAtEndOfTape(bool keep);
