// The sharing copy's frames (see yuv_scaler.h).
#include "capture/video/yuv_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace capture {

namespace {

// Limited-range BT.709 in 16.16 fixed point: one table per input channel, for Y', Cb, Cr.
struct YuvTables {
  int32_t y[3][256], u[3][256], v[3][256];
  YuvTables() {
    const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    const double rgb_y[3] = {kr, kg, kb};
    const double rgb_u[3] = {-kr / (2 * (1 - kb)), -kg / (2 * (1 - kb)), 0.5};
    const double rgb_v[3] = {0.5, -kg / (2 * (1 - kr)), -kb / (2 * (1 - kr))};
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < 256; ++i) {
        y[c][i] = static_cast<int32_t>(std::lround(rgb_y[c] * i * 219.0 / 255.0 * 65536.0));
        u[c][i] = static_cast<int32_t>(std::lround(rgb_u[c] * i * 224.0 / 255.0 * 65536.0));
        v[c][i] = static_cast<int32_t>(std::lround(rgb_v[c] * i * 224.0 / 255.0 * 65536.0));
      }
    }
  }
};
const YuvTables kYuv;

}  // namespace

void YuvScaler::convert(const uint8_t rgb[3], uint8_t yuv[3]) {
  const uint8_t r = rgb[0], g = rgb[1], b = rgb[2];
  constexpr int32_t kHalf = 1 << 15;
  yuv[0] =
      static_cast<uint8_t>((kYuv.y[0][r] + kYuv.y[1][g] + kYuv.y[2][b] + (16 << 16) + kHalf) >> 16);
  yuv[1] = static_cast<uint8_t>(
      (kYuv.u[0][r] + kYuv.u[1][g] + kYuv.u[2][b] + (128 << 16) + kHalf) >> 16);
  yuv[2] = static_cast<uint8_t>(
      (kYuv.v[0][r] + kYuv.v[1][g] + kYuv.v[2][b] + (128 << 16) + kHalf) >> 16);
}

void YuvScaler::setup(int src_w, int src_h, int out_w, int out_h) {
  src_w_ = std::max(src_w, 0);
  src_h_ = std::max(src_h, 0);
  out_w_ = std::max(out_w, 0) & ~1;
  out_h_ = std::max(out_h, 0) & ~1;
  // Y' in the low byte, then Cb, then Cr: the scaler blends each byte on its own.
  scaler_.setup(src_w_, src_h_, out_w_, out_h_, host::PixelLayout{0, 8, 16, 0});
  scaler_.set_pairs(true);
  const size_t src = static_cast<size_t>(src_w_) * src_h_ * 3;
  last_.assign(src, 0);
  yuv_.assign(src, 0);
  pixels_.assign(static_cast<size_t>(out_w_) * out_h_, 0);
  planes_.assign(frame_bytes(), 0);
  changed_at_.assign(static_cast<size_t>(out_h_), 0);
  count_ = 0;
}

void YuvScaler::scale(const uint8_t* rgb, FrameBuffer& out) {
  const int64_t frame = count_++;
  const bool whole = frame == 0;
  const size_t row_bytes = static_cast<size_t>(src_w_) * 3;
  for (int y = 0; y < src_h_; ++y) {
    const uint8_t* s = rgb + y * row_bytes;
    uint8_t* l = &last_[y * row_bytes];
    if (!whole && std::memcmp(s, l, row_bytes) == 0) continue;
    std::memcpy(l, s, row_bytes);
    uint8_t* o = &yuv_[y * row_bytes];
    // Runs of one colour (black, mostly) are converted once.
    for (size_t i = 0; i < row_bytes; i += 3) {
      if (i > 0 && s[i] == s[i - 3] && s[i + 1] == s[i - 2] && s[i + 2] == s[i - 1]) {
        std::memcpy(o + i, o + i - 3, 3);
      } else {
        convert(s + i, o + i);
      }
    }
  }

  // The rows the scaler drew again go into the planes of the current frame.
  const size_t w = static_cast<size_t>(out_w_);
  uint8_t* luma = planes_.data();
  uint8_t* cb = luma + w * out_h_;
  uint8_t* cr = cb + w / 2 * (out_h_ / 2);
  // Rows and pairs of rows that repeat the ones above are copies of what was made for those.
  const std::vector<host::Band>& bands = scaler_.scale(yuv_.data(), pixels_.data(), w, whole);
  const std::vector<int>& same = scaler_.same_as();
  for (const host::Band& band : bands) {
    std::fill_n(changed_at_.begin() + band.y, band.h, frame);
    for (int y = band.y; y < band.y + band.h; ++y) {
      uint8_t* o = luma + y * w;
      if (same[y] != y) {
        std::memcpy(o, luma + same[y] * w, w);
        continue;
      }
      const uint32_t* p = &pixels_[y * w];
      for (size_t x = 0; x < w; ++x) o[x] = static_cast<uint8_t>(p[x]);
    }
    // The scaler draws whole pairs, so each chroma row's two luma rows are in the band.
    for (int j = band.y / 2; j < (band.y + band.h) / 2; ++j) {
      const int a = same[2 * j], b = same[2 * j + 1];
      uint8_t* u = cb + j * (w / 2);
      uint8_t* v = cr + j * (w / 2);
      if (2 * j > band.y && a == b && same[2 * j - 1] == a && same[2 * j - 2] == a) {
        std::memcpy(u, u - w / 2, w / 2);
        std::memcpy(v, v - w / 2, w / 2);
        continue;
      }
      const uint32_t* p0 = &pixels_[a * w];
      const uint32_t* p1 = &pixels_[b * w];
      for (size_t x = 0; x < w / 2; ++x) {
        // Cb in the low half, Cr in the high half: four 8-bit values add up within 16 bits.
        auto halves = [](uint32_t p) { return ((p >> 8) & 0xFFu) | (p & 0xFF0000u); };
        const uint32_t sum = halves(p0[2 * x]) + halves(p0[2 * x + 1]) + halves(p1[2 * x]) +
                             halves(p1[2 * x + 1]) + 0x20002u;
        u[x] = static_cast<uint8_t>((sum >> 2) & 0xFF);
        v[x] = static_cast<uint8_t>((sum >> 18) & 0xFF);
      }
    }
  }

  // The buffer gets a copy of every row that changed after the frame it holds.
  out.fit(frame_bytes());
  uint8_t* to = out.planes.data();
  for (int y = 0; y < out_h_; ++y) {
    if (changed_at_[y] > out.held) std::memcpy(to + y * w, luma + y * w, w);
  }
  const size_t chroma = w * out_h_;
  const size_t quarter = w / 2 * (out_h_ / 2);
  for (int j = 0; j < out_h_ / 2; ++j) {
    if (changed_at_[2 * j] <= out.held && changed_at_[2 * j + 1] <= out.held) continue;
    const size_t at = j * (w / 2);
    std::memcpy(to + chroma + at, cb + at, w / 2);
    std::memcpy(to + chroma + quarter + at, cr + at, w / 2);
  }
  out.held = frame;
}

}  // namespace capture
