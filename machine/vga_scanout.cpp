// The VGA adapter's scan-out: the frame the planes, the DAC and the CRT registers show, as an
// RGB picture (see vga.h). Registers, timing and the video window are in vga.cpp.
#include <algorithm>
#include <bit>
#include <cstring>

#include "machine/vga.h"

namespace pc {

namespace {

// The DAC's 6-bit levels as 8-bit ones.
constexpr std::array<uint8_t, 64> kLevel8 = [] {
  std::array<uint8_t, 64> t{};
  for (int v = 0; v < 64; ++v) t[v] = static_cast<uint8_t>((v * 255 + 31) / 63);
  return t;
}();

// True if the `count` bytes at each of the four `planes` equal the ones saved back to back
// at `saved`. Eight bytes a step, and one branch for the lot: rows are short and most are
// unchanged.
inline bool same_bytes(const uint8_t* saved, const uint8_t* const planes[4], int count) {
  uint64_t diff = 0;
  for (int p = 0; p < 4; ++p, saved += count) {
    const uint8_t* now = planes[p];
    int i = 0;
    for (; i + 8 <= count; i += 8) {
      uint64_t a, b;
      std::memcpy(&a, saved + i, 8);
      std::memcpy(&b, now + i, 8);
      diff |= a ^ b;
    }
    for (; i < count; ++i) diff |= saved[i] ^ now[i];
  }
  return diff == 0;
}

// Saves the `count` bytes at each of the four `planes` back to back at `saved`, as
// same_bytes() reads them.
inline void save_bytes(uint8_t* saved, const uint8_t* const planes[4], int count) {
  for (int p = 0; p < 4; ++p, saved += count) {
    const uint8_t* now = planes[p];
    int i = 0;
    for (; i + 8 <= count; i += 8) std::memcpy(saved + i, now + i, 8);
    for (; i < count; ++i) saved[i] = now[i];
  }
}

// Writes `groups` groups of four pixels (one byte from each plane, plane 0 leftmost) as RGB,
// 12 bytes a group, through `colour` (RGB packed low byte first), on `lines` scan lines
// `stride` bytes apart.
inline void put_groups(uint8_t* out, size_t stride, int lines, const uint32_t* colour,
                       const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                       int groups) {
  for (int g = 0; g < groups; ++g) {
    const uint32_t a = colour[p0[g]];
    const uint32_t b = colour[p1[g]];
    const uint32_t c = colour[p2[g]];
    const uint32_t d = colour[p3[g]];
    if constexpr (std::endian::native == std::endian::little) {
      // Twelve bytes hold the four 3-byte pixels exactly: eight, then four.
      const uint64_t low = uint64_t{a} | uint64_t{b} << 24 | uint64_t{c} << 48;
      const uint32_t high = c >> 16 | d << 8;
      uint8_t* o = out;
      for (int l = 0; l < lines; ++l, o += stride) {
        std::memcpy(o, &low, 8);
        std::memcpy(o + 8, &high, 4);
      }
    } else {
      const uint32_t px[4] = {a, b, c, d};
      uint8_t* o = out;
      for (int l = 0; l < lines; ++l, o += stride) {
        for (int i = 0; i < 4; ++i) {
          o[3 * i] = static_cast<uint8_t>(px[i]);
          o[3 * i + 1] = static_cast<uint8_t>(px[i] >> 8);
          o[3 * i + 2] = static_cast<uint8_t>(px[i] >> 16);
        }
      }
    }
    out += 12;
  }
}

}  // namespace

// ---- Scan-out -------------------------------------------------------------------------------

void Vga::scan_out_frame(Picture& picture) {
  scan_out_from(picture, latched_start_, nullptr);
  latched_start_ = start_address();
}

void Vga::scan_out_changes(Picture& picture) {
  scan_out_from(picture, latched_start_, &row_cache_);
  latched_start_ = start_address();
}

void Vga::scan_out_now(Picture& picture) const {
  scan_out_from(picture, latched_start_, nullptr);
}

void Vga::scan_out_from(Picture& picture, uint16_t start, RowCache* cache) const {
  // A picture made whole here is not what the cache describes any more.
  if (!cache && row_cache_.picture == &picture) row_cache_.picture = nullptr;
  const bool graphics = this->graphics();
  const int dots_per_char = (seq_[0x01] & 0x01) ? 8 : 9;
  const int width = (crtc_[0x01] + 1) * (graphics ? 4 : dots_per_char);
  const int height = static_cast<int>(timing_.display_lines);
  picture.width = width;
  picture.height = height;
  picture.graphics = graphics;
  picture.dot_hz = timing_.dot_hz;
  picture.frame_dots = timing_.frame_dots();
  // Every byte is written below, so a picture of the same size keeps its storage uncleared.
  const size_t size = static_cast<size_t>(width) * height * 3;
  bool cached = cache && cache->picture == &picture && cache->data == picture.rgb.data() &&
                cache->size == size && picture.rgb.size() == size &&
                cache->lines.size() == static_cast<size_t>(height);
  picture.rgb.resize(size);
  uint8_t* out = picture.rgb.data();
  const bool screen_off = (seq_[0x01] & 0x20) != 0;
  if (!graphics || screen_off) {  // text is shown as a black picture
    std::fill(picture.rgb.begin(), picture.rgb.end(), uint8_t{0});
    if (cache) cache->picture = nullptr;
    return;
  }

  const size_t line_bytes = static_cast<size_t>(width) * 3;
  if ((attr_index_ & 0x20) == 0) {
    // The palette is being addressed by the CPU: the screen shows the overscan colour.
    uint8_t c[3];
    for (int k = 0; k < 3; ++k) c[k] = kLevel8[dac_[attr_[0x11]][k] & 0x3F];
    for (size_t i = 0; i < picture.rgb.size(); i += 3) std::memcpy(out + i, c, 3);
    if (cache) cache->picture = nullptr;
    return;
  }

  // The DAC as 8-bit levels behind the pel mask, one colour packed in the low three bytes
  // of a word (red lowest), indexed by the plane byte.
  uint32_t colour[256];
  for (int c = 0; c < 256; ++c) {
    const auto& d = dac_[c & pel_mask_];
    colour[c] = uint32_t{kLevel8[d[0] & 0x3F]} | uint32_t{kLevel8[d[1] & 0x3F]} << 8 |
                uint32_t{kLevel8[d[2] & 0x3F]} << 16;
  }

  // Address counter units: byte, word or doubleword mode.
  const int unit = (crtc_[0x14] & 0x40) ? 4 : (crtc_[0x17] & 0x40) ? 1 : 2;
  const uint32_t row_units = 2u * crtc_[0x13];
  const int lines_per_row = ((crtc_[0x09] & 0x1F) + 1) * ((crtc_[0x09] & 0x80) ? 2 : 1);
  const int line_compare = crtc_[0x18] | (crtc_[0x07] & 0x10) << 4 | (crtc_[0x09] & 0x40) << 3;
  const int groups = width / 4;
  const uint8_t* p0 = planes_[0].data();
  const uint8_t* p1 = planes_[1].data();
  const uint8_t* p2 = planes_[2].data();
  const uint8_t* p3 = planes_[3].data();
  const size_t row_bytes = static_cast<size_t>(groups) * 4;
  if (cache) {
    cached = cached && std::equal(std::begin(colour), std::end(colour), cache->colour.begin());
    if (!cached) {
      cache->picture = &picture;
      cache->data = picture.rgb.data();
      cache->size = size;
      std::copy(std::begin(colour), std::end(colour), cache->colour.begin());
      cache->lines.assign(height, 0);
      cache->bytes.resize(height * row_bytes);
    }
  }

  for (int s = 0; s < height;) {
    // The row scan line s shows and the offset its display starts from (below the line
    // compare the display restarts at offset 0), and how many scan lines from s on show
    // the same: each row is made once, straight into all of them.
    const bool split = s > line_compare;
    const uint32_t base = split ? 0 : start;
    const int in_part = split ? s - line_compare - 1 : s;
    const long row = in_part / lines_per_row;
    int lines = lines_per_row - in_part % lines_per_row;
    if (!split && line_compare < height) lines = std::min(lines, line_compare + 1 - s);
    lines = std::min(lines, height - s);
    uint8_t* line = out + s * line_bytes;
    const int run = s;
    s += lines;
    const uint32_t counter = base + static_cast<uint32_t>(row) * row_units;
    const uint32_t first = (counter * unit) & 0xFFFF;
    if (unit == 1 && first + groups <= kPlaneSize) {
      // Byte mode without a wrap in the row: the four planes side by side.
      if (cache) {
        // The same run of scan lines, from the same bytes, is in the picture already.
        uint8_t* saved = cache->bytes.data() + run * row_bytes;
        const uint8_t* planes[4] = {p0 + first, p1 + first, p2 + first, p3 + first};
        if (cached && cache->lines[run] == lines && same_bytes(saved, planes, groups)) continue;
        save_bytes(saved, planes, groups);
        cache->lines[run] = static_cast<uint16_t>(lines);
        std::fill_n(cache->lines.begin() + run + 1, lines - 1, uint16_t{0});
      }
      put_groups(line, line_bytes, lines, colour, p0 + first, p1 + first, p2 + first, p3 + first,
                 groups);
      continue;
    }
    if (cache) std::fill_n(cache->lines.begin() + run, lines, uint16_t{0});
    for (int g = 0; g < groups; ++g) {
      const uint16_t a = static_cast<uint16_t>((counter + g) * unit);
      put_groups(line, line_bytes, lines, colour, p0 + a, p1 + a, p2 + a, p3 + a, 1);
      line += 12;
    }
  }
}

}  // namespace pc
