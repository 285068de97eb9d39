// Frame hashes: the line per frame that every host prints alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/machine.h"

namespace host {

// True if `picture` is a graphics frame that can be shown: a size, and RGB bytes for it.
bool shows_graphics(const pc::Picture& picture);

// The 64-bit hash of a byte range that the hash lines use: XXH3, 64 bits, seed 0.
uint64_t hash64(const uint8_t* data, size_t size);

// The regression line for one frame, as `--hash` prints it: the frame number in six digits,
// a space, the 64-bit hash of the picture's RGB bytes in sixteen hex digits, a newline.
// Every host that prints frame hashes prints this line, so their outputs compare byte for byte.
std::string hash_line(int64_t frame, const pc::Picture& picture);

}  // namespace host
