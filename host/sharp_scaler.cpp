#include "host/sharp_scaler.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

// a * (256 - f) + b * f, over 256, in each of the four bytes, whatever the channel order.
uint32_t mix(uint32_t p, uint32_t q, uint32_t f) {
  const uint32_t g = 256 - f;
  const uint32_t lo = (((p & 0x00FF00FFu) * g + (q & 0x00FF00FFu) * f) >> 8) & 0x00FF00FFu;
  const uint32_t hi = (((p >> 8) & 0x00FF00FFu) * g + ((q >> 8) & 0x00FF00FFu) * f) & 0xFF00FF00u;
  return lo | hi;
}

}  // namespace

Area letterbox(int out_w, int out_h) {
  if (out_w <= 0 || out_h <= 0) return {};
  Area area{0, 0, out_w, out_w * 3 / 4};
  if (area.h > out_h) area = {0, 0, out_h * 4 / 3, out_h};
  if (area.w <= 0 || area.h <= 0) return {};
  area.x = (out_w - area.w) / 2;
  area.y = (out_h - area.h) / 2;
  return area;
}

int prescale(int out, int src) {
  if (src <= 0) return 1;
  return std::max(1, (out + src - 1) / src);
}

std::vector<SharpScaler::Tap> SharpScaler::taps(int out, int src, int k) {
  std::vector<Tap> t(static_cast<size_t>(out));
  const double step = static_cast<double>(src) * k / out;
  for (int i = 0; i < out; ++i) {
    // The output pixel's centre, in pre-scaled pixels, and the two pre-scaled pixels
    // around it; each of those is one source pixel.
    const double u = std::max(0.0, (i + 0.5) * step - 0.5);
    const int p = static_cast<int>(u);
    Tap tap{std::min(p / k, src - 1), std::min((p + 1) / k, src - 1),
            static_cast<uint32_t>((u - p) * 256.0 + 0.5)};
    if (tap.f >= 256) tap = {tap.b, tap.b, 0};
    if (tap.a == tap.b) tap.f = 0;
    t[static_cast<size_t>(i)] = tap;
  }
  return t;
}

void SharpScaler::setup(int src_w, int src_h, int out_w, int out_h, PixelLayout layout) {
  src_w_ = std::max(src_w, 0);
  src_h_ = std::max(src_h, 0);
  out_w_ = std::max(out_w, 0);
  layout_ = layout;
  columns_.clear();
  rows_.clear();
  kx_ = ky_ = 1;
  if (src_w_ > 0 && src_h_ > 0 && out_w_ > 0 && out_h > 0) {
    kx_ = prescale(out_w_, src_w_);
    ky_ = prescale(out_h, src_h_);
    columns_ = taps(out_w_, src_w_, kx_);
    rows_ = taps(out_h, src_h_, ky_);
  }
  exact_x_ = out_w_ == kx_ * src_w_;
  const size_t rows = rows_.empty() ? 0 : static_cast<size_t>(src_h_);
  last_.assign(rows * src_w_ * 3, 0);
  packed_.assign(rows * src_w_, 0);
  line_.assign(static_cast<size_t>(src_w_), 0);
  changed_.assign(rows, 0);
  same_above_.assign(rows, 0);
  first_.assign(rows, 0);
  same_as_.assign(rows_.size(), 0);
  fresh_ = true;
}

void SharpScaler::pack(int y) {
  const size_t start = static_cast<size_t>(y) * src_w_;
  const uint8_t* rgb = &last_[start * 3];
  uint32_t* p = &packed_[start];
  const int r = layout_.r_shift, g = layout_.g_shift, b = layout_.b_shift;
  const uint32_t fill = layout_.fill;
  for (int x = 0; x < src_w_; ++x, rgb += 3) {
    p[x] = fill | uint32_t{rgb[0]} << r | uint32_t{rgb[1]} << g | uint32_t{rgb[2]} << b;
  }
}

namespace {

template <int K>
void repeat(const uint32_t* line, int n, uint32_t* out) {
  for (int x = 0; x < n; ++x) {
    for (int j = 0; j < K; ++j) out[j] = line[x];
    out += K;
  }
}

}  // namespace

void SharpScaler::widen(const uint32_t* line, uint32_t* out) const {
  if (exact_x_) {
    switch (kx_) {
      case 1:
        std::memcpy(out, line, static_cast<size_t>(src_w_) * sizeof *out);
        return;
      case 2:
        return repeat<2>(line, src_w_, out);
      case 3:
        return repeat<3>(line, src_w_, out);
      case 4:
        return repeat<4>(line, src_w_, out);
      default:
        for (int x = 0; x < src_w_; ++x) {
          for (int j = 0; j < kx_; ++j) *out++ = line[x];
        }
        return;
    }
  }
  for (const Tap& c : columns_) {
    *out++ = c.f == 0 ? line[c.a] : mix(line[c.a], line[c.b], c.f);
  }
}

const std::vector<Band>& SharpScaler::scale(const uint8_t* rgb, uint32_t* out, size_t pitch,
                                            bool whole) {
  bands_.clear();
  if (rows_.empty()) return bands_;
  const bool all = whole || fresh_;
  fresh_ = false;

  const size_t row_bytes = static_cast<size_t>(src_w_) * 3;
  for (int y = 0; y < src_h_; ++y) {
    const uint8_t* s = rgb + y * row_bytes;
    uint8_t* l = &last_[y * row_bytes];
    const bool c = all || std::memcmp(s, l, row_bytes) != 0;
    changed_[y] = c;
    if (c) std::memcpy(l, s, row_bytes);
  }
  // The picture's rows come in repeats (each of the intro's rows is three scan lines):
  // only the first row of equal ones is kept in 32-bit pixels and widened, and an output
  // row between two equal rows is a copy. A row that stops being equal to the one above
  // it becomes a first row and needs its own pixels, changed or not.
  for (int y = 0; y < src_h_; ++y) {
    bool stale = changed_[y] != 0;
    if (y > 0 && (changed_[y] || changed_[y - 1])) {
      const bool same =
          std::memcmp(&last_[y * row_bytes], &last_[(y - 1) * row_bytes], row_bytes) == 0;
      if (same_above_[y] && !same) stale = true;
      same_above_[y] = same;
    }
    first_[y] = y > 0 && same_above_[y] ? first_[y - 1] : y;
    if (stale && first_[y] == y) pack(y);
  }

  const size_t w = static_cast<size_t>(out_w_);
  int above = -1;  // the source row that the output row above was drawn from in this call
  auto stale = [&](size_t i) {
    const Tap& r = rows_[i];
    return all || changed_[r.a] || (r.f != 0 && changed_[r.b]);
  };
  for (size_t i = 0; i < rows_.size(); ++i) {
    const Tap& r = rows_[i];
    const size_t partner = i ^ 1;
    if (!stale(i) && !(pairs_ && partner < rows_.size() && stale(partner))) {
      above = -1;
      continue;
    }
    uint32_t* o = out + i * pitch;
    const int a = first_[r.a];
    const uint32_t* line_a = &packed_[static_cast<size_t>(a) * src_w_];
    same_as_[i] = static_cast<int>(i);
    if (r.f == 0 || first_[r.b] == a) {
      if (a == above) {
        if (pairs_) {
          same_as_[i] = same_as_[i - 1];
        } else {
          std::memcpy(o, o - pitch, w * sizeof *o);
        }
      } else {
        widen(line_a, o);
      }
      above = a;
    } else {
      const uint32_t* line_b = &packed_[static_cast<size_t>(first_[r.b]) * src_w_];
      uint32_t* line = line_.data();
      const uint32_t f = r.f;
      for (int x = 0; x < src_w_; ++x) line[x] = mix(line_a[x], line_b[x], f);
      widen(line, o);
      above = -1;
    }
    const int row = static_cast<int>(i);
    if (!bands_.empty() && bands_.back().y + bands_.back().h == row) {
      ++bands_.back().h;
    } else {
      bands_.push_back({row, 1});
    }
  }
  return bands_;
}

}  // namespace host
