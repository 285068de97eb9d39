// opl-render IN.vgm OUT.wav [--rate R]
//
// Renders a YM3812 VGM file (plain, or gzip-compressed as .vgz files are) to a mono 16-bit
// WAV: at the chip's native rate (master clock / 72) by default, or resampled to R Hz. Every
// register write lands on the native sample that its 44100 Hz time falls in; writes that a
// VGM file bundles into one 44100 Hz step go to the chip one native sample apart, in order,
// as a bus at full speed delivers them (one data write takes longer than a chip sample).
// Prints the samples rendered and the time spent in synthesis alone; bad input gives one
// line on stderr and exit code 2.
//
// The file is read through twice, as it comes, with nothing of it held: once to check all of
// it, then to render. The WAV is written beside its place (a hidden partial file in the same
// folder) and renamed into place only when it is whole, so a failed run leaves an earlier
// WAV as it was; an output that is not a regular file (a device, a pipe) is written as it is.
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

namespace {

namespace fs = std::filesystem;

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

// The partial file while it exists, for a signal to remove on its way out.
char g_partial[4096];

void remove_partial_and_die(int sig) {
  if (g_partial[0]) unlink(g_partial);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Signals that end the run held off while the partial file comes and goes.
class HoldSignals {
 public:
  HoldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~HoldSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// Where the WAV goes. A regular file, or none yet, is written as a hidden partial file
// beside it (beside the file a link leads to) and renamed into place by commit(); anything
// else (a device, a pipe) is written in place.
class Output {
 public:
  ~Output() { discard(); }

  // Finds the real target and refuses the input itself; false with the reason.
  bool check(const std::string& name, const formats::VgmFile& input, std::string& error) {
    name_ = name;
    target_ = name;
    std::error_code ec;
    for (int hops = 0; fs::is_symlink(fs::symlink_status(target_, ec)); ++hops) {
      const fs::path to = fs::read_symlink(target_, ec);
      if (ec || hops == 40) {
        error = "cannot write " + name + ": " + (ec ? ec.message() : "too many links");
        return false;
      }
      target_ = to.is_absolute() ? to : target_.parent_path() / to;
    }
    struct stat st {};
    if (stat(target_.c_str(), &st) != 0) return true;  // a new file
    exists_ = true;
    mode_ = st.st_mode & 07777;
    if (st.st_dev == input.device() && st.st_ino == input.inode()) {
      error = name + " is the input file: give the WAV another name";
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      error = "cannot write " + name + ": it is a folder";
      return false;
    }
    in_place_ = !S_ISREG(st.st_mode);
    // A file this run could not write over stays as it is.
    if (!in_place_ && access(target_.c_str(), W_OK) != 0) {
      error = "cannot write " + name + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

  bool open(int rate, std::string& error) {
    if (in_place_) {
      if (wav_.open(name_, rate)) return true;
      error = "cannot write " + name_ + ": " + std::strerror(errno);
      return false;
    }
    const fs::path file = target_.filename();
    partial_ = target_;
    std::string hidden = ".";
    hidden += file.stem().string();
    hidden += ".partial-";
    hidden += std::to_string(getpid());
    hidden += file.extension().string();
    partial_.replace_filename(hidden);
    if (partial_.native().size() >= sizeof g_partial) {
      error = "cannot write " + name_ + ": its name is too long";
      return false;
    }
    {
      HoldSignals hold;
      const int fd = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        error = "cannot write " + name_ + ": " +
                (exists_ ? "no new file can be made beside it (" +
                               std::string(std::strerror(errno)) + ")"
                         : std::string(std::strerror(errno)));
        return false;
      }
      ::close(fd);
      std::strcpy(g_partial, partial_.c_str());
    }
    if (wav_.open(partial_, rate)) return true;
    error = "cannot write " + name_ + ": " + std::strerror(errno);
    discard();
    return false;
  }

  formats::WavWriter& wav() { return wav_; }

  // The WAV is whole: closes it and puts it in place; false with the reason.
  bool commit(std::string& error) {
    if (!wav_.close()) {
      error = "error writing " + name_;
      discard();
      return false;
    }
    if (in_place_) return true;
    HoldSignals hold;
    // The file it replaces keeps its permissions.
    if (exists_) chmod(partial_.c_str(), mode_);
    if (std::rename(partial_.c_str(), target_.c_str()) != 0) {
      error = "cannot write " + name_ + ": " + std::strerror(errno);
      discard();
      return false;
    }
    g_partial[0] = '\0';
    return true;
  }

  // Drops what was written beside the target.
  void discard() {
    wav_.close();
    HoldSignals hold;
    if (g_partial[0]) unlink(g_partial);
    g_partial[0] = '\0';
  }

 private:
  std::string name_;
  fs::path target_, partial_;
  bool exists_ = false, in_place_ = false;
  mode_t mode_ = 0;
  formats::WavWriter wav_;
};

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

  // A file size limit makes a write fail (and the run with it) instead of killing the run
  // with its partial file left behind.
  signal(SIGXFSZ, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, remove_partial_and_die);

  formats::VgmFile input;
  std::string error;
  if (!input.open(files[0], error)) return fail(files[0] + ": " + error);
  Output output;
  if (!output.check(files[1], input, error)) return fail(error);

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
  if (!output.open(out_rate, error)) return fail(error);
  formats::WavWriter& wav = output.wav();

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
  if (!output.commit(error)) return fail(error);
  std::printf("%llu samples rendered at %.1f Hz (%llu written at %d Hz), synthesis %.3f s\n",
              static_cast<unsigned long long>(total), native_rate,
              static_cast<unsigned long long>(written), out_rate,
              std::chrono::duration<double>(synthesis).count());
  return 0;
}
