// VGM reading and writing for the YM3812.
//
// Layout used here: "Vgm " at 00h, end-of-file offset (relative to 04h) at 04h, version
// (BCD) at 08h, total samples at 18h, data offset (relative to 34h) at 34h, YM3812 clock at
// 50h (bit 30 set: a second chip); header fields that the data overlaps read as 0.
// Commands: 5Ah aa dd writes the first YM3812, AAh aa dd the second; 61h nnnn, 62h, 63h and
// 7nh wait; 66h ends; every other chip's command is skipped by its length.
#include "opl2/vgm.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

namespace opl2 {
namespace {

uint32_t get32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*Xh", digits, v);
  return buf;
}

// Length in bytes (command byte included) of another chip's command, 0 if unknown. Data
// blocks (67h) have their own length field and are handled by the caller.
size_t other_command_length(uint8_t c) {
  if (c >= 0x30 && c <= 0x3F) return 2;  // one operand: second-chip PSG and reserved
  if (c == 0x4F || c == 0x50) return 2;  // Game Gear stereo, PSG
  if (c >= 0x40 && c <= 0x4E) return 3;  // two operands
  if (c >= 0x51 && c <= 0x5F) return 3;  // other FM chips
  if (c >= 0x80 && c <= 0x8F) return 1;  // YM2612 DAC write from the data bank, then wait
  if (c >= 0xA0 && c <= 0xBF) return 3;
  if (c >= 0xC0 && c <= 0xDF) return 4;
  if (c >= 0xE0) return 5;
  switch (c) {
    case 0x68:
      return 12;  // PCM RAM write
    case 0x90:
      return 5;  // DAC stream control
    case 0x91:
      return 5;
    case 0x92:
      return 6;
    case 0x93:
      return 11;
    case 0x94:
      return 2;
    case 0x95:
      return 5;
    default:
      return 0;
  }
}

}  // namespace

bool parse_vgm(const uint8_t* d, size_t size, VgmSong& song, std::string& error) {
  song = VgmSong{};
  if (size < 0x40 || d[0] != 'V' || d[1] != 'g' || d[2] != 'm' || d[3] != ' ') {
    error = "not a VGM file (no \"Vgm \" signature)";
    return false;
  }
  song.version = get32(d + 0x08);
  if (song.version < 0x151) {
    error = "VGM version " + hex(song.version, 3) + " is older than 1.51 and has no YM3812 clock";
    return false;
  }
  if (size < 0x54) {
    error = "truncated VGM header";
    return false;
  }
  // Header fields from 40h on that the data overlaps (a data offset below 50h) read as 0.
  const uint32_t rel = get32(d + 0x34);
  const uint64_t start = rel ? uint64_t{rel} + 0x34 : 0x40;
  const uint32_t clock_field = start >= 0x54 ? get32(d + 0x50) : 0;
  song.ym3812_clock = clock_field & 0x3FFFFFFF;
  if (song.ym3812_clock == 0) {
    error = start >= 0x54
                ? "the VGM file has no YM3812 (clock field at 50h is 0)"
                : "the VGM file has no YM3812 (its data starts at " +
                      hex(static_cast<uint32_t>(start), 2) + ", before the clock field at 50h)";
    return false;
  }
  if (clock_field & 0x40000000) song.notes.push_back("second YM3812 present: only the first plays");
  song.total_samples = get32(d + 0x18);

  size_t end = size;
  const uint32_t eof = get32(d + 0x04);
  if (eof != 0) {
    if (uint64_t{eof} + 4 > size) {
      error = "truncated VGM file (end-of-file offset " + hex(eof + 4, 8) + " past its size)";
      return false;
    }
    end = eof + 4;
  }
  if (start > end) {
    error = "VGM data offset " + hex(static_cast<uint32_t>(start), 8) + " past the end of the file";
    return false;
  }

  std::map<uint8_t, uint64_t> skipped;
  uint64_t now = 0;
  size_t p = static_cast<size_t>(start);
  const auto need = [&](size_t n) {
    if (end - p >= n) return true;
    error = "truncated VGM data: command " + hex(d[p], 2) + " at " +
            hex(static_cast<uint32_t>(p), 8) + " runs past the end";
    return false;
  };
  const auto wait = [&](uint64_t n) {
    now += n;
    if (song.total_samples != 0 && now > song.total_samples) {
      error = "VGM wait at " + hex(static_cast<uint32_t>(p), 8) +
              " runs past the end of the song (" + std::to_string(now) + " > " +
              std::to_string(song.total_samples) + " samples)";
      return false;
    }
    return true;
  };
  for (;;) {
    if (p >= end) {
      error = "VGM data ends without an end command (66h)";
      return false;
    }
    const uint8_t c = d[p];
    if (c == 0x66) break;
    if (c == 0x5A || c == 0xAA) {
      if (!need(3)) return false;
      if (c == 0x5A) {
        song.writes.push_back({now, d[p + 1], d[p + 2]});
      } else {
        ++skipped[c];
      }
      p += 3;
    } else if (c == 0x61) {
      if (!need(3)) return false;
      if (!wait(d[p + 1] | (d[p + 2] << 8))) return false;
      p += 3;
    } else if (c == 0x62 || c == 0x63) {
      if (!wait(c == 0x62 ? 735 : 882)) return false;
      p += 1;
    } else if ((c & 0xF0) == 0x70) {
      if (!wait((c & 0x0F) + 1)) return false;
      p += 1;
    } else if (c == 0x67) {
      if (!need(7)) return false;
      const uint64_t len = get32(d + p + 3) & 0x7FFFFFFF;
      if (end - p - 7 < len) {
        error = "truncated VGM data block at " + hex(static_cast<uint32_t>(p), 8);
        return false;
      }
      ++skipped[c];
      p += 7 + static_cast<size_t>(len);
    } else if (const size_t len = other_command_length(c); len != 0) {
      if (!need(len)) return false;
      if (c >= 0x80 && c <= 0x8F && !wait(c & 0x0F)) return false;
      ++skipped[c];
      p += len;
    } else {
      error = "unknown VGM command " + hex(c, 2) + " at " + hex(static_cast<uint32_t>(p), 8);
      return false;
    }
  }
  song.end_sample = now;
  for (const auto& [cmd, count] : skipped) {
    song.notes.push_back("skipped " + std::to_string(count) + " command(s) " + hex(cmd, 2) +
                         (cmd == 0xAA ? " (second YM3812)" : " (another chip)"));
  }
  return true;
}

bool parse_vgm(const std::vector<uint8_t>& data, VgmSong& song, std::string& error) {
  return parse_vgm(data.data(), data.size(), song, error);
}

bool load_vgm(const std::filesystem::path& path, VgmSong& song, std::string& error) {
  song = VgmSong{};
  std::error_code status_error;
  if (std::filesystem::is_directory(path, status_error)) {
    error = "cannot read " + path.string() + ": it is a folder";
    return false;
  }
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> data;
  uint8_t chunk[1 << 16];
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
    data.insert(data.end(), chunk, chunk + n);
    if (n < sizeof chunk) break;
  }
  if (std::ferror(file.get())) {
    error = "cannot read " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  return parse_vgm(data, song, error);
}

// ---------------------------------------------------------------- writer

namespace {
constexpr size_t kHeaderSize = 0x80;
}

VgmWriter::VgmWriter(uint32_t ym3812_clock) : data_(kHeaderSize, 0) {
  data_[0] = 'V';
  data_[1] = 'g';
  data_[2] = 'm';
  data_[3] = ' ';
  put32(&data_[0x08], 0x151);
  put32(&data_[0x34], kHeaderSize - 0x34);
  put32(&data_[0x50], ym3812_clock);
  put32(&data_[0x04], static_cast<uint32_t>(data_.size() - 4));
}

void VgmWriter::wait_until(uint64_t sample) {
  while (now_ < sample) {
    const uint64_t n = std::min<uint64_t>(sample - now_, 65535);
    if (n <= 16) {
      data_.push_back(static_cast<uint8_t>(0x70 + n - 1));
    } else {
      data_.push_back(0x61);
      data_.push_back(static_cast<uint8_t>(n));
      data_.push_back(static_cast<uint8_t>(n >> 8));
    }
    now_ += n;
  }
}

void VgmWriter::write(uint64_t sample, uint8_t reg, uint8_t value) {
  if (finished_) return;
  wait_until(sample);
  data_.push_back(0x5A);
  data_.push_back(reg);
  data_.push_back(value);
}

void VgmWriter::finish(uint64_t end_sample) {
  if (finished_) return;
  wait_until(end_sample);
  data_.push_back(0x66);
  finished_ = true;
  // The header's fields are 32 bits; longer than 27 hours does not fit.
  put32(&data_[0x18], static_cast<uint32_t>(std::min<uint64_t>(now_, 0xFFFFFFFFu)));
  put32(&data_[0x04], static_cast<uint32_t>(data_.size() - 4));
}

bool VgmWriter::save(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data_.data()),
            static_cast<std::streamsize>(data_.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace opl2
