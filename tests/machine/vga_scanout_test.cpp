// The scan-out against a plain per-pixel model of the display: every register that shapes
// the picture, one Picture reused from case to case (so a byte left over from an earlier
// picture shows), and the pictures that show no planes at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "machine/machine.h"
#include "machine/vga.h"
#include "tests/machine/vga_adapter.h"

namespace {

using namespace vga_adapter;

// Mode 13h with its planes and DAC filled with noise, so no two neighbours agree (unchained
// for the writes).
pc::Vga noisy_vga() {
  // The noise starts from one fixed seed, so every call returns the same planes and palette. Calls
  // in different cases are therefore comparable, and a failure repeats exactly.
  pc::Vga v = unchained_vga();
  uint32_t x = 12345;
  auto next = [&x] {
    // The byte is taken from bits 16 to 23 of the state, since the low bits of such a generator
    // repeat after a short period.
    x = x * 1103515245u + 12345u;
    return static_cast<uint8_t>(x >> 16);
  };
  for (int p = 0; p < 4; ++p) {
    // One plane is selected per pass (1, 2, 4, 8), so each write lands in a single plane and the
    // four planes hold different noise.
    map_mask(v, static_cast<uint8_t>(1 << p));
    for (int o = 0; o < 65536; ++o) v.write(static_cast<uint16_t>(o), next());
  }
  // Writing starts at colour 0. The index moves on after each third byte, so 768 bytes fill the
  // 256 colours without setting it again.
  v.out(0x3C8, 0, 0);
  for (int i = 0; i < 3 * 256; ++i) v.out(0x3C9, next(), 0);
  return v;
}

// What scan line y, pixel x shows, computed the long way from the registers.
void expected_pixel(const pc::Vga& v, uint16_t start, uint8_t pel_mask, int x, int y,
                    uint8_t rgb[3]) {
  // The factor from counter to plane address: doubleword mode wins over the byte/word bit. With
  // 14h = 00h, 17h = E3h has bit 6 set and gives 1, while A3h has it clear and gives 2.
  const int unit = (v.crtc(0x14) & 0x40) ? 4 : (v.crtc(0x17) & 0x40) ? 1 : 2;
  // 42h gives 2 + 1 = 3 scan lines per row. 80h gives 1, doubled by bit 7 to 2.
  const int lines_per_row = ((v.crtc(0x09) & 0x1F) + 1) * ((v.crtc(0x09) & 0x80) ? 2 : 1);
  // The line compare value has ten bits in three registers: bit 4 of 07h becomes bit 8 and bit 6
  // of 09h becomes bit 9. A value such as 42h in 09h thus puts the split at 512 or later, below a
  // 400-line picture; the split case writes 80h, which clears that bit.
  const int line_compare = v.crtc(0x18) | (v.crtc(0x07) & 0x10) << 4 | (v.crtc(0x09) & 0x40) << 3;
  const bool split = y > line_compare;
  const int row = (split ? y - line_compare - 1 : y) / lines_per_row;
  // Below the split the counter restarts from 0, not from the start address. Register 13h counts
  // in units of two, so 28h makes rows 80 apart.
  const uint32_t counter = (split ? 0u : start) + static_cast<uint32_t>(row) * 2 * v.crtc(0x13);
  // The cast wraps the address at 64K after the multiplication. In byte mode from FFE0h, pixel 128
  // adds 32 and reads address 0; in doubleword mode F000h becomes 3C000h and reads C000h.
  const uint16_t address = static_cast<uint16_t>((counter + x / 4) * unit);
  const uint8_t colour = v.plane(x % 4, address) & pel_mask;
  // Adding 31 before dividing by 63 rounds to the nearest level: 32 gives 8191 / 63 = 130, and 63
  // gives 255.
  for (int k = 0; k < 3; ++k) rgb[k] = static_cast<uint8_t>((v.dac(colour, k) * 255 + 31) / 63);
}

struct Case {
  const char* name;
  uint16_t start;
  std::vector<std::pair<uint8_t, uint8_t>> crtc;  // CRT registers written after mode 13h
  uint8_t pel_mask;
};

TEST(VgaScanOut, EveryPixelMatchesTheRegisters) {
  const std::vector<std::pair<uint8_t, uint8_t>> byte_mode = {{0x14, 0x00}, {0x17, 0xE3}};
  // The extra registers go after the byte mode pair and are written in that order, so a later
  // value for the same index would win.
  auto with = [&](std::vector<std::pair<uint8_t, uint8_t>> more) {
    auto all = byte_mode;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // The order matters because the picture is reused: the narrower case shrinks it to 160 pixels a
  // line, and the last case must then fill the full size again.
  const Case cases[] = {
      {"the intro's mode: byte mode, rows of three", 0x1F51, with({{0x09, 0x42}}), 0xFF},
      {"a row that wraps past FFFFh", 0xFFE0, with({{0x09, 0x42}}), 0xFF},
      {"one scan line per row, pel mask", 0x0123, with({{0x09, 0x40}}), 0x3C},
      {"word mode, doubled rows, a split after line 150",
       0x4000,
       {{0x14, 0x00}, {0x17, 0xA3}, {0x09, 0x80}, {0x18, 150}, {0x07, 0x0F}},
       0xFF},
      {"mode 13h as the BIOS sets it (doubleword)", 0x0000, {}, 0xFF},
      {"doubleword mode from a high start", 0xF000, {}, 0x7F},
      {"narrower rows, shorter display, wider stride", 0x0200,
       with({{0x01, 0x27}, {0x12, 0x3F}, {0x13, 0x31}, {0x09, 0x41}}), 0xFF},
      {"back to full size, rows of three", 0x8888, with({{0x09, 0x42}}), 0xF0},
  };
  pc::Picture picture;  // reused: each case must overwrite every byte
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::Vga v = noisy_vga();
    for (auto [index, value] : c.crtc) out_indexed(v, 0x3D4, index, value);
    out_indexed(v, 0x3D4, 0x0C, static_cast<uint8_t>(c.start >> 8));
    out_indexed(v, 0x3D4, 0x0D, static_cast<uint8_t>(c.start));
    v.out(0x3C6, c.pel_mask, 0);
    // The start registers take effect one picture late, so the first call still shows the old
    // start. Only the second can be compared with c.start.
    v.scan_out_frame(picture);  // latches the start for the next picture
    v.scan_out_frame(picture);
    const int width = (v.crtc(0x01) + 1) * 4;
    const int height = static_cast<int>(v.timing().display_lines);
    // These three checks must stop the test, because the loops below index the pixels by this
    // width and height.
    ASSERT_EQ(picture.width, width);
    ASSERT_EQ(picture.height, height);
    ASSERT_EQ(picture.rgb.size(), static_cast<size_t>(width) * height * 3);
    // Wrong pixels are counted and only the first is named, so a broken case gives one message
    // instead of up to 128000.
    int wrong = 0;
    std::string first;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t rgb[3];
        expected_pixel(v, c.start, c.pel_mask, x, y, rgb);
        const uint8_t* got = &picture.rgb[(static_cast<size_t>(y) * width + x) * 3];
        if (got[0] != rgb[0] || got[1] != rgb[1] || got[2] != rgb[2]) {
          if (wrong++ == 0) first = "x " + std::to_string(x) + " y " + std::to_string(y);
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "first wrong pixel at " << first;
  }
}

TEST(VgaScanOut, PicturesWithoutThePlanesAreFilledWhole) {
  pc::Picture picture;
  pc::Vga v = noisy_vga();
  v.scan_out_frame(picture);  // a noisy picture first, in the same storage
  ASSERT_EQ(picture.rgb.size(), 320u * 400 * 3);

  struct Blank {
    const char* name;
    void (*set)(pc::Vga&);
    uint8_t r, g, b;
  };
  // In the second case the status read makes the next write to 3C0h an index. Register 11h then
  // names colour 7, whose levels 63, 32 and 1 must show as 255, 130 and 4.
  const Blank blanks[] = {
      {"screen off", [](pc::Vga& a) { out_indexed(a, 0x3C4, 0x01, 0x21); }, 0, 0, 0},
      {"palette addressed by the CPU: the overscan colour",
       [](pc::Vga& a) {
         a.in(0x3DA, 0);
         a.out(0x3C0, 0x11, 0);  // index 11h, palette address source cleared
         a.out(0x3C0, 0x07, 0);
         a.out(0x3C8, 0x07, 0);
         for (uint8_t level : {63, 32, 1}) a.out(0x3C9, level, 0);
         a.out(0x3C0, 0x00, 0);  // index 00h: source still cleared
       },
       255, 130, 4},
  };
  for (const Blank& b : blanks) {
    SCOPED_TRACE(b.name);
    pc::Vga blank = noisy_vga();
    // Noise goes into the shared picture before each blank one, so any byte the blank scan-out
    // skips is still there to be counted.
    blank.scan_out_frame(picture);
    b.set(blank);
    blank.scan_out_frame(picture);
    ASSERT_EQ(picture.rgb.size(), 320u * 400 * 3);
    int wrong = 0;
    for (size_t i = 0; i < picture.rgb.size(); i += 3) {
      if (picture.rgb[i] != b.r || picture.rgb[i + 1] != b.g || picture.rgb[i + 2] != b.b) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
  }

  // Text mode shows black, at the text mode's size.
  v.set_mode(0x03, 0);
  // The picture still holds the overscan colour of the last blank case, 255, 130, 4. None of these
  // is zero, so a byte left unwritten counts as lit.
  v.scan_out_frame(picture);
  EXPECT_FALSE(picture.graphics);
  EXPECT_EQ(picture.width, 720);
  ASSERT_EQ(picture.rgb.size(), static_cast<size_t>(picture.width) * picture.height * 3);
  int lit = 0;
  for (uint8_t byte : picture.rgb) lit += byte != 0;
  EXPECT_EQ(lit, 0);
}

// scan_out_changes() keeps one picture and makes again only what changed: after every kind of
// change, its picture must equal a picture made whole from the same adapter.
TEST(VgaScanOut, UpdatedPictureEqualsAWholeOneAfterEveryChange) {
  struct Step {
    const char* name;
    void (*change)(pc::Vga&);
  };
  // The steps act on one adapter and build on each other, so moving or removing one changes what
  // later ones test. The pokes rely on the first step's start 1234h and rows 80 apart: 80 * 7 + 5
  // is row 7, pixels 20 to 23. Row 133 is the last, as 399 / 3 = 133.
  const Step steps[] = {
      {"the intro's mode",
       [](pc::Vga& v) {
         for (auto [index, value] : {std::pair<uint8_t, uint8_t>{0x14, 0x00},
                                     {0x17, 0xE3},
                                     {0x09, 0x42},
                                     {0x0C, 0x12},
                                     {0x0D, 0x34}})
           out_indexed(v, 0x3D4, index, value);
       }},
      {"nothing changed", [](pc::Vga&) {}},
      {"one byte in plane 0 of a shown row",
       [](pc::Vga& v) { poke(v, 0x1234 + 80 * 7 + 5, 0x01, 0xAB); }},
      {"one byte in plane 3 of another row",
       [](pc::Vga& v) { poke(v, 0x1234 + 80 * 9 + 6, 0x08, 0xCD); }},
      {"one byte in every plane of the last row",
       [](pc::Vga& v) { poke(v, 0x1234 + 80 * 133 + 79, 0x0F, 0x01); }},
      {"a byte outside the shown page", [](pc::Vga& v) { poke(v, 0x0100, 0x0F, 0x77); }},
      {"one palette colour",
       [](pc::Vga& v) {
         // The colour number is read from the byte behind the top-left pixel, so the changed
         // palette entry is one the picture uses.
         v.out(0x3C8, v.plane(0, 0x1234), 0);
         for (uint8_t level : {1, 2, 3}) v.out(0x3C9, level, 0);
       }},
      {"the pel mask", [](pc::Vga& v) { v.out(0x3C6, 0xEF, 0); }},
      {"a new start address", [](pc::Vga& v) { out_indexed(v, 0x3D4, 0x0D, 0x84); }},
      {"the old start address again", [](pc::Vga& v) { out_indexed(v, 0x3D4, 0x0D, 0x34); }},
      {"rows of one scan line", [](pc::Vga& v) { out_indexed(v, 0x3D4, 0x09, 0x40); }},
      {"rows of three again", [](pc::Vga& v) { out_indexed(v, 0x3D4, 0x09, 0x42); }},
      {"rows of one again", [](pc::Vga& v) { out_indexed(v, 0x3D4, 0x09, 0x40); }},
      {"rows of two scan lines", [](pc::Vga& v) { out_indexed(v, 0x3D4, 0x09, 0x41); }},
      {"a split after scan line 200",
       [](pc::Vga& v) {
         out_indexed(v, 0x3D4, 0x18, 200);
         out_indexed(v, 0x3D4, 0x07, v.crtc(0x07) & ~0x10);
       }},
      {"a start near the end of the planes: rows that wrap",
       [](pc::Vga& v) { out_indexed(v, 0x3D4, 0x0C, 0xFF); }},
      {"back to a start that does not wrap", [](pc::Vga& v) { out_indexed(v, 0x3D4, 0x0C, 0x12); }},
      {"word mode", [](pc::Vga& v) { out_indexed(v, 0x3D4, 0x17, 0xA3); }},
      {"byte mode again", [](pc::Vga& v) { out_indexed(v, 0x3D4, 0x17, 0xE3); }},
      {"screen off", [](pc::Vga& v) { out_indexed(v, 0x3C4, 0x01, 0x21); }},
      {"screen on", [](pc::Vga& v) { out_indexed(v, 0x3C4, 0x01, 0x01); }},
      {"a narrower display", [](pc::Vga& v) { out_indexed(v, 0x3D4, 0x01, 0x27); }},
      {"text mode, keeping memory", [](pc::Vga& v) { v.set_mode(0x83, 0); }},
      {"mode 13h, keeping memory", [](pc::Vga& v) { v.set_mode(0x93, 0); }},
  };
  pc::Vga v = noisy_vga();
  pc::Picture kept;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(v);
    for (int frame = 0; frame < 2; ++frame) {  // the latched start, then the new one
      // Scanning out also latches the start address. The whole picture is therefore made from a
      // copy, which leaves v in the same state for scan_out_changes().
      pc::Vga whole = v;
      pc::Picture expected;
      whole.scan_out_frame(expected);
      v.scan_out_changes(kept);
      ASSERT_EQ(kept.width, expected.width);
      ASSERT_EQ(kept.height, expected.height);
      EXPECT_EQ(kept.graphics, expected.graphics);
      // Comparing inside EXPECT_TRUE reports the frame number on a failure and leaves the picture
      // bytes out of the message.
      EXPECT_TRUE(kept.rgb == expected.rgb) << "frame " << frame;
    }
  }
}

}  // namespace
