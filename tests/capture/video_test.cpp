// The video output's frames: the colour conversion, the planes against the window's scaler
// and a plain conversion of its pixels, buffers that take turns, and the archive's RGB planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "capture/frame_buffer.h"
#include "capture/plane_splitter.h"
#include "capture/yuv_scaler.h"
#include "host/sharp_scaler.h"

namespace {

using capture::FrameBuffer;
using capture::YuvScaler;

TEST(YuvScaler, ConvertsToLimitedRangeBt709) {
  struct Case {
    uint8_t rgb[3];
    uint8_t yuv[3];
  };
  // The standard's own corners of the colour cube, rounded.
  const Case cases[] = {
      {{0, 0, 0}, {16, 128, 128}},        {{255, 255, 255}, {235, 128, 128}},
      {{255, 0, 0}, {63, 102, 240}},      {{0, 255, 0}, {173, 42, 26}},
      {{0, 0, 255}, {32, 240, 118}},      {{255, 255, 0}, {219, 16, 138}},
      {{128, 128, 128}, {126, 128, 128}},
  };
  for (const Case& c : cases) {
    uint8_t got[3];
    YuvScaler::convert(c.rgb, got);
    EXPECT_EQ(std::vector<int>(got, got + 3), std::vector<int>(c.yuv, c.yuv + 3))
        << int{c.rgb[0]} << "," << int{c.rgb[1]} << "," << int{c.rgb[2]};
  }
}

// Random rows, most of them repeated three times over as the intro's rows are.
std::vector<uint8_t> make_picture(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = &rgb[static_cast<size_t>(y) * w * 3];
    if (y % 3 != 0) {
      std::copy_n(row - w * 3, w * 3, row);
    } else {
      for (int i = 0; i < w * 3; ++i) row[i] = static_cast<uint8_t>(rng());
    }
  }
  return rgb;
}

// The frame made the plain way: the window's scaler in RGB, each pixel converted, the
// chroma averaged over 2 x 2 pixels.
std::vector<uint8_t> reference(const std::vector<uint8_t>& rgb, int w, int h, int out_w,
                               int out_h) {
  host::SharpScaler scaler;
  scaler.setup(w, h, out_w, out_h, host::PixelLayout{});
  std::vector<uint32_t> pixels(static_cast<size_t>(out_w) * out_h);
  scaler.scale(rgb.data(), pixels.data(), static_cast<size_t>(out_w), true);
  std::vector<int> yuv(pixels.size() * 3);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint8_t p[3] = {static_cast<uint8_t>(pixels[i] >> 16),
                          static_cast<uint8_t>(pixels[i] >> 8), static_cast<uint8_t>(pixels[i])};
    uint8_t q[3];
    YuvScaler::convert(p, q);
    for (int c = 0; c < 3; ++c) yuv[i * 3 + c] = q[c];
  }
  std::vector<uint8_t> frame(static_cast<size_t>(out_w) * out_h * 3 / 2);
  for (size_t i = 0; i < pixels.size(); ++i) frame[i] = static_cast<uint8_t>(yuv[i * 3]);
  const size_t quarter = static_cast<size_t>(out_w / 2) * (out_h / 2);
  for (int y = 0; y < out_h / 2; ++y) {
    for (int x = 0; x < out_w / 2; ++x) {
      for (int c = 1; c < 3; ++c) {
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx)
            sum += yuv[((static_cast<size_t>(2 * y + dy) * out_w) + 2 * x + dx) * 3 + c];
        frame[pixels.size() + (c - 1) * quarter + static_cast<size_t>(y) * (out_w / 2) + x] =
            static_cast<uint8_t>((sum + 2) / 4);
      }
    }
  }
  return frame;
}

// Blending before converting rounds differently from converting before blending, by a step
// or two; a wrong plane or channel is off by far more. Where the picture is not scaled
// (nothing is blended) the planes are the plain way's exactly, its chroma the rounded mean of
// each 2 x 2 block.
TEST(YuvScaler, PlanesMatchThePlainWayAtSeveralSizes) {
  struct Size {
    int w, h, out_w, out_h;
    int off;  // by how much a byte may differ
  };
  for (const Size s : {Size{320, 400, 1440, 1080, 2}, Size{320, 400, 640, 480, 2},
                       Size{9, 7, 26, 18, 2}, Size{40, 30, 40, 30, 0}}) {
    SCOPED_TRACE(testing::Message() << s.out_w << "x" << s.out_h);
    const std::vector<uint8_t> rgb = make_picture(s.w, s.h, 5);
    YuvScaler scaler;
    scaler.setup(s.w, s.h, s.out_w, s.out_h);
    FrameBuffer frame;
    scaler.scale(rgb.data(), frame);
    ASSERT_EQ(frame.planes.size(), scaler.frame_bytes());
    const std::vector<uint8_t> want = reference(rgb, s.w, s.h, s.out_w, s.out_h);
    ASSERT_EQ(frame.planes.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      worst = std::max(worst, std::abs(frame.planes[i] - want[i]));
    }
    EXPECT_LE(worst, s.off);
  }
}

TEST(YuvScaler, BuffersTakingTurnsEachGetWhatChangedSinceTheyWereFilled) {
  const int w = 40, h = 30, out_w = 130, out_h = 96;
  std::vector<std::vector<uint8_t>> pictures = {make_picture(w, h, 1)};
  std::mt19937 rng(9);
  for (int i = 1; i < 8; ++i) {
    std::vector<uint8_t> next = pictures.back();
    // A few rows change each time, some only by one pixel.
    for (int k = 0; k < 3; ++k) {
      const size_t row = rng() % h;
      next[(row * w + rng() % w) * 3 + rng() % 3] ^= 0x40;
    }
    if (i == 5) next = pictures[1];  // and once it goes back to an older picture
    pictures.push_back(next);
  }
  YuvScaler scaler;
  scaler.setup(w, h, out_w, out_h);
  std::vector<FrameBuffer> ring(3);
  for (size_t i = 0; i < pictures.size(); ++i) {
    FrameBuffer& frame = ring[i % ring.size()];
    scaler.scale(pictures[i].data(), frame);
    EXPECT_EQ(frame.held, static_cast<int64_t>(i));
    YuvScaler fresh;
    fresh.setup(w, h, out_w, out_h);
    FrameBuffer want;
    fresh.scale(pictures[i].data(), want);
    EXPECT_EQ(frame.planes, want.planes) << "frame " << i;
  }
}

// The archive's planes (green, blue, red) in buffers that take turns, against a plain split of
// each picture, while rows change, come to equal the row above and stop equalling it.
TEST(PlaneSplitter, BuffersTakingTurnsEachGetTheirPicturesPlanes) {
  const int w = 40, h = 30;
  std::vector<std::vector<uint8_t>> pictures = {make_picture(w, h, 2)};
  std::mt19937 rng(6);
  for (int i = 1; i < 10; ++i) {
    std::vector<uint8_t> next = pictures.back();
    const size_t row = 1 + rng() % (h - 1);
    if (i % 3 == 0) {
      std::copy_n(&next[(row - 1) * w * 3], w * 3, &next[row * w * 3]);
    } else {
      next[(row * w + rng() % w) * 3 + rng() % 3] ^= 0x11;
    }
    pictures.push_back(next);
  }
  capture::PlaneSplitter splitter;
  splitter.setup(w, h);
  ASSERT_EQ(splitter.frame_bytes(), static_cast<size_t>(w) * h * 3);
  std::vector<FrameBuffer> ring(3);
  for (size_t i = 0; i < pictures.size(); ++i) {
    FrameBuffer& frame = ring[i % ring.size()];
    splitter.split(pictures[i].data(), frame);
    EXPECT_EQ(frame.held, static_cast<int64_t>(i));
    std::vector<uint8_t> want(pictures[i].size());
    const size_t n = static_cast<size_t>(w) * h;
    for (size_t p = 0; p < n; ++p) {
      want[p] = pictures[i][3 * p + 1];      // green
      want[n + p] = pictures[i][3 * p + 2];  // blue
      want[2 * n + p] = pictures[i][3 * p];  // red
    }
    EXPECT_EQ(frame.planes, want) << "frame " << i;
  }
}

}  // namespace
