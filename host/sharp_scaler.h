// Sharp scaling of the VGA picture on the CPU, for the window program, the web page's 2D canvas
// and the capture program's video frames: the result of a whole-number nearest-neighbour
// pre-scale followed by a linear scale to the target area, made in one separable pass with
// precomputed taps, straight into 32-bit pixels of a given layout.
// Between frames only the output rows whose source rows changed are drawn again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

// Where the picture goes in a window of out_w x out_h pixels: the largest 4:3 area,
// centred; empty (w or h 0) when the window is too small to hold one.
struct Area {
  int x = 0, y = 0, w = 0, h = 0;
};
Area letterbox(int out_w, int out_h);

// The whole-number factor of the nearest-neighbour step: the smallest that makes `src` pixels
// cover `out` (at least 1), so that the smooth step after it only ever shrinks.
int prescale(int out, int src);

// A 32-bit pixel format with 8-bit channels: where red, green and blue sit, and the bits
// set in every pixel (an opaque alpha channel, or none).
struct PixelLayout {
  int r_shift = 16, g_shift = 8, b_shift = 0;
  uint32_t fill = 0;
};

// A run of output rows drawn by a call to SharpScaler::scale.
struct Band {
  int y = 0, h = 0;
};

class SharpScaler {
 public:
  // Source picture size and output size; the next scale() draws every row.
  void setup(int src_w, int src_h, int out_w, int out_h, PixelLayout layout);

  // `rgb` is src_w x src_h pixels, 3 bytes each; `out` has out_h rows of `pitch` pixels.
  // Draws every output row when `whole` (or after setup), otherwise only the rows whose
  // source rows differ from the previous call's picture. Returns the rows drawn.
  const std::vector<Band>& scale(const uint8_t* rgb, uint32_t* out, size_t pitch, bool whole);

  // For a caller that reads the output in pairs of rows and copies repeated rows itself
  // (the video's 4:2:0 frames): when set, both rows of a pair (0 and 1, 2 and 3, ...) are
  // drawn if either is, and an output row that repeats the row above it is left as it was;
  // same_as() then says where its pixels are.
  void set_pairs(bool pairs) { pairs_ = pairs; }
  // Per output row drawn by the last scale(): the row drawn in that call that holds its
  // pixels, which is itself or, for a repeat left undrawn in pairs mode, a row above it
  // in the same band.
  const std::vector<int>& same_as() const { return same_as_; }

  int prescale_x() const { return kx_; }
  int prescale_y() const { return ky_; }

 private:
  struct Tap {
    int a, b;    // source pixels or rows; b is a or a + 1
    uint32_t f;  // weight of b, 0..256
  };
  static std::vector<Tap> taps(int out, int src, int k);

  void pack(int y);
  void widen(const uint32_t* line, uint32_t* out) const;

  int src_w_ = 0, src_h_ = 0, out_w_ = 0, kx_ = 1, ky_ = 1;
  PixelLayout layout_;
  bool exact_x_ = false;  // output width is kx_ * src_w_: the columns are plain repeats
  bool fresh_ = true;     // nothing drawn since setup
  bool pairs_ = false;
  std::vector<Tap> columns_, rows_;
  std::vector<uint8_t> last_;        // the previous picture, to find changed rows
  std::vector<uint32_t> packed_;     // the picture in 32-bit pixels
  std::vector<uint32_t> line_;       // one blended source row
  std::vector<uint8_t> changed_;     // per source row, this call
  std::vector<uint8_t> same_above_;  // per source row: equal to the row above it
  std::vector<int> first_;           // per source row: the first of the equal rows it is in
  std::vector<int> same_as_;         // per output row, see same_as()
  std::vector<Band> bands_;
};

}  // namespace host
