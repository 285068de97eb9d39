// Arbitrary bytes into the VGM reader, plain or gzip-compressed, then the parser: an error
// or a song, never a crash; the image never exceeds its limit; a parsed song's writes are in
// time order and none is later than its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "opl2/vgm.h"

namespace {
// A small limit keeps a short gzip input from inflating to gigabytes on every run; the
// checks against it are the same as against the format's own.
constexpr uint64_t kMaxImage = 1 << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image;
  std::string error;
  if (!opl2::read_vgm_image(data, size, image, error, kMaxImage)) {
    if (error.empty() || image.size() > kMaxImage + (1 << 16)) std::abort();
    return 0;
  }
  if (image.size() > kMaxImage) std::abort();
  opl2::VgmSong song;
  if (!opl2::parse_vgm(image, song, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  uint64_t last = 0;
  for (const auto& w : song.writes) {
    if (w.sample < last || w.sample > song.end_sample) std::abort();
    last = w.sample;
  }
  return 0;
}
