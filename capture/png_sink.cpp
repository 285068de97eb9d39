// --png: frames as DIR/frame-NNNNNN.png at their own size, all or those of --only.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "capture/png.h"
#include "capture/sink.h"

namespace fs = std::filesystem;

namespace capture {

namespace {

// Folders this run made for its outputs, removed again (when still empty) if it gives up.
class MadeFolders {
 public:
  // Makes `dir` and the folders above it that are missing; false (with why in `error`) if
  // that fails.
  bool make(const fs::path& dir, std::error_code& error) {
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, error); p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    // (Known to a signal that ends the program at once before they are there.)
    for (const fs::path& p : missing) output::made_folder(p);  // deepest first
    fs::create_directories(dir, error);
    if (error) {
      output::forget_made_folders();
      return false;
    }
    made_.insert(made_.end(), missing.begin(), missing.end());
    return true;
  }
  void remove_empty() {
    std::error_code error;
    for (const fs::path& p : made_) fs::remove(p, error);  // only an empty folder goes
    made_.clear();
    output::forget_made_folders();
  }
  // The folders stay: a signal no longer takes them.
  void keep() {
    made_.clear();
    output::forget_made_folders();
  }

 private:
  std::vector<fs::path> made_;
};

class PngSink : public Sink {
 public:
  PngSink(const std::string& dir, const std::optional<FrameList>& only)
      : Sink({Destination::kFolder, "--png", dir}), only_(only) {}

  bool open() override {
    const std::string& dir = destination().path;
    std::error_code made;
    if (!folders_.make(dir, made)) {
      return report_failure("cannot make the folder " + dir + error_reason(made.value()));
    }
    if (access(dir.c_str(), W_OK | X_OK) == 0) return true;
    const int error = errno;
    folders_.remove_empty();
    return report_failure("cannot write in the folder " + dir + error_reason(error));
  }
  // Each picture is written beside its name, and all are put in their places when the run
  // keeps its outputs: a run that keeps none leaves the frames that were there.
  bool frame(const Frame& f) override {
    if (only_ && !only_->contains(f.number)) return true;
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06lld.png", static_cast<long long>(f.number));
    const std::string path = (fs::path(destination().path) / name).string();
    auto file = std::make_unique<output::OutputFile>();
    if (!file->prepare(path)) return report_failure(file->error());
    errno = 0;
    if (!write_png(file->write_path(), f.picture)) {
      return report_failure("cannot write " + path + error_reason(errno));
    }
    frames_.push_back(std::move(file));
    return true;
  }
  bool finish(const RunEnd&) override { return true; }
  bool commit() override {
    folders_.keep();
    for (const auto& file : frames_) {
      if (!file->commit()) return report_failure(file->error());
    }
    frames_.clear();
    return true;
  }
  void discard() override {
    frames_.clear();  // (each takes its partial file with it)
    folders_.remove_empty();
  }

 private:
  std::optional<FrameList> only_;
  MadeFolders folders_;
  std::vector<std::unique_ptr<output::OutputFile>> frames_;  // written, not yet in place
};

}  // namespace

std::unique_ptr<Sink> make_png_sink(const std::string& dir, const std::optional<FrameList>& only) {
  return std::make_unique<PngSink>(dir, only);
}

}  // namespace capture
