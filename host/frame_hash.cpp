#include "host/frame_hash.h"

#include <cstdio>

// Header-only, so that every compiler that builds the hosts (the web page's too) makes the
// same hash from the same source, with no library to link.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace host {

bool shows_graphics(const pc::Picture& picture) {
  return picture.graphics && picture.width > 0 && picture.height > 0 &&
         picture.rgb.size() == static_cast<size_t>(picture.width) * picture.height * 3;
}

uint64_t hash64(const uint8_t* data, size_t size) {
  return XXH3_64bits(data, size);
}

std::string hash_line(int64_t frame, const pc::Picture& picture) {
  char line[48];
  std::snprintf(line, sizeof line, "%06lld %016llx\n", static_cast<long long>(frame),
                static_cast<unsigned long long>(hash64(picture.rgb.data(), picture.rgb.size())));
  return line;
}

}  // namespace host
