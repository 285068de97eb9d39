// Pictures for an intro of one's own. See content.h.

#include "tools/artgen/content.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace artgen {
namespace {

// Turns PNG pictures and font files into the intro's byte formats, and those bytes back into
// pictures or letter widths. A PNG comes in through slurp and read_png as RGBA; dac_colour brings
// each pixel to 0-63 levels, black counts as background, and nearest matches the rest against a
// list of permitted palette indices. The logo path ends in planar rows, the font path in 26
// fixed-size cells and a spare byte. Nothing is kept between calls, so the caller must pass the
// same palette to a conversion and to the picture made back from it.
std::string pixel(int x, int y) {
  return std::to_string(x) + "," + std::to_string(y);
}

// The whole of a file; ContentError when it cannot be read.
std::string slurp(const std::string& path) {
  // Cleared first, so that an error left by some earlier call is not reported as the reason this
  // file failed to open.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int e = errno;
    throw ContentError(path + ": cannot be read (" +
                       (e ? std::string(std::strerror(e)) : std::string("cannot open")) +
                       "); check its name and folder");
  }
  std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw ContentError(path + ": cannot be read to its end; check the file");
  return data;
}

// The index is not checked: pal must hold at least 3 * i + 3 bytes.
Rgb6 colour_at(const Bytes& pal, int i) {
  return {pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]};
}

double distance(Rgb6 a, Rgb6 b) {
  const double dr = int(a.r) - int(b.r), dg = int(a.g) - int(b.g), db = int(a.b) - int(b.b);
  return std::sqrt(dr * dr + dg * dg + db * db);
}

// The entry of `candidates` nearest to c, the first one on a tie.
int nearest(const Bytes& pal, const std::vector<int>& candidates, Rgb6 c, double* d = nullptr) {
  // The list must not be empty, as front() has no meaning then. The logo's list is fixed, and the
  // font's is checked before use.
  int best = candidates.front();
  double best_d = std::numeric_limits<double>::max();
  for (int i : candidates) {
    const double di = distance(colour_at(pal, i), c);
    // Strictly less, so an equal distance keeps the earlier entry; both callers list indices in
    // ascending order, which makes that the lower number.
    if (di < best_d) {
      best_d = di;
      best = i;
    }
  }
  if (d) *d = best_d;
  return best;
}

std::uint8_t to8(int level) {
  // Rounds to the nearest: level 32 gives 8191 / 63 = 130, level 63 gives 255. The rounding error
  // is far below half a DAC level, so dac_colour brings an opaque pixel back to the same level.
  return std::uint8_t((level * 255 + 31) / 63);
}

}  // namespace

// ---- PNG pictures ----------------------------------------------------------------------

Picture read_png(const std::string& path) {
  const std::string data = slurp(path);
  // The size test comes first because the signature check reads eight bytes.
  if (data.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(data.data()), 0, 8) != 0)
    throw ContentError(path + ": is not a PNG picture; save it as PNG");
  png_image image;
  // libpng's simplified API wants the struct zeroed and its version set before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
    throw ContentError(path + ": the PNG cannot be read (" + image.message + "); save it again");
  // Set between the two read calls: it makes libpng convert any PNG to four bytes per pixel, and
  // PNG_IMAGE_SIZE below depends on it.
  image.format = PNG_FORMAT_RGBA;
  // Checked before the buffer is allocated, which bounds it to 16384 * 16384 * 4 bytes, 1 GiB.
  if (image.width > 16384 || image.height > 16384) {
    png_image_free(&image);
    throw ContentError(path + ": the picture is " + std::to_string(image.width) + " x " +
                       std::to_string(image.height) + " pixels, far too large");
  }
  Picture p;
  p.w = int(image.width);
  p.h = int(image.height);
  p.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without gaps, as dac_colour's indexing expects.
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    throw ContentError(path + ": the PNG cannot be read (" + message + "); save it again");
  }
  return p;
}

void write_png(const Picture& picture, const std::string& path) {
  std::vector<std::uint8_t> rgb(std::size_t(picture.w) * picture.h * 3);
  for (std::size_t i = 0; i < std::size_t(picture.w) * picture.h; ++i)
    for (int k = 0; k < 3; ++k) rgb[3 * i + k] = picture.rgba[4 * i + k];
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(picture.w);
  image.height = png_uint_32(picture.h);
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr))
    throw std::runtime_error("cannot write " + path + " (" + image.message + ")");
}

// Coordinates are not checked; x and y must lie inside the picture.
Rgb6 dac_colour(const Picture& picture, int x, int y) {
  const std::uint8_t* p = &picture.rgba[(std::size_t(y) * picture.w + x) * 4];
  // round(v * a / 255 * 63 / 255) in one step
  auto level = [a = unsigned(p[3])](unsigned v) {
    // 65025 is 255 * 255, and adding half of it rounds. With v = 255 and a = 128 the sum is
    // 2088832, giving level 32. An opaque v of 2 still gives 0 and 3 gives 1, so a very dark pixel
    // can count as background.
    return std::uint8_t((v * a * 63 + 65025 / 2) / 65025);
  };
  return {level(p[0]), level(p[1]), level(p[2])};
}

// ---- Logo ------------------------------------------------------------------------------

Logo logo_from_png(const std::string& png, const Bytes& pal) {
  const Picture p = read_png(png);
  if (p.w != kLogoWidth || p.h != kLogoHeight)
    throw ContentError(png + ": the logo is " + std::to_string(p.w) + " x " + std::to_string(p.h) +
                       " pixels; make it 320 x 40");
  std::vector<int> candidates;
  for (int i = 1; i <= 62; ++i) candidates.push_back(i);
  // Starts as all background, so the loop can simply skip black pixels.
  Bytes chunky(kLogoBytes, kLogoBackground);
  Logo logo{{}, 0.0, 0.0, 0};
  double sum = 0;
  for (int y = 0; y < kLogoHeight; ++y) {
    for (int x = 0; x < kLogoWidth; ++x) {
      const Rgb6 c = dac_colour(p, x, y);
      // Skipped before the error sums, so background does not lower the mean.
      if (c == Rgb6{}) continue;
      double d = 0;
      chunky[std::size_t(y) * kLogoWidth + x] = std::uint8_t(nearest(pal, candidates, c, &d));
      sum += d;
      logo.max_error = std::max(logo.max_error, d);
      ++logo.pixels;
    }
  }
  // An all-black picture has no pixels to average; the test avoids dividing by zero.
  logo.mean_error = logo.pixels ? sum / logo.pixels : 0.0;
  logo.planar = to_planar(chunky, kLogoWidth, kLogoHeight);
  return logo;
}

Picture logo_picture(const Bytes& planar, const Bytes& pal) {
  const Bytes chunky = from_planar(planar, kLogoWidth, kLogoHeight);
  // The fill of 255 also sets alpha to opaque; the loop writes only the three colour bytes.
  Picture p{kLogoWidth, kLogoHeight, std::vector<std::uint8_t>(std::size_t(kLogoBytes) * 4, 255)};
  for (int i = 0; i < kLogoBytes; ++i) {
    const int c = chunky[i] == kLogoBackground ? 0 : chunky[i];
    for (int k = 0; k < 3; ++k) p.rgba[4 * std::size_t(i) + k] = to8(pal[3 * c + k]);
  }
  return p;
}

// ---- Font ------------------------------------------------------------------------------

Bytes font_from_sheet(const std::string& png, const Bytes& pal2) {
  const Picture p = read_png(png);
  if (p.h == 0 || p.h % kGlyphRows != 0)
    throw ContentError(png + ": the sheet is " + std::to_string(p.h) +
                       " pixels high; its letters stand in lines of 37 rows, so make it 37, "
                       "74, 111 ... pixels high");
  const int lines = p.h / kGlyphRows;
  struct Found {
    int line, x0, x1;
  };
  std::vector<Found> found;
  for (int line = 0; line < lines; ++line) {
    int start = -1;
    // Runs one column past the picture. There ink stays false without a pixel being read, which
    // closes a letter that touches the right edge.
    for (int x = 0; x <= p.w; ++x) {
      bool ink = false;
      for (int r = 0; x < p.w && r < kGlyphRows && !ink; ++r)
        ink = !(dac_colour(p, x, line * kGlyphRows + r) == Rgb6{});
      if (ink && start < 0) start = x;
      if (!ink && start >= 0) {
        found.push_back({line, start, x - 1});
        start = -1;
      }
    }
  }
  // Tested before the count, so that two wide letters that touch are reported by their place
  // rather than only as a wrong total.
  for (const Found& f : found) {
    const int w = f.x1 - f.x0 + 1;
    if (w > kGlyphCols - 2)
      throw ContentError(png + ": the letter at pixel " + pixel(f.x0, f.line * kGlyphRows) +
                         " (line " + std::to_string(f.line + 1) + ", columns " +
                         std::to_string(f.x0) + "-" + std::to_string(f.x1) + ") is " +
                         std::to_string(w) +
                         " pixels wide; a letter is at most 62: make it narrower, or leave a "
                         "column of background between two letters that touch");
  }
  // Letters were found line by line and left to right, so position in the list is the letter: with
  // 13 to a line, found[13] is N, the first of line two.
  if (found.size() != 26) {
    std::string where;
    for (int line = 0; line < lines; ++line) {
      std::string cols;
      int n = 0;
      for (const Found& f : found)
        if (f.line == line) {
          cols.append(" ").append(std::to_string(f.x0)).append("-").append(std::to_string(f.x1));
          ++n;
        }
      where += (line ? "; line " : "line ") + std::to_string(line + 1) + " (rows " +
               std::to_string(line * kGlyphRows) + "-" +
               std::to_string(line * kGlyphRows + kGlyphRows - 1) + "): " + std::to_string(n) +
               (n ? " at columns" + cols : "");
    }
    throw ContentError(png + ": found " + std::to_string(found.size()) + " letters, not 26 (" +
                       where +
                       "); draw A to Z in order, each apart from the next by a column of "
                       "background, and no letter split by one");
  }
  // Black entries are left out, because a drawn pixel stored as black would read back as
  // background.
  std::vector<int> candidates;
  for (int i = 0; i < kPal2Colours; ++i)
    if (!(colour_at(pal2, i) == Rgb6{})) candidates.push_back(i);
  if (candidates.empty()) throw ContentError("the scroller's colours are all black");
  Bytes file(kFontBytes, kFontBackground);
  for (int l = 0; l < 26; ++l) {
    const Found& f = found[std::size_t(l)];
    for (int r = 0; r < kGlyphRows; ++r)
      for (int x = f.x0; x <= f.x1; ++x) {
        const Rgb6 c = dac_colour(p, x, f.line * kGlyphRows + r);
        // Black inside a letter, such as the hole of an O, keeps the 33 from the fill.
        if (c == Rgb6{}) continue;
        // Shifted so the letter starts at column 0. Letter B, row 2, column 5 lands at 2368 + 128
        // + 5 = 2501.
        file[std::size_t(l) * kGlyphBytes + std::size_t(r) * kGlyphCols + (x - f.x0)] =
            std::uint8_t(nearest(pal2, candidates, c));
      }
  }
  return file;
}

Picture sheet_picture(const Bytes& font, const Bytes& pal2, int per_line) {
  if (font.size() != std::size_t(kFontBytes) || per_line < 1)
    throw std::invalid_argument("sheet_picture: not a font file");
  std::array<int, 26> last{};
  for (int l = 0; l < 26; ++l) {
    last[l] = -1;
    for (int r = 0; r < kGlyphRows; ++r)
      for (int c = 0; c < kGlyphCols; ++c) {
        const std::uint8_t b = font[std::size_t(l) * kGlyphBytes + std::size_t(r) * kGlyphCols + c];
        if (b == kFontBackground) continue;
        // Such a value would show as black or has no entry among the 32 colours, so the sheet
        // could not be read back to the same glyph.
        if (b >= kPal2Colours || colour_at(pal2, b) == Rgb6{})
          throw std::invalid_argument("sheet_picture: a value the sheet cannot show");
        last[l] = std::max(last[l], c);
      }
    if (last[l] < 0) throw std::invalid_argument("sheet_picture: an empty glyph");
  }
  // Rounds up: 10 to a line gives 35 / 10 = 3 lines, the last with six letters.
  const int lines = (26 + per_line - 1) / per_line;
  int w = 0;
  for (int line = 0; line < lines; ++line) {
    int lw = 0;
    // last + 1 columns of letter and two of background; the same step moves x0 below, so both must
    // change together.
    for (int l = line * per_line; l < std::min(26, (line + 1) * per_line); ++l) lw += last[l] + 3;
    w = std::max(w, lw);
  }
  Picture p{w, lines * kGlyphRows, {}};
  p.rgba.assign(std::size_t(p.w) * p.h * 4, 0);
  // Makes the black ground opaque; the glyph loop then writes colour bytes only.
  for (std::size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 255;
  for (int line = 0; line < lines; ++line) {
    int x0 = 0;
    for (int l = line * per_line; l < std::min(26, (line + 1) * per_line); ++l) {
      for (int r = 0; r < kGlyphRows; ++r)
        for (int c = 0; c <= last[l]; ++c) {
          const std::uint8_t b =
              font[std::size_t(l) * kGlyphBytes + std::size_t(r) * kGlyphCols + c];
          if (b == kFontBackground) continue;
          std::uint8_t* px =
              &p.rgba[(std::size_t(line * kGlyphRows + r) * p.w + std::size_t(x0 + c)) * 4];
          for (int k = 0; k < 3; ++k) px[k] = to8(pal2[3 * b + k]);
        }
      x0 += last[l] + 3;
    }
  }
  return p;
}

Bytes font_from_file(const std::string& fnt) {
  const std::string data = slurp(fnt);
  if (data.size() != std::size_t(kFontBytes))
    throw ContentError(fnt + ": the file is " + std::to_string(data.size()) +
                       " bytes; a font file of the intro's format is exactly 61569 bytes "
                       "(26 letters of 37 x 64 bytes and one more)");
  return Bytes(data.begin(), data.end());
}

Widths widths_from_font(const Bytes& font) {
  if (font.size() != std::size_t(kFontBytes))
    throw std::invalid_argument("widths_from_font: not a font file");
  Widths w{};
  for (int l = 0; l < 26; ++l) {
    int last = -1;
    // Each row starts right of the last column found so far, so last can only grow and ends as the
    // glyph's rightmost drawn column.
    for (int r = 0; r < kGlyphRows; ++r)
      for (int c = last + 1; c < kGlyphCols; ++c)
        if (font[std::size_t(l) * kGlyphBytes + std::size_t(r) * kGlyphCols + c] != kFontBackground)
          last = c;
    // Column 29 gives 35 / 4 = 8 units, 32 columns, leaving 30 and 31 free; column 30 gives 9.
    // Columns 62 and 63 would give 17 and are held to 16, the full cell, so the two-column gap no
    // longer fits there.
    w[l] = last < 0 ? 0 : std::min(kMaxUnits, (last + 6) / 4);
  }
  return w;
}

}  // namespace artgen
