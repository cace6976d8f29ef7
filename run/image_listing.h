#pragma once
// QEB's --list of P image files: each image's program and variables, as
// image/listing makes them, on standard output; in the terminal's form when
// standard output is a terminal, else in the text form that ZX81 listing
// tools read back.

#include <span>

// Per file: "FILE:", its lines, "variables:" and theirs, and a line
// "not listed: ..." for each part that could not be listed; a blank line
// between files. Then the end of the process: status 1 when a file cannot
// be read (or the listing cannot be written), else 0.
[[noreturn]] void ListImageFiles(std::span<const char* const> paths);
