// The pulse demodulator over tape signal files: samples consumed per second
// by its leader skip and its bits, on the coder's own waveform and on the same
// waveform under noise, read through the decoder's checked input file; with
// each code that makes the level maps.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "byte_file.h"
#include "code_paths.h"
#include "demodulator.h"
#include "tape_signals.h"

namespace {

constexpr int kImageBytes = 16384;
// Clean signal after the measured part, so that no read reaches the end.
constexpr int kTailBytes = 2000;

ByteFile tape;

// The coder's waveform for kImageBytes pseudo-random bytes; with noise, every
// sample moves by up to +-noise, which splits pulses and gaps.
Bytes CoderSignal(int noise) {
  Bytes samples = CoderTapeSignal(PseudoRandomImage(kImageBytes, 0));
  if (noise > 0) samples = WithNoise(samples, noise);
  Bytes zero = ByteSignal(0);
  for (int i = 0; i < kTailBytes; ++i) samples.insert(samples.end(), zero.begin(), zero.end());
  return samples;
}

std::string WriteTape(const Bytes& samples) {
  char path[] = "/tmp/demodulator_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, samples.data(), samples.size()) != static_cast<ssize_t>(samples.size()) ||
      close(fd) != 0) {
    std::perror(path);
    std::exit(1);
  }
  return path;
}

void StartDecoding(const std::string& path) {
  if (!OpenInput(tape, path.c_str(), false)) std::exit(1);
  StartDemodulator(tape);
  SkipLeader();
}

void DemodulateTape(benchmark::State& state, int noise, CodePath code_path) {
  if (!CodePathAvailable(code_path)) {
    state.SkipWithError("not on this processor");
    return;
  }
  UseCodePath(code_path);
  Bytes samples = CoderSignal(noise);
  std::string path = WriteTape(samples);
  // Bytes to read: as many as fit before the clean tail.
  std::uint64_t limit = samples.size() - 480 * kTailBytes;
  StartDecoding(path);
  int byte_reads = 0;
  while (BytesConsumed(tape) < limit) {
    ReadBits(5);
    ++byte_reads;
  }
  auto consumed = static_cast<std::int64_t>(BytesConsumed(tape));
  CloseFile(tape, {});

  for (auto _ : state) {
    StartDecoding(path);
    unsigned sum = 0;
    for (int i = 0; i < byte_reads; ++i) sum += ReadBits(5);
    benchmark::DoNotOptimize(sum);
    CloseFile(tape, {});
  }
  state.SetItemsProcessed(state.iterations() * consumed);
  state.counters["samples"] = static_cast<double>(consumed);
  unlink(path.c_str());
  UseCodePath(BestCodePath());
}

// The level maps alone, of one read buffer of the noisy signal.
void MakeMaps(benchmark::State& state, CodePath code_path) {
  if (!CodePathAvailable(code_path)) {
    state.SkipWithError("not on this processor");
    return;
  }
  UseCodePath(code_path);
  Bytes samples = CoderSignal(40);
  samples.resize(ByteFile::kBufferSize);
  static LevelMaps maps;
  for (auto _ : state) {
    MakeLevelMaps(samples.data(), samples.size(), 160, maps);
    benchmark::DoNotOptimize(maps.gaps[0]);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
  UseCodePath(BestCodePath());
}

BENCHMARK_CAPTURE(MakeMaps, AVX2, CodePath::kAvx2);
BENCHMARK_CAPTURE(MakeMaps, SSE2, CodePath::kSse2);
BENCHMARK_CAPTURE(MakeMaps, portable, CodePath::kPortable);

// Without a path in its name: the one the decoder chooses on this processor.
BENCHMARK_CAPTURE(DemodulateTape, CoderSignal, 0, BestCodePath())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DemodulateTape, NoisySignal, 40, BestCodePath())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DemodulateTape, CoderSignal/AVX2, 0, CodePath::kAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DemodulateTape, NoisySignal/AVX2, 40, CodePath::kAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DemodulateTape, CoderSignal/SSE2, 0, CodePath::kSse2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DemodulateTape, NoisySignal/SSE2, 40, CodePath::kSse2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DemodulateTape, CoderSignal/portable, 0, CodePath::kPortable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DemodulateTape, NoisySignal/portable, 40, CodePath::kPortable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
