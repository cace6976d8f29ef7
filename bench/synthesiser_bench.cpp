// The pulse synthesiser: samples written per second by EmitLeader and
// EmitBit into the coder's checked output file, on /dev/null so that the disk
// is not measured.

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstdlib>

#include "byte_file.h"
#include "synthesiser.h"
#include "tape_signals.h"

namespace {

constexpr int kImageBytes = 16384;

void BM_SynthesiseTape(benchmark::State& state) {
  Bytes bytes = Join({kCoderName, PseudoRandomImage(kImageBytes, 0)});
  std::int64_t samples = 10000;
  for (std::uint8_t byte : bytes) samples += 480 + 40 * std::popcount(byte);
  static ByteFile tape;
  for (auto _ : state) {
    if (!OpenOutput(tape, "/dev/null")) std::exit(1);
    EmitLeader(tape);
    for (std::uint8_t byte : bytes) {
      for (int weight = 128; weight >= 1; weight >>= 1) EmitBit(tape, byte & weight ? 1 : 0);
    }
    CloseFile(tape, {});
  }
  state.SetItemsProcessed(state.iterations() * samples);
}

BENCHMARK(BM_SynthesiseTape)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
