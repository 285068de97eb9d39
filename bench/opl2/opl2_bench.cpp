// Synthesis speed: samples per second with 4 and with 9 busy channels, and with 6 busy
// channels and the rhythm section, as a multiple of real time (counter "x_realtime").
#include <benchmark/benchmark.h>

#include <vector>

#include "opl2/opl2.h"

namespace {

// Busy channels: FM voices with feedback, vibrato and tremolo on, new notes every 8 frames
// of 70 Hz, as a song plays them.
// With `rhythm`, channels 6-8 play the drums instead: all five struck on every row.
void run(benchmark::State& state, int channels, bool rhythm) {
  opl2::Chip chip;
  chip.write(0, 0x01, 0x20);
  chip.write(0, 0xBD, rhythm ? 0xE0 : 0xC0);
  const size_t row = 5682;  // 8 frames at 70 Hz
  std::vector<int16_t> buf(row);
  uint64_t rows = 0;
  for (auto _ : state) {
    const uint64_t t = chip.position();
    for (int c = 0; c < channels; ++c) {
      const int m = (c / 3) * 8 + c % 3;
      chip.write(t, static_cast<uint8_t>(0xB0 + c), 0x11);
      chip.write(t, static_cast<uint8_t>(0x20 + m), 0xE1);
      chip.write(t, static_cast<uint8_t>(0x23 + m), 0x61);
      chip.write(t, static_cast<uint8_t>(0x40 + m), 0x10);
      chip.write(t, static_cast<uint8_t>(0x43 + m), 0x00);
      chip.write(t, static_cast<uint8_t>(0x60 + m), 0xF3);
      chip.write(t, static_cast<uint8_t>(0x63 + m), 0xA2);
      chip.write(t, static_cast<uint8_t>(0x80 + m), 0x45);
      chip.write(t, static_cast<uint8_t>(0x83 + m), 0x36);
      chip.write(t, static_cast<uint8_t>(0xE0 + m), static_cast<uint8_t>(c & 3));
      chip.write(t, static_cast<uint8_t>(0xC0 + c), 0x0A);
      chip.write(t, static_cast<uint8_t>(0xA0 + c), static_cast<uint8_t>(0x57 + 13 * (rows % 7)));
      chip.write(t, static_cast<uint8_t>(0xB0 + c), static_cast<uint8_t>(0x31 + 4 * (c % 3)));
    }
    if (rhythm) {
      chip.write(t, 0xBD, 0xE0);
      chip.write(t + 1, 0xBD, 0xFF);
    }
    chip.render(buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
    ++rows;
  }
  const double samples = static_cast<double>(rows * row);
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  state.counters["x_realtime"] =
      benchmark::Counter(samples / opl2::kNativeRate, benchmark::Counter::kIsRate);
}
void busy(benchmark::State& state) {
  run(state, static_cast<int>(state.range(0)), false);
}
BENCHMARK(busy)->Arg(4)->Arg(9)->Unit(benchmark::kMillisecond);

void rhythm(benchmark::State& state) {
  run(state, 9, true);
}
BENCHMARK(rhythm)->Unit(benchmark::kMillisecond);

}  // namespace
