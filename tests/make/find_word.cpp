// find_word FONT WIDTHS WORD FRAME.png...: finds WORD, drawn with the font file FONT and the
// letter widths WIDTHS (an .inc file of 26 numbers), in intro-capture's 320x400 frames, the
// way the scroller shows it: each font pixel on its own screen pixel, every row on three scan
// lines, the background black and each font value one colour throughout. Prints where it is
// and exits 0, or exits 1 when no frame shows it.
#include <png.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320, kLines = 400, kRows = 37, kGlyphCols = 64, kGlyphBytes = 2368;
constexpr std::uint8_t kBackground = 33;

struct Frame {
  std::vector<std::uint8_t> rgb;
  bool read(const char* path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return false;
    image.format = PNG_FORMAT_RGB;
    if (image.width != kWidth || image.height != kLines) return false;
    rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
  }
  std::uint32_t at(int x, int line) const {
    const std::size_t i = (std::size_t(line) * kWidth + std::size_t(x)) * 3;
    return std::uint32_t(rgb[i]) << 16 | std::uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: find_word FONT WIDTHS WORD FRAME.png...\n");
    return 2;
  }
  std::ifstream font_in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> font((std::istreambuf_iterator<char>(font_in)), {});
  std::ifstream widths_in(argv[2]);
  const std::string widths_text((std::istreambuf_iterator<char>(widths_in)), {});
  std::vector<int> widths;
  for (std::size_t i = 0; i < widths_text.size(); ++i) {
    if (widths_text.compare(i, 2, "//") == 0) {
      i = widths_text.find('\n', i);
      if (i == std::string::npos) break;
    } else if (std::isdigit(static_cast<unsigned char>(widths_text[i]))) {
      int v = 0;
      while (i < widths_text.size() && std::isdigit(static_cast<unsigned char>(widths_text[i])))
        v = v * 10 + (widths_text[i++] - '0');
      widths.push_back(v);
    }
  }
  if (font.size() != 26 * kGlyphBytes + 1 || widths.size() != 26) {
    std::fprintf(stderr, "find_word: %s is not a font or %s not 26 widths\n", argv[1], argv[2]);
    return 2;
  }
  // The word as the band holds it: font values, column by column.
  const std::string word = argv[3];
  std::vector<std::vector<std::uint8_t>> columns;
  for (char c : word) {
    if (c < 'A' || c > 'Z') {
      std::fprintf(stderr, "find_word: the word must be capital letters\n");
      return 2;
    }
    const std::size_t glyph = std::size_t(c - 'A') * kGlyphBytes;
    for (int col = 0; col < 4 * widths[std::size_t(c - 'A')]; ++col) {
      std::vector<std::uint8_t> column(kRows);
      for (int row = 0; row < kRows; ++row)
        column[std::size_t(row)] = font[glyph + kGlyphCols * row + col];
      columns.push_back(column);
    }
  }
  const int w = int(columns.size());
  for (int f = 4; f < argc; ++f) {
    Frame frame;
    if (!frame.read(argv[f])) {
      std::fprintf(stderr, "find_word: cannot read %s as a 320x400 frame\n", argv[f]);
      return 2;
    }
    for (int top = 0; top + kRows * 3 <= kLines; ++top) {
      for (int left = 0; left + w <= kWidth; ++left) {
        std::map<std::uint8_t, std::uint32_t> colour;
        int lit = 0, drawn = 0;
        bool ok = true;
        for (int x = 0; x < w && ok; ++x) {
          for (int row = 0; row < kRows && ok; ++row) {
            const std::uint8_t v = columns[std::size_t(x)][std::size_t(row)];
            const std::uint32_t c = frame.at(left + x, top + 3 * row);
            if (c != frame.at(left + x, top + 3 * row + 1) ||
                c != frame.at(left + x, top + 3 * row + 2)) {
              ok = false;
            } else if (v == kBackground) {
              ok = c == 0;
            } else {
              ++drawn;
              if (c != 0) ++lit;
              auto [it, fresh] = colour.emplace(v, c);
              ok = fresh || it->second == c;
            }
          }
        }
        if (ok && drawn > 0 && 2 * lit >= drawn) {
          std::printf("find_word: %s at x %d, scan line %d of %s\n", word.c_str(), left, top,
                      argv[f]);
          return 0;
        }
      }
    }
  }
  std::printf("find_word: %s is in none of the %d frames\n", word.c_str(), argc - 4);
  return 1;
}
