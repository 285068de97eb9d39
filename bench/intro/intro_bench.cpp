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
#include "machine/machine.h"

namespace {

constexpr int64_t kKeyAt = 4000;

void WholeRun(benchmark::State& state) {
  for (auto _ : state) {
    pc::Options options;
    options.dir = SOURCE_DIR "/assets";
    pc::Machine machine(options);
    std::vector<int16_t> audio;
    int64_t frames = 0;
    int64_t first_ns = -1;
    uint64_t samples = 0;
    machine.on_retrace = [&](const pc::Picture& picture) {
      audio.clear();
      machine.take_audio(audio);
      samples += audio.size();
      if (!picture.graphics) return;
      if (first_ns < 0) first_ns = picture.time_ns;
      if (frames++ == kKeyAt) machine.press_key(0x39, 0x20);
    };
    auto start = std::chrono::steady_clock::now();
    int code = machine.run(START);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double virtual_s = (machine.now_ns() - (first_ns < 0 ? 0 : first_ns)) / 1e9;
    if (code != 0 || frames < kKeyAt) {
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
