// VGM reading and writing for the YM3812.
//
// Layout used here: "Vgm " at 00h, end-of-file offset (relative to 04h) at 04h, version
// (BCD) at 08h, total samples at 18h, data offset (relative to 34h) at 34h, YM3812 clock at
// 50h (bit 30 set: a second chip); header fields that the data overlaps read as 0.
// Commands: 5Ah aa dd writes the first YM3812, AAh aa dd the second; 61h nnnn, 62h, 63h and
// 7nh wait; 66h ends; every other chip's command is skipped by its length.
#include "formats/vgm.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

namespace formats {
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

// Length of a command's fixed part (a data block's header for 67h), 0 if unknown.
size_t command_length(uint8_t c) {
  if (c == 0x5A || c == 0xAA || c == 0x61) return 3;
  if (c == 0x62 || c == 0x63 || c == 0x66 || (c & 0xF0) == 0x70) return 1;
  if (c == 0x67) return 7;
  return other_command_length(c);
}

}  // namespace

VgmParser::VgmParser(VgmWriteSink on_write) : on_write_(std::move(on_write)) {}

void VgmParser::stop(std::string reason) {
  error_ = std::move(reason);
  state_ = State::kDone;
}

// The header once its first 54h bytes are in (or the image ended before them).
void VgmParser::check_header() {
  state_ = State::kDone;
  header_failed_ = true;
  const uint8_t* d = head_;
  const uint64_t size = std::min<uint64_t>(size_, sizeof head_);
  if (size < 0x40 || d[0] != 'V' || d[1] != 'g' || d[2] != 'm' || d[3] != ' ') {
    error_ = "not a VGM file (no \"Vgm \" signature)";
    return;
  }
  song_.version = get32(d + 0x08);
  if (song_.version < 0x151) {
    error_ = "VGM version " + hex(song_.version, 3) + " is older than 1.51 and has no YM3812 clock";
    return;
  }
  if (size < 0x54) {
    error_ = "truncated VGM header";
    return;
  }
  // Header fields from 40h on that the data overlaps (a data offset below 50h) read as 0.
  rel_ = get32(d + 0x34);
  start_ = rel_ ? uint64_t{rel_} + 0x34 : 0x40;
  const uint32_t clock_field = start_ >= 0x54 ? get32(d + 0x50) : 0;
  song_.ym3812_clock = clock_field & 0x3FFFFFFF;
  if (song_.ym3812_clock == 0) {
    error_ = start_ >= 0x54 ? "the VGM file has no YM3812 (clock field at 50h is 0)"
                            : "the VGM file has no YM3812 (its data starts at " + hex(start_, 2) +
                                  ", before the clock field at 50h)";
    return;
  }
  header_failed_ = false;
  if (clock_field & 0x40000000)
    song_.notes.push_back("second YM3812 present: only the first plays");
  song_.total_samples = get32(d + 0x18);
  eof_ = get32(d + 0x04);
  if (eof_ != 0) end_ = eof_ + 4;
  // (Data that starts past its end is refused by finish(), once the size is known.)
  if (start_ > end_) return;
  state_ = State::kSkip;
  skip_to_data();
}

void VgmParser::skip_to_data() {
  if (size_ < start_) return;
  state_ = State::kCommands;
  at_command();
}

void VgmParser::at_command() {
  if (size_ == end_) stop("VGM data ends without an end command (66h)");
}

bool VgmParser::wait(uint64_t samples, uint64_t at) {
  now_ += samples;
  if (song_.total_samples != 0 && now_ > song_.total_samples) {
    stop("VGM wait at " + hex(at, 8) + " runs past the end of the song (" + std::to_string(now_) +
         " > " + std::to_string(song_.total_samples) + " samples)");
    return false;
  }
  return true;
}

void VgmParser::command(const uint8_t* c, uint64_t at) {
  switch (c[0]) {
    case 0x66:
      ended_ = true;
      state_ = State::kDone;
      return;
    case 0x5A:
      if (on_write_) on_write_({now_, c[1], c[2]});
      return;
    case 0x61:
      wait(c[1] | (c[2] << 8), at);
      return;
    case 0x62:
      wait(735, at);
      return;
    case 0x63:
      wait(882, at);
      return;
    case 0x67: {
      const uint64_t len = get32(c + 3) & 0x7FFFFFFF;
      if (end_ - at - 7 < len) {
        stop("truncated VGM data block at " + hex(at, 8));
        return;
      }
      ++skipped_[0x67];
      block_at_ = at;
      block_left_ = len;
      if (len != 0) state_ = State::kBlock;
      return;
    }
    default:
      if ((c[0] & 0xF0) == 0x70) {
        wait((c[0] & 0x0F) + 1, at);
        return;
      }
      if (c[0] >= 0x80 && c[0] <= 0x8F && !wait(c[0] & 0x0F, at)) return;
      ++skipped_[c[0]];  // the second YM3812 (AAh) and other chips
  }
}

size_t VgmParser::commands(const uint8_t* d, size_t n) {
  size_t i = 0;
  while (state_ == State::kCommands) {
    const uint64_t at = size_ - partial_size_;
    if (partial_size_ == 0 && i == n) break;
    const uint8_t c = partial_size_ ? partial_[0] : d[i];
    const size_t len = command_length(c);
    if (len == 0) {
      stop("unknown VGM command " + hex(c, 2) + " at " + hex(at, 8));
      break;
    }
    if (end_ - at < len) {
      stop("truncated VGM data: command " + hex(c, 2) + " at " + hex(at, 8) + " runs past the end");
      break;
    }
    const uint8_t* bytes = d + i;
    if (partial_size_ == 0 && n - i >= len) {
      i += len;
      size_ += len;
    } else {
      // A command split between pieces is put together here.
      const size_t k = std::min(len - partial_size_, n - i);
      std::memcpy(partial_ + partial_size_, d + i, k);
      partial_size_ += k;
      i += k;
      size_ += k;
      if (partial_size_ < len) break;
      bytes = partial_;
      partial_size_ = 0;
    }
    command(bytes, at);
    if (state_ == State::kCommands) at_command();
  }
  return i;
}

void VgmParser::feed(const uint8_t* d, size_t n) {
  while (n > 0) {
    size_t k = n;
    switch (state_) {
      case State::kHeader:
        k = std::min<size_t>(n, sizeof head_ - static_cast<size_t>(size_));
        std::memcpy(head_ + size_, d, k);
        size_ += k;
        if (size_ == sizeof head_) check_header();
        break;
      case State::kSkip:
        k = static_cast<size_t>(std::min<uint64_t>(n, start_ - size_));
        size_ += k;
        skip_to_data();
        break;
      case State::kCommands:
        k = commands(d, n);
        break;
      case State::kBlock:
        k = static_cast<size_t>(std::min<uint64_t>(n, block_left_));
        size_ += k;
        block_left_ -= k;
        if (block_left_ == 0) {
          state_ = State::kCommands;
          at_command();
        }
        break;
      case State::kDone:
        size_ += n;
        break;
    }
    d += k;
    n -= k;
  }
}

bool VgmParser::finish(VgmSong& song, std::string& error) {
  // The reasons in the order of the checks: its header, then the first bad command (where
  // reading stops, wherever the image ends), its size against the header's end, the data's
  // start, and the end of the commands.
  const auto fail = [&](std::string reason) {
    error = std::move(reason);
    return false;
  };
  if (state_ == State::kHeader) check_header();
  if (header_failed_ || !error_.empty()) return fail(error_);
  if (eof_ != 0 && eof_ + 4 > size_) {
    return fail("truncated VGM file (end-of-file offset " + hex(eof_, 8) +
                " at 04h reaches past its " + std::to_string(size_) + " bytes)");
  }
  if (start_ > std::min(end_, size_)) {
    return fail("VGM data offset " + hex(rel_, 8) + " at 34h points past the end of the file");
  }
  if (!ended_) {
    if (state_ == State::kBlock) return fail("truncated VGM data block at " + hex(block_at_, 8));
    if (partial_size_ != 0) {
      return fail("truncated VGM data: command " + hex(partial_[0], 2) + " at " +
                  hex(size_ - partial_size_, 8) + " runs past the end");
    }
    return fail("VGM data ends without an end command (66h)");
  }
  song.version = song_.version;
  song.ym3812_clock = song_.ym3812_clock;
  song.total_samples = song_.total_samples;
  song.end_sample = now_;
  song.notes = song_.notes;
  for (int cmd = 0; cmd < 256; ++cmd) {
    if (skipped_[cmd] == 0) continue;
    song.notes.push_back("skipped " + std::to_string(skipped_[cmd]) + " command(s) " + hex(cmd, 2) +
                         (cmd == 0xAA ? " (second YM3812)" : " (another chip)"));
  }
  return true;
}

bool parse_vgm(const uint8_t* d, size_t size, VgmSong& song, std::string& error) {
  song = VgmSong{};
  VgmParser parser([&song](const VgmWrite& w) { song.writes.push_back(w); });
  parser.feed(d, size);
  return parser.finish(song, error);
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
  error_ = 0;
  flush();
  return ok_;
}

void VgmWriter::flush() {
  if (!file_ || data_.empty()) return;
  if (std::fwrite(data_.data(), 1, data_.size(), file_) != data_.size()) fail();
  data_.clear();
}

void VgmWriter::fail() {
  if (ok_) error_ = errno;
  ok_ = false;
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
  if (std::fseek(file_, 0x04, SEEK_SET) != 0 || std::fwrite(fields, 1, 4, file_) != 4) fail();
  put32(fields, total_field(now_));
  if (std::fseek(file_, 0x18, SEEK_SET) != 0 || std::fwrite(fields, 1, 4, file_) != 4) fail();
  if (std::fclose(file_) != 0) fail();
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

}  // namespace formats
