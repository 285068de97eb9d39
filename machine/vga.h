// The VGA adapter: its register files (misc output, sequencer, graphics controller, CRT
// controller, attribute controller, DAC), four 64 KB planes, the display timing that the CRT
// registers and the dot clock give, and the scan-out of one frame into an RGB picture.
//
// The adapter keeps no clock of its own: every call that depends on time takes the virtual
// time in nanoseconds. The beam position is counted in dots from an anchor (a time and the
// position at that time); when a write changes the timing, the anchor moves to that moment and
// the beam keeps its scan line, so the picture rolls no further than a real monitor would.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "machine/machine.h"

namespace pc {

// The display timing in effect, derived from the registers.
struct VgaTiming {
  int64_t dot_hz = 0;         // dot clock (25175000 or 28322000)
  int64_t dots_per_line = 0;  // (CRT 00h + 5) character clocks x 8 or 9 dots
  int64_t lines = 0;          // vertical total + 2
  int64_t retrace_start = 0;  // first scan line of the vertical retrace
  int64_t retrace_end = 0;    // first scan line after it (== retrace_start: none)
  int64_t display_lines = 0;  // display end + 1

  bool has_retrace() const { return retrace_end > retrace_start; }
  int64_t frame_dots() const { return dots_per_line * lines; }
  bool operator==(const VgaTiming&) const = default;
};

class Vga {
 public:
  static constexpr int kPlaneSize = 65536;
  static constexpr uint16_t kStatusRetrace = 0x08;

  Vga();

  // Power-on: the adapter in text mode 3, beam at line 0 at time `now`.
  void power_on(int64_t now);

  // BIOS interrupt 10h function 00h. Modes 13h and 3 are known (bit 7 set: keep video
  // memory); any other mode number leaves the adapter as it is. Returns true if it was known.
  bool set_mode(uint8_t mode, int64_t now);

  // Port accesses (3C0h..3DAh). Ports outside the adapter are ignored / read FFh.
  void out(uint16_t port, uint8_t value, int64_t now);
  uint8_t in(uint16_t port, int64_t now);

  // Input status 1 without the read's side effect on the attribute flip-flop.
  uint8_t status(int64_t now) const;
  bool in_retrace(int64_t now) const;
  // The first moment after `now` at which the retrace bit changes / the retrace starts;
  // nothing if the timing has no vertical retrace.
  std::optional<int64_t> next_retrace_edge(int64_t now) const;
  std::optional<int64_t> next_retrace_start(int64_t now) const;

  // The scan-outs (vga_scanout.cpp). Called at the start of a vertical retrace: fills
  // `picture` with the frame just shown (from the start address latched at the previous
  // retrace), then latches the current start address.
  void scan_out_frame(Picture& picture);
  // The same, for a caller that hands in the same picture at every retrace and leaves it
  // alone in between (the machine does): `picture` is taken to hold what the last call of
  // this on this adapter left in it, and only the rows whose bytes or colours changed since
  // are made again. A picture in any other state is filled whole, as by scan_out_frame().
  void scan_out_changes(Picture& picture);
  // The frame as it would be scanned out now, without latching anything.
  void scan_out_now(Picture& picture) const;

  // The video window, written in write mode 0 through the map mask.
  void write(uint16_t offset, uint8_t value);
  void copy(uint16_t offset, const uint8_t* source, uint16_t count);
  void fill(uint16_t offset, uint8_t value, uint16_t count);

  // State, for tests and tools.
  const VgaTiming& timing() const { return timing_; }
  // Changes whenever the timing changes, so a caller can cache event times.
  uint64_t timing_generation() const { return timing_generation_; }
  uint8_t misc() const { return misc_; }
  uint8_t seq(uint8_t index) const { return seq_[index]; }
  uint8_t gc(uint8_t index) const { return gc_[index]; }
  uint8_t crtc(uint8_t index) const { return crtc_[index]; }
  uint8_t attr(uint8_t index) const { return attr_[index & 0x1F]; }
  uint8_t dac(uint8_t colour, int component) const { return dac_[colour][component]; }
  uint8_t plane(int p, uint16_t offset) const { return planes_[p & 3][offset]; }
  uint16_t start_address() const { return static_cast<uint16_t>(crtc_[0x0C] << 8 | crtc_[0x0D]); }
  uint16_t latched_start_address() const { return latched_start_; }
  bool graphics() const { return (attr_[0x10] & 0x01) != 0; }
  bool chain4() const { return (seq_[0x04] & 0x08) != 0; }

 private:
  struct ModeTable;
  void load(const ModeTable& table, int64_t now);
  void write_crtc(uint8_t index, uint8_t value, int64_t now);
  // What a picture made by scan_out_changes() was made from: the picture, its colours, and
  // for each scan line that starts a run of scan lines showing one row in byte mode, the
  // run's length and the row's bytes in the four planes (other scan lines: length 0).
  struct RowCache {
    const Picture* picture = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::array<uint32_t, 256> colour{};
    std::vector<uint16_t> lines;
    std::vector<uint8_t> bytes;  // per scan line, groups x 4 planes
  };
  void scan_out_from(Picture& picture, uint16_t start, RowCache* cache) const;
  void timing_changed(int64_t now);
  VgaTiming compute_timing() const;
  int64_t position(int64_t now) const;  // dots since the anchor's frame start
  int64_t time_of(int64_t position) const;

  uint8_t misc_ = 0;
  uint8_t seq_index_ = 0, gc_index_ = 0, crtc_index_ = 0;
  uint8_t attr_index_ = 0;  // bits 0-4 the register, bit 5 palette address source
  bool attr_data_next_ = false;
  std::array<uint8_t, 256> seq_{}, gc_{}, crtc_{};
  std::array<uint8_t, 32> attr_{};

  std::array<std::array<uint8_t, 3>, 256> dac_{};
  uint8_t dac_write_ = 0, dac_read_ = 0;
  int dac_write_step_ = 0, dac_read_step_ = 0;
  uint8_t dac_pending_[3] = {0, 0, 0};
  bool dac_reading_ = false;
  uint8_t pel_mask_ = 0xFF;

  std::vector<uint8_t> planes_[4];

  VgaTiming timing_;
  uint64_t timing_generation_ = 0;
  int64_t anchor_ns_ = 0;  // a moment, and the beam's position in its frame then
  int64_t anchor_dots_ = 0;
  uint16_t latched_start_ = 0;
  mutable RowCache row_cache_;  // for scan_out_changes(); dropped when its picture is refilled
};

}  // namespace pc
