// av-lag: measures how far the window program's sound runs behind its picture, from a
// recording of the sound device, the window program's timing log (INTRO_TIMING_LOG) and the
// chip's output of the same run made again headless. scripts/av-lag.sh runs it all.
//
//   av-lag record RAW TIMES     standard input (16-bit mono at 48 kHz) to RAW; after every
//                               read a line "bytes ns" to TIMES (steady clock)
//   av-lag key-frame LOG        the frame number of the first key in the timing log
//   av-lag analyse LOG RAW TIMES REFERENCE.wav
//
// How the analysis works. The sink plays 48000 samples a second of the steady clock, and a
// read of the recording comes after its samples were played, never before: so sample n was
// played at the earliest of (read time - samples from n to the read's end / 48000) over the
// reads of the second that follows it. That is the time the null sink took the sample from
// the program's stream (a sound card would add its own hardware buffer). The reference is
// the chip's output (the WAV of intro-capture, at the chip's exact rate kMasterClock / 72)
// resampled to 48 kHz at the nominal ratio; its sample m belongs to the virtual time of the
// WAV's first sample plus m / 48000. The recording is cut into blocks of 10 ms, and each
// block is found in the reference by normalised cross-correlation around where the last one
// was, to a fraction of a sample. The offset between the two then moves smoothly where a
// pacer steers its ratio, and jumps by whole samples where one was dropped (forward) or
// repeated (back). A run of digital silence in the recording where the reference has sound
// is a gap (the device, or the sound server, ran dry); a jump across it belongs to the gap.
// The lag of a retrace is the time its virtual time was played less the time its picture was
// shown.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/headless_run.h"
#include "opl2/opl2.h"
#include "opl2/resample.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 480;          // 10 ms
constexpr double kLoud = 300.0;      // RMS of a block worth aligning
constexpr double kMatch = 0.95;      // normalised correlation of a block that is found
constexpr double kNearWhole = 0.25;  // how near a jump must be to a whole number of samples

int fail(const std::string& message) {
  std::fprintf(stderr, "av-lag: %s\n", message.c_str());
  return 2;
}

// Copies standard input to `raw`, timing every read.
int record(const char* raw, const char* times) {
  std::FILE* out = std::fopen(raw, "wb");
  std::FILE* log = std::fopen(times, "w");
  if (!out || !log) return fail(std::string("cannot write ") + raw + " or " + times);
  char buffer[4096];
  long long total = 0;
  for (;;) {
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n <= 0) break;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    total += n;
    std::fwrite(buffer, 1, static_cast<size_t>(n), out);
    std::fprintf(
        log, "%lld %lld\n", total,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  }
  return std::fclose(out) == 0 && std::fclose(log) == 0 ? 0 : fail("cannot write the recording");
}

// ---- Reading ---------------------------------------------------------------------------------

struct Retrace {
  bool graphics;
  int64_t virt;         // virtual time, ns
  int64_t wall;         // steady clock just after the picture was shown, ns
  int64_t queued = -1;  // the sound queue's depth at the feed (-1: not logged)
  double ratio = 0;     // the pacer's ratio (0: not logged)
  int64_t resets = 0;   // the pacer's resets so far
};

struct Timing {
  std::vector<Retrace> retraces;
  std::vector<int64_t> keys;  // virtual times of the retraces that took a key
};

bool read_timing(const char* path, Timing& timing) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "retrace") {
      int graphics = 0;
      Retrace r{};
      words >> graphics >> r.virt >> r.wall;
      if (!words) return false;
      r.graphics = graphics != 0;
      if (!(words >> r.queued >> r.ratio >> r.resets)) r.queued = -1, r.ratio = 0, r.resets = 0;
      timing.retraces.push_back(r);
    } else if (kind == "key") {
      int64_t t = 0;
      if (!(words >> t)) return false;
      timing.keys.push_back(t);
    }
  }
  return !timing.retraces.empty();
}

// The logged retraces before virtual time `until`, counted as the capture program's headless
// run counts them.
host::HeadlessRun replay(const Timing& timing, int64_t until) {
  host::HeadlessRun run;
  for (const Retrace& r : timing.retraces) {
    if (r.virt >= until) break;
    if (run.retrace(r.graphics, r.virt).frame >= 0) run.count_frame();
  }
  return run;
}

// The capture program's frame number of a retrace.
int64_t frame_of(const Timing& timing, int64_t virt) {
  return replay(timing, virt).frames();
}

// The virtual time where the capture program's sound starts.
int64_t sound_origin(const Timing& timing) {
  return replay(timing, INT64_MAX).origin_ns();
}

bool read_file(const char* path, std::vector<char>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::vector<int16_t> samples_of(const char* data, size_t bytes) {
  std::vector<int16_t> s(bytes / 2);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<int16_t>(static_cast<uint8_t>(data[2 * i]) |
                                static_cast<uint8_t>(data[2 * i + 1]) << 8);
  }
  return s;
}

// The samples of a mono 16-bit WAV file's data chunk.
bool read_wav(const char* path, std::vector<int16_t>& out) {
  std::vector<char> b;
  if (!read_file(path, b) || b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return false;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const uint32_t size = static_cast<uint8_t>(b[at + 4]) | static_cast<uint8_t>(b[at + 5]) << 8 |
                          static_cast<uint8_t>(b[at + 6]) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(b[at + 7])) << 24;
    if (std::memcmp(&b[at], "data", 4) == 0) {
      const size_t n = std::min<size_t>(size, b.size() - at - 8);
      out = samples_of(&b[at + 8], n);
      return true;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

// What an analysis reads: the timing log, the recording and the times of its reads, and the
// reference (the chip's output resampled to the recording's rate).
struct Inputs {
  Timing timing;
  std::vector<int16_t> rec;
  std::vector<int16_t> ref;
  std::vector<std::pair<int64_t, double>> reads;  // samples so far; read time less their span
};

// Reads them into `in`: "" when all is there, or what is not.
std::string read_inputs(const char* log_path, const char* raw_path, const char* times_path,
                        const char* wav_path, Inputs& in) {
  if (!read_timing(log_path, in.timing)) return std::string("cannot read ") + log_path;
  std::vector<char> raw;
  if (!read_file(raw_path, raw)) return std::string("cannot read ") + raw_path;
  in.rec = samples_of(raw.data(), raw.size());
  std::vector<int16_t> chip;
  if (!read_wav(wav_path, chip)) return std::string("cannot read ") + wav_path;
  opl2::Resampler resampler(opl2::kNativeRate, kRate);
  resampler.process(chip.data(), chip.size(), in.ref);
  resampler.flush(in.ref);

  std::ifstream times(times_path);
  long long bytes = 0, ns = 0;
  while (times >> bytes >> ns) {
    in.reads.push_back(
        {bytes / 2, static_cast<double>(ns) - static_cast<double>(bytes / 2) * 1e9 / kRate});
  }
  if (in.reads.empty() || in.rec.size() < static_cast<size_t>(kRate)) {
    return "the recording is empty";
  }
  return "";
}

// The recording's time line, from the reads: sample n was played no later than any read that
// brought it or came after it, less the samples between. The bound is taken over the reads of
// the next second, so that a slow drift of the sink's delivery does not count.
struct Timeline {
  const std::vector<std::pair<int64_t, double>>& reads;

  // The earliest play time of the first sample, over read j0 and those of the next second.
  double earliest(size_t j0) const {
    double t = reads[j0].second;
    const double end = reads[j0].second + static_cast<double>(reads[j0].first) * 1e9 / kRate + 1e9;
    for (size_t j = j0; j < reads.size(); ++j) {
      if (reads[j].second + static_cast<double>(reads[j].first) * 1e9 / kRate > end) break;
      t = std::min(t, reads[j].second);
    }
    return t;
  }

  // When recorded sample `n` was played, on the steady clock (ns).
  double played(double n) const {
    auto it = std::lower_bound(
        reads.begin(), reads.end(), static_cast<int64_t>(n),
        [](const std::pair<int64_t, double>& r, int64_t v) { return r.first < v; });
    if (it == reads.end()) --it;
    return earliest(static_cast<size_t>(it - reads.begin())) + n * 1e9 / kRate;
  }
};

// Where a virtual time falls in the reference, which starts where the capture program's sound
// does.
struct ReferenceClock {
  int64_t origin_sample;  // the chip's sample at the sound's start

  explicit ReferenceClock(const Timing& timing)
      : origin_sample(static_cast<int64_t>(static_cast<__int128>(sound_origin(timing)) *
                                           opl2::kMasterClock / 72'000'000'000)) {}

  double index(int64_t virt) const {
    return (static_cast<double>(virt) * 1e-9 - origin_sample / opl2::kNativeRate) * kRate;
  }
};

// The frame number of the first key in the timing log.
int key_frame(const char* path) {
  Timing timing;
  if (!read_timing(path, timing)) return fail(std::string("cannot read the timing log ") + path);
  if (timing.keys.empty()) return fail("the timing log has no key");
  std::printf("%" PRId64 "\n", frame_of(timing, timing.keys.front()));
  return 0;
}

// ---- Alignment -------------------------------------------------------------------------------

// The recording against the reference: the loudness of a stretch, and how well a block of the
// recording matches the reference at an offset.
struct Aligner {
  const std::vector<int16_t>& rec;
  const std::vector<int16_t>& ref;

  double rms(const std::vector<int16_t>& s, int64_t from, int64_t n) const {
    if (from < 0 || from + n > static_cast<int64_t>(s.size())) return 0;
    double sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += double(s[from + i]) * s[from + i];
    return std::sqrt(sum / n);
  }

  // Normalised correlation of rec[n, n + len) with ref[n + d, n + d + len).
  double corr(int64_t n, int64_t d, int64_t len) const {
    if (n + d < 0 || n + d + len > static_cast<int64_t>(ref.size())) return -2;
    double xy = 0, xx = 0, yy = 0;
    const int16_t* x = &rec[n];
    const int16_t* y = &ref[n + d];
    for (int64_t i = 0; i < len; ++i) {
      xy += double(x[i]) * y[i];
      xx += double(x[i]) * x[i];
      yy += double(y[i]) * y[i];
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : -2;
  }

  // The best offset in [lo, hi] for the block at n, to a fraction of a sample.
  bool best(int64_t n, int64_t lo, int64_t hi, int64_t len, double& d, double& c) const {
    int64_t at = lo;
    c = -3;
    for (int64_t k = lo; k <= hi; ++k) {
      const double v = corr(n, k, len);
      if (v > c) c = v, at = k;
    }
    if (c < -1) return false;
    const double a = corr(n, at - 1, len), b = corr(n, at + 1, len);
    const double den = a - 2 * c + b;
    d = static_cast<double>(at) + (a > -1 && b > -1 && den < 0 ? 0.5 * (a - b) / den : 0.0);
    return true;
  }
};

// The middle value (the upper one of an even count), or 0 for none.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A fault in the stream.
struct Event {
  double at;      // seconds into the recording
  int64_t count;  // samples
};

// The offset of the reference against the recording, found at one loud block. Each block
// also gives the slope of the offset inside it: the median of the steps between its four
// quarters, each found on its own, so that a jump in one quarter does not count.
struct Found {
  int64_t n;     // first recorded sample
  double d;      // offset
  double slope;  // per sample, inside the block (NaN where a quarter was not found)
};

// Where the alignment starts: the first loud stretch of the reference, and its offset in the
// recording.
struct Anchor {
  int64_t ref = -1;  // its first sample in the reference
  double d = 0;      // the offset (reference less recording)
  int64_t rec() const { return static_cast<int64_t>(ref - d); }
};

// The first loud stretch of the reference, found in the recording from the timing log's wall
// time for it and a lag of -0.1 to 0.6 s. "" when found, or why not.
std::string find_anchor(const Inputs& in, const Aligner& align, const Timeline& timeline,
                        const ReferenceClock& clock, Anchor& anchor) {
  const std::vector<int16_t>& rec = in.rec;
  const std::vector<int16_t>& ref = in.ref;
  int64_t& anchor_ref = anchor.ref;
  for (int64_t m = kRate; m + kRate / 5 < static_cast<int64_t>(ref.size()); m += kBlock) {
    if (align.rms(ref, m, kRate / 5) > 1500) {
      anchor_ref = m;
      break;
    }
  }
  if (anchor_ref < 0) return "the reference has no sound";
  double anchor_wall = 0;  // steady-clock ns at which the picture of that time was shown
  for (const Retrace& r : in.timing.retraces) {
    if (clock.index(r.virt) >= anchor_ref) {
      anchor_wall = r.wall - (clock.index(r.virt) - anchor_ref) * 1e9 / kRate;
      break;
    }
  }
  const auto guess = static_cast<int64_t>((anchor_wall - timeline.earliest(0)) * kRate / 1e9);
  double& d0 = anchor.d;
  double c0 = -3;  // below anything corr() gives
  for (int64_t n = std::max<int64_t>(0, guess - kRate / 10); n <= guess + kRate * 6 / 10; ++n) {
    if (n + kRate / 5 > static_cast<int64_t>(rec.size())) break;
    const double c = align.corr(n, anchor_ref - n, kRate / 5);
    if (c > c0) {
      c0 = c;
      d0 = static_cast<double>(anchor_ref - n);
    }
  }
  if (c0 < 0.9) return "the reference's sound is not in the recording";
  return "";
}

// Every loud block of the recording from the anchor on, found in the reference, and the runs
// of digital silence in that stretch of the recording.
struct Alignment {
  std::vector<Found> found;
  std::vector<double> matches;  // the correlation of each block found
  int64_t loud_blocks = 0;
  std::vector<int64_t> zero_runs;  // [from, to) pairs of digital silence in the recording

  // Samples of digital silence in the recording between `from` and `to`.
  int64_t silence_in(int64_t from, int64_t to) const {
    int64_t silence = 0;
    for (size_t k = 0; k + 1 < zero_runs.size(); k += 2) {
      if (zero_runs[k + 1] > from && zero_runs[k] < to) {
        silence += std::min(zero_runs[k + 1], to) - std::max(zero_runs[k], from);
      }
    }
    return silence;
  }
};

// First every loud block is found, following the offset from block to block from the anchor
// on; then the runs of digital silence are what tell a gap.
Alignment follow(const Inputs& in, const Aligner& align, const Anchor& anchor) {
  const std::vector<int16_t>& rec = in.rec;
  Alignment a;
  std::vector<Found>& found = a.found;
  const int64_t anchor_rec = anchor.rec();
  double d_last = anchor.d, step_last = 0;
  int64_t missed = 0;  // loud blocks in a row not found near the offset
  for (int64_t i = anchor_rec, from = -1; i < static_cast<int64_t>(rec.size()); ++i) {
    if (rec[i] == 0 && from < 0) from = i;
    if ((rec[i] != 0 || i + 1 == static_cast<int64_t>(rec.size())) && from >= 0) {
      if (i - from >= 16) a.zero_runs.insert(a.zero_runs.end(), {from, i});
      from = -1;
    }
  }
  for (int64_t n = anchor_rec; n + kBlock <= static_cast<int64_t>(rec.size()); n += kBlock) {
    if (align.rms(rec, n, kBlock) < kLoud) continue;
    ++a.loud_blocks;
    const auto p = static_cast<int64_t>(std::lround(d_last + step_last));
    double d = 0, c = 0;
    bool ok = align.best(n, p - 8, p + 8, kBlock, d, c) && c >= kMatch;
    // Silence played since the last block found (the device ran dry) puts the stream that
    // much later in the recording.
    const int64_t since = found.empty() ? anchor_rec : found.back().n + kBlock;
    const int64_t silence = a.silence_in(since, n + kBlock);
    if (silence > 0) {
      double d2 = 0, c2 = 0;
      if (align.best(n, p - silence - 8, p - silence + 8, kBlock, d2, c2) && c2 >= kMatch &&
          (!ok || c2 > c)) {
        d = d2, c = c2, ok = true;
      }
    }
    if (!ok && ++missed >= 3) {
      // Lost for three loud blocks: searched for 0.1 s either way, and taken only where the
      // next two blocks agree (music that repeats itself matches at the wrong place too).
      ok = align.best(n, p - kRate / 10, p + kRate / 10, kBlock, d, c) && c >= kMatch;
      for (int k = 1; k <= 2 && ok; ++k) {
        double dk = 0, ck = 0;
        const auto at = static_cast<int64_t>(std::lround(d));
        ok = align.best(n + k * kBlock, at - 3, at + 3, kBlock, dk, ck) && ck >= kMatch;
      }
    }
    if (!ok) continue;
    missed = 0;
    a.matches.push_back(c);
    constexpr int kQuarter = kBlock / 4;
    double q[4];
    bool quarters = true;
    for (int k = 0; k < 4 && quarters; ++k) {
      const auto at = static_cast<int64_t>(std::lround(d));
      double qc = 0;
      quarters = align.best(n + k * kQuarter, at - 3, at + 3, kQuarter, q[k], qc) && qc >= kMatch;
    }
    double slope = NAN;
    if (quarters) {
      double steps[3] = {q[1] - q[0], q[2] - q[1], q[3] - q[2]};
      std::sort(steps, steps + 3);
      slope = steps[1] / kQuarter;
    }
    // The next block is looked for where this one's own slope leads (not where the step
    // from the last block leads, which may hold a jump).
    if (!std::isnan(slope)) step_last = slope * kBlock;
    d_last = d;
    found.push_back({n, d, slope});
  }
  return a;
}

// What went wrong in the stream: samples dropped or repeated, and gaps of silence.
struct Faults {
  std::vector<Event> drops, repeats, gaps;
};

// The jumps: from one block to the next, the offset should move by the local slope (the
// median of the blocks' own slopes over 0.12 s on either side); what it moves by beyond that,
// near a whole number of samples, is a jump. And every run of digital silence inside the
// music where the reference has sound is a gap.
Faults faults_of(const Alignment& alignment, const Aligner& align) {
  const std::vector<Found>& found = alignment.found;
  Faults faults;
  std::vector<double> slopes;
  auto local_slope = [&](size_t b) {
    slopes.clear();
    for (size_t k = b >= 12 ? b - 12 : 0; k < found.size() && k <= b + 12; ++k) {
      if (!std::isnan(found[k].slope)) slopes.push_back(found[k].slope);
    }
    return slopes.empty() ? 0.0 : median(slopes);
  };
  size_t from = 0;      // the block the next one is compared with
  int64_t unclear = 0;  // blocks in a row that were off by a part of a sample
  for (size_t b = 1; b < found.size(); ++b) {
    const Found& a = found[from];
    const Found& z = found[b];
    const auto span = static_cast<double>(z.n - a.n);
    const double jump = z.d - (a.d + local_slope(b) * span);
    const auto whole = std::lround(jump);
    const bool close = z.n - a.n <= 4 * kBlock;
    bool counted = false;
    if (close && std::abs(jump) > kNearWhole) {
      if (std::abs(jump - static_cast<double>(whole)) > kNearWhole && ++unclear < 5) continue;
      counted = std::abs(jump - static_cast<double>(whole)) <= kNearWhole;
    } else if (!close) {
      // Across a quiet stretch the slope is not known well enough for single samples.
      counted = std::abs(jump) > 2.0 + 2e-4 * span;
    }
    // A jump over a run of digital silence belongs to that gap, counted below.
    if (counted && whole != 0 && alignment.silence_in(a.n, z.n + kBlock) == 0) {
      const double at = static_cast<double>(z.n) / kRate;
      if (whole > 0) {
        faults.drops.push_back({at, whole});
      } else {
        faults.repeats.push_back({at, -whole});
      }
    }
    unclear = 0;
    from = b;
  }

  const std::vector<int64_t>& zero_runs = alignment.zero_runs;
  size_t near = 0;
  for (size_t k = 0; k + 1 < zero_runs.size() && !found.empty(); k += 2) {
    const int64_t a = zero_runs[k], z = zero_runs[k + 1];
    if (a < found.front().n || z > found.back().n + kBlock) continue;
    while (near + 1 < found.size() && found[near + 1].n <= a) ++near;
    const auto m = static_cast<int64_t>(std::lround(static_cast<double>(a) + found[near].d));
    if (align.rms(align.ref, m, z - a) > kLoud / 3)
      faults.gaps.push_back({static_cast<double>(a) / kRate, z - a});
  }
  return faults;
}

// The lag of every graphics retrace whose time is between two blocks found close together,
// in ms. (Each block's offset is taken at its middle.)
std::vector<double> lags_of(const Timing& timing, const Alignment& alignment,
                            const Timeline& timeline, const ReferenceClock& clock) {
  const std::vector<Found>& found = alignment.found;
  std::vector<double> lags;
  auto middle = [&](size_t k) { return found[k].n + kBlock / 2; };
  size_t b = 0;
  for (const Retrace& r : timing.retraces) {
    if (!r.graphics) continue;
    const double m = clock.index(r.virt);
    while (b + 1 < found.size() && middle(b + 1) + found[b + 1].d < m) ++b;
    if (b + 1 >= found.size()) break;
    const int64_t na = middle(b), nz = middle(b + 1);
    const double ma = na + found[b].d, mz = nz + found[b + 1].d;
    if (m < ma || m > mz || nz - na > kRate / 2 || mz <= ma) continue;
    const double n = na + (m - ma) / (mz - ma) * static_cast<double>(nz - na);
    const double heard = timeline.played(n);
    lags.push_back((heard - static_cast<double>(r.wall)) / 1e6);
  }
  return lags;
}

// ---- Report ----------------------------------------------------------------------------------

// Lists `events` as `what`, one line each; gives their samples in all.
int64_t list(const char* what, const std::vector<Event>& events) {
  int64_t total = 0;
  for (const Event& e : events) {
    std::printf("av-lag: %s at %.3f s: %" PRId64 " samples\n", what, e.at, e.count);
    total += e.count;
  }
  return total;
}

// The lines of the analysis, the summary line last.
void report(const Inputs& in, const Timeline& timeline, const Alignment& alignment,
            const Faults& faults, const std::vector<double>& lags) {
  const Timing& timing = in.timing;
  std::vector<double> late;  // how long after its samples each tenth read came
  for (size_t j = 0; j < in.reads.size(); j += 10) {
    late.push_back(in.reads[j].second - timeline.earliest(j));
  }
  std::printf("av-lag: recording %.1f s, reference %.1f s, key at frame %" PRId64 "\n",
              static_cast<double>(in.rec.size()) / kRate,
              static_cast<double>(in.ref.size()) / kRate,
              timing.keys.empty() ? int64_t{-1} : frame_of(timing, timing.keys.front()));
  std::printf("av-lag: reads came %.2f ms (median) and %.2f ms (max) after their samples\n",
              median(late) / 1e6, *std::max_element(late.begin(), late.end()) / 1e6);
  std::printf("av-lag: %zu of %" PRId64 " loud blocks found, correlation median %.4f\n",
              alignment.matches.size(), alignment.loud_blocks, median(alignment.matches));
  const int64_t dropped = list("dropped", faults.drops);
  const int64_t repeated = list("repeated", faults.repeats);
  list("gap", faults.gaps);
  double ratio_lo = INFINITY, ratio_hi = -INFINITY;
  std::vector<double> queue;
  for (const Retrace& r : timing.retraces) {
    if (r.ratio > 0) ratio_lo = std::min(ratio_lo, r.ratio), ratio_hi = std::max(ratio_hi, r.ratio);
    // The depth after the start (the first feed comes to an empty queue).
    if (r.queued >= 0 && r.virt - timing.retraces.front().virt >= 1'000'000'000) {
      queue.push_back(1000.0 * static_cast<double>(r.queued) / kRate);
    }
  }
  if (ratio_hi > 0) {
    std::printf("av-lag: pacer ratio min=%.5f max=%.5f, resets %" PRId64 "\n", ratio_lo, ratio_hi,
                timing.retraces.back().resets);
  } else {
    std::printf("av-lag: pacer ratio not logged\n");
  }
  if (!queue.empty()) {
    std::printf(
        "av-lag: queue at each feed after the first second median=%.1f min=%.1f max=%.1f ms\n",
        median(queue), *std::min_element(queue.begin(), queue.end()),
        *std::max_element(queue.begin(), queue.end()));
  }
  std::printf("av-lag: %zu retraces matched; lag over the first and last tenth %.1f, %.1f ms\n",
              lags.size(),
              median(std::vector<double>(lags.begin(), lags.begin() + lags.size() / 10 + 1)),
              median(std::vector<double>(lags.end() - lags.size() / 10 - 1, lags.end())));
  std::printf("lag_ms median=%.1f min=%.1f max=%.1f drops=%" PRId64 " repeats=%" PRId64
              " gaps=%zu\n",
              median(lags), *std::min_element(lags.begin(), lags.end()),
              *std::max_element(lags.begin(), lags.end()), dropped, repeated, faults.gaps.size());
}

int analyse(const char* log_path, const char* raw_path, const char* times_path,
            const char* wav_path) {
  Inputs in;
  if (const std::string why = read_inputs(log_path, raw_path, times_path, wav_path, in);
      !why.empty()) {
    return fail(why);
  }
  const Timeline timeline{in.reads};
  const ReferenceClock clock(in.timing);
  const Aligner align{in.rec, in.ref};
  Anchor anchor;
  if (const std::string why = find_anchor(in, align, timeline, clock, anchor); !why.empty()) {
    return fail(why);
  }
  const Alignment alignment = follow(in, align, anchor);
  const Faults faults = faults_of(alignment, align);
  const std::vector<double> lags = lags_of(in.timing, alignment, timeline, clock);
  if (lags.empty()) return fail("no retrace could be matched with the recording");
  report(in, timeline, alignment, faults, lags);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "record") == 0) return record(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "key-frame") == 0) return key_frame(argv[2]);
  if (argc == 6 && std::strcmp(argv[1], "analyse") == 0) {
    return analyse(argv[2], argv[3], argv[4], argv[5]);
  }
  std::fprintf(stderr,
               "usage: av-lag record RAW TIMES | key-frame LOG | analyse LOG RAW TIMES REF.wav\n");
  return 2;
}
