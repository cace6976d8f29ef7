// The pulse synthesiser: samples written per second by EmitLeader,
// EmitTapeName and EmitByte into the coder's checked output file, on /dev/null
// so that the disk is not measured.

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "coder.h"
#include "program_run.h"

namespace {

constexpr int kImageBytes = 16384;

void BM_SynthesiseTape(benchmark::State& state) {
  std::vector<std::uint8_t> image(kImageBytes);
  std::uint32_t seed = 2024;
  std::int64_t samples = 10000 + 1960;
  for (std::uint8_t& byte : image) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(seed >> 16);
    samples += 480 + 40 * std::popcount(byte);
  }
  options.quiet = true;
  for (auto _ : state) {
    if (!OpenOutput(output_file, "/dev/null")) std::exit(1);
    EmitLeader();
    EmitTapeName();
    for (std::uint8_t byte : image) EmitByte(byte);
    CloseFile(output_file, {});
  }
  state.SetItemsProcessed(state.iterations() * samples);
}

BENCHMARK(BM_SynthesiseTape)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
