// Arbitrary bytes into the VGM reader, plain or gzip-compressed, then the parser: an error
// or a song, never a crash; the image never exceeds its limit; a parsed song's writes are in
// time order and none is later than its end. Read as a stream in reads of uneven sizes, and
// parsed as it comes, the same bytes give the same song or the same reason: the first fault
// in the order of the image's bytes, whether it is the reading's or the parser's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/vgm.h"

namespace {
// A small limit keeps a short gzip input from inflating to gigabytes on every run; the
// checks against it are the same as against the format's own.
constexpr uint64_t kMaxImage = 1 << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image;
  std::string error;
  formats::VgmSong song;
  bool ok = formats::read_vgm_image(data, size, image, error, kMaxImage);
  if (!ok) {
    if (error.empty() || image.size() > kMaxImage) std::abort();
    // A bad header or command in the bytes before the reading's fault comes first.
    formats::VgmParser before;
    before.feed(image.data(), image.size());
    if (before.failed() && before.finish(song, error)) std::abort();  // (its reason now)
  } else {
    if (image.size() > kMaxImage) std::abort();
    ok = formats::parse_vgm(image, song, error);
    if (!ok && error.empty()) std::abort();
  }
  if (ok) {
    uint64_t last = 0;
    for (const auto& w : song.writes) {
      if (w.sample < last || w.sample > song.end_sample) std::abort();
      last = w.sample;
    }
  }

  // Reads of 1 to 64 bytes, their sizes taken from the input itself.
  size_t at = 0, turn = 0;
  const formats::VgmSource source = [&](uint8_t* buffer, size_t n) -> long long {
    const size_t want = size ? 1 + data[turn++ % size] % 64 : 0;
    n = std::min({n, want, size - at});
    if (n) std::memcpy(buffer, data + at, n);
    at += n;
    return static_cast<long long>(n);
  };
  formats::VgmSong streamed;
  std::string why;
  size_t writes = 0;
  const bool streamed_ok = formats::read_vgm(
      source, streamed,
      [&](const formats::VgmWrite& w) {
        if (ok && (writes >= song.writes.size() || w.sample != song.writes[writes].sample ||
                   w.reg != song.writes[writes].reg || w.value != song.writes[writes].value))
          std::abort();
        ++writes;
      },
      why, kMaxImage);
  if (streamed_ok != ok || why != error) std::abort();
  if (ok && (writes != song.writes.size() || streamed.end_sample != song.end_sample ||
             streamed.notes != song.notes))
    std::abort();
  return 0;
}
