#include "code_paths.h"

#include <initializer_list>

namespace {

using MakeMaps = void (*)(const std::uint8_t*, std::size_t, std::uint8_t, LevelMaps&);
using MakeTable = std::size_t (*)(const LevelMaps&, std::size_t, std::int16_t);

// The code of the path in use.
struct Chosen {
  MakeMaps make_level_maps;
  MakeTable make_bit_table;
};

Chosen CodeOf(CodePath path) {
#if defined(__x86_64__)
  if (path == CodePath::kAvx2) {
    bool counts = __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    return {MakeLevelMapsAvx2, counts ? MakeBitTablePopcnt : MakeBitTableCounting};
  }
  if (path == CodePath::kSse2) return {MakeLevelMapsSse2, MakeBitTableCounting};
#endif
  (void)path;
  return {MakeLevelMapsPortable, MakeBitTableCounting};
}

Chosen chosen = CodeOf(BestCodePath());

}  // namespace

bool CodePathAvailable(CodePath path) {
  switch (path) {
    case CodePath::kPortable:
      return true;
#if defined(__x86_64__)
    case CodePath::kSse2:
      return true;
    case CodePath::kAvx2:
      __builtin_cpu_init();  // may run before the constructors that would have done it
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

CodePath BestCodePath() {
  for (CodePath path : {CodePath::kAvx2, CodePath::kSse2}) {
    if (CodePathAvailable(path)) return path;
  }
  return CodePath::kPortable;
}

void UseCodePath(CodePath path) { chosen = CodeOf(path); }

void MakeLevelMaps(const std::uint8_t* samples, std::size_t count, std::uint8_t threshold, LevelMaps& maps) {
  chosen.make_level_maps(samples, count, threshold, maps);
}

BitTable MakeBitTable(const LevelMaps& maps, std::size_t end, std::int16_t pulse_threshold) {
  return {.current = true,
          .threshold = pulse_threshold,
          .bits = chosen.make_bit_table(maps, end, pulse_threshold),
          .next = 0};
}
