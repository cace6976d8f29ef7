#pragma once
// A decoded image walked as the ZX81's ROM would walk it, in the run's
// words: a line for a log, and the row 24 gives at the end when it fails.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "image_check.h"
#include "read_program.h"

// Where on the tape a damaged image's fault lies, its bytes having begun at
// starts after a tape name of name_size bytes; "" when it lies past them.
std::string FaultSpot(const ImageCheck& check, std::span<const std::uint32_t> starts, std::size_t name_size);
// The program's line for a log, under label ("program 2" with -a); its
// row for row 24 when it fails the check, else "".
std::string CheckDecoded(const DecodedProgram& program, const std::string& label);
