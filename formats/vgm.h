// VGM files for the YM3812: a reader (version 1.51 and later) and a small writer.
//
// Times in a VGM file are counted in samples at 44100 Hz from the start of the data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace formats {

inline constexpr int kVgmRate = 44100;

// The largest VGM image: its offsets are 32 bits, counted from 04h.
inline constexpr uint64_t kVgmMaxSize = 0xFFFFFFFFull + 4;
// How far an image may run on beyond the end its header gives (padding, a tag some tool left
// behind) before it is refused as not the file its header describes.
inline constexpr uint64_t kVgmSlack = 1 << 20;

struct VgmWrite {
  uint64_t sample;  // 44100 Hz samples from the start
  uint8_t reg;
  uint8_t value;
};

struct VgmSong {
  uint32_t version = 0;            // BCD, e.g. 0x151
  uint32_t ym3812_clock = 0;       // Hz, flag bits removed
  uint64_t total_samples = 0;      // from the header
  uint64_t end_sample = 0;         // time of the end command
  std::vector<VgmWrite> writes;    // first YM3812 only, in file order
  std::vector<std::string> notes;  // what was skipped: other chips' commands, second chip
};

// Parses a VGM image. False with a one-line reason in `error` for: not a VGM, a version
// before 1.51, no YM3812 clock (also when the data starts before the clock's field), a
// truncated file, an unknown command, a wait that runs past
// the total length given in the header, or data that ends without the end command.
bool parse_vgm(const uint8_t* data, size_t size, VgmSong& song, std::string& error);
bool parse_vgm(const std::vector<uint8_t>& data, VgmSong& song, std::string& error);

// Takes the first YM3812's writes one at a time, in file order, as a reader comes to them.
using VgmWriteSink = std::function<void(const VgmWrite&)>;

// Parses a VGM image handed over a piece at a time, as it arrives, with what parse_vgm()
// gives for the whole image: the same song and the same reason when it fails. Each write
// goes to the sink as soon as its command is complete, and nothing that grows with the image
// or its writes is kept. A bad header or command is known as soon as its bytes are in
// (failed()); the reasons that need the whole image (a file shorter than its header says,
// data without its end command) come only at finish(), after those. The writes the sink got
// count only if it succeeds.
class VgmParser {
 public:
  explicit VgmParser(VgmWriteSink on_write = {});
  void feed(const uint8_t* data, size_t n);
  // The image is complete. True with the header's fields, the end and the notes in `song`;
  // its writes are left as they are (they went to the sink).
  bool finish(VgmSong& song, std::string& error);
  // The bytes fed so far are bad (the header, or a command): the rest changes nothing.
  bool failed() const { return header_failed_ || !error_.empty(); }

 private:
  enum class State { kHeader, kSkip, kCommands, kBlock, kDone };
  void check_header();
  void skip_to_data();
  void at_command();  // between two commands: stops where the data ends
  size_t commands(const uint8_t* data, size_t n);  // how many bytes it took
  void command(const uint8_t* c, uint64_t at);
  bool wait(uint64_t samples, uint64_t at);
  void stop(std::string reason);

  VgmWriteSink on_write_;
  State state_ = State::kHeader;
  uint8_t head_[0x54] = {};
  uint64_t size_ = 0;  // bytes fed so far
  bool header_failed_ = false;
  uint32_t rel_ = 0;           // the data offset field
  uint64_t start_ = 0;         // where the data starts
  uint64_t eof_ = 0;           // the end-of-file field, 0 if none
  uint64_t end_ = UINT64_MAX;  // where the data ends, if the header says
  uint64_t block_at_ = 0;      // the data block being passed over, and what is left of it
  uint64_t block_left_ = 0;
  uint8_t partial_[12] = {};  // the start of a command that the next piece completes
  size_t partial_size_ = 0;
  uint64_t now_ = 0;
  bool ended_ = false;  // the end command was read
  std::string error_;   // why the data is bad, from the first place it went wrong
  VgmSong song_;        // all but the writes
  uint64_t skipped_[256] = {};
};

// Fills up to `n` bytes of `buffer` and returns how many it filled: 0 at the end of the
// input, -1 on an error (with errno set).
using VgmSource = std::function<long long(uint8_t* buffer, size_t n)>;
// Takes a VGM image a piece at a time; false when it wants no more (it has found the image
// bad), and reading stops.
using VgmByteSink = std::function<bool(const uint8_t* data, size_t n)>;

// Reads a VGM image from `source`, plain or gzip-compressed (a .vgz; members one after
// another count as one stream, anything after the last is left unread), and hands it to
// `sink` a piece at a time as it comes, until the sink wants no more (true then). False with
// a one-line reason when the bytes are not a VGM image, the source fails, the gzip data is
// broken or cut short, or the image grows past `max_size` or more than kVgmSlack past the
// end-of-file offset in its header; reading stops there. Before it says so, the sink gets
// every byte of the image that came before the fault (and none past a limit), so that a
// fault the sink finds in those bytes comes first.
//
// The rule for which reason a bad file gets, on every path here: the first fault in the
// order of the image's bytes. A bad header (known once its 54h bytes are in) or a bad command
// (once its bytes are in) comes before a fault of the reading that shows further on (the
// gzip data cut short after them, say), and a fault of the reading before those bytes comes
// first. The faults that need the whole image (VgmParser::finish()) come last.
bool read_vgm_stream(const VgmSource& source, const VgmByteSink& sink, std::string& error,
                     uint64_t max_size = kVgmMaxSize);

// The same, collecting the whole image. When it fails, `image` holds the bytes of the image
// that came before the fault: a parser fed those tells whether a fault of theirs comes
// first (VgmParser::failed()).
bool read_vgm_image(const VgmSource& source, std::vector<uint8_t>& image, std::string& error,
                    uint64_t max_size = kVgmMaxSize);
// The same for bytes in memory.
bool read_vgm_image(const uint8_t* data, size_t size, std::vector<uint8_t>& image,
                    std::string& error, uint64_t max_size = kVgmMaxSize);

// Reads and parses a VGM image from `source` as it comes (read_vgm_stream() into a
// VgmParser): the writes go to `on_write`, and nothing that grows with the image is held.
// Reading stops at the first bad header or command, whose reason is then the one given.
bool read_vgm(const VgmSource& source, VgmSong& song, const VgmWriteSink& on_write,
              std::string& error, uint64_t max_size = kVgmMaxSize);

// A VGM file, plain or gzip-compressed, kept open so that it can be read through more than
// once (a check, then the real work). Only a regular file is taken (a folder, a device or a
// pipe is refused without waiting on it), and none larger than kVgmMaxSize.
class VgmFile {
 public:
  VgmFile() = default;
  ~VgmFile();
  VgmFile(const VgmFile&) = delete;
  VgmFile& operator=(const VgmFile&) = delete;

  bool open(const std::filesystem::path& path, std::string& error);
  // Reads the file from its start, as read_vgm() does.
  bool read(VgmSong& song, const VgmWriteSink& on_write, std::string& error);
  // Which file it is: its device and inode numbers.
  uint64_t device() const { return device_; }
  uint64_t inode() const { return inode_; }

 private:
  int fd_ = -1;
  uint64_t device_ = 0, inode_ = 0;
};

// Reads and parses a file, plain or gzip-compressed, into `song` with all its writes.
bool load_vgm(const std::filesystem::path& path, VgmSong& song, std::string& error);

// Builds a version 1.51 VGM image for one YM3812: register writes and waits, then the end
// command; the header's total-samples and end-of-file fields are filled in by finish(). The
// image is kept in memory, or, after open(), streamed to a file whose header finish() writes
// again at the end.
class VgmWriter {
 public:
  explicit VgmWriter(uint32_t ym3812_clock = 3579545);
  ~VgmWriter();
  VgmWriter(const VgmWriter&) = delete;
  VgmWriter& operator=(const VgmWriter&) = delete;

  // From now on the image goes to `path` (what was built so far first), a buffer at a time.
  // False if the file cannot be made.
  bool open(const std::filesystem::path& path);
  // Finishes the image at the last write (unless finish() came first) and closes the file;
  // false if anything failed since open().
  bool close();
  // The system's error number of the first failure since open(); 0 if none gave one.
  int error() const { return error_; }

  // A write at `sample` (44100 Hz); stamps must not go backwards (an earlier one is taken
  // as the current time).
  void write(uint64_t sample, uint8_t reg, uint8_t value);

  // Waits up to `end_sample` (if later than the last write) and appends the end command.
  // Further writes are ignored.
  void finish(uint64_t end_sample);

  bool finished() const { return finished_; }
  // The whole image when it is kept in memory; the part not yet written when streamed.
  const std::vector<uint8_t>& bytes() const { return data_; }
  bool save(const std::filesystem::path& path) const;  // false on an I/O error

 private:
  void wait_until(uint64_t sample);
  void push(uint8_t a);
  void flush();
  void fail();  // takes errno as the reason, unless a failure came before

  std::vector<uint8_t> data_;
  uint64_t now_ = 0;
  uint64_t size_ = 0;  // bytes of the image so far, written or not
  bool finished_ = false;
  std::FILE* file_ = nullptr;
  bool ok_ = true;
  int error_ = 0;
};

}  // namespace formats
