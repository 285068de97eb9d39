// opl-render IN.vgm OUT.wav [--rate R]
//
// Renders a YM3812 VGM file (plain, or gzip-compressed as .vgz files are) to a mono 16-bit
// WAV: at the chip's native rate (master clock / 72) by default, or resampled to R Hz. Every
// register write lands on the native sample that its 44100 Hz time falls in. Prints the samples
// rendered and the time spent in synthesis alone; bad input gives one line on stderr and exit
// code 2.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "opl2/opl2.h"
#include "opl2/resample.h"
#include "opl2/vgm.h"
#include "opl2/wav.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "opl-render: %s\n", message.c_str());
  return 2;
}

// Output rates, given or native, that the WAV and the resampler are made for.
constexpr long kMinRate = 1000;
constexpr long kMaxRate = 384000;
// Samples that a WAV's 32-bit data size can count (16-bit mono).
constexpr uint64_t kMaxWavSamples = (0xFFFFFFFFull - 36) / 2;

bool parse_rate(const char* s, int& rate) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < kMinRate || v > kMaxRate) return false;
  rate = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: opl-render IN.vgm|IN.vgz OUT.wav [--rate R]";
  std::vector<std::string> files;
  int rate = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // "--rate=R" as well as "--rate R".
    std::optional<std::string> value;
    if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a.resize(eq);
    }
    if (a == "--rate") {
      if (!value && i + 1 < argc) value = argv[++i];
      if (!value || !parse_rate(value->c_str(), rate))
        return fail("--rate needs a whole number of Hz from 1000 to 384000");
    } else if (a.size() > 1 && a[0] == '-') {
      return fail("unknown option " + a + " (" + usage + ")");
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) return fail(usage);

  opl2::VgmSong song;
  std::string error;
  if (!opl2::load_vgm(files[0], song, error)) return fail(files[0] + ": " + error);
  for (const std::string& note : song.notes)
    std::fprintf(stderr, "opl-render: note: %s\n", note.c_str());

  // The file's own clock sets the chip's sample rate; the synthesis per sample is the same.
  const uint64_t clock = song.ym3812_clock;
  const double native_rate = clock / 72.0;
  if (native_rate < kMinRate || native_rate > kMaxRate) {
    return fail(files[0] + ": YM3812 clock of " + std::to_string(clock) +
                " Hz gives a sample rate outside " + std::to_string(kMinRate) + " to " +
                std::to_string(kMaxRate) + " Hz");
  }
  const auto native_at = [&](uint64_t t44) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(t44) * clock) /
                                 (72u * static_cast<uint64_t>(opl2::kVgmRate)));
  };
  const uint64_t total = native_at(song.end_sample);
  const double out_ratio = rate ? rate / native_rate : 1.0;
  if (static_cast<double>(total) * out_ratio > static_cast<double>(kMaxWavSamples)) {
    return fail(files[0] + ": the song lasts " + std::to_string(song.end_sample / opl2::kVgmRate) +
                " s, longer than a WAV file can hold");
  }

  opl2::WavWriter wav;
  const int out_rate = rate ? rate : static_cast<int>(std::lround(native_rate));
  if (!wav.open(files[1], out_rate)) return fail("cannot write " + files[1]);

  opl2::Chip chip;
  std::optional<opl2::Resampler> resampler;
  if (rate) resampler.emplace(native_rate, rate);
  std::vector<int16_t> block(4096), resampled;
  std::chrono::steady_clock::duration synthesis{};
  size_t next = 0;
  while (chip.position() < total) {
    const auto start = std::chrono::steady_clock::now();
    // Queue the writes that fall within the next block, then render it.
    const uint64_t n = std::min<uint64_t>(block.size(), total - chip.position());
    const uint64_t until = chip.position() + n;
    while (next < song.writes.size() && native_at(song.writes[next].sample) < until) {
      const auto& w = song.writes[next++];
      chip.write(native_at(w.sample), w.reg, w.value);
    }
    chip.render(block.data(), static_cast<size_t>(n));
    synthesis += std::chrono::steady_clock::now() - start;
    if (resampler) {
      resampled.clear();
      resampler->process(block.data(), static_cast<size_t>(n), resampled);
      wav.write(resampled);
    } else {
      wav.write(block.data(), static_cast<size_t>(n));
    }
  }
  if (resampler) {
    resampled.clear();
    resampler->flush(resampled);
    wav.write(resampled);
  }
  const uint64_t written = wav.samples_written();
  if (!wav.close()) return fail("error writing " + files[1]);
  std::printf("%llu samples rendered at %.1f Hz (%llu written at %d Hz), synthesis %.3f s\n",
              static_cast<unsigned long long>(total), native_rate,
              static_cast<unsigned long long>(written), out_rate,
              std::chrono::duration<double>(synthesis).count());
  return 0;
}
