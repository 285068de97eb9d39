// The window program's CPU scaler: sharp scaling against a plain two-step reference, the
// letterbox, pixel layouts, and redrawing only what changed.
#include "host/sharp_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using host::Area;
using host::Band;
using host::PixelLayout;
using host::SharpScaler;

struct Picture {
  int w, h;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};

// Random rows, most of them repeated three times over as the intro's rows are.
Picture make_picture(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
  for (int y = 0; y < h; ++y) {
    uint8_t* row = &p.rgb[static_cast<size_t>(y) * w * 3];
    if (y % 3 != 0 && rng() % 4 != 0) {
      std::copy_n(row - w * 3, w * 3, row);
    } else {
      for (int i = 0; i < w * 3; ++i) row[i] = static_cast<uint8_t>(rng());
    }
  }
  return p;
}

// The look in two plain steps: a whole-number nearest-neighbour enlargement held as an
// image, then linear filtering at each output pixel's centre.
std::vector<double> reference(const Picture& p, int out_w, int out_h) {
  const int kx = std::max(1, (out_w + p.w - 1) / p.w), ky = std::max(1, (out_h + p.h - 1) / p.h);
  const int big_w = p.w * kx, big_h = p.h * ky;
  std::vector<double> big(static_cast<size_t>(big_w) * big_h * 3);
  for (int y = 0; y < big_h; ++y)
    for (int x = 0; x < big_w; ++x)
      for (int c = 0; c < 3; ++c)
        big[(static_cast<size_t>(y) * big_w + x) * 3 + c] = p.at(x / kx, y / ky)[c];
  auto sample = [&](double u, int n, int& i0, int& i1, double& t) {
    u = std::clamp(u, 0.0, n - 1.0);
    i0 = static_cast<int>(u);
    i1 = std::min(i0 + 1, n - 1);
    t = u - i0;
  };
  std::vector<double> out(static_cast<size_t>(out_w) * out_h * 3);
  for (int j = 0; j < out_h; ++j) {
    int y0, y1;
    double ty;
    sample((j + 0.5) * big_h / out_h - 0.5, big_h, y0, y1, ty);
    for (int i = 0; i < out_w; ++i) {
      int x0, x1;
      double tx;
      sample((i + 0.5) * big_w / out_w - 0.5, big_w, x0, x1, tx);
      for (int c = 0; c < 3; ++c) {
        auto px = [&](int x, int y) { return big[(static_cast<size_t>(y) * big_w + x) * 3 + c]; };
        const double top = px(x0, y0) + tx * (px(x1, y0) - px(x0, y0));
        const double bottom = px(x0, y1) + tx * (px(x1, y1) - px(x0, y1));
        out[(static_cast<size_t>(j) * out_w + i) * 3 + c] = top + ty * (bottom - top);
      }
    }
  }
  return out;
}

constexpr uint32_t kPad = 0xDEADBEEFu;

// An output buffer with spare pixels after every row, which must stay untouched.
struct Target {
  int w, h;
  size_t pitch;
  std::vector<uint32_t> pixels;
  Target(int w_, int h_) : w(w_), h(h_), pitch(w_ + 3), pixels(pitch * h_, kPad) {}
  uint32_t at(int x, int y) const { return pixels[y * pitch + x]; }
  bool padding_intact() const {
    for (int y = 0; y < h; ++y)
      for (size_t x = w; x < pitch; ++x)
        if (pixels[y * pitch + x] != kPad) return false;
    return true;
  }
};

TEST(SharpScaler, MatchesNearestThenLinearAtManySizes) {
  struct Size {
    int src_w, src_h, out_w, out_h;
  };
  const Size sizes[] = {
      {320, 400, 960, 720},    // the first window: three across, two down, then down to 720
      {320, 400, 1440, 1080},  // full screen at 1080 lines
      {320, 400, 640, 480},    //
      {320, 400, 1000, 750},   // no whole number across
      {320, 400, 300, 225},    // smaller than the picture
      {7, 5, 23, 17},
  };
  for (const Size& s : sizes) {
    SCOPED_TRACE(testing::Message()
                 << s.src_w << "x" << s.src_h << " -> " << s.out_w << "x" << s.out_h);
    const Picture p = make_picture(s.src_w, s.src_h, 7);
    SharpScaler scaler;
    scaler.setup(s.src_w, s.src_h, s.out_w, s.out_h, PixelLayout{});
    Target t(s.out_w, s.out_h);
    const std::vector<Band> bands = scaler.scale(p.rgb.data(), t.pixels.data(), t.pitch, false);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0].y, 0);
    EXPECT_EQ(bands[0].h, s.out_h);
    EXPECT_TRUE(t.padding_intact());
    const std::vector<double> want = reference(p, s.out_w, s.out_h);
    double worst = 0;
    for (int y = 0; y < s.out_h; ++y) {
      for (int x = 0; x < s.out_w; ++x) {
        const uint32_t got = t.at(x, y);
        const double* w = &want[(static_cast<size_t>(y) * s.out_w + x) * 3];
        worst = std::max({worst, std::abs(((got >> 16) & 0xFF) - w[0]),
                          std::abs(((got >> 8) & 0xFF) - w[1]), std::abs((got & 0xFF) - w[2])});
        ASSERT_EQ(got >> 24, 0u) << x << "," << y;
      }
    }
    // Weights are kept to 1/256 and each of the two blends truncates: within three steps.
    EXPECT_LE(worst, 3.0);
  }
}

TEST(SharpScaler, WholeNumberSizesAreExactCopies) {
  const Picture p = make_picture(320, 400, 3);
  SharpScaler scaler;
  scaler.setup(320, 400, 960, 800, PixelLayout{});
  EXPECT_EQ(scaler.prescale_x(), 3);
  EXPECT_EQ(scaler.prescale_y(), 2);
  Target t(960, 800);
  scaler.scale(p.rgb.data(), t.pixels.data(), t.pitch, true);
  for (int y = 0; y < 800; ++y) {
    for (int x = 0; x < 960; ++x) {
      const uint8_t* s = p.at(x / 3, y / 2);
      ASSERT_EQ(t.at(x, y), uint32_t{s[0]} << 16 | uint32_t{s[1]} << 8 | s[2]) << x << "," << y;
    }
  }
}

TEST(SharpScaler, WritesTheTargetsChannelOrderAndFill) {
  // Blue, green, red from the top byte down and an opaque low byte.
  const PixelLayout bgra{8, 16, 24, 0xFFu};
  const Picture p = make_picture(16, 12, 5);
  SharpScaler same, larger;
  same.setup(16, 12, 16, 12, bgra);
  larger.setup(16, 12, 37, 29, bgra);
  Target t(16, 12), u(37, 29);
  same.scale(p.rgb.data(), t.pixels.data(), t.pitch, true);
  larger.scale(p.rgb.data(), u.pixels.data(), u.pitch, true);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 16; ++x) {
      const uint8_t* s = p.at(x, y);
      EXPECT_EQ(t.at(x, y),
                uint32_t{s[2]} << 24 | uint32_t{s[1]} << 16 | uint32_t{s[0]} << 8 | 0xFF);
    }
  }
  for (int y = 0; y < 29; ++y) {
    for (int x = 0; x < 37; ++x) {
      EXPECT_EQ(u.at(x, y) & 0xFF, 0xFFu) << x << "," << y;
    }
  }
}

TEST(SharpScaler, RedrawsOnlyChangedRowsAndMatchesAFreshDraw) {
  const int w = 40, h = 30, out_w = 130, out_h = 97;
  Picture a = make_picture(w, h, 11);
  // Rows 9..11 equal; row 20 equal to 19.
  for (int y : {10, 11}) std::copy_n(a.at(0, 9), w * 3, &a.rgb[static_cast<size_t>(y) * w * 3]);
  std::copy_n(a.at(0, 19), w * 3, &a.rgb[static_cast<size_t>(20) * w * 3]);
  Picture b = a;
  // Row 9 changes, so row 10 (unchanged) no longer repeats the row above it; row 25 becomes
  // a copy of row 24; one pixel of row 2 changes; row 19 changes and 20 stays.
  for (int i = 0; i < w * 3; ++i) b.rgb[static_cast<size_t>(9) * w * 3 + i] ^= 0x5A;
  std::copy_n(b.at(0, 24), w * 3, &b.rgb[static_cast<size_t>(25) * w * 3]);
  b.rgb[(2 * w + 17) * 3 + 1] ^= 0xFF;
  for (int i = 0; i < w * 3; ++i) b.rgb[static_cast<size_t>(19) * w * 3 + i] ^= 0x33;

  SharpScaler scaler;
  scaler.setup(w, h, out_w, out_h, PixelLayout{});
  Target t(out_w, out_h);
  scaler.scale(a.rgb.data(), t.pixels.data(), t.pitch, false);
  const Target before = t;
  const std::vector<Band> bands = scaler.scale(b.rgb.data(), t.pixels.data(), t.pitch, false);

  SharpScaler fresh;
  fresh.setup(w, h, out_w, out_h, PixelLayout{});
  Target want(out_w, out_h);
  fresh.scale(b.rgb.data(), want.pixels.data(), want.pitch, false);
  EXPECT_EQ(t.pixels, want.pixels);

  // Every row that differs lies in a band, and the bands leave out the unchanged parts.
  std::vector<bool> in_band(out_h, false);
  int drawn = 0;
  for (const Band& band : bands) {
    ASSERT_GE(band.y, 0);
    ASSERT_LE(band.y + band.h, out_h);
    for (int y = band.y; y < band.y + band.h; ++y) in_band[y] = true;
    drawn += band.h;
  }
  for (int y = 0; y < out_h; ++y) {
    const bool differs =
        !std::equal(&before.pixels[y * t.pitch], &before.pixels[y * t.pitch + out_w],
                    &want.pixels[y * t.pitch]);
    EXPECT_TRUE(!differs || in_band[y]) << "row " << y;
  }
  // Source rows 2, 9, 19 and 25 change: about 4 * 97 / 30 output rows, plus their blends.
  EXPECT_GT(drawn, 8);
  EXPECT_LT(drawn, 30);

  // The same picture again draws nothing; a whole redraw draws everything.
  EXPECT_TRUE(scaler.scale(b.rgb.data(), t.pixels.data(), t.pitch, false).empty());
  const std::vector<Band> all = scaler.scale(b.rgb.data(), t.pixels.data(), t.pitch, true);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].h, out_h);
  EXPECT_EQ(t.pixels, want.pixels);
}

// In pairs mode (the video's 4:2:0 frames) bands cover whole pairs of rows, and every row
// drawn, looked up through same_as(), has the pixels a plain draw gives it, over a series of
// pictures whose rows change, stop repeating and start repeating.
TEST(SharpScaler, PairsModeDrawsWholePairsAndNamesWhereRepeatsAre) {
  const int w = 40, h = 30, out_w = 130, out_h = 96;
  std::vector<Picture> pictures = {make_picture(w, h, 3)};
  std::mt19937 rng(4);
  for (int i = 0; i < 12; ++i) {
    Picture next = pictures.back();
    const size_t row = rng() % h;
    if (i % 3 == 2 && row > 0) {
      std::copy_n(next.at(0, static_cast<int>(row) - 1), w * 3, &next.rgb[row * w * 3]);
    } else {
      next.rgb[(row * w + rng() % w) * 3 + rng() % 3] ^= 0x21;
    }
    pictures.push_back(next);
  }
  SharpScaler scaler;
  scaler.setup(w, h, out_w, out_h, PixelLayout{});
  scaler.set_pairs(true);
  Target t(out_w, out_h);
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "picture " << i);
    const std::vector<Band> bands =
        scaler.scale(pictures[i].rgb.data(), t.pixels.data(), t.pitch, false);
    SharpScaler plain;
    plain.setup(w, h, out_w, out_h, PixelLayout{});
    Target want(out_w, out_h);
    plain.scale(pictures[i].rgb.data(), want.pixels.data(), want.pitch, true);
    int repeats = 0;
    for (const Band& band : bands) {
      EXPECT_EQ(band.y % 2, 0);
      EXPECT_EQ(band.h % 2, 0);
      for (int y = band.y; y < band.y + band.h; ++y) {
        const int from = scaler.same_as()[y];
        ASSERT_GE(from, band.y);
        ASSERT_LE(from, y);
        repeats += from != y;
        EXPECT_TRUE(std::equal(&t.pixels[from * t.pitch], &t.pixels[from * t.pitch + out_w],
                               &want.pixels[y * want.pitch]))
            << "row " << y;
      }
    }
    // The first draw is whole, and most of its rows are repeats left undrawn.
    if (i == 0) {
      ASSERT_EQ(bands.size(), 1u);
      EXPECT_EQ(bands[0].h, out_h);
      EXPECT_GT(repeats, out_h / 4);
    }
  }
}

TEST(SharpScaler, NothingToDrawIntoAnEmptyArea) {
  const Picture p = make_picture(8, 8, 1);
  SharpScaler scaler;
  scaler.setup(8, 8, 0, 0, PixelLayout{});
  uint32_t none = kPad;
  EXPECT_TRUE(scaler.scale(p.rgb.data(), &none, 0, true).empty());
  EXPECT_EQ(none, kPad);
}

TEST(Letterbox, LargestCentredFourByThreeArea) {
  struct Case {
    int w, h;
    Area want;
  };
  const Case cases[] = {
      {960, 720, {0, 0, 960, 720}},
      {1280, 720, {160, 0, 960, 720}},
      {1920, 1080, {240, 0, 1440, 1080}},
      {800, 800, {0, 100, 800, 600}},
      {1001, 750, {0, 0, 1001, 750}},
      {3, 1, {1, 0, 1, 1}},
      {1, 1, {0, 0, 0, 0}},
      {0, 600, {0, 0, 0, 0}},
      {-5, 10, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const Area a = host::letterbox(c.w, c.h);
    EXPECT_EQ(a.x, c.want.x);
    EXPECT_EQ(a.y, c.want.y);
    EXPECT_EQ(a.w, c.want.w);
    EXPECT_EQ(a.h, c.want.h);
  }
}

}  // namespace
