// One scroller frame (band copy, phase and pointer step, letter feed) inside the emulated PC.
#include <benchmark/benchmark.h>

#include <cstring>

#include "demo/demo.h"
#include "machine/machine.h"

namespace {

benchmark::State* g_state = nullptr;
WORD g_type = 0;

void Frames() {
  WORD segment;
  DOS_ALLOC(3849, &segment);  // a font block of zeros
  FONT = segment;
  HIDDENOFFS = 0;
  for (auto _ : *g_state) {
    SCROLLTYPE = g_type;  // the message's control bytes would switch it
    DO_SCROLLER();
  }
}

void RunFrames(benchmark::State& state, WORD type) {
  pc::Machine machine;
  g_state = &state;
  g_type = type;
  machine.run(Frames);
  state.SetItemsProcessed(state.iterations());
}

void BM_DoScrollerPlain(benchmark::State& state) {
  RunFrames(state, 0);
}
void BM_DoScrollerFlip(benchmark::State& state) {
  RunFrames(state, 1);
}

}  // namespace

BENCHMARK(BM_DoScrollerPlain);
BENCHMARK(BM_DoScrollerFlip);
BENCHMARK_MAIN();
