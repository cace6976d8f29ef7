// The screen's part of every image byte, as both programs do it: the byte
// counter rewritten in place, then the key test for Escape, on a terminal
// that takes everything; once past the system-variable panel.

#include <benchmark/benchmark.h>

#include "console.h"
#include "image_progress.h"
#include "program_run.h"

namespace {

void ImageBytes(benchmark::State& state) {
  StartConsole();
  for (auto _ : state) {
    run.byte_count = 100;
    for (int i = 0; i < 65000; ++i) {
      CountImageByte(0, false);
      ShowImageCount();
      TestForEscape();
    }
    SendScreen();
  }
  state.SetItemsProcessed(state.iterations() * 65000);
}

BENCHMARK(ImageBytes);

}  // namespace

BENCHMARK_MAIN();
