// VGM images from files and other byte sources: plain or gzip-compressed (the .vgz files VGM
// players take), with limits that keep a hostile input from filling memory or blocking.
//
// The limits follow the format: offsets are 32 bits from 04h, so no image is larger than
// kVgmMaxSize; and once the header's end-of-file offset is in, an image that runs on more
// than kVgmSlack past it is not the file its header describes. Both are checked as the bytes
// come in, compressed or not, so reading stops at the first byte too many.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "opl2/vgm.h"

namespace opl2 {
namespace {

constexpr size_t kChunk = 1 << 16;

std::string size_text(uint64_t bytes) {
  return std::to_string(bytes) + " bytes";
}

// The image so far against the limits; false with the reason once it breaks one. (Its first
// bytes, the signature and the end-of-file field, never change once they are in.)
bool within_limits(const std::vector<uint8_t>& image, uint64_t max, std::string& error) {
  if (image.size() >= 4 && std::memcmp(image.data(), "Vgm ", 4) != 0) {
    error = "not a VGM file (no \"Vgm \" signature)";
    return false;
  }
  if (image.size() > max) {
    error = "larger than a VGM file can be (more than " + size_text(max) + ")";
    return false;
  }
  // The end-of-file field, 0 if the header gives none.
  const uint64_t eof = image.size() < 8 ? 0
                                        : image[4] | image[5] << 8 | image[6] << 16 |
                                              static_cast<uint32_t>(image[7]) << 24;
  if (eof != 0 && image.size() > eof + 4 + kVgmSlack) {
    error = "more than " + size_text(kVgmSlack) + " longer than its header says (end at " +
            size_text(eof + 4) + ")";
    return false;
  }
  return true;
}

bool read_failed(std::string& error) {
  error = std::string("read error: ") + std::strerror(errno);
  return false;
}

// The rest of a gzip stream whose first bytes are already in `in`.
bool inflate_image(const VgmSource& source, std::vector<uint8_t>& in, std::vector<uint8_t>& image,
                   std::string& error, uint64_t max_size) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) {  // 15: the largest window; +16: a gzip wrapper
    error = "cannot start the gzip decoder";
    return false;
  }
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  std::vector<uint8_t> out(kChunk);
  size_t used = 0;  // bytes of `in` the decoder has taken
  bool input_done = false;
  // The next chunk of input into `in`, once the decoder has taken all of it; false on a read
  // error.
  auto refill = [&] {
    in.resize(kChunk);
    const long long n = source(in.data(), in.size());
    if (n < 0) return false;
    in.resize(static_cast<size_t>(n));
    used = 0;
    input_done = n == 0;
    return true;
  };
  for (;;) {
    if (used == in.size() && !input_done && !refill()) return read_failed(error);
    z.next_in = in.data() + used;
    z.avail_in = static_cast<uInt>(in.size() - used);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    used = in.size() - z.avail_in;
    image.insert(image.end(), out.data(), z.next_out);
    if (!within_limits(image, max_size, error)) return false;
    if (rc == Z_STREAM_END) {
      // Another member may follow; anything else after the stream is not read.
      if (used == in.size() && !input_done && !refill()) return read_failed(error);
      if (in.size() - used < 2 || in[used] != 0x1F || in[used + 1] != 0x8B) return true;
      if (inflateReset(&z) != Z_OK) {
        error = "cannot restart the gzip decoder";
        return false;
      }
      continue;
    }
    if (rc == Z_BUF_ERROR && input_done && used == in.size()) {
      error = "truncated gzip data";
      return false;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      error =
          std::string("bad gzip data (") + (z.msg ? z.msg : "error " + std::to_string(rc)) + ")";
      return false;
    }
  }
}

}  // namespace

bool read_vgm_image(const VgmSource& source, std::vector<uint8_t>& image, std::string& error,
                    uint64_t max_size) {
  image.clear();
  // The first bytes tell gzip (1Fh 8Bh) from a plain image.
  std::vector<uint8_t> in(kChunk);
  size_t got = 0;
  while (got < 2) {
    const long long n = source(in.data() + got, in.size() - got);
    if (n < 0) return read_failed(error);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  in.resize(got);
  if (got >= 2 && in[0] == 0x1F && in[1] == 0x8B) {
    if (!inflate_image(source, in, image, error, max_size)) return false;
  } else {
    image = std::move(in);
    if (!within_limits(image, max_size, error)) return false;
    uint8_t chunk[kChunk];
    while (got != 0) {
      const long long n = source(chunk, sizeof chunk);
      if (n < 0) return read_failed(error);
      image.insert(image.end(), chunk, chunk + n);
      if (!within_limits(image, max_size, error)) return false;
      got = static_cast<size_t>(n);
    }
  }
  // (Both ways checked the image as it stands.)
  return true;
}

bool read_vgm_image(const uint8_t* data, size_t size, std::vector<uint8_t>& image,
                    std::string& error, uint64_t max_size) {
  size_t at = 0;
  const VgmSource source = [&](uint8_t* buffer, size_t n) -> long long {
    n = std::min(n, size - at);
    if (n) std::memcpy(buffer, data + at, n);
    at += n;
    return static_cast<long long>(n);
  };
  return read_vgm_image(source, image, error, max_size);
}

bool load_vgm(const std::filesystem::path& path, VgmSong& song, std::string& error) {
  song = VgmSong{};
  // Non-blocking, so that a pipe with no writer is seen for what it is instead of waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = "cannot read " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "cannot read " + path.string() + ": it is a folder";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "cannot read " + path.string() + ": not a regular file (a device, a pipe or a socket)";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kVgmMaxSize) {
    error = "larger than a VGM file can be (" + size_text(static_cast<uint64_t>(st.st_size)) +
            ", more than " + size_text(kVgmMaxSize) + ")";
    return false;
  }
  const VgmSource source = [fd](uint8_t* buffer, size_t n) -> long long {
    for (;;) {
      const ssize_t got = ::read(fd, buffer, n);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  };
  std::vector<uint8_t> image;
  if (!read_vgm_image(source, image, error)) return false;
  return parse_vgm(image, song, error);
}

}  // namespace opl2
