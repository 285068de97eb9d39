// Scan-out speed: frames per second that the VGA turns into pictures, in the intro's mode
// (320 x 400, rows of three scan lines) and in mode 13h, whole or into a kept picture; and whole
// emulated frames of a program that waits for the retrace and flips pages, as the intro's frame
// loop does.
#include <benchmark/benchmark.h>

#include <vector>

#include "machine/machine.h"
#include "machine/vga.h"
#include "platform/platform.h"

namespace {

void crtc(pc::Vga& v, uint8_t index, uint8_t value) {
  v.out(0x3D4, index, 0);
  v.out(0x3D5, value, 0);
}

void fill_planes(pc::Vga& v) {
  v.out(0x3C4, 0x02, 0);
  v.out(0x3C5, 0x0F, 0);
  for (int o = 0; o < 65536; ++o) v.write(static_cast<uint16_t>(o), static_cast<uint8_t>(o * 7));
}

// Mode 13h made unchained with rows of three scan lines, as the intro sets it, over planes
// full of varied bytes.
void intro_mode(pc::Vga& v) {
  v.power_on(0);
  v.set_mode(0x13, 0);
  v.out(0x3C4, 0x04, 0);
  v.out(0x3C5, 0x06, 0);
  crtc(v, 0x14, 0x00);
  crtc(v, 0x17, 0xE3);
  crtc(v, 0x09, 0x42);
  fill_planes(v);
}

// Whole pictures, one per iteration, as frames per second.
void scan_out_whole(benchmark::State& state, pc::Vga& v) {
  pc::Picture picture;
  for (auto _ : state) {
    v.scan_out_frame(picture);
    benchmark::DoNotOptimize(picture.rgb.data());
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ScanOutIntroMode(benchmark::State& state) {
  pc::Vga v;
  intro_mode(v);
  scan_out_whole(state, v);
}
BENCHMARK(BM_ScanOutIntroMode);

void BM_ScanOutMode13h(benchmark::State& state) {
  pc::Vga v;
  v.power_on(0);
  v.set_mode(0x13, 0);
  fill_planes(v);
  scan_out_whole(state, v);
}
BENCHMARK(BM_ScanOutMode13h);

// The kept picture of the machine's retraces: every frame a quarter of the shown rows (a
// band of 33 rows, as the scroller and the meters change about that much) gets new bytes.
void BM_ScanOutIntroModeKeptPicture(benchmark::State& state) {
  pc::Vga v;
  intro_mode(v);
  pc::Picture picture;
  uint8_t value = 0;
  for (auto _ : state) {
    v.fill(80 * 90, ++value, 80 * 33);
    v.scan_out_changes(picture);
    benchmark::DoNotOptimize(picture.rgb.data());
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanOutIntroModeKeptPicture);

int g_frames = 0;

// A frame loop: flip the page, wait for the retrace to begin and end, draw a little.
void frame_loop() {
  BIOS_SET_MODE(0x13);
  OUTW(0x3C4, 0x0604);
  OUTW(0x3D4, 0x0014);
  OUTW(0x3D4, 0xE317);
  OUTW(0x3D4, 0x4209);
  WORD page = 0;
  for (;;) {
    page ^= 32000;
    OUTW(0x3D4, static_cast<WORD>((page & 0xFF00) | 0x0C));
    OUTW(0x3D4, static_cast<WORD>((page << 8) | 0x0D));
    while (!(INB(0x3DA) & 8)) {
    }
    while (INB(0x3DA) & 8) {
    }
    OUTW(0x3C4, 0x0F02);
    VIDEO_FILL(static_cast<WORD>(page ^ 32000), static_cast<BYTE>(g_frames), 80 * 37);
  }
}

void BM_EmulatedFrames(benchmark::State& state) {
  pc::Machine m;
  int64_t frames = 0;
  const int64_t target_per_run = 64;
  for (auto _ : state) {
    int in_run = 0;
    m.on_retrace = [&](const pc::Picture&) {
      ++frames;
      if (++in_run == target_per_run) throw pc::Stop{0};
    };
    m.run(frame_loop);
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmulatedFrames);

}  // namespace

BENCHMARK_MAIN();
