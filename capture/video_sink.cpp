// --video: the frames and the sound handed to ffmpeg, which makes a finished video file.
#include "capture/options.h"
#include "capture/sink.h"
#include "capture/video.h"

namespace capture {

namespace {

class VideoSink : public Sink {
 public:
  explicit VideoSink(const VideoChoice& choice)
      : Sink({Destination::kFile, "--video", choice.path}), choice_(choice) {}

  bool open() override {
    if (!host::find_program("ffmpeg")) {
      return say("--video needs ffmpeg, which is not installed (apt-get install ffmpeg)");
    }
    host::VideoSettings settings;
    settings.program = kProgram;
    settings.path = choice_.path;
    settings.width = choice_.width;
    settings.height = choice_.height;
    settings.lossless = choice_.lossless;
    // (The writer prepares its file as every output does; see OutputFile.)
    video_ = std::make_unique<host::VideoOut>(settings);
    if (video_->open()) return true;
    video_.reset();
    return false;
  }
  void sound(const std::vector<int16_t>& samples) override { video_->sound(samples); }
  bool frame(const Frame& f) override { return video_->frame(f.picture, f.rate); }
  // (After another output failed, the video is not made.)
  bool finish(const RunEnd& end) override {
    if (!end.failed) return video_->finish();
    discard();
    return true;
  }
  void discard() override { video_.reset(); }

 private:
  VideoChoice choice_;
  std::unique_ptr<host::VideoOut> video_;
};

}  // namespace

std::unique_ptr<Sink> make_video_sink(const VideoChoice& choice) {
  return std::make_unique<VideoSink>(choice);
}

}  // namespace capture
