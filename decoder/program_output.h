#pragma once
// QEB's output, its format chosen once by the output's name: a P image,
// whose bytes are written as they are decoded (with -a, each later program
// into a file of its own beside the first); or a TZX or T81 tape file, each
// program written whole once it is complete, a TZX's block with the pause
// after it. The run asks it no format: it says what it takes.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tape_program.h"

// A TZX pause of 0 is none at all: the next block would follow the last
// bit at once. A program's block has at least this much after it.
constexpr std::uint16_t kLeastPauseMs = 1;

// Whether QEB writes a format of this extension (in small letters, with its dot).
bool WritesOutputFormat(std::string_view extension);
// The output is open: its format from its name.
void ChooseOutput();
// A tape file's header, before its first program.
void StartOutput();
// Whether the output takes the image's bytes as they are decoded: a P image.
bool TakesImageBytes();
// The repaired image in place of the bytes a P image output was given.
void RewriteImage(std::span<const std::uint8_t> image);
// A program complete: into a T81 file at once, into a TZX file once the
// pause after it is known. A P image has its bytes already.
void WriteProgram(const TapeProgram& program);
// The silence after the program written last, up to the next one or the
// end of the tape, as a TZX's pause; input positions in samples.
void WritePause(std::uint16_t pause_ms);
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
