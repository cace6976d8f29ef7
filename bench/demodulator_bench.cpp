// The pulse demodulator over tape signal files: samples consumed per second
// by WaitForSignal and ReadByte, on the coder's own waveform and on the same
// waveform under noise, read through the decoder's checked input file; with
// each code that makes the level maps.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder.h"
#include "levels.h"
#include "program_run.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kImageBytes = 16384;
constexpr std::uint8_t kTapeName[] = {54, 52, 47 + 128};
// Clean signal after the measured part, so that no read reaches the end.
constexpr int kTailBytes = 2000;

void AppendBit(Bytes& samples, int bit) {
  static const std::uint8_t kPulse[] = {35, 35, 128, 220, 220, 128, 35, 35};
  for (int i = 0; i < (bit ? 9 : 4); ++i) samples.insert(samples.end(), std::begin(kPulse), std::end(kPulse));
  samples.insert(samples.end(), 28, 128);
}

void AppendByte(Bytes& samples, std::uint8_t value) {
  for (int weight = 128; weight >= 1; weight >>= 1) AppendBit(samples, value & weight ? 1 : 0);
}

std::uint32_t NextRandom(std::uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return state >> 8;
}

// The coder's waveform for a name and kImageBytes pseudo-random bytes; with
// noise, every sample moves by up to +-noise, which splits pulses and gaps.
Bytes CoderSignal(int noise) {
  std::uint32_t state = 2024;
  Bytes samples(10000, 128);
  for (std::uint8_t byte : kTapeName) AppendByte(samples, byte);
  for (int i = 0; i < kImageBytes; ++i) AppendByte(samples, static_cast<std::uint8_t>(NextRandom(state)));
  if (noise > 0) {
    for (std::uint8_t& sample : samples) {
      int moved = sample + static_cast<int>(NextRandom(state) % (2 * noise + 1)) - noise;
      sample = static_cast<std::uint8_t>(moved < 0 ? 0 : moved > 255 ? 255 : moved);
    }
  }
  for (int i = 0; i < kTailBytes; ++i) AppendByte(samples, 0);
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

// Samples taken from the file so far, those still in the read buffer excluded.
std::int64_t SamplesConsumed() {
  return lseek(input_file.fd, 0, SEEK_CUR) - static_cast<std::int64_t>(input_file.length - input_file.position);
}

void StartDecoding(const std::string& path) {
  if (!OpenInput(input_file, path.c_str())) std::exit(1);
  options.quiet = true;
  options.pulse_threshold = 5;
  signal_threshold = 160;
  WaitForSignal();
}

void DemodulateTape(benchmark::State& state, int noise, LevelsPath levels_path) {
  if (!LevelsPathAvailable(levels_path)) {
    state.SkipWithError("not on this processor");
    return;
  }
  UseLevelsPath(levels_path);
  Bytes samples = CoderSignal(noise);
  std::string path = WriteTape(samples);
  // Bytes to read: as many as fit before the clean tail.
  std::int64_t limit = static_cast<std::int64_t>(samples.size()) - 640 * kTailBytes;
  StartDecoding(path);
  int byte_reads = 0;
  while (SamplesConsumed() < limit) {
    ReadByte();
    ++byte_reads;
  }
  std::int64_t consumed = SamplesConsumed();
  CloseFile(input_file, {});

  for (auto _ : state) {
    StartDecoding(path);
    unsigned sum = 0;
    for (int i = 0; i < byte_reads; ++i) sum += ReadByte();
    benchmark::DoNotOptimize(sum);
    CloseFile(input_file, {});
  }
  state.SetItemsProcessed(state.iterations() * consumed);
  state.counters["samples"] = static_cast<double>(consumed);
  unlink(path.c_str());
  UseLevelsPath(BestLevelsPath());
}

// The level maps alone, of one read buffer of the noisy signal.
void MakeMaps(benchmark::State& state, LevelsPath levels_path) {
  if (!LevelsPathAvailable(levels_path)) {
    state.SkipWithError("not on this processor");
    return;
  }
  UseLevelsPath(levels_path);
  Bytes samples = CoderSignal(40);
  samples.resize(ByteFile::kBufferSize);
  static LevelMaps maps;
  for (auto _ : state) {
    MakeLevelMaps(samples.data(), samples.size(), 160, maps);
    benchmark::DoNotOptimize(maps.gaps[0]);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
  UseLevelsPath(BestLevelsPath());
}

BENCHMARK_CAPTURE(MakeMaps, AVX2, LevelsPath::kAvx2);
BENCHMARK_CAPTURE(MakeMaps, SSE2, LevelsPath::kSse2);
BENCHMARK_CAPTURE(MakeMaps, portable, LevelsPath::kPortable);

// Without a path in its name: the one the decoder chooses on this processor.
BENCHMARK_CAPTURE(DemodulateTape, CoderSignal, 0, BestLevelsPath())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DemodulateTape, NoisySignal, 40, BestLevelsPath())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DemodulateTape, CoderSignal/AVX2, 0, LevelsPath::kAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DemodulateTape, NoisySignal/AVX2, 40, LevelsPath::kAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DemodulateTape, CoderSignal/SSE2, 0, LevelsPath::kSse2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DemodulateTape, NoisySignal/SSE2, 40, LevelsPath::kSse2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DemodulateTape, CoderSignal/portable, 0, LevelsPath::kPortable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DemodulateTape, NoisySignal/portable, 40, LevelsPath::kPortable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
