// The image check over a 16 KB program that keeps every rule, so the whole
// of it is walked: BASIC lines with numbers in them, a full display file and
// string variables. And the repair of that program read with 20 doubtful
// bits, three of them wrong, one of them perhaps a bit lost. And three takes
// of it merged, one with a bit put in; or two, one of garbage.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "image_check.h"
#include "image_repair.h"
#include "take_merge.h"
#include "tape_signals.h"

namespace {

void Put16(std::vector<std::uint8_t>& image, std::size_t offset, std::size_t value) {
  image[offset] = static_cast<std::uint8_t>(value);
  image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::vector<std::uint8_t> SixteenKProgram() {
  constexpr std::size_t kSize = 16384;
  std::vector<std::uint8_t> image(116, 0);
  image[31] = 55;    // MARGIN
  image[83] = 0x76;  // the print buffer's end
  // PRINT "HELLO";7 with its number, 0x76 among the number's bytes.
  const std::vector<std::uint8_t> text = {0xF5, 0x0B, 0x2D, 0x2A, 0x31, 0x31, 0x34, 0x0B, 0x19,
                                          0x23, 0x7E, 0x83, 0x60, 0x76, 0x00, 0x00, 0x76};
  const std::size_t display_size = 1 + 24 * 33;
  const std::size_t variables_size = 3 + 500 + 1;
  for (unsigned number = 1; image.size() + 4 + text.size() + display_size + variables_size <= kSize; ++number) {
    image.insert(image.end(), {static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number),
                               static_cast<std::uint8_t>(text.size()), 0});
    image.insert(image.end(), text.begin(), text.end());
  }
  // What is left over goes to the string, so E_LINE falls at 16 KB.
  const std::size_t d_file = image.size();
  image.push_back(0x76);
  for (int row = 0; row < 24; ++row) {
    image.insert(image.end(), 32, 0x26);
    image.push_back(0x76);
  }
  const std::size_t vars = image.size();
  const std::size_t string_length = kSize - vars - 4;
  image.push_back(0x46);  // A$
  image.push_back(static_cast<std::uint8_t>(string_length));
  image.push_back(static_cast<std::uint8_t>(string_length >> 8));
  image.insert(image.end(), string_length, 0x26);
  image.push_back(0x80);
  Put16(image, 3, 16393 + d_file);
  Put16(image, 5, 16393 + d_file + 1);
  Put16(image, 7, 16393 + vars);
  Put16(image, 11, 16393 + kSize);
  Put16(image, 17, 16393 + kSize);
  Put16(image, 19, 16393 + kSize);
  Put16(image, 32, 16509);
  return image;
}

void CheckSixteenK(benchmark::State& state) {
  const std::vector<std::uint8_t> image = SixteenKProgram();
  if (CheckImage(image).verdict != ImageVerdict::kSound) {
    state.SkipWithError(DescribeImageCheck(CheckImage(image)).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(CheckImage(image));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.size()));
}

BENCHMARK(CheckSixteenK);

// Wrong: a line's length near the start, a line's NEWLINE in the middle and
// a display row's NEWLINE (flipped, or with argument 1 a bit of it lost, so
// that every later bit moves); right: 17 bits spread over the lines, the
// display and the string, less confident than the wrong ones.
void RepairSixteenK(benchmark::State& state) {
  const std::vector<std::uint8_t> program = SixteenKProgram();
  const std::size_t d_file = (program[3] | program[4] << 8) - 16393;
  const DoubtfulBit wrong[] = {{116 + 21 * 10 + 2, 1, 0.9}, {116 + 21 * 400 + 20, 0, 0.8}};
  const DoubtfulBit display = {d_file + 33 * 5, 6, 0.7, state.range(0) == 1};
  std::vector<std::uint8_t> read = program;
  std::vector<DoubtfulBit> doubts = {display};
  for (const DoubtfulBit& doubt : wrong) {
    read[doubt.offset] ^= static_cast<std::uint8_t>(1 << doubt.bit);
    doubts.push_back(doubt);
  }
  if (display.slip) {
    read = Slipped(read, display.offset * 8 + static_cast<std::size_t>(7 - display.bit), false, 0);
  } else {
    read[display.offset] ^= static_cast<std::uint8_t>(1 << display.bit);
  }
  for (std::size_t k = 0; doubts.size() < 20; ++k) doubts.push_back({120 + 953 * k, static_cast<int>(k % 8), 0.3});
  const ImageRepair repair = RepairImage(read, doubts);
  if (repair.image != program) {
    state.SkipWithError(DescribeImageCheck(repair.check).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(RepairImage(read, doubts));
  state.counters["checks"] = repair.checks;
}

BENCHMARK(RepairSixteenK)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// With argument 0 three takes, a bit put in the second in a line near the
// start, so that the rest of it is a bit late; with 1 two, the second of
// garbage, from which the repair tries to its budget.
void MergeSixteenK(benchmark::State& state) {
  const std::vector<std::uint8_t> program = SixteenKProgram();
  const std::vector<std::vector<std::uint8_t>> takes =
      state.range(0) == 0
          ? std::vector<std::vector<std::uint8_t>>{program, Slipped(program, 8 * (116 + 21 * 10 + 5) + 2, true, 1),
                                                   program}
          : std::vector<std::vector<std::uint8_t>>{program, PseudoRandomImage(program.size(), 16393 + 16384)};
  const MergedTakes merged = MergeTakes(takes);
  if (merged.image != program) {
    state.SkipWithError(DescribeImageCheck(merged.check).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(MergeTakes(takes));
  state.counters["slips"] = static_cast<double>(merged.slips_mended);
}

BENCHMARK(MergeSixteenK)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
