// songwav OUT.wav [SECONDS]: plays the intro's song through its own player on the emulated
// PC (one player tick per frame, as the frame loop calls it) and writes what the chip made
// as a 44.1 kHz WAV. Prints the levels per song position, the peak and the clipped samples,
// so that a change to the song or its instruments can be judged without a sound card.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/wav.h"
#include "machine/machine.h"
#include "opl2/opl2.h"
#include "opl2/resample.h"
#include "playrout/playrout.h"

namespace {

int g_frames = 0;

// The player's part of the frame loop, without the picture: a tick per retrace.
void play_entry() {
  SOUND_INIT();
  for (int frame = 0; frame < g_frames; frame++) {
    SNDVBL();
    PLAY_SONG();
  }
  DOS_EXIT(0);
}

double db(double rms) {
  return rms > 0 ? 20 * std::log10(rms / 32768.0) : -120.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: songwav OUT.wav [SECONDS]\n");
    return 2;
  }
  double seconds = argc == 3 ? std::atof(argv[2]) : 49 * 512 / 70.09;
  if (!(seconds > 0 && seconds < 3600)) {
    std::fprintf(stderr, "songwav: SECONDS must be between 0 and 3600\n");
    return 2;
  }
  g_frames = static_cast<int>(seconds * 70.09);

  pc::Machine m;
  std::vector<int16_t> native;
  m.on_retrace = [&](const pc::Picture&) { m.take_audio(native); };
  m.run(play_entry);
  m.take_audio(native);

  // Levels per song position (512 frames each) at the chip's rate.
  const double rate = opl2::kNativeRate;
  const size_t per_position = static_cast<size_t>(512 / 70.09 * rate);
  long clipped = 0;
  int peak = 0;
  std::printf("pos   rms dB  peak\n");
  for (size_t start = 0, pos = 0; start < native.size(); start += per_position, pos++) {
    size_t end = std::min(native.size(), start + per_position);
    double sum = 0;
    int local_peak = 0;
    for (size_t i = start; i < end; i++) {
      int v = native[i];
      sum += double(v) * v;
      local_peak = std::max(local_peak, std::abs(v));
      clipped += v == 32767 || v == -32768;
    }
    peak = std::max(peak, local_peak);
    std::printf("%3zu  %7.1f  %5d\n", pos, db(std::sqrt(sum / double(end - start))), local_peak);
  }
  std::printf("samples %zu, peak %d (%.1f dBFS), clipped %ld\n", native.size(), peak, db(peak),
              clipped);

  opl2::Resampler resampler(rate, 44100);
  std::vector<int16_t> out;
  resampler.process(native.data(), native.size(), out);
  resampler.flush(out);
  if (!formats::write_wav(argv[1], 44100, out)) {
    std::fprintf(stderr, "songwav: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
