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

int usage() {
  std::fprintf(stderr, "usage: scroll-steps [--each] [FILE | -]  (320x400 RGB24 frames)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool each = false;
  std::string path = "-";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--each") {
      each = true;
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
      const std::optional<int> s = band_shift(previous.data(), current.data());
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
