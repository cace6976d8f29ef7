#pragma once
// The code the demodulator runs, chosen in this one place: its level maps in
// the widest vectors the processor has, and with AVX2 its bit table counting
// bits by the processor's own instructions (every processor with AVX2 has
// them; they are checked all the same). The best path is chosen when the
// program starts; tests and benchmarks pick each one in turn. Every path
// gives the same maps and the same bits.

#include <cstddef>
#include <cstdint>

#include "fast_bits.h"
#include "levels.h"

enum class CodePath { kPortable, kSse2, kAvx2 };
bool CodePathAvailable(CodePath path);
CodePath BestCodePath();
void UseCodePath(CodePath path);

// The maps of count samples, count at most kMaxLevelSamples (levels.h).
void MakeLevelMaps(const std::uint8_t* samples, std::size_t count, std::uint8_t threshold, LevelMaps& maps);
// The bit table of the maps of end samples (fast_bits.h).
BitTable MakeBitTable(const LevelMaps& maps, std::size_t end, std::int16_t pulse_threshold);
