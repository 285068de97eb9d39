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

#include "formats/vgm.h"

namespace formats {
namespace {

constexpr size_t kChunk = 1 << 16;

std::string size_text(uint64_t bytes) {
  return std::to_string(bytes) + " bytes";
}

// The image as it comes in, against the limits: all that is kept of it is its size and its
// first bytes (the signature and the end-of-file field, which never change once they are in).
class Limits {
 public:
  explicit Limits(uint64_t max) : max_(max) {}

  // The next `n` bytes of the image; false with the reason once it breaks a limit. `fit`
  // tells how many of them come before the first byte past a limit (all when it is true):
  // those are still the image, and a fault in them comes first.
  bool take(const uint8_t* data, size_t n, size_t& fit, std::string& error) {
    const uint64_t before = size_;
    for (size_t i = 0; i < n && size_ + i < sizeof head_; ++i) head_[size_ + i] = data[i];
    size_ += n;
    fit = n;
    if (size_ >= 4 && std::memcmp(head_, "Vgm ", 4) != 0) {
      fit = 0;  // (the parser refuses it for the same reason)
      error = "not a VGM file (no \"Vgm \" signature)";
      return false;
    }
    // The end-of-file field, 0 if the header gives none (in once the image reaches the limit
    // it gives, which is past 8 bytes). Of the two limits the lower holds: bytes past it are
    // not the image, whichever of the two this piece of it also crosses.
    const uint64_t eof = size_ < 8 ? 0
                                   : head_[4] | head_[5] << 8 | head_[6] << 16 |
                                         static_cast<uint32_t>(head_[7]) << 24;
    uint64_t limit = max_;
    if (eof != 0 && eof + 4 + kVgmSlack < limit) limit = eof + 4 + kVgmSlack;
    if (size_ > limit) {
      fit = static_cast<size_t>(limit - before);
      error = limit == max_
                  ? "larger than a VGM file can be (more than " + size_text(max_) + ")"
                  : "more than " + size_text(kVgmSlack) + " longer than its header says (end at " +
                        size_text(eof + 4) + ")";
      return false;
    }
    return true;
  }

 private:
  uint64_t max_;
  uint64_t size_ = 0;
  uint8_t head_[8] = {};
};

bool read_failed(std::string& error) {
  error = std::string("read error: ") + std::strerror(errno);
  return false;
}

// The rest of a gzip stream whose first bytes are already in `in`.
bool inflate_image(const VgmSource& source, std::vector<uint8_t>& in, Limits& limits,
                   const VgmByteSink& sink, std::string& error) {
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
  // More input after what the decoder has not taken yet; false on a read error.
  auto refill = [&] {
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(used));
    used = 0;
    const size_t kept = in.size();
    in.resize(kChunk);
    const long long n = source(in.data() + kept, in.size() - kept);
    if (n < 0) return false;
    in.resize(kept + static_cast<size_t>(n));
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
    const size_t made = static_cast<size_t>(z.next_out - out.data());
    size_t fit = 0;
    const bool within = limits.take(out.data(), made, fit, error);
    if (fit != 0 && !sink(out.data(), fit)) return true;
    if (!within) return false;
    if (rc == Z_STREAM_END) {
      // Another member may follow (its first two bytes tell, however the reads fall);
      // anything else after the stream is not read.
      while (in.size() - used < 2 && !input_done) {
        if (!refill()) return read_failed(error);
      }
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

bool read_vgm_stream(const VgmSource& source, const VgmByteSink& sink, std::string& error,
                     uint64_t max_size) {
  Limits limits(max_size);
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
  if (got >= 2 && in[0] == 0x1F && in[1] == 0x8B)
    return inflate_image(source, in, limits, sink, error);
  in.resize(kChunk);
  while (got != 0) {
    size_t fit = 0;
    const bool within = limits.take(in.data(), got, fit, error);
    if (fit != 0 && !sink(in.data(), fit)) return true;
    if (!within) return false;
    const long long n = source(in.data(), in.size());
    if (n < 0) return read_failed(error);
    got = static_cast<size_t>(n);
  }
  return true;
}

bool read_vgm_image(const VgmSource& source, std::vector<uint8_t>& image, std::string& error,
                    uint64_t max_size) {
  image.clear();
  const VgmByteSink sink = [&image](const uint8_t* data, size_t n) {
    image.insert(image.end(), data, data + n);
    return true;
  };
  return read_vgm_stream(source, sink, error, max_size);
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

bool read_vgm(const VgmSource& source, VgmSong& song, const VgmWriteSink& on_write,
              std::string& error, uint64_t max_size) {
  VgmParser parser(on_write);
  // (Bad bytes end the reading: the error is the first one, wherever the image ends.)
  const VgmByteSink sink = [&parser](const uint8_t* data, size_t n) {
    parser.feed(data, n);
    return !parser.failed();
  };
  if (!read_vgm_stream(source, sink, error, max_size)) return false;
  return parser.finish(song, error);
}

VgmFile::~VgmFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool VgmFile::open(const std::filesystem::path& path, std::string& error) {
  if (fd_ >= 0) ::close(fd_);
  // Non-blocking, so that a pipe with no writer is seen for what it is instead of waited on.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    error = "cannot read " + path.string() + ": " + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    error = "cannot read " + path.string() + ": it is a folder";
  } else if (!S_ISREG(st.st_mode)) {
    error = "cannot read " + path.string() + ": not a regular file (a device, a pipe or a socket)";
  } else if (static_cast<uint64_t>(st.st_size) > kVgmMaxSize) {
    error = "larger than a VGM file can be (" + size_text(static_cast<uint64_t>(st.st_size)) +
            ", more than " + size_text(kVgmMaxSize) + ")";
  } else {
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return true;
  }
  ::close(fd_);
  fd_ = -1;
  return false;
}

bool VgmFile::read(VgmSong& song, const VgmWriteSink& on_write, std::string& error) {
  song = VgmSong{};
  if (fd_ < 0) errno = EBADF;
  if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return read_failed(error);
  const int fd = fd_;
  const VgmSource source = [fd](uint8_t* buffer, size_t n) -> long long {
    for (;;) {
      const ssize_t got = ::read(fd, buffer, n);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  };
  return read_vgm(source, song, on_write, error);
}

bool load_vgm(const std::filesystem::path& path, VgmSong& song, std::string& error) {
  song = VgmSong{};
  VgmFile file;
  if (!file.open(path, error)) return false;
  return file.read(
      song, [&song](const VgmWrite& w) { song.writes.push_back(w); }, error);
}

}  // namespace formats
