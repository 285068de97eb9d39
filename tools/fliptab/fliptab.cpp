// fliptab: builds the flip scroller's row table (180 table frames of 37 bytes) from the
// geometry of the band turning about its horizontal axis, and writes it as a C++ include.
//
// The band has 37 rows. Rows 18 and 19 lie on the axis and are hidden while the band is
// turned; the upper half (rows 0-17) and the lower half (rows 20-36) fold towards the axis.
// Per table frame:
//   - the turn angle gives the run length: a turned band shows 2 x ceil(17 cos a) rows, the
//     flat band all 35 rows off the axis, and a band seen edge-on one row;
//   - the run is split between the two halves; the half at the top of the screen is the
//     near one and keeps one row more;
//   - each half drops rows in a fixed order as it gets shorter: its edge rows are kept to
//     the end (two at the near half's edge, one at the far half's), and of the 16 rows
//     between axis and edge every second one counted from the axis goes first, then the
//     rest alternately from the edge side and from the axis side.
// The second half of the turn (back to the front) plays the first one backwards.
//
// Usage: fliptab [output file]   (standard output without an argument)
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 37;         // bytes per table frame; output rows 0-35 are drawn
constexpr int kFrames = 180;      // table frames; 0-177 make one turn
constexpr int kQuarter = 45;      // table frames 0-44: the front closing
constexpr uint8_t kBlank = 0xFF;  // an output row left black
constexpr int kCentre = 17;       // the output row on which the band is seen edge-on

// The turn: the first frame shows the flat band, then the band has turned this far.
constexpr double kStartDegrees = 1.6;
constexpr double kStepDegrees = 2.08;

using Frame = std::array<uint8_t, kRows>;

// Rows shown by the band at quarter frame k (0-44).
int RunLength(int k) {
  if (k == 0) return 35;
  const double pi = std::acos(-1.0);
  const double angle = (kStartDegrees + kStepDegrees * k) * pi / 180.0;
  const double half = 17.0 * std::cos(angle);  // projected rows of one half
  if (half <= 0.0) return 1;                   // edge-on
  return 2 * static_cast<int>(std::ceil(half));
}

// One half of the band as it folds: rows beside the axis that go first, the 16 rows between
// axis and edge (listed from the axis, -1 where the row is hidden), and the edge rows (from
// the inside out).
struct Half {
  std::vector<int> axis_side;
  std::array<int, 16> inner;
  std::vector<int> edge;
};

// The order in which a half leaves its rows out.
std::vector<int> DropOrder(const Half& half) {
  std::vector<int> order = half.axis_side;
  for (int d = 0; d < 16; d += 2) order.push_back(half.inner[d]);
  for (int low = 1, high = 15; low < high; low += 2, high -= 2) {
    order.push_back(half.inner[high]);
    order.push_back(half.inner[low]);
  }
  for (int row : half.edge) order.push_back(row);
  order.erase(std::remove(order.begin(), order.end(), -1), order.end());
  return order;
}

// The rows a half keeps when it shows `count` of them, in increasing band-row order.
std::vector<int> Keep(const Half& half, int count) {
  std::vector<int> order = DropOrder(half);
  const int total = static_cast<int>(order.size());
  count = std::clamp(count, 0, total);
  std::vector<int> kept(order.begin() + (total - count), order.end());
  std::sort(kept.begin(), kept.end());
  return kept;
}

Half Interior(int from, int step, std::vector<int> axis_side, std::vector<int> edge) {
  Half half{std::move(axis_side), {}, std::move(edge)};
  for (int d = 0; d < 16; ++d) {
    const int row = from + step * d;
    half.inner[d] = (row == 18 || row == 19) ? -1 : row;
  }
  return half;
}

Frame BlankFrame() {
  Frame frame;
  frame.fill(kBlank);
  return frame;
}

Frame Place(const std::vector<int>& run, int start) {
  Frame frame = BlankFrame();
  for (size_t i = 0; i < run.size(); ++i) frame[start + i] = static_cast<uint8_t>(run[i]);
  return frame;
}

// Quarter A (front, upright): the upper half is near, its top edge leads the run.
Frame FrontFrame(int k) {
  static const Half upper = Interior(17, -1, {}, {1, 0});
  static const Half lower = Interior(20, 1, {}, {36});
  const int n = RunLength(k);
  const int up = n == 35 ? 18 : n / 2 + 1;
  std::vector<int> run = Keep(upper, up);
  const std::vector<int> low = Keep(lower, n - up);
  run.insert(run.end(), low.begin(), low.end());
  return Place(run, kCentre - n / 2);
}

// Quarter B (back, upside down): the lower half is near, its bottom edge leads the run.
// This is quarter A seen from behind: the halves swap roles about the hidden axis rows.
Frame BackFrame(int k) {
  static const Half lower = Interior(19, 1, {}, {35, 36});
  static const Half upper = Interior(16, -1, {17}, {0});
  const int n = RunLength(k);
  const int low = n == 35 ? 17 : (n <= 16 ? n / 2 + 1 : n / 2);
  std::vector<int> run = Keep(lower, low);
  std::vector<int> up = Keep(upper, n - low);
  std::reverse(run.begin(), run.end());
  std::reverse(up.begin(), up.end());
  run.insert(run.end(), up.begin(), up.end());
  return Place(run, kCentre - n / 2);
}

// The same rows in reverse order; a run of even length moves one row down.
Frame Reversed(const Frame& partner) {
  std::vector<int> run;
  int start = -1;
  for (int r = 0; r < kRows; ++r) {
    if (partner[r] == kBlank) continue;
    if (start < 0) start = r;
    run.push_back(partner[r]);
  }
  std::reverse(run.begin(), run.end());
  const int n = static_cast<int>(run.size());
  return Place(run, start + (n % 2 == 0 ? 1 : 0));
}

std::vector<Frame> BuildTable() {
  std::vector<Frame> table(kFrames);
  for (int k = 0; k < kQuarter; ++k) table[k] = FrontFrame(k);
  for (int f = 0; f <= 43; ++f) table[88 - f] = Reversed(table[f]);
  {
    std::vector<int> run;
    for (int r = 0; r < 36; ++r) run.push_back(35 - r);  // flat, back to the viewer
    table[89] = Place(run, 0);
  }
  for (int k = 0; k < kQuarter; ++k) table[90 + k] = BackFrame(k);
  for (int f = 91; f <= 133; ++f) table[268 - f] = Reversed(table[f]);
  table[178] = table[0];
  {
    std::vector<int> run;
    for (int r = 0; r < 36; ++r) run.push_back(r + 1);
    table[179] = Place(run, 0);
  }
  return table;
}

std::string Render(const std::vector<Frame>& table) {
  std::ostringstream out;
  out << "// Generated by tools/fliptab: 180 table frames of 37 bytes (band row per output row,\n"
         "// 255 for a blank row). Do not edit; run the tool again.\n";
  for (int f = 0; f < kFrames; ++f) {
    out << "/* " << f << " */";
    for (int r = 0; r < kRows; ++r) out << ' ' << static_cast<int>(table[f][r]) << ',';
    out << '\n';
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string text = Render(BuildTable());
  if (argc < 2) {
    std::cout << text;
    return std::cout ? 0 : 1;
  }
  std::ofstream file(argv[1], std::ios::binary);
  file << text;
  if (!file) {
    std::fprintf(stderr, "fliptab: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
