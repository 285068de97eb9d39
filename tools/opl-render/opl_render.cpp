// opl-render IN.vgm OUT.wav [--rate R]
//
// Renders a YM3812 VGM file (plain, or gzip-compressed as .vgz files are) to a mono 16-bit
// WAV: at the chip's native rate (master clock / 72) by default, or resampled to R Hz. Every
// register write lands on the native sample that its 44100 Hz time falls in; writes that a
// VGM file bundles into one 44100 Hz step go to the chip one native sample apart, in order,
// as a bus at full speed delivers them (one data write takes longer than a chip sample).
// Prints the samples rendered and the time spent in synthesis alone (on stderr when the WAV
// goes to standard output); bad input gives one line on stderr and exit code 2.
//
// The file is read through twice, as it comes, with nothing of it held: once to check all of
// it, then to render. The WAV is an output file like every program's here (output/): written
// beside its place and renamed into it only when it is whole, so a failed run leaves an
// earlier WAV as it was; a device or a pipe is written as it is (a pipe with the header of
// a stream of unknown length).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/vgm.h"
#include "formats/wav.h"
#include "opl2/opl2.h"
#include "opl2/resample.h"
#include "output/inputs.h"
#include "output/output_file.h"
#include "output/process.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "opl-render: %s\n", message.c_str());
  return 2;
}

std::string cannot_write(const std::string& name, int error) {
  return "cannot write " + name + (error ? " (" + std::string(std::strerror(error)) + ")" : "");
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

extern "C" void remove_partial_and_die(int sig) {
  output::remove_unfinished_outputs();
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

int main(int argc, char** argv) {
  output::hold_standard_descriptors();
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
  if (files[1].empty()) return fail("OUT.wav wants a name, not '' (" + std::string(usage) + ")");

  // A file size limit or a reader that went away makes a write fail (and the run with it)
  // instead of killing the run with its partial file left behind; every other signal that
  // ends the run takes the partial file with it.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  for (int sig : output::ending_signals()) {
    if (sig != SIGXFSZ && sig != SIGPIPE) signal(sig, remove_partial_and_die);
  }

  formats::VgmFile input;
  std::string error;
  if (!input.open(files[0], error)) return fail(files[0] + ": " + error);
  output::Inputs inputs;
  inputs.add({static_cast<dev_t>(input.device()), static_cast<ino_t>(input.inode())});
  if (inputs.holds(files[1]))
    return fail(files[1] + " is the input file: give the WAV another name");
  output::OutputFile out;
  if (!out.prepare(files[1])) return fail(out.error());

  // First the whole file is checked, keeping nothing but the count of its writes.
  formats::VgmSong song;
  uint64_t writes = 0;
  if (!input.read(
          song, [&writes](const formats::VgmWrite&) { ++writes; }, error))
    return fail(files[0] + ": " + error);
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
                                 (72u * static_cast<uint64_t>(formats::kVgmRate)));
  };
  const uint64_t total = native_at(song.end_sample);
  const double out_ratio = rate ? rate / native_rate : 1.0;
  if (static_cast<double>(total) * out_ratio > static_cast<double>(kMaxWavSamples)) {
    return fail(files[0] + ": the song lasts " +
                std::to_string(song.end_sample / formats::kVgmRate) +
                " s, longer than a WAV file can hold");
  }

  const int out_rate = rate ? rate : static_cast<int>(std::lround(native_rate));
  formats::WavWriter wav;
  if (!wav.open(out.write_path(), out_rate)) return fail(cannot_write(files[1], errno));

  opl2::Chip chip;
  std::optional<opl2::Resampler> resampler;
  if (rate) resampler.emplace(native_rate, rate);
  std::vector<int16_t> block(4096), resampled;
  std::chrono::steady_clock::duration synthesis{};
  // The next block of samples, up to the end.
  const auto render_block = [&] {
    const uint64_t n = std::min<uint64_t>(block.size(), total - chip.position());
    const auto start = std::chrono::steady_clock::now();
    chip.render(block.data(), static_cast<size_t>(n));
    synthesis += std::chrono::steady_clock::now() - start;
    if (resampler) {
      resampled.clear();
      resampler->process(block.data(), static_cast<size_t>(n), resampled);
      wav.write(resampled);
    } else {
      wav.write(block.data(), static_cast<size_t>(n));
    }
  };
  // Each write goes to the chip before the block that holds its sample is rendered: on the
  // sample its time falls in, or one sample after the write before it if that is later.
  uint64_t rendered_writes = 0;
  std::optional<uint64_t> last;
  const auto play = [&](const formats::VgmWrite& w) {
    ++rendered_writes;
    uint64_t at = native_at(w.sample);
    if (last && at <= *last) at = *last + 1;
    last = at;
    if (at >= total) return;  // after the end: never heard
    while (chip.position() + block.size() <= at) render_block();
    chip.write(at, w.reg, w.value);
  };
  formats::VgmSong again;
  if (!input.read(again, play, error)) return fail(files[0] + ": " + error);
  if (again.end_sample != song.end_sample || rendered_writes != writes)
    return fail(files[0] + ": the file changed while it was read");
  while (chip.position() < total) render_block();
  if (resampler) {
    resampled.clear();
    resampler->flush(resampled);
    wav.write(resampled);
  }
  const uint64_t written = wav.samples_written();
  if (!wav.close()) return fail(cannot_write(files[1], wav.error()));
  if (!out.commit()) return fail(out.error());
  // (Beside a WAV on standard output, the summary goes to stderr.)
  const bool wav_on_stdout = out.descriptor() == STDOUT_FILENO ||
                             output::file_id(out.write_path()) == output::file_id(STDOUT_FILENO);
  std::FILE* summary = wav_on_stdout ? stderr : stdout;
  errno = 0;
  const bool said =
      std::fprintf(summary,
                   "%llu samples rendered at %.1f Hz (%llu written at %d Hz), synthesis %.3f s\n",
                   static_cast<unsigned long long>(total), native_rate,
                   static_cast<unsigned long long>(written), out_rate,
                   std::chrono::duration<double>(synthesis).count()) >= 0 &&
      std::fflush(summary) == 0;
  if (!said && !wav_on_stdout) return fail(cannot_write("the summary to standard output", errno));
  return 0;
}
