// Arbitrary bytes into the VGM parser: an error or a song, never a crash; a parsed song's
// writes are in time order and none is later than its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "opl2/vgm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  opl2::VgmSong song;
  std::string error;
  if (!opl2::parse_vgm(data, size, song, error)) {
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
