#pragma once
// A tape file, TZX or T81, known by its first bytes, alike for both
// programs: QEB plays it as the tape it describes, QOJ takes its programs
// out of it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tape_program.h"

enum class TapeFileKind { kNone, kTzx, kT81 };

// The first bytes that tell a tape file: a TZX's "ZXTape!" and 0x1A.
constexpr std::size_t kTapeMagicBytes = 8;

TapeFileKind TapeFileKindOf(std::span<const std::uint8_t> head);

// The ZX81 programs of a tape file's bytes, in order; none when it is broken.
std::vector<TapeProgram> TapeFilePrograms(const std::vector<std::uint8_t>& bytes);
