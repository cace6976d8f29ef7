#include "tape_file.h"

#include <string>
#include <utility>

#include "t81.h"
#include "tzx.h"

TapeFileKind TapeFileKindOf(std::span<const std::uint8_t> head) {
  if (StartsLikeTzx(head)) return TapeFileKind::kTzx;
  if (StartsLikeT81(head)) return TapeFileKind::kT81;
  return TapeFileKind::kNone;
}

std::vector<TapeProgram> TapeFilePrograms(const std::vector<std::uint8_t>& bytes) {
  std::vector<TapeProgram> programs;
  if (TapeFileKindOf(bytes) == TapeFileKind::kTzx) {
    if (!ReadTzxPrograms(bytes, programs).empty()) programs.clear();
    return programs;
  }
  std::vector<T81Item> items;
  if (!ReadT81File(bytes, items).empty()) return programs;
  for (T81Item& item : items) {
    if (!item.silence) programs.push_back(std::move(item.program));
  }
  return programs;
}
