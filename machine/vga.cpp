// The VGA adapter: registers, planes, timing and the video window (see vga.h); its scan-out is
// in vga_scanout.cpp.
#include "machine/vga.h"

#include <algorithm>
#include <cstring>

namespace pc {

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

// Dot clocks selected by misc output bits 2-3. Selections 2 and 3 (external clock, reserved)
// run at the 25.175 MHz clock: no card of ours drives them.
constexpr int64_t kDotClockHz[4] = {25'175'000, 28'322'000, 25'175'000, 25'175'000};

// a * b / d and (a * b + d - 1) / d, rounded towards zero as the division does, for d > 0.
// The product is made in 64 bits when it fits there (by far the common case: it saves a
// 128-bit division on every status read), in 128 bits otherwise; both give the same result.
int64_t mul_div(int64_t a, int64_t b, int64_t d) {
  int64_t product;
  if (!__builtin_mul_overflow(a, b, &product)) return product / d;
  return static_cast<int64_t>(static_cast<__int128>(a) * b / d);
}
int64_t mul_div_up(int64_t a, int64_t b, int64_t d) {
  int64_t product, rounded;
  if (!__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(product, d - 1, &rounded))
    return rounded / d;
  return static_cast<int64_t>((static_cast<__int128>(a) * b + d - 1) / d);
}

// The 256 colours the BIOS loads with mode 13h: the 16 EGA colours, 16 greys, then nine runs
// of 24 hues (three intensities x three saturations), and 8 blacks.
std::array<std::array<uint8_t, 3>, 256> default_palette() {
  std::array<std::array<uint8_t, 3>, 256> pal{};
  static constexpr uint8_t kEga[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                          {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                          {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                          {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  static constexpr uint8_t kGrey[16] = {0,  5,  8,  11, 14, 17, 20, 24,
                                        28, 32, 36, 40, 45, 50, 56, 63};
  // Five levels per run, from the low component to the full one.
  static constexpr uint8_t kLevels[9][5] = {
      {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
      {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
      {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
  int c = 0;
  for (const auto& e : kEga) pal[c++] = {e[0], e[1], e[2]};
  for (uint8_t g : kGrey) pal[c++] = {g, g, g};
  for (const auto& l : kLevels) {
    // Around the colour circle from blue: red up, blue down, green up, red down, blue up,
    // green down (each step one level).
    int r = 0, g = 0, b = 4;
    auto put = [&] { pal[c++] = {l[r], l[g], l[b]}; };
    put();
    for (int i = 0; i < 4; ++i) ++r, put();
    for (int i = 0; i < 4; ++i) --b, put();
    for (int i = 0; i < 4; ++i) ++g, put();
    for (int i = 0; i < 4; ++i) --r, put();
    for (int i = 0; i < 4; ++i) ++b, put();
    for (int i = 0; i < 3; ++i) --g, put();
  }
  return pal;  // colours 248-255 stay black
}

}  // namespace

// One BIOS mode: the register values it loads.
struct Vga::ModeTable {
  uint8_t misc;
  uint8_t seq[5];
  uint8_t crtc[25];
  uint8_t gc[9];
  uint8_t attr[21];
  bool clears_planes;
};

namespace {

// Mode 13h: 320 x 200 in 256 colours, chain-4, on the 400-line timing (each row twice).
constexpr uint8_t kMode13Crtc[25] = {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00,
                                     0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                     0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};
// Mode 3: 80 x 25 text, 9-dot characters on the 28.322 MHz clock.
constexpr uint8_t kMode3Crtc[25] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00,
                                    0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                    0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};

template <size_t N>
constexpr void put(uint8_t (&dst)[N], const uint8_t (&src)[N]) {
  for (size_t i = 0; i < N; ++i) dst[i] = src[i];
}

}  // namespace

Vga::Vga() {
  for (auto& p : planes_) p.assign(kPlaneSize, 0);
}

void Vga::power_on(int64_t now) {
  seq_.fill(0);
  gc_.fill(0);
  crtc_.fill(0);
  attr_.fill(0);
  for (auto& p : planes_) std::fill(p.begin(), p.end(), 0);
  timing_ = {};
  anchor_ns_ = now;
  anchor_dots_ = 0;
  latched_start_ = 0;
  set_mode(0x03, now);
}

bool Vga::set_mode(uint8_t mode, int64_t now) {
  static constexpr ModeTable kMode13 = [] {
    ModeTable t{};
    t.misc = 0x63;
    put(t.seq, {0x03, 0x01, 0x0F, 0x00, 0x0E});
    put(t.crtc, kMode13Crtc);
    put(t.gc, {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF});
    put(t.attr, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00});
    t.clears_planes = true;
    return t;
  }();
  static constexpr ModeTable kMode3 = [] {
    ModeTable t{};
    t.misc = 0x67;
    put(t.seq, {0x03, 0x00, 0x03, 0x00, 0x02});
    put(t.crtc, kMode3Crtc);
    put(t.gc, {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF});
    put(t.attr, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
                 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00});
    t.clears_planes = false;  // the text page is not modelled: planes keep their bytes
    return t;
  }();
  const bool keep_memory = (mode & 0x80) != 0;
  const ModeTable* table = nullptr;
  switch (mode & 0x7F) {
    case 0x13:
      table = &kMode13;
      break;
    case 0x03:
      table = &kMode3;
      break;
    default:
      return false;
  }
  load(*table, now);
  if (table->clears_planes && !keep_memory) {
    for (auto& p : planes_) std::fill(p.begin(), p.end(), 0);
  }
  return true;
}

void Vga::load(const ModeTable& t, int64_t now) {
  misc_ = t.misc;
  std::copy(std::begin(t.seq), std::end(t.seq), seq_.begin());
  std::copy(std::begin(t.crtc), std::end(t.crtc), crtc_.begin());
  std::copy(std::begin(t.gc), std::end(t.gc), gc_.begin());
  std::copy(std::begin(t.attr), std::end(t.attr), attr_.begin());
  seq_index_ = gc_index_ = crtc_index_ = 0;
  attr_index_ = 0x20;
  attr_data_next_ = false;
  dac_ = default_palette();
  dac_write_ = dac_read_ = 0;
  dac_write_step_ = dac_read_step_ = 0;
  dac_reading_ = false;
  pel_mask_ = 0xFF;
  timing_changed(now);
}

void Vga::write_crtc(uint8_t index, uint8_t value, int64_t now) {
  if ((crtc_[0x11] & 0x80) && index <= 0x07) {
    // Protected: only the line compare bit 8 in the overflow register gets through.
    if (index != 0x07) return;
    value = static_cast<uint8_t>((crtc_[0x07] & ~0x10) | (value & 0x10));
  }
  crtc_[index] = value;
  // Of the CRT registers only these take part in the timing (see compute_timing).
  switch (index) {
    case 0x00:
    case 0x06:
    case 0x07:
    case 0x10:
    case 0x11:
    case 0x12:
      timing_changed(now);
      break;
    default:
      break;
  }
}

void Vga::out(uint16_t port, uint8_t value, int64_t now) {
  switch (port) {
    case 0x3C0:
      if (!attr_data_next_) {
        attr_index_ = value & 0x3F;
      } else {
        attr_[attr_index_ & 0x1F] = value;
      }
      attr_data_next_ = !attr_data_next_;
      break;
    case 0x3C2:
      misc_ = value;
      timing_changed(now);
      break;
    case 0x3C4:
      seq_index_ = value;
      break;
    case 0x3C5:
      seq_[seq_index_] = value;
      if (seq_index_ == 0x01) timing_changed(now);  // the only one in the timing
      break;
    case 0x3C6:
      pel_mask_ = value;
      break;
    case 0x3C7:
      dac_read_ = value;
      dac_read_step_ = 0;
      dac_reading_ = true;
      break;
    case 0x3C8:
      dac_write_ = value;
      dac_write_step_ = 0;
      dac_reading_ = false;
      break;
    case 0x3C9:
      // The colour takes its new value once all three components are in.
      dac_pending_[dac_write_step_] = value & 0x3F;
      if (++dac_write_step_ == 3) {
        dac_[dac_write_] = {dac_pending_[0], dac_pending_[1], dac_pending_[2]};
        ++dac_write_;
        dac_write_step_ = 0;
      }
      break;
    case 0x3CE:
      gc_index_ = value;
      break;
    case 0x3CF:
      gc_[gc_index_] = value;
      break;
    case 0x3D4:
      crtc_index_ = value;
      break;
    case 0x3D5:
      write_crtc(crtc_index_, value, now);
      break;
    default:
      break;
  }
}

uint8_t Vga::in(uint16_t port, int64_t now) {
  switch (port) {
    case 0x3C0:
      return attr_index_;
    case 0x3C1:
      return attr_[attr_index_ & 0x1F];
    case 0x3C4:
      return seq_index_;
    case 0x3C5:
      return seq_[seq_index_];
    case 0x3C6:
      return pel_mask_;
    case 0x3C7:
      return dac_reading_ ? 0x03 : 0x00;
    case 0x3C8:
      return dac_write_;
    case 0x3C9: {
      const uint8_t v = dac_[dac_read_][dac_read_step_];
      if (++dac_read_step_ == 3) {
        ++dac_read_;
        dac_read_step_ = 0;
      }
      return v;
    }
    case 0x3CC:
      return misc_;
    case 0x3CE:
      return gc_index_;
    case 0x3CF:
      return gc_[gc_index_];
    case 0x3D4:
      return crtc_index_;
    case 0x3D5:
      return crtc_[crtc_index_];
    case 0x3DA:
      attr_data_next_ = false;
      return status(now);
    default:
      return 0xFF;
  }
}

// ---- Timing ---------------------------------------------------------------------------------

VgaTiming Vga::compute_timing() const {
  VgaTiming t;
  t.dot_hz = kDotClockHz[(misc_ >> 2) & 3];
  const int dots_per_char = (seq_[0x01] & 0x01) ? 8 : 9;
  t.dots_per_line = (int64_t{crtc_[0x00]} + 5) * dots_per_char;
  const uint8_t ov = crtc_[0x07];
  const int64_t total = crtc_[0x06] | (ov & 0x01) << 8 | (ov & 0x20) << 4;
  const int64_t vrs = crtc_[0x10] | (ov & 0x04) << 6 | (ov & 0x80) << 2;
  const int64_t vde = crtc_[0x12] | (ov & 0x02) << 7 | (ov & 0x40) << 3;
  t.lines = total + 2;
  t.display_lines = vde + 1;
  // The retrace ends when the line counter's low four bits reach CRT 11h bits 0-3.
  int64_t length = ((crtc_[0x11] & 0x0F) - (vrs & 0x0F)) & 0x0F;
  if (length == 0) length = 16;
  if (vrs < t.lines) {
    t.retrace_start = vrs;
    t.retrace_end = std::min(vrs + length, t.lines);
  }
  return t;
}

void Vga::timing_changed(int64_t now) {
  const VgaTiming next = compute_timing();
  if (next == timing_) return;
  int64_t line = 0, dot = 0;
  if (timing_.frame_dots() > 0) {
    const int64_t in_frame = position(now) % timing_.frame_dots();
    line = in_frame / timing_.dots_per_line;
    dot = in_frame % timing_.dots_per_line;
  }
  if (line >= next.lines) line = 0;
  dot = std::min(dot, next.dots_per_line - 1);
  timing_ = next;
  anchor_ns_ = now;
  anchor_dots_ = line * next.dots_per_line + dot;
  ++timing_generation_;
}

int64_t Vga::position(int64_t now) const {
  return anchor_dots_ + mul_div(now - anchor_ns_, timing_.dot_hz, kNsPerSecond);
}

int64_t Vga::time_of(int64_t position) const {
  return anchor_ns_ + mul_div_up(position - anchor_dots_, kNsPerSecond, timing_.dot_hz);
}

bool Vga::in_retrace(int64_t now) const {
  if (!timing_.has_retrace()) return false;
  const int64_t line = position(now) % timing_.frame_dots() / timing_.dots_per_line;
  return line >= timing_.retrace_start && line < timing_.retrace_end;
}

uint8_t Vga::status(int64_t now) const {
  // Bit 3 vertical retrace; bit 0 (display inactive) follows it: horizontal blanking is not
  // modelled.
  return in_retrace(now) ? (kStatusRetrace | 0x01) : 0x00;
}

std::optional<int64_t> Vga::next_retrace_start(int64_t now) const {
  if (!timing_.has_retrace()) return std::nullopt;
  const int64_t p = position(now);
  const int64_t fd = timing_.frame_dots();
  int64_t target = p / fd * fd + timing_.retrace_start * timing_.dots_per_line;
  if (target <= p) target += fd;
  return time_of(target);
}

std::optional<int64_t> Vga::next_retrace_edge(int64_t now) const {
  if (!timing_.has_retrace()) return std::nullopt;
  // A retrace over the whole frame: the bit never changes.
  if (timing_.retrace_start == 0 && timing_.retrace_end == timing_.lines) return std::nullopt;
  const int64_t p = position(now);
  const int64_t fd = timing_.frame_dots();
  const int64_t line = p % fd / timing_.dots_per_line;
  if (line >= timing_.retrace_start && line < timing_.retrace_end) {
    return time_of(p / fd * fd + timing_.retrace_end * timing_.dots_per_line);
  }
  return next_retrace_start(now);
}

// ---- The video window -----------------------------------------------------------------------

void Vga::write(uint16_t offset, uint8_t value) {
  const uint8_t mask = seq_[0x02] & 0x0F;
  if (chain4()) {
    // Chain-4: the low two address bits pick the plane; the plane address keeps the rest.
    const int p = offset & 3;
    if (mask >> p & 1) planes_[p][offset & 0xFFFC] = value;
    return;
  }
  for (int p = 0; p < 4; ++p) {
    if (mask >> p & 1) planes_[p][offset] = value;
  }
}

void Vga::copy(uint16_t offset, const uint8_t* source, uint16_t count) {
  if (count == 0) return;
  if (chain4()) {
    for (uint16_t i = 0; i < count; ++i) write(static_cast<uint16_t>(offset + i), source[i]);
    return;
  }
  const uint8_t mask = seq_[0x02] & 0x0F;
  // At most two runs: up to the end of the segment, then on from offset 0.
  const size_t first = std::min<size_t>(count, kPlaneSize - offset);
  for (int p = 0; p < 4; ++p) {
    if (!(mask >> p & 1)) continue;
    std::memcpy(planes_[p].data() + offset, source, first);
    if (first < count) std::memcpy(planes_[p].data(), source + first, count - first);
  }
}

void Vga::fill(uint16_t offset, uint8_t value, uint16_t count) {
  if (count == 0) return;
  if (chain4()) {
    for (uint16_t i = 0; i < count; ++i) write(static_cast<uint16_t>(offset + i), value);
    return;
  }
  const uint8_t mask = seq_[0x02] & 0x0F;
  const size_t first = std::min<size_t>(count, kPlaneSize - offset);
  for (int p = 0; p < 4; ++p) {
    if (!(mask >> p & 1)) continue;
    std::memset(planes_[p].data() + offset, value, first);
    if (first < count) std::memset(planes_[p].data(), value, count - first);
  }
}

}  // namespace pc
