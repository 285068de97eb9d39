/*
 * Reads an AVI file whole and walks its chunks in file order, feeding the video ones to a decoder
 * that keeps one picture and changes it in place. The stream's header and format chunks have to
 * come before its frames, and a frame builds on the picture, the palette and the zlib state left
 * by the one before, so none can be skipped. Errors inside the walk are thrown and become a false
 * result with a message in read_zmbv. Counting the chunks uses the same walk without a decoder.
 */
#include "tools/dosbox-check/zmbv.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace dosbox {
namespace {

using Bytes = std::vector<uint8_t>;

// The cast keeps a top byte of 80h or more out of int's sign bit.
uint32_t le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// A file that cannot be opened gives no bytes, which is_avi then turns down like any other file
// that is too short.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Walks the RIFF chunks from `at` to `end`, descending into LIST chunks; calls `chunk` with
// each other chunk's four-character code and data. Stops at a chunk that runs past the end.
template <class F>
void walk(const Bytes& file, size_t at, size_t end, F&& chunk) {
  while (at + 8 <= end) {
    const uint8_t* head = &file[at];
    uint32_t size = le32(head + 4);
    size_t data = at + 8;
    std::string id(reinterpret_cast<const char*>(head), 4);
    bool list = id == "LIST" || id == "RIFF";
    // A capture still being written gives its lists their sizes only at the end.
    if (list && data + size > end) size = (uint32_t)(end - data);
    if (data + size > end) return;
    // A list's data starts with a four-byte type, which is stepped over to reach its first chunk.
    if (list && size >= 4)
      walk(file, data + 4, data + size, chunk);
    else
      chunk(id, &file[data], size);
    // Chunks are padded to an even length that their size does not count: size 5 moves on by 8 + 6
    // bytes.
    at = data + size + (size & 1);
  }
}

class Decoder {
 public:
  Decoder() {
    if (inflateInit(&z_) != Z_OK) throw std::runtime_error("zlib cannot start");
  }
  ~Decoder() { inflateEnd(&z_); }
  // The zlib state belongs to one object; a copy would end it a second time.
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  void set_size(int width, int height) {
    frame_.width = width;
    frame_.height = height;
  }

  // One chunk of the video stream; the frame it leaves is frame().
  void decode(const uint8_t* data, size_t size) {
    if (size == 0) return;  // an unchanged frame
    uint8_t flags = data[0];
    size_t at = 1;
    if (flags & 1) {  // a key frame: the format, and the inflater starts again
      if (size < 7) throw std::runtime_error("a key frame's header is cut short");
      if (data[3] != 1) throw std::runtime_error("not zlib-compressed");
      if (data[4] != 4) throw std::runtime_error("not 8-bit palettised");
      block_w_ = data[5];
      block_h_ = data[6];
      if (!block_w_ || !block_h_) throw std::runtime_error("a block size is 0");
      at = 7;
      // The inflater's window runs on from chunk to chunk and starts afresh only here, so the
      // delta frames after a key frame depend on all the chunks since it.
      if (inflateReset(&z_) != Z_OK) throw std::runtime_error("zlib cannot restart");
      keyed_ = true;
    }
    if (!keyed_) throw std::runtime_error("a delta frame before the first key frame");
    Bytes out = inflate_chunk(data + at, size - at);
    size_t pixels = (size_t)frame_.width * frame_.height;
    if (flags & 1) {
      need(out, 768 + pixels);
      std::memcpy(frame_.palette.data(), out.data(), 768);
      frame_.pixels.assign(out.begin() + 768, out.begin() + 768 + pixels);
      return;
    }
    size_t read = 0;
    if (flags & 2) {  // the palette changes: XOR
      need(out, 768);
      for (int i = 0; i < 768; ++i) frame_.palette[i] ^= out[i];
      read = 768;
    }
    // Rounded up, so that a partial block covers the edge: 200 rows in blocks of 16 make 13 rows
    // of blocks, the last 8 pixels high.
    int blocks_x = (frame_.width + block_w_ - 1) / block_w_;
    int blocks_y = (frame_.height + block_h_ - 1) / block_h_;
    size_t vectors = read;
    // The table of two bytes a block is padded to a multiple of 4: 9 blocks take 18 bytes, and the
    // XOR data starts after 20.
    read += ((size_t)blocks_x * blocks_y * 2 + 3) & ~(size_t)3;
    need(out, read);
    // Motion reads from the old picture; without the copy a block could pick up pixels that this
    // frame has already written.
    const Bytes previous = frame_.pixels;
    for (int by = 0; by < blocks_y; ++by) {
      for (int bx = 0; bx < blocks_x; ++bx, vectors += 2) {
        // The upper seven bits are a signed distance and the lowest bit of the first byte is the
        // XOR flag: 05h means 2 to the right with XOR data, FDh means 2 to the left with it.
        int dx = (int8_t)out[vectors] >> 1, dy = (int8_t)out[vectors + 1] >> 1;
        bool has_xor = out[vectors] & 1;
        int x0 = bx * block_w_, y0 = by * block_h_;
        int w = std::min(block_w_, frame_.width - x0), h = std::min(block_h_, frame_.height - y0);
        if (has_xor) need(out, read + (size_t)w * h);
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            int sx = x0 + x + dx, sy = y0 + y + dy;
            uint8_t v = 0;
            // A source pixel outside the picture counts as colour 0.
            if (sx >= 0 && sx < frame_.width && sy >= 0 && sy < frame_.height)
              v = previous[(size_t)sy * frame_.width + sx];
            if (has_xor) v ^= out[read + (size_t)y * w + x];
            frame_.pixels[(size_t)(y0 + y) * frame_.width + x0 + x] = v;
          }
        }
        if (has_xor) read += (size_t)w * h;
      }
    }
  }

  const ZmbvFrame& frame() const { return frame_; }

 private:
  static void need(const Bytes& out, size_t size) {
    if (out.size() < size) throw std::runtime_error("a frame's data is cut short");
  }

  Bytes inflate_chunk(const uint8_t* data, size_t size) {
    Bytes out;
    z_.next_in = const_cast<uint8_t*>(data);
    z_.avail_in = (uInt)size;
    uint8_t buffer[1 << 16];
    do {
      z_.next_out = buffer;
      z_.avail_out = sizeof buffer;
      int r = inflate(&z_, Z_SYNC_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
        throw std::runtime_error("a frame's zlib data is damaged");
      out.insert(out.end(), buffer, buffer + (sizeof buffer - z_.avail_out));
      // When the output ends exactly at the buffer's end, one more round is needed to find that
      // out; it takes nothing and gives Z_BUF_ERROR, which is not damage here.
      if (r == Z_BUF_ERROR && z_.avail_out != 0) break;  // nothing more to take
    } while (z_.avail_in > 0 || z_.avail_out == 0);
    return out;
  }

  // Zeroed, because inflateInit reads the allocator and input fields; null allocators select
  // zlib's own.
  z_stream z_{};
  ZmbvFrame frame_;
  int block_w_ = 0, block_h_ = 0;
  bool keyed_ = false;
};

bool is_avi(const Bytes& file) {
  return file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0 &&
         std::memcmp(file.data() + 8, "AVI ", 4) == 0;
}

}  // namespace

bool read_zmbv(const std::string& path, const std::function<void(const ZmbvFrame&)>& each,
               std::string& error) {
  Bytes file = read_file(path);
  if (!is_avi(file)) {
    error = path + ": not an AVI file";
    return false;
  }
  try {
    Decoder decoder;
    bool sized = false;
    std::string stream_type;
    walk(file, 12, file.size(), [&](const std::string& id, const uint8_t* data, uint32_t size) {
      if (id == "strh" && size >= 8) {
        // Remembered for the strf chunk that follows, whose layout depends on the stream's type:
        // only a video stream's holds a width and a height.
        stream_type.assign(reinterpret_cast<const char*>(data), 4);
        if (stream_type == "vids" && std::memcmp(data + 4, "ZMBV", 4) != 0)
          throw std::runtime_error("the video is not ZMBV");
      } else if (id == "strf" && stream_type == "vids" && size >= 12) {
        decoder.set_size((int)le32(data + 4), (int)le32(data + 8));
        sized = true;
      } else if (id == "00dc") {
        if (!sized) throw std::runtime_error("a frame before the video's format");
        decoder.decode(data, size);
        // Also called for an empty chunk, so a repeated picture still counts as a frame.
        each(decoder.frame());
      }
    });
  } catch (const std::exception& e) {
    error = path + ": " + e.what();
    return false;
  }
  return true;
}

bool read_first_of_size(const std::vector<std::string>& paths, int width, int height,
                        const std::function<void(const ZmbvFrame&)>& each, std::string& error) {
  for (const std::string& path : paths) {
    enum { kFirst, kTaken, kOther } use = kFirst;
    bool read = read_zmbv(
        path,
        [&](const ZmbvFrame& f) {
          // The first frame decides for the whole file. A file of another size is still decoded to
          // its end, so damage in it fails the call, and a file without frames is passed over.
          if (use == kFirst) use = f.width == width && f.height == height ? kTaken : kOther;
          if (use == kTaken) each(f);
        },
        error);
    if (!read) return false;
    if (use == kTaken) return true;
  }
  return true;
}

int count_video_chunks(const std::string& path) {
  Bytes file = read_file(path);
  size_t start = 12;
  if (!is_avi(file)) {
    // DOSBox writes the headers when the capture ends; until then the file starts with
    // zeros, and the chunks follow them.
    const char* id = "00dc";
    auto at = std::search(file.begin(), file.end(), id, id + 4);
    if (at == file.end()) return 0;
    start = (size_t)(at - file.begin());
  }
  int count = 0;
  // An index chunk is one leaf to the walk, so the 00dc entries inside it are not counted.
  walk(file, start, file.size(),
       [&](const std::string& id, const uint8_t*, uint32_t) { count += id == "00dc"; });
  return count;
}

}  // namespace dosbox
