/*
 * Lays frames out on one RGB sheet held in memory and saves it as a PNG. Each frame is read,
 * scaled into its cell and released before the next. The output is written only after the last
 * frame has been read, so a bad frame leaves an existing preview untouched.
 */
#include "tools/make-intro/preview.h"

#include <png.h>

#include <cstdint>
#include <vector>

#include "tools/make-intro/error.h"

namespace make_intro {

namespace {

constexpr int kIn = 400, kInWidth = 320, kOut = 480, kOutWidth = 640;

std::vector<std::uint8_t> read_frame(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    throw Error(path + ": cannot read the frame (" + image.message + ")");
  // Set before PNG_IMAGE_SIZE is used, since the format decides the bytes per pixel.
  image.format = PNG_FORMAT_RGB;
  // The scaling loops index by these fixed dimensions, so no other size may pass. Leaving before
  // the finishing read means freeing libpng's state here.
  if (image.width != kInWidth || image.height != kIn) {
    png_image_free(&image);
    throw Error(path + ": a frame of " + std::to_string(image.width) + "x" +
                std::to_string(image.height) + ", not 320x400");
  }
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
    throw Error(path + ": cannot read the frame (" + image.message + ")");
  return rgb;
}

}  // namespace

void write_preview(const std::vector<std::string>& frames, const std::string& out) {
  if (frames.empty()) throw Error("preview: no frames");
  const int columns = frames.size() == 1 ? 1 : 2;
  // Three frames give two rows, and the unused fourth cell stays black from the zero fill.
  const int rows = int((frames.size() + 1) / 2);
  const int width = columns * kOutWidth, height = rows * kOut;
  std::vector<std::uint8_t> sheet(std::size_t(width) * height * 3, 0);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const std::vector<std::uint8_t> in = read_frame(frames[f]);
    const int x0 = int(f % 2) * kOutWidth, y0 = int(f / 2) * kOut;
    for (int y = 0; y < kOut; ++y) {
      // Output line y covers input lines [y * 5 / 6, (y + 1) * 5 / 6): at most two of them.
      const int from = y * 5, to = (y + 1) * 5;  // in sixths of an input line
      for (int x = 0; x < kOutWidth; ++x) {
        for (int ch = 0; ch < 3; ++ch) {
          int sum = 0;
          for (int at = from; at < to;) {
            const int line = at / 6, end = std::min(to, (line + 1) * 6);
            sum += (end - at) * in[(std::size_t(line) * kInWidth + x / 2) * 3 + ch];
            at = end;
          }
          // Adding 2 rounds to nearest; the largest sum, 1275, still gives 255.
          sheet[(std::size_t(y0 + y) * width + x0 + x) * 3 + ch] = std::uint8_t((sum + 2) / 5);
        }
      }
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, out.c_str(), 0, sheet.data(), 0, nullptr))
    throw Error(out + ": cannot write the preview (" + image.message + ")");
}

}  // namespace make_intro
