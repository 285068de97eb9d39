// --video: the frames and the sound handed to ffmpeg, which makes a finished video file.
#include "capture/sink.h"
#include "capture/video/program_path.h"
#include "capture/video/writer.h"
#include "capture/video_rate.h"

namespace capture {

namespace {

class VideoSink : public Sink {
 public:
  VideoSink(const VideoSettings& settings, std::optional<Rate> rate)
      : Sink({Destination::file(settings.path), "--video", settings.path}),
        settings_(settings),
        rate_(rate) {}

  bool open() override {
    if (program_path("ffmpeg").empty()) {
      return report_failure(
          "--video needs ffmpeg, which is not installed (apt-get install ffmpeg)");
    }
    // (The writer prepares its file as every output does; see OutputFile.)
    video_ = std::make_unique<VideoWriter>(settings_);
    if (video_->open()) return true;
    video_.reset();
    return false;
  }
  void sound(const std::vector<int16_t>& samples) override { video_->sound(samples); }
  // At another rate, each frame goes in as many times as it is shown (at most once), and the
  // video is told that rate; the sound is the same either way.
  bool frame(const Frame& f) override {
    if (!rate_) return video_->frame(f.picture, f.rate);
    for (int64_t n = times_shown(f.number, f.rate, *rate_); n > 0; --n) {
      if (!video_->frame(f.picture, *rate_)) return false;
    }
    return true;
  }
  // (After another output failed, the video is not made.)
  bool finish(const RunEnd& end) override {
    if (!end.failed) return video_->finish();
    discard();
    return true;
  }
  bool commit() override { return !video_ || video_->commit(); }
  void discard() override { video_.reset(); }

 private:
  VideoSettings settings_;
  std::optional<Rate> rate_;
  std::unique_ptr<VideoWriter> video_;
};

}  // namespace

std::unique_ptr<Sink> make_video_sink(const VideoSettings& settings, std::optional<Rate> rate) {
  return std::make_unique<VideoSink>(settings, rate);
}

}  // namespace capture
