// The intro's picture data. See art.h.
//
// How a shaded letter is made: FreeType fills the outline into a mask eight times finer than
// the intro's pixels in both directions. Two distance fields over that mask (inside to the
// edge, outside to the edge) give each fine sample a place on a bevelled surface: the face
// rises over a rounded bevel near its edge, and a rim runs round it outside. The surface's
// normal is lit by one light from the upper left, with a specular term for the glints; the
// face also carries a vertical chrome band (sky above, a dark horizon, ground below). The
// fine samples are then averaged into the intro's pixels over black, which anti-aliases
// every edge, and each pixel takes the nearest colour the palette offers.
//
// All distances are measured as they look on screen: a row of the intro is shown on three
// scan lines, so it is 1.8 times as tall as a pixel is wide.

#include "tools/artgen/art.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

namespace artgen {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRowAspect = 1.8;  // a row's height in pixel widths, as seen on screen
constexpr int kSub = 8;             // fine samples per pixel, in each direction

struct Rgb {
  double r = 0, g = 0, b = 0;
};

Rgb operator*(Rgb c, double k) {
  return {c.r * k, c.g * k, c.b * k};
}
Rgb operator+(Rgb a, Rgb b) {
  return {a.r + b.r, a.g + b.g, a.b + b.b};
}

Rgb mix(Rgb a, Rgb b, double t) {
  return a * (1 - t) + b * t;
}

double clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}

double smoothstep(double e0, double e1, double x) {
  const double t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

using Curve = std::vector<std::pair<double, Rgb>>;

// Piecewise-linear colour curve through (position, colour) keys, positions rising.
Rgb curve(const Curve& keys, double t) {
  if (t <= keys.front().first) return keys.front().second;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (t <= keys[i].first) {
      const double u = (t - keys[i - 1].first) / (keys[i].first - keys[i - 1].first);
      return mix(keys[i - 1].second, keys[i].second, u);
    }
  }
  return keys.back().second;
}

std::uint8_t level(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 63L));
}

void put(Bytes& pal, int index, Rgb c) {
  pal[3 * index + 0] = level(c.r);
  pal[3 * index + 1] = level(c.g);
  pal[3 * index + 2] = level(c.b);
}

Rgb colour_of(const Bytes& pal, int index) {
  return {double(pal[3 * index]), double(pal[3 * index + 1]), double(pal[3 * index + 2])};
}

Rgb rgb(Rgb6 c) {
  return {double(c.r), double(c.g), double(c.b)};
}

// The shading curve of a ramp's keys: from black at 0 through the keys at even steps to the
// last at 1 (a black first key is the start itself). No keys: black to `top`.
Curve shading(const Keys& keys, Rgb top) {
  if (keys.empty()) return {{0.0, Rgb{}}, {1.0, top}};
  Curve c;
  const bool from_black = keys.front() == Rgb6{};
  if (!from_black) c.push_back({0.0, Rgb{}});
  const std::size_t steps = from_black ? keys.size() - 1 : keys.size();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::size_t at = from_black ? i : i + 1;
    c.push_back({steps == 0 ? 1.0 : double(at) / double(steps), rgb(keys[i])});
  }
  return c;
}

// A curve through keys at even steps from 0 to 1.
Curve even(const Keys& keys) {
  Curve c;
  for (std::size_t i = 0; i < keys.size(); ++i)
    c.push_back({keys.size() == 1 ? 0.0 : double(i) / double(keys.size() - 1), rgb(keys[i])});
  return c;
}

double luma(Rgb c) {
  return 0.30 * c.r + 0.59 * c.g + 0.11 * c.b;
}

// ---- Palette matching ------------------------------------------------------------------

// The entry of `candidates` nearest to c, by a weighted distance that favours brightness.
int nearest(const Bytes& pal, const std::vector<int>& candidates, Rgb c) {
  int best = candidates.front();
  double best_d = std::numeric_limits<double>::max();
  for (int i : candidates) {
    const Rgb p = colour_of(pal, i);
    const double dl = luma(p) - luma(c);
    const double dr = (p.r - p.g) - (c.r - c.g);
    const double db = (p.b - p.g) - (c.b - c.g);
    const double d = 3.0 * dl * dl + dr * dr + db * db;
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

// ---- Fine-sample images ----------------------------------------------------------------

// A picture of fine samples: premultiplied colour over black and coverage.
struct Fine {
  int w = 0, h = 0;
  std::vector<Rgb> rgb;
  std::vector<float> alpha;
  Fine(int w_, int h_) : w(w_), h(h_), rgb(std::size_t(w_) * h_), alpha(std::size_t(w_) * h_) {}
};

// Exact Euclidean distance transform (lower envelope of parabolas, one axis at a time).
// `feature` marks the samples distances are measured to; dx and dy are the sample spacings.
std::vector<float> distance_to(const std::vector<std::uint8_t>& feature, int w, int h, double dx,
                               double dy) {
  const double inf = 1e20;  // no feature yet
  const double huge = std::numeric_limits<double>::infinity();
  std::vector<double> sq(std::size_t(w) * h);
  for (std::size_t i = 0; i < sq.size(); ++i) sq[i] = feature[i] ? 0.0 : inf;

  auto pass = [&](int n, double s, auto get, auto set) {
    std::vector<double> f(n), z(n + 1), out(n);
    std::vector<int> v(n);
    int k = 0;
    v[0] = 0;
    for (int q = 0; q < n; ++q) f[q] = get(q);
    z[0] = -huge;
    z[1] = huge;
    for (int q = 1; q < n; ++q) {
      double cut;
      for (;;) {
        const double xq = q * s, xv = v[k] * s;
        cut = ((f[q] + xq * xq) - (f[v[k]] + xv * xv)) / (2 * (xq - xv));
        if (cut > z[k]) break;
        --k;
      }
      ++k;
      v[k] = q;
      z[k] = cut;
      z[k + 1] = huge;
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
      while (z[k + 1] < q * s) ++k;
      const double d = (q - v[k]) * s;
      out[q] = d * d + f[v[k]];
    }
    for (int q = 0; q < n; ++q) set(q, out[q]);
  };

  for (int y = 0; y < h; ++y)
    pass(
        w, dx, [&](int q) { return sq[std::size_t(y) * w + q]; },
        [&](int q, double val) { sq[std::size_t(y) * w + q] = val; });
  for (int x = 0; x < w; ++x)
    pass(
        h, dy, [&](int q) { return sq[std::size_t(q) * w + x]; },
        [&](int q, double val) { sq[std::size_t(q) * w + x] = val; });

  std::vector<float> d(sq.size());
  for (std::size_t i = 0; i < sq.size(); ++i) d[i] = float(std::sqrt(std::min(sq[i], inf)));
  return d;
}

// ---- FreeType --------------------------------------------------------------------------

class Font {
 public:
  explicit Font(const std::string& path) : path_(path) {
    if (FT_Init_FreeType(&lib_)) throw std::runtime_error("FreeType cannot start");
    if (FT_New_Face(lib_, path.c_str(), 0, &face_)) {
      FT_Done_FreeType(lib_);
      throw ContentError(path +
                         ": cannot be read as a TrueType font; give the path of a .ttf "
                         "or .otf file");
    }
  }
  ~Font() {
    FT_Done_Face(face_);
    FT_Done_FreeType(lib_);
  }
  Font(const Font&) = delete;
  const std::string& path() const { return path_; }
  Font& operator=(const Font&) = delete;

  bool has(char c) const {
    return FT_Get_Char_Index(face_, FT_ULong(static_cast<unsigned char>(c))) != 0;
  }

  // Loads the unscaled outline of a character (font units, y up).
  FT_Outline& outline(char c) {
    if (!has(c) || FT_Load_Char(face_, FT_ULong(static_cast<unsigned char>(c)),
                                FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING))
      throw ContentError(path_ + ": the font has no letter '" + std::string(1, c) +
                         "'; use another font or leave the letter out");
    return face_->glyph->outline;
  }

  FT_BBox ink(char c) {
    FT_BBox box;
    FT_Outline_Get_CBox(&outline(c), &box);
    return box;
  }

  // Fills the outline of c into an 8-bit coverage mask of w x h samples (rows top first).
  // A font unit point (fx, fy) lands at sample (ox + sx * fx, oy - sy * fy).
  void fill(char c, double sx, double ox, double sy, double oy, std::vector<std::uint8_t>& mask,
            int w, int h) {
    FT_Outline& o = outline(c);
    for (int i = 0; i < o.n_points; ++i) {
      const double x = ox + sx * double(o.points[i].x);
      const double y = oy - sy * double(o.points[i].y);
      o.points[i].x = FT_Pos(std::lround(x * 64));
      o.points[i].y = FT_Pos(std::lround((h - y) * 64));
    }
    std::vector<std::uint8_t> buf(std::size_t(w) * h, 0);
    FT_Bitmap bm{};
    bm.rows = unsigned(h);
    bm.width = unsigned(w);
    bm.pitch = w;
    bm.buffer = buf.data();
    bm.num_grays = 256;
    bm.pixel_mode = FT_PIXEL_MODE_GRAY;
    if (FT_Outline_Get_Bitmap(lib_, &o, &bm)) throw std::runtime_error("FreeType cannot fill");
    for (std::size_t i = 0; i < buf.size(); ++i) mask[i] = std::max(mask[i], buf[i]);
  }

 private:
  std::string path_;
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

// ---- Bevelled, lit lettering -----------------------------------------------------------

struct Light {
  double x, y, z;
};

Light normalise(double x, double y, double z) {
  const double n = std::sqrt(x * x + y * y + z * z);
  return {x / n, y / n, z / n};
}

// What the shading tells the colouring about one fine sample.
struct Surface {
  double diffuse;   // light on the surface, 0-1
  double specular;  // glint, 0-1
  double v;         // height in the picture, 0 top to 1 bottom
  double depth;     // inside: distance from the edge; rim: distance outside the edge
};

struct Style {
  double bevel;      // width of the face's rounded bevel (pixel widths)
  double steepness;  // slope of the bevel at the very edge
  double rounding;   // 1: the bevel rounds off into the face; 0: a flat chamfer
  double rim;        // width of the rim outside the edge, 0 for none
  double rim_steepness;
  double shine;  // specular exponent
  Light light;   // towards the light (x right, y down, z out of the screen), normalised
  std::function<Rgb(const Surface&)> face;
  std::function<Rgb(const Surface&)> rim_colour;
};

// Makes the shape of a coverage mask bolder by r pixel widths all round (as seen on screen).
std::vector<std::uint8_t> dilate(const std::vector<std::uint8_t>& mask, int w, int h, double r) {
  std::vector<std::uint8_t> in(mask.size());
  for (std::size_t i = 0; i < mask.size(); ++i) in[i] = mask[i] >= 128;
  const std::vector<float> d = distance_to(in, w, h, 1.0 / kSub, kRowAspect / kSub);
  std::vector<std::uint8_t> out(mask.size());
  for (std::size_t i = 0; i < mask.size(); ++i) out[i] = d[i] <= r ? 255 : 0;
  return out;
}

// Shades a coverage mask of w x h fine samples; rows of the picture are kSub samples tall.
Fine shade(const std::vector<std::uint8_t>& mask, int w, int h, const Style& st) {
  const double dx = 1.0 / kSub, dy = kRowAspect / kSub;
  std::vector<std::uint8_t> in(mask.size()), out(mask.size());
  for (std::size_t i = 0; i < mask.size(); ++i) {
    in[i] = mask[i] >= 128;
    out[i] = !in[i];
  }
  const std::vector<float> din = distance_to(out, w, h, dx, dy);  // inside: to the edge
  const std::vector<float> dout = distance_to(in, w, h, dx, dy);  // outside: to the letter
  const Light light = st.light;
  const Light half = normalise(light.x, light.y, light.z + 1.0);

  auto at = [&](const std::vector<float>& f, int x, int y) {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return double(f[std::size_t(y) * w + x]);
  };
  Fine fine(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t i = std::size_t(y) * w + x;
      const bool inside = in[i];
      const std::vector<float>& f = inside ? din : dout;
      const double d = f[i];
      if (!inside && (st.rim <= 0 || d > st.rim)) continue;
      // Gradient of the distance: inside it points away from the edge, outside away from
      // the letter.
      double gx = (at(f, x + 1, y) - at(f, x - 1, y)) / (2 * dx);
      double gy = (at(f, x, y + 1) - at(f, x, y - 1)) / (2 * dy);
      const double gl = std::sqrt(gx * gx + gy * gy);
      if (gl > 1e-9) {
        gx /= gl;
        gy /= gl;
      }
      double slope;
      if (inside) {
        // The face rises from the edge over the bevel; the normal leans outwards.
        slope = d < st.bevel ? st.steepness * (1 - st.rounding * d / st.bevel) : 0.0;
        gx = -gx;
        gy = -gy;
      } else {
        // The rim falls away from the letter; the normal leans outwards too.
        slope = st.rim_steepness * (0.35 + 0.65 * d / st.rim);
      }
      const Light n = normalise(gx * slope, gy * slope, 1.0);
      Surface s;
      s.diffuse = std::max(0.0, n.x * light.x + n.y * light.y + n.z * light.z);
      s.specular = std::pow(std::max(0.0, n.x * half.x + n.y * half.y + n.z * half.z), st.shine);
      s.v = (y + 0.5) / h;
      s.depth = d;
      fine.rgb[i] = inside ? st.face(s) : st.rim_colour(s);
      fine.alpha[i] = 1.0f;
    }
  }
  return fine;
}

// Averages the fine samples of each pixel and picks palette entries. Pixels that stay
// (nearly) empty, or whose nearest colour is black, become `background`.
Bytes quantise(const Fine& fine, const Bytes& pal, const std::vector<int>& candidates,
               std::uint8_t background) {
  const int w = fine.w / kSub, h = fine.h / kSub;
  Bytes px(std::size_t(w) * h, background);
  std::vector<int> with_black = candidates;
  with_black.push_back(-1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Rgb sum;
      double a = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          const std::size_t i = std::size_t(y * kSub + sy) * fine.w + (x * kSub + sx);
          sum = sum + fine.rgb[i];
          a += fine.alpha[i];
        }
      }
      const double n = kSub * kSub;
      if (a / n < 0.12) continue;
      const Rgb c = sum * (1.0 / n);
      // Black competes with the palette: a pixel this dark is left as background.
      int best = nearest(pal, candidates, c);
      const Rgb p = colour_of(pal, best);
      const double dl = luma(p) - luma(c);
      if (3.0 * dl * dl > 3.0 * luma(c) * luma(c) + 1.0) best = -1;
      px[std::size_t(y) * w + x] = best < 0 ? background : std::uint8_t(best);
    }
  }
  return px;
}

// ---- Scroller font ---------------------------------------------------------------------

// The upper half's cool tint: less red, more blue; `cool` 0 leaves the colour as it is.
Rgb sky(Rgb c, double cool) {
  return {c.r * (1 - 0.16 * cool), c.g, c.b * (1 + 0.2 * cool)};
}

Rgb pal2_face(const Curve& shade, const Surface& s) {
  // Chrome: a cool sky that darkens towards a sharp horizon near the middle, then a
  // neutral ground that brightens towards the foot.
  const double v = s.v;
  double base;
  if (v < 0.47)
    base = 1.0 - 0.45 * smoothstep(0.0, 0.47, v);
  else if (v < 0.53)
    base = 0.30;
  else
    base = 0.44 + 0.48 * smoothstep(0.53, 1.0, v);
  const double lit = clamp01(base * (0.42 + 0.68 * s.diffuse) + 0.55 * s.specular);
  const Rgb c = curve(shade, lit);
  if (v < 0.5) {
    // The sky's blue fades out into the highlights.
    const double cool = 1.0 - smoothstep(0.75, 1.0, lit);
    return sky(c, cool);
  }
  return c;
}

Rgb pal2_rim(const Curve& shade, const Surface& s) {
  const double t = clamp01(0.30 + 0.9 * s.diffuse * s.diffuse + 0.4 * s.specular);
  return curve(shade, t);
}

// The intro's own rim curve, and the top of its faces' grey.
const Curve kRimCurve = {
    {0.0, {14, 7, 2}}, {0.35, {30, 15, 4}}, {0.70, {53, 31, 8}}, {1.0, {63, 50, 20}}};
constexpr Rgb kFaceTop{60, 60, 60};

Bytes make_font_file(Font& font, const ScrollerColours& colours, const Widths& widths) {
  Bytes file(kFontBytes, kFontBackground);
  const Bytes pal2 = make_pal2(colours);
  const Curve face = shading(colours.face, kFaceTop);
  const Curve rim = colours.rim.empty() ? kRimCurve : even(colours.rim);
  std::vector<int> candidates;
  for (int i = 0; i < kPal2Colours; ++i)
    if (i != 0 && i != 2 && i != 6 && i != 15) candidates.push_back(i);

  const Style style{.bevel = 2.6,
                    .steepness = 1.7,
                    .rounding = 1.0,
                    .rim = 1.5,
                    .rim_steepness = 1.1,
                    .shine = 18.0,
                    .light = normalise(-1.0, -1.1, 1.25),
                    .face = [&](const Surface& s) { return pal2_face(face, s); },
                    .rim_colour = [&](const Surface& s) { return pal2_rim(rim, s); }};
  const double rim_cols = style.rim;               // rim width in columns
  const double rim_rows = style.rim / kRowAspect;  // and in rows
  for (int l = 0; l < 26; ++l) {
    const char c = char('A' + l);
    if (widths[l] < 2 || widths[l] > kMaxUnits)
      throw ContentError("the letter " + std::string(1, c) + " is given a width of " +
                         std::to_string(widths[l]) +
                         "; a letter drawn from a TrueType font needs 2 to 16 units");
    if (!font.has(c)) continue;  // left empty
    const int cols = 4 * widths[l];
    const int w = cols * kSub, h = kGlyphRows * kSub;
    const FT_BBox box = font.ink(c);
    // The ink fills the letter's columns but for the rim and a two-column gap on the right,
    // and the band's rows but for the rim at the top and the bottom.
    const double left = (rim_cols + 0.1) * kSub, right = (cols - 2.3 - rim_cols) * kSub;
    const double top = (rim_rows + 0.15) * kSub, bottom = (kGlyphRows - rim_rows - 0.15) * kSub;
    const double sx = (right - left) / double(box.xMax - box.xMin);
    const double sy = (bottom - top) / double(box.yMax - box.yMin);
    std::vector<std::uint8_t> mask(std::size_t(w) * h, 0);
    font.fill(c, sx, left - sx * double(box.xMin), sy, top + sy * double(box.yMax), mask, w, h);
    const Bytes px = quantise(shade(mask, w, h, style), pal2, candidates, kFontBackground);
    for (int r = 0; r < kGlyphRows; ++r)
      for (int col = 0; col < cols; ++col)
        file[std::size_t(l) * kGlyphBytes + std::size_t(r) * kGlyphCols + col] =
            px[std::size_t(r) * cols + col];
  }
  return file;
}

// ---- Logo ------------------------------------------------------------------------------

Rgb logo_face(const Curve& shade, const Surface& s) {
  // Chrome: sky from bright to a mid tone, a dark horizon below the middle, then the ground
  // reflection rising to bright at the foot.
  const double v = s.v;
  double base;
  if (v < 0.54)
    base = 1.0 - 0.50 * smoothstep(0.02, 0.54, v);
  else if (v < 0.60)
    base = 0.10;
  else
    base = 0.30 + 0.70 * smoothstep(0.60, 1.0, v);
  const double lit = base * (0.12 + 0.95 * s.diffuse) + 0.45 * s.specular;
  return curve(shade, clamp01(lit));
}

Rgb logo_rim(const Curve& shade, const Surface& s) {
  const double k = clamp01(0.05 + 0.55 * std::pow(s.diffuse, 4.0) + 0.8 * s.specular);
  return curve(shade, k);
}

Bytes make_logo(Font& font, const std::string& text, const Bytes& pal, const Curve& tones) {
  std::vector<int> candidates;
  for (int i = 1; i <= 62; ++i) candidates.push_back(i);

  const Style style{.bevel = 1.9,
                    .steepness = 1.7,
                    .rounding = 0.2,
                    .rim = 1.0,
                    .rim_steepness = 1.2,
                    .shine = 10.0,
                    .light = normalise(-1.3, -0.8, 1.0),
                    .face = [&](const Surface& s) { return logo_face(tones, s); },
                    .rim_colour = [&](const Surface& s) { return logo_rim(tones, s); }};
  const int w = kLogoWidth * kSub, h = kLogoHeight * kSub;
  // Horizontal layout: the letters' inks, with fixed gaps between letters (in pixels) and
  // a wider one for the space; the inks are stretched to fill the rest.
  // The letters stand on the baseline and reach the height of an H (or, in a font without
  // one, of the tallest letter).
  double cap = 0;
  if (font.has('H')) {
    cap = double(font.ink('H').yMax);
  } else {
    for (char c : text)
      if (c != ' ') cap = std::max(cap, double(font.ink(c).yMax));
  }
  const double gap = 3.4 * kSub, space = 12.0 * kSub;
  const double grow = 2.0 * kSub;  // the strokes are made bolder by this much, outline to outline
  double ink = 0, gaps = 0;
  int letters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') {
      gaps += space;
      continue;
    }
    ++letters;
    const FT_BBox b = font.ink(text[i]);
    ink += double(b.xMax - b.xMin);
    gaps += grow;
    if (i + 1 < text.size() && text[i + 1] != ' ') gaps += gap;
  }
  const double rim_cols = style.rim, rim_rows = style.rim / kRowAspect;
  const double left = (kLogoFirstCol + rim_cols + 0.2) * kSub;
  const double right = (kLogoLastCol + 1 - rim_cols - 0.2) * kSub;
  const double grow_rows = grow / kRowAspect;
  const double top = (kLogoFirstRow + rim_rows + 0.6) * kSub + grow_rows / 2;
  const double bottom = (kLogoHeight - rim_rows - 0.4) * kSub - grow_rows / 2;
  if (letters == 0 || right - left - gaps < 3.0 * kSub * letters)
    throw ContentError("the logo's words \"" + text +
                       "\" do not fit its 277 columns: " + "give one to about 25 letters");
  const double sx = (right - left - gaps) / ink;
  const double sy = (bottom - top) / cap;
  std::vector<std::uint8_t> mask(std::size_t(w) * h, 0);
  double pen = left;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') {
      pen += space;
      continue;
    }
    const FT_BBox b = font.ink(text[i]);
    font.fill(text[i], sx, pen + grow / 2 - sx * double(b.xMin), sy, top + sy * cap, mask, w, h);
    pen += double(b.xMax - b.xMin) * sx + grow;
    if (i + 1 < text.size() && text[i + 1] != ' ') pen += gap;
  }
  mask = dilate(mask, w, h, grow / kSub / 2);
  Bytes px = quantise(shade(mask, w, h, style), pal, candidates, kLogoBackground);
  // The picture must keep to its columns and rows: the layout above sees to it.
  for (int y = 0; y < kLogoHeight; ++y)
    for (int x = 0; x < kLogoWidth; ++x)
      if ((y < kLogoFirstRow || x < kLogoFirstCol || x > kLogoLastCol) &&
          px[std::size_t(y) * kLogoWidth + x] != kLogoBackground)
        throw ContentError("the logo's words \"" + text + "\" in " + font.path() + " reach pixel " +
                           std::to_string(x) + "," + std::to_string(y) +
                           ", outside the logo's columns 24-300 and rows 1-39: use other " +
                           "letters or another font");
  return to_planar(px, kLogoWidth, kLogoHeight);
}

}  // namespace

// ---- Palettes --------------------------------------------------------------------------

Bytes make_pal() {
  Bytes pal(kPalBytes, 0);
  for (int i = 1; i < 62; ++i) {
    const double t = i / 62.0;
    // Brightness rises with small ups and downs from one colour to the next.
    const double b = t + 0.022 * std::sin(i * 2.7) * std::sin(t * kPi) +
                     0.012 * std::sin(i * 1.3 + 0.5) * std::sin(t * kPi);
    // Slight tints: a touch of violet low down, of green-blue in the middle.
    const double tint = std::sin(t * kPi);
    const Rgb c{37 * b + 2.0 * tint * std::sin(t * 5.0 + 1.0), 46 * b - 1.5 * tint * (1 - t),
                47 * b + 2.5 * tint * (1 - t)};
    put(pal, i, c);
  }
  put(pal, 62, {37, 46, 47});
  put(pal, 63, {58, 58, 58});
  return pal;
}

Bytes spread(const Keys& keys, int count) {
  if (keys.empty() || count < 1) throw std::invalid_argument("spread: no keys or no colours");
  Bytes out(3 * std::size_t(count));
  const std::size_t last = keys.size() - 1;
  for (int i = 0; i < count; ++i) {
    const double t = count == 1 ? 0.0 : double(i) * double(last) / double(count - 1);
    const std::size_t k = std::min(std::size_t(t), last);
    const Rgb6 a = keys[k], b = keys[std::min(k + 1, last)];
    const double u = t - double(k);
    auto at = [u](int x, int y) {
      return std::uint8_t(std::clamp(int(std::floor(x + (y - x) * u + 0.5)), 0, 63));
    };
    out[3 * i + 0] = at(a.r, b.r);
    out[3 * i + 1] = at(a.g, b.g);
    out[3 * i + 2] = at(a.b, b.b);
  }
  return out;
}

Bytes pal_with_ramp(const Keys& keys) {
  Bytes pal(kPalBytes, 0);
  const Bytes ramp = spread(keys, 62);
  std::copy(ramp.begin(), ramp.end(), pal.begin() + 3);
  put(pal, 63, {58, 58, 58});
  return pal;
}

Bytes make_pal2(const ScrollerColours& colours) {
  Bytes pal = make_pal2();
  if (!colours.rim.empty()) {
    const Bytes rim = spread(colours.rim, 9);
    const int at[9] = {1, 3, 4, 5, 7, 8, 9, 10, 11};
    for (int i = 0; i < 9; ++i)
      for (int k = 0; k < 3; ++k) pal[3 * at[i] + k] = rim[3 * i + k];
  }
  if (!colours.face.empty()) {
    const Bytes face = spread(colours.face, 12);
    std::copy(face.begin(), face.end(), pal.begin() + 3 * 20);
    // The sky: the face's ramp from its second colour up, tinted cool.
    const Bytes sky_ramp = spread(colours.face, 7);
    const int at[6] = {12, 13, 14, 16, 17, 18};
    for (int i = 0; i < 6; ++i) put(pal, at[i], sky(colour_of(sky_ramp, i + 1), 1.0));
  }
  if (!colours.face.empty() || !colours.rim.empty()) {
    const Rgb a = colour_of(pal, 1), b = colour_of(pal, 20);
    put(pal, 19, mix(a, b, 0.5));
  }
  return pal;
}

Bytes make_pal2() {
  Bytes pal(3 * kPal2Colours, 0);
  // Browns through oranges to a light gold, the rims and glints.
  put(pal, 1, {14, 7, 2});
  put(pal, 3, {22, 11, 3});
  put(pal, 4, {30, 15, 4});
  put(pal, 5, {38, 20, 5});
  put(pal, 7, {46, 25, 6});
  put(pal, 8, {53, 31, 8});
  put(pal, 9, {59, 38, 11});
  put(pal, 10, {63, 46, 16});
  put(pal, 11, {63, 54, 30});
  // Blue-greys, for the cool side of the chrome.
  put(pal, 12, {13, 17, 24});
  put(pal, 13, {20, 25, 33});
  put(pal, 14, {27, 33, 41});
  put(pal, 16, {33, 39, 47});
  put(pal, 17, {41, 47, 54});
  put(pal, 18, {50, 55, 61});
  put(pal, 19, {24, 17, 12});  // a greyish brown
  // The grey ramp of the faces.
  for (int i = 20; i <= 31; ++i) {
    const double g = 12.0 + (i - 20) * 48.0 / 11.0;
    put(pal, i, {g, g, g});
  }
  return pal;
}

Bytes make_ballpal() {
  Bytes pal(3 * kBallPalColours, 0);
  for (int i = 1; i <= 30; ++i) {
    const double t = (i - 1) / 29.0;
    put(pal, i,
        curve({{0.0, {9, 3, 1}},
               {0.30, {26, 10, 2}},
               {0.62, {48, 22, 3}},
               {0.85, {59, 36, 4}},
               {1.0, {63, 48, 6}}},
              t));
  }
  return pal;
}

Bytes ballpal_from(const Keys& keys) {
  Bytes pal(3 * kBallPalColours, 0);
  const Bytes ramp = spread(keys, 30);
  std::copy(ramp.begin(), ramp.end(), pal.begin() + 3);
  return pal;
}

Bytes make_balls() {
  return balls_from(make_ballpal());
}

Bytes balls_from(const Bytes& pal, const Keys& keys) {
  const Curve shade = shading(keys, colour_of(pal, 30));
  std::vector<int> candidates;
  for (int i = 1; i <= 30; ++i) candidates.push_back(i);
  const Light light = normalise(-0.55, -0.75, 0.65);
  const Light half = normalise(light.x, light.y, light.z + 1.0);
  Bytes balls;
  for (int f = 0; f < kBallFrames; ++f) {
    const double bw = 25.0 - f * 14.0 / 9.0, bh = 20.0 - f * 10.0 / 9.0;
    const double cx = kBallWidth / 2.0, cy = kBallHeight / 2.0;
    Fine fine(kBallWidth * kSub, kBallHeight * kSub);
    for (int y = 0; y < fine.h; ++y) {
      for (int x = 0; x < fine.w; ++x) {
        const double u = ((x + 0.5) / kSub - cx) / (bw / 2), v = ((y + 0.5) / kSub - cy) / (bh / 2);
        const double rr = u * u + v * v;
        if (rr > 1) continue;
        const double nz = std::sqrt(1 - rr);
        const double diffuse = std::max(0.0, u * light.x + v * light.y + nz * light.z);
        const double glint = std::pow(std::max(0.0, u * half.x + v * half.y + nz * half.z), 40);
        // Light thrown back from below right brightens the dark rim a little.
        const double bounce = 0.16 * std::pow(std::max(0.0, 0.55 * u + 0.75 * v + 0.1 * nz), 2);
        const double k = clamp01(0.05 + 0.72 * std::pow(diffuse, 1.3) + bounce + 0.9 * glint);
        const std::size_t i = std::size_t(y) * fine.w + x;
        fine.rgb[i] = curve(shade, k);
        fine.alpha[i] = 1.0f;
      }
    }
    const Bytes px = quantise(fine, pal, candidates, 0);
    const Bytes planar = to_planar(px, kBallWidth, kBallHeight);
    balls.insert(balls.end(), planar.begin(), planar.end());
  }
  return balls;
}

ArtSet make_art(const std::string& font_dir) {
  ArtSet art;
  art.pal = make_pal();
  art.pal2 = make_pal2();
  art.ballpal = make_ballpal();
  art.balls = make_balls();
  art.logo = logo_from_words(kLogoWords, font_dir + "/" + kLetterFont, art.pal);
  art.font = font_from_ttf(font_dir + "/" + kLetterFont);
  return art;
}

Bytes logo_from_words(const std::string& words, const std::string& ttf, const Bytes& pal,
                      const Keys& shade) {
  std::string text;
  for (char c : words) {
    const char u = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    if (!((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == ' ' || u == '-' || u == '.' ||
          u == '!' || u == '&'))
      throw ContentError("the logo's words \"" + words + "\" hold '" + std::string(1, c) +
                         "': use the letters A-Z, the digits 0-9, spaces and - . ! &");
    text += u;
  }
  Font font(ttf);
  return make_logo(font, text, pal, shading(shade, colour_of(pal, 62)));
}

Bytes font_from_ttf(const std::string& ttf, const ScrollerColours& colours, const Widths& widths) {
  Font font(ttf);
  return make_font_file(font, colours, widths);
}

// ---- Formats ---------------------------------------------------------------------------

std::string to_inc(const Bytes& bytes) {
  std::string s;
  char num[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(num, sizeof num, "%u", unsigned(bytes[i]));
    s += num;
    if (i + 1 < bytes.size()) s += (i % 16 == 15) ? ",\n" : ",";
  }
  s += "\n";
  return s;
}

Bytes to_planar(const Bytes& chunky, int w, int h) {
  Bytes out(chunky.size());
  const int run = w / 4;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out[std::size_t(y) * w + (x % 4) * run + x / 4] = chunky[std::size_t(y) * w + x];
  return out;
}

Bytes from_planar(const Bytes& planar, int w, int h) {
  Bytes out(planar.size());
  const int run = w / 4;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out[std::size_t(y) * w + x] = planar[std::size_t(y) * w + (x % 4) * run + x / 4];
  return out;
}

}  // namespace artgen
