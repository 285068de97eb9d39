// The capture program's outputs, each one a sink with the same few steps: opened before the
// run (it may refuse), fed every captured picture and the sound, then finished (put in its
// place) or discarded (what it made removed again). The rules that span outputs live in
// checks.h and in main, so that every sink has them alike.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/frame_list.h"
#include "capture/frame_rate.h"
#include "machine/machine.h"
#include "output/output_file.h"

namespace capture {

struct VideoSettings;  // capture/video/writer.h

// What an output writes to, as the command line named it.
struct Destination {
  enum Kind { kFile, kFolder, kStdout };
  Kind kind = kFile;
  std::string option;  // "--wav"
  std::string path;    // as given ("-" for standard output; empty for --hash)
  // kStdout for "-", kFile for other names.
  static Kind file(const std::string& path) { return path == "-" ? kStdout : kFile; }
  // The file's header is written again when it ends (so it cannot be a pipe).
  bool header_at_end = false;
  // "--wav out.wav", for messages.
  std::string label() const { return path.empty() ? option : option + " " + path; }
};

// A captured frame.
struct Frame {
  int64_t number;  // from 0
  const pc::Picture& picture;
  Rate rate;          // of the run, fixed by frame 0
  int64_t origin_ns;  // the run's origin (host::HeadlessRun): its sound starts there
};

// How the run ended, for finish().
struct RunEnd {
  int64_t end_ns = 0;   // the machine's time at the end
  bool failed = false;  // an output failed (the run may have been cut short)
};

class Sink {
 public:
  explicit Sink(Destination destination) : destination_(std::move(destination)) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  virtual ~Sink() = default;

  const Destination& destination() const { return destination_; }

  // Before the run: makes what the output needs. False, with a line on stderr, if it
  // cannot; then nothing of it is left.
  virtual bool open() = 0;
  // For what the machine reports between pictures (chip writes, port accesses): a sink that
  // wants it sets the machine's hook for it before the run, and clears it in detach(), after
  // the run (the hook holds the sink's state). Main's own hook is the retrace.
  virtual void attach(pc::Machine& /*machine*/) {}
  virtual void detach(pc::Machine& /*machine*/) {}
  // The chip's new samples at its own rate, from the start of frame 0 on.
  virtual void sound(const std::vector<int16_t>& /*samples*/) {}
  // Every captured frame in order; false, with a line on stderr, if the output failed.
  virtual bool frame(const Frame& /*frame*/) { return true; }
  // After a run that captured frames: completes the output, still beside its place; false,
  // with a line on stderr, if that failed.
  virtual bool finish(const RunEnd& end) = 0;
  // Once every output is complete: puts this one in its place; false, with a line on stderr,
  // if that failed. (All outputs are put in their places, or none.)
  virtual bool commit() { return true; }
  // Removes what this output made; nothing that was there before.
  virtual void discard() = 0;
  // Kept even when no frame was captured: a record of what happened, not of the frames.
  virtual bool kept_without_frames() const { return false; }

 protected:
  // One line on stderr: "intro-capture: " and `what`; false, for returning.
  static bool report_failure(const std::string& what);
  // " (the system's words for `error`)", or nothing for 0: the end of a line that failed.
  static std::string error_reason(int error);

 private:
  Destination destination_;
};

// An output that is one file, written beside its place (see OutputFile): the sink opens
// and closes its writer; this puts the file in its place when it is whole, or takes away
// what was made.
class FileSink : public Sink {
 public:
  using Sink::Sink;
  bool open() override;
  bool finish(const RunEnd& end) override;
  bool commit() override;
  void discard() override;

 protected:
  // Opens the writer on `path`; false if it cannot.
  virtual bool open_file(const std::filesystem::path& path) = 0;
  // Ends the writer; false if anything failed since it opened.
  virtual bool close_file() = 0;
  // Why the writer failed: the system's error number (errno as close_file() left it).
  virtual int close_error() const { return errno; }
  // The line for a write that failed, without its reason.
  virtual std::string failure() const { return "cannot write " + destination().path; }

 private:
  output::OutputFile file_;
};

// The outputs, one per file.
std::unique_ptr<Sink> make_png_sink(const std::string& dir, const std::optional<FrameList>& only);
// (With `rate`, the frames at that rate instead of the screen's; see video_rate.h.)
std::unique_ptr<Sink> make_raw_sink(const std::string& path,
                                    std::optional<Rate> rate = std::nullopt);
std::unique_ptr<Sink> make_wav_sink(const std::string& path);
std::unique_ptr<Sink> make_vgm_sink(const std::string& path);
std::unique_ptr<Sink> make_trace_sink(const std::string& path);
std::unique_ptr<Sink> make_hash_sink();
std::unique_ptr<Sink> make_video_sink(const VideoSettings& settings,
                                      std::optional<Rate> rate = std::nullopt);

}  // namespace capture
