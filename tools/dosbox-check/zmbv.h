// The frames of a DOSBox video capture: an AVI file whose video stream is ZMBV (zlib-
// compressed, palettised, with block-motion deltas against the previous frame).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dosbox {

struct ZmbvFrame {
  int width = 0, height = 0;
  std::array<uint8_t, 768> palette{};  // red, green, blue per colour, 8 bits each
  std::vector<uint8_t> pixels;         // colour numbers, rows top to bottom
};

// Decodes every video frame of the AVI file at `path`, in order, 8-bit palettised ZMBV only,
// and hands each to `each` (the frame is valid only during the call). A file cut short (a
// capture still being written) ends at its last whole frame. False with a reason in `error`
// for a file that is not such a capture or holds a damaged frame.
bool read_zmbv(const std::string& path, const std::function<void(const ZmbvFrame&)>& each,
               std::string& error);

// The frames of one picture size among the captures of one run, the files in the order they
// were written (DOSBox starts a new file at each change of the picture's size or rate): every
// frame of the first file whose first frame is `width` x `height`, whatever files came before
// it, handed to `each`. False with a reason in `error` for a file that cannot be read; true
// with no frame when no file has the size.
bool read_first_of_size(const std::vector<std::string>& paths, int width, int height,
                        const std::function<void(const ZmbvFrame&)>& each, std::string& error);

// The number of video chunks in the AVI file at `path` so far, without decoding them; 0 for
// a file that is not there yet. Also for a capture still being written (watching it grow).
int count_video_chunks(const std::string& path);

}  // namespace dosbox
