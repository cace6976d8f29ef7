#pragma once
// A listing's lines in the text form, typed back into a program's bytes as
// the ZX81's editor would store them: the line number high byte first, the
// length low byte first, the keywords as their codes, each number followed by
// 0x7E and its 5-byte form, the line's NEWLINE. Test support: the listing's
// lines of a real program, tokenised again, must give the program's bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

std::vector<std::uint8_t> TokeniseLine(std::string_view line);
std::vector<std::uint8_t> TokeniseLines(const std::vector<std::string>& lines);
