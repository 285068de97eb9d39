// Preview pictures of the art. See preview.h.

#include "tools/artgen/preview.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

#ifdef ARTGEN_HAVE_PNG
#include <png.h>
#endif

namespace artgen {
namespace {

// A picture in the intro's pixels: 320 wide, each pixel an RGB triple of DAC levels.
struct Screen {
  int w, h;
  std::vector<std::uint8_t> rgb;  // 0-63 levels
  Screen(int w_, int h_) : w(w_), h(h_), rgb(std::size_t(w_) * h_ * 3, 0) {}
  void set(int x, int y, const Bytes& pal, int index) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    for (int k = 0; k < 3; ++k) rgb[(std::size_t(y) * w + x) * 3 + k] = pal[3 * index + k];
  }
  void set_rgb(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    const std::size_t i = (std::size_t(y) * w + x) * 3;
    rgb[i] = r;
    rgb[i + 1] = g;
    rgb[i + 2] = b;
  }
};

#ifdef ARTGEN_HAVE_PNG
// Writes the picture as the display shows it: three times as wide, each row 1.8 times as
// tall as a pixel is wide (three scan lines of a 400-line screen at 4:3).
void write_png(const Screen& s, const std::string& path, int scale = 3) {
  const int ow = s.w * scale;
  const int oh = int(std::lround(s.h * 1.8 * scale));
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    throw std::runtime_error("libpng failed on " + path);
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(ow), png_uint_32(oh), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(std::size_t(ow) * 3);
  for (int y = 0; y < oh; ++y) {
    const int sy = std::min(s.h - 1, int(y / (1.8 * scale)));
    for (int x = 0; x < ow; ++x)
      for (int k = 0; k < 3; ++k)
        row[std::size_t(x) * 3 + k] =
            png_byte(s.rgb[(std::size_t(sy) * s.w + x / scale) * 3 + k] * 255 / 63);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}
#else
void write_png(const Screen&, const std::string&, int = 3) {
  throw std::runtime_error("built without libpng: no previews");
}
#endif

// The colour a stored font byte shows in, through the scroller palette.
void put_font_pixel(Screen& s, int x, int y, const Bytes& pal2, std::uint8_t b) {
  if (b == kFontBackground) return;
  if (b < kPal2Colours)
    s.set(x, y, pal2, b);
  else
    s.set_rgb(x, y, 63, 0, 63);  // not a colour the band shows: stands out
}

// Lays a text out on band after band, as the scroller feeds it (a space is 24 pixels).
// Without wrap, the text runs off the right edge as on the band.
void draw_text(Screen& s, const Bytes& font, const Bytes& pal2, const std::string& text, int y0,
               bool wrap = true) {
  int x = 0, y = y0;
  for (char c : text) {
    const int cols = c == ' ' ? 24 : 4 * kLetterUnits[c - 'A'];
    if (wrap && x + cols > s.w) {
      x = 0;
      y += kGlyphRows + 3;
    }
    if (c != ' ') {
      const std::size_t g = std::size_t(c - 'A') * kGlyphBytes;
      for (int r = 0; r < kGlyphRows; ++r)
        for (int col = 0; col < cols; ++col)
          put_font_pixel(s, x + col, y + r, pal2, font[g + std::size_t(r) * kGlyphCols + col]);
    }
    x += cols;
  }
}

// A part of a picture, for a closer look.
Screen crop(const Screen& s, int x0, int y0, int w, int h) {
  Screen c(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k)
        c.rgb[(std::size_t(y) * w + x) * 3 + k] =
            s.rgb[(std::size_t(y0 + y) * s.w + x0 + x) * 3 + k];
  return c;
}

Bytes dark(const Bytes& pal2) {
  Bytes d(pal2.size());
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = pal2[i] >= 15 ? pal2[i] - 15 : 0;
  return d;
}

void draw_logo(Screen& s, const ArtSet& art, int y0) {
  const Bytes px = from_planar(art.logo, kLogoWidth, kLogoHeight);
  for (int y = 0; y < kLogoHeight; ++y)
    for (int x = 0; x < kLogoWidth; ++x) {
      const std::uint8_t b = px[std::size_t(y) * kLogoWidth + x];
      s.set(x, y0 + y, art.pal, b == kLogoBackground ? 0 : b);
    }
}

void draw_ball(Screen& s, const ArtSet& art, int frame, int x0, int y0) {
  const Bytes cell(art.balls.begin() + frame * kBallFrameBytes,
                   art.balls.begin() + (frame + 1) * kBallFrameBytes);
  const Bytes px = from_planar(cell, kBallWidth, kBallHeight);
  for (int y = 0; y < kBallHeight; ++y)
    for (int x = 0; x < kBallWidth; ++x)
      s.set(x0 + x, y0 + y, art.ballpal, px[std::size_t(y) * kBallWidth + x]);
}

}  // namespace

void write_previews(const ArtSet& art, const std::string& dir) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string sample = "AURORA VAULT CALL NOW WE HAVE THE WAREZ QUICK";
  {
    Screen s(320, 44);
    draw_logo(s, art, 2);
    write_png(s, dir + "/logo.png");
    write_png(crop(s, 0, 0, 160, 44), dir + "/logo_left.png", 6);
    write_png(crop(s, 160, 0, 160, 44), dir + "/logo_right.png", 6);
  }
  for (int d = 0; d < 2; ++d) {
    Screen s(320, 5 * 40);
    const Bytes pal2 = d ? dark(art.pal2) : art.pal2;
    draw_text(s, art.font, pal2, alphabet, 2);
    draw_text(s, art.font, pal2, sample, 2 + 3 * 40);
    write_png(s, dir + (d ? "/font_dark.png" : "/font.png"));
    if (!d) write_png(crop(s, 0, 0, 160, 80), dir + "/font_zoom.png", 6);
  }
  {
    Screen s(320, 50);
    for (int f = 0; f < kBallFrames; ++f) draw_ball(s, art, f, f * 32, 2);
    for (int f = 0; f < 4; ++f) draw_ball(s, art, f * 3, 84 + 44 * f, 26);
    write_png(s, dir + "/balls.png");
    write_png(crop(s, 0, 0, 96, 26), dir + "/balls_zoom.png", 8);
  }
  {
    Screen s(320, 24);
    for (int i = 0; i < 64; ++i)
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 5; ++x) s.set(i * 5 + x, y, art.pal, i);
    for (int i = 0; i < kPal2Colours; ++i)
      for (int y = 8; y < 14; ++y)
        for (int x = 0; x < 10; ++x) s.set(i * 10 + x, y, art.pal2, i);
    for (int i = 0; i < kBallPalColours; ++i)
      for (int y = 16; y < 22; ++y)
        for (int x = 0; x < 10; ++x) s.set(i * 10 + x, y, art.ballpal, i);
    write_png(s, dir + "/palettes.png");
  }
  {
    // The screen as the intro lays it out: logo, meters, band.
    Screen s(320, 133);
    draw_logo(s, art, 0);
    for (int m = 0; m < 4; ++m) draw_ball(s, art, m * 3, 84 + 44 * m, 52);
    draw_text(s, art.font, art.pal2, "AURORA VAULT", 85, false);
    write_png(s, dir + "/screen.png");
  }
}

}  // namespace artgen
