// scroll-steps: how far the scroller moves from one frame to the next in a run of pictures,
// as intro-capture's --raw writes them (320 x 400 RGB24, back to back), e.g. at another frame
// rate with --video-rate.
//
//   intro-capture --dir assets --video-rate 60 --raw - | scroll-steps [--each] [-]
//   scroll-steps [--each] FILE
//
// The scroller's band is picture lines 255-365 (rows 85-121 of the page, three lines each).
// For each two frames that follow each other it looks for the shifts s (0-16 pixels) by
// which the later band is the earlier one moved left: every line of the later band is a line
// of the earlier one moved so, its pixel x equal to pixel x + s of that line, for x from 0 to
// 319 - s (the right edge brings new columns). Any line of the earlier band will do, since
// the flip mode draws the band's rows onto other lines as it turns. A pair with exactly one
// such shift is measured; one with none (a row of the band that was not shown in the frame
// before, the play-out moving the picture up) or several (a band that is blank or the same
// all along) is not. It prints how many pixels the measured pairs moved: how often each step
// came, the least, the most, the spread and the mean, and how many frames lie between two
// of the largest steps. --each prints a line per pair first: the later frame's number and
// its step, or "-" when it is not measured.
//
// --near is for a video decoded and scaled back to 320 x 400, whose pixels are only near the
// screen's: the shift under which the band's lines differ least from the same lines of the
// frame before, when it is clearly the least (the flip mode's pairs are then not measured).
//
//   ffmpeg -i intro.mp4 -vf scale=320:400:flags=area -f rawvideo -pix_fmt rgb24 - |
//       scroll-steps --near
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 400;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3;
constexpr int kTop = 255;
constexpr int kBottom = 365;
constexpr int kMaxShift = 16;

// The one shift by which `later`'s band is `earlier`'s moved left, if there is exactly one.
// Line by line, since the flip mode draws the band's rows onto other lines from frame to
// frame: a shift fits a line of the later band if that line is some line of the earlier band
// moved left by it, and the band's shift is the one that fits every line.
std::optional<int> band_shift(const uint8_t* earlier, const uint8_t* later) {
  constexpr size_t kLine = size_t{kWidth} * 3;
  uint32_t fits_all = (1u << (kMaxShift + 1)) - 1;  // bit s: shift s fits every line so far
  for (int y = kTop; y <= kBottom; ++y) {
    const uint8_t* b = later + static_cast<size_t>(y) * kLine;
    uint32_t fits = 0;
    for (int from = kTop; from <= kBottom; ++from) {
      const uint8_t* a = earlier + static_cast<size_t>(from) * kLine;
      for (int s = 0; s <= kMaxShift; ++s) {
        if (!(fits & 1u << s) && std::memcmp(a + s * 3, b, kLine - s * 3) == 0) fits |= 1u << s;
      }
    }
    fits_all &= fits;
    if (fits_all == 0) return std::nullopt;  // the band did not move as one
  }
  // Exactly one shift fits; several fit a band that is blank or the same all along.
  if (fits_all & (fits_all - 1)) return std::nullopt;
  int shift = 0;
  while (!(fits_all & 1u << shift)) ++shift;
  return shift;
}

// For decoded video, whose pixels are near the screen's but not equal: the shift under which
// the later band differs least from the earlier one, line for line, if that difference is
// small (under 4 per colour byte on average) and under a quarter of any other shift's, which
// must differ by 1 or more.
std::optional<int> near_shift(const uint8_t* earlier, const uint8_t* later) {
  int64_t best = -1, second = -1;
  int shift = 0;
  for (int s = 0; s <= kMaxShift; ++s) {
    int64_t sum = 0;
    for (int y = kTop; y <= kBottom; ++y) {
      const uint8_t* a = earlier + (static_cast<size_t>(y) * kWidth + s) * 3;
      const uint8_t* b = later + static_cast<size_t>(y) * kWidth * 3;
      for (size_t i = 0; i < static_cast<size_t>(kWidth - kMaxShift) * 3; ++i) {
        sum += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
      }
    }
    if (best < 0 || sum < best) {
      second = best;
      best = sum;
      shift = s;
    } else if (second < 0 || sum < second) {
      second = sum;
    }
  }
  constexpr int64_t kBytes = int64_t{kBottom - kTop + 1} * (kWidth - kMaxShift) * 3;
  // (A band with nothing on it differs little under any shift: it says nothing.)
  if (best >= 4 * kBytes || best * 4 >= second || second < kBytes) return std::nullopt;
  return shift;
}

int usage() {
  std::fprintf(stderr,
               "usage: scroll-steps [--each] [--near] [FILE | -]  (320x400 RGB24 frames)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool each = false;
  bool near = false;
  std::string path = "-";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--each") {
      each = true;
    } else if (arg == "--near") {
      near = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage();
    } else {
      path = arg;
    }
  }
  std::FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "scroll-steps: cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<uint8_t> previous(kFrameBytes), current(kFrameBytes);
  int64_t frames = 0, measured = 0, sum = 0;
  std::map<int, int64_t> steps;         // step in pixels -> pairs
  std::vector<std::optional<int>> all;  // the step of each pair, for the gaps
  while (std::fread(current.data(), 1, kFrameBytes, in) == kFrameBytes) {
    if (frames > 0) {
      const std::optional<int> s = near ? near_shift(previous.data(), current.data())
                                        : band_shift(previous.data(), current.data());
      all.push_back(s);
      if (s) {
        ++steps[*s];
        ++measured;
        sum += *s;
      }
      if (each) {
        if (s) {
          std::printf("%lld %d\n", static_cast<long long>(frames), *s);
        } else {
          std::printf("%lld -\n", static_cast<long long>(frames));
        }
      }
    }
    previous.swap(current);
    ++frames;
  }
  if (in != stdin) std::fclose(in);
  const int64_t pairs = frames > 0 ? frames - 1 : 0;
  std::printf("frames %lld, pairs %lld, measured %lld\n", static_cast<long long>(frames),
              static_cast<long long>(pairs), static_cast<long long>(measured));
  if (measured == 0) return 1;
  for (const auto& [step, count] : steps) {
    std::printf("step %d px: %lld pairs\n", step, static_cast<long long>(count));
  }
  const int least = steps.begin()->first, most = steps.rbegin()->first;
  std::printf("least %d px, most %d px, spread %d px, mean %.3f px\n", least, most, most - least,
              static_cast<double>(sum) / static_cast<double>(measured));
  // Frames from one of the largest steps to the next, where every pair between was measured.
  if (least != most) {
    std::map<int64_t, int64_t> gaps;
    std::optional<size_t> last;
    for (size_t i = 0; i < all.size(); ++i) {
      if (!all[i]) {
        last.reset();
      } else if (*all[i] == most) {
        if (last) ++gaps[static_cast<int64_t>(i - *last)];
        last = i;
      }
    }
    std::printf("frames between %d px steps:", most);
    for (const auto& [gap, count] : gaps) {
      std::printf(" %lld (%lld times)", static_cast<long long>(gap), static_cast<long long>(count));
    }
    std::printf("\n");
  }
  return 0;
}
