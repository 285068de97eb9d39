// One whole headless run of the intro as intro-capture makes it by default: start-up, a key
// at frame 4000 (one pass of the scroll text), the play-out and the exit, with the chip's
// sound rendered all the way. Reported as a multiple of real time (virtual / wall seconds).
//
// The intro's state is global and lives for one run, as in the original program, so the
// run is made exactly once per process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "demo/demo.h"
#include "host/headless_run.h"
#include "machine/machine.h"

namespace {

void WholeRun(benchmark::State& state) {
  for (auto _ : state) {
    pc::Options options;
    options.dir = SOURCE_DIR "/assets";
    pc::Machine machine(options);
    std::vector<int16_t> audio;
    host::HeadlessRun headless;  // the key at its default frame, the run to the intro's end
    uint64_t samples = 0;
    machine.on_retrace = [&](const pc::Picture& picture) {
      audio.clear();
      machine.take_audio(audio);
      samples += audio.size();
      if (headless.retrace(picture).frame >= 0) headless.frame_taken(machine);
    };
    auto start = std::chrono::steady_clock::now();
    int code = machine.run(START);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // (Counted from the run's origin, as intro-capture's summary counts it.)
    double virtual_s = (machine.now_ns() - headless.origin_ns()) / 1e9;
    const int64_t frames = headless.frames();
    if (code != 0 || frames < headless.key_at()) {
      state.SkipWithError("the run did not go through (is assets/VELTROK.FNT there?)");
      break;
    }
    benchmark::DoNotOptimize(samples);
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["virtual_s"] = virtual_s;
    state.counters["x_real_time"] = virtual_s / wall;
  }
}

// One iteration only: a second run in the same process would start from the first run's
// end state.
BENCHMARK(WholeRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
