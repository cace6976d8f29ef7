#pragma once
// The image check in the words of a run: the row a run screen shows for an
// image that fails it, the plain line a run reports for a log, and QEB's
// --check of P image files. What the check finds is image_check's.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image_check.h"

// A script tells a damaged, cut short or empty image from a good one by it.
constexpr int kCheckFailedStatus = 3;

// Where a byte began on the tape: its first sample (22050 a second) and the
// number of its first bit, counted from the first bit of the tape name.
std::string TapeSpot(std::uint64_t sample, std::uint64_t bit);
// "Check: " and the failure, at most 79 characters, so that it takes one
// row and nothing scrolls; spot, from TapeSpot, may be empty. program, when
// given ("program 2"), names the image of a tape of several: "Check: program 2: ...",
// and where the row must be short, takes the place of the byte's address.
std::string CheckRow(const ImageCheck& check, std::string_view spot, std::string_view program = "");
// "QEB: input: output, 148 bytes, complete and sound", through the console
// to a log: the names as found and made, the image's size, the whole verdict;
// program, when given, after the output: "output, program 2, 148 bytes, ...";
// unconfirmed, when given, after the verdict: "..., complete and sound; 3
// doubtful bits the structure cannot confirm".
void ReportImage(std::size_t size, const ImageCheck& check, std::string_view spot, std::string_view program = "",
                 std::string_view unconfirmed = "");
// The text's first words that fit in room, "..." after them when the rest is left out.
std::string FirstWords(std::string_view text, std::size_t room);
// One line per file on standard output: "FILE: ok" and what else the check
// says, or its failure, or "cannot be read"; then the end of the process:
// status 3 when a file fails the check, else 1 when one cannot be read, else 0.
[[noreturn]] void CheckImageFiles(std::span<const char* const> paths);

// A P image file whole, through the checked files, for --list and --screen:
// false when it cannot be opened or read, or holds more than a megabyte (no
// P image; a device that never ends, /dev/zero, is not read for ever).
bool ReadImageFile(const char* path, std::vector<std::uint8_t>& image);
