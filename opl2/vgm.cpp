// VGM reading and writing for the YM3812.
//
// Layout used here: "Vgm " at 00h, end-of-file offset (relative to 04h) at 04h, version
// (BCD) at 08h, total samples at 18h, data offset (relative to 34h) at 34h, YM3812 clock at
// 50h (bit 30 set: a second chip); header fields that the data overlaps read as 0.
// Commands: 5Ah aa dd writes the first YM3812, AAh aa dd the second; 61h nnnn, 62h, 63h and
// 7nh wait; 66h ends; every other chip's command is skipped by its length.
#include "opl2/vgm.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

namespace opl2 {
namespace {

uint32_t get32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string hex(uint64_t v, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llXh", digits, static_cast<unsigned long long>(v));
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
    error = start >= 0x54 ? "the VGM file has no YM3812 (clock field at 50h is 0)"
                          : "the VGM file has no YM3812 (its data starts at " + hex(start, 2) +
                                ", before the clock field at 50h)";
    return false;
  }
  if (clock_field & 0x40000000) song.notes.push_back("second YM3812 present: only the first plays");
  song.total_samples = get32(d + 0x18);

  size_t end = size;
  const uint32_t eof = get32(d + 0x04);
  if (eof != 0) {
    if (uint64_t{eof} + 4 > size) {
      error = "truncated VGM file (end-of-file offset " + hex(eof, 8) +
              " at 04h reaches past its " + std::to_string(size) + " bytes)";
      return false;
    }
    end = eof + 4;
  }
  if (start > end) {
    error = "VGM data offset " + hex(rel, 8) + " at 34h points past the end of the file";
    return false;
  }

  std::map<uint8_t, uint64_t> skipped;
  uint64_t now = 0;
  size_t p = static_cast<size_t>(start);
  const auto need = [&](size_t n) {
    if (end - p >= n) return true;
    error =
        "truncated VGM data: command " + hex(d[p], 2) + " at " + hex(p, 8) + " runs past the end";
    return false;
  };
  const auto wait = [&](uint64_t n) {
    now += n;
    if (song.total_samples != 0 && now > song.total_samples) {
      error = "VGM wait at " + hex(p, 8) + " runs past the end of the song (" +
              std::to_string(now) + " > " + std::to_string(song.total_samples) + " samples)";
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
        error = "truncated VGM data block at " + hex(p, 8);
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
      error = "unknown VGM command " + hex(c, 2) + " at " + hex(p, 8);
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

// ---------------------------------------------------------------- writer

namespace {
constexpr size_t kHeaderSize = 0x80;
constexpr size_t kFlushSize = 1 << 16;
// The header's fields are 32 bits; longer than 27 hours does not fit.
uint32_t total_field(uint64_t samples) {
  return static_cast<uint32_t>(std::min<uint64_t>(samples, 0xFFFFFFFFu));
}
}  // namespace

VgmWriter::VgmWriter(uint32_t ym3812_clock) : data_(kHeaderSize, 0), size_(kHeaderSize) {
  data_[0] = 'V';
  data_[1] = 'g';
  data_[2] = 'm';
  data_[3] = ' ';
  put32(&data_[0x08], 0x151);
  put32(&data_[0x34], kHeaderSize - 0x34);
  put32(&data_[0x50], ym3812_clock);
  put32(&data_[0x04], static_cast<uint32_t>(size_ - 4));
}

VgmWriter::~VgmWriter() {
  if (file_) std::fclose(file_);
}

bool VgmWriter::open(const std::filesystem::path& path) {
  if (file_) return false;
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  ok_ = true;
  flush();
  return ok_;
}

void VgmWriter::flush() {
  if (!file_ || data_.empty()) return;
  if (std::fwrite(data_.data(), 1, data_.size(), file_) != data_.size()) ok_ = false;
  data_.clear();
}

void VgmWriter::push(uint8_t a) {
  data_.push_back(a);
  ++size_;
  if (file_ && data_.size() >= kFlushSize) flush();
}

bool VgmWriter::close() {
  if (!file_) return false;
  finish(now_);
  flush();
  // The header again, now that its sizes are known.
  uint8_t fields[4];
  put32(fields, static_cast<uint32_t>(size_ - 4));
  if (std::fseek(file_, 0x04, SEEK_SET) != 0 || std::fwrite(fields, 1, 4, file_) != 4) ok_ = false;
  put32(fields, total_field(now_));
  if (std::fseek(file_, 0x18, SEEK_SET) != 0 || std::fwrite(fields, 1, 4, file_) != 4) ok_ = false;
  if (std::fclose(file_) != 0) ok_ = false;
  file_ = nullptr;
  return ok_;
}

void VgmWriter::wait_until(uint64_t sample) {
  while (now_ < sample) {
    const uint64_t n = std::min<uint64_t>(sample - now_, 65535);
    if (n <= 16) {
      push(static_cast<uint8_t>(0x70 + n - 1));
    } else {
      push(0x61);
      push(static_cast<uint8_t>(n));
      push(static_cast<uint8_t>(n >> 8));
    }
    now_ += n;
  }
}

void VgmWriter::write(uint64_t sample, uint8_t reg, uint8_t value) {
  if (finished_) return;
  wait_until(sample);
  push(0x5A);
  push(reg);
  push(value);
}

void VgmWriter::finish(uint64_t end_sample) {
  if (finished_) return;
  wait_until(end_sample);
  push(0x66);
  finished_ = true;
  if (file_) return;  // close() writes the header's fields into the file
  put32(&data_[0x18], total_field(now_));
  put32(&data_[0x04], static_cast<uint32_t>(size_ - 4));
}

bool VgmWriter::save(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data_.data()),
            static_cast<std::streamsize>(data_.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace opl2
