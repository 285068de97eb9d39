// The screen's frames at a video site's frame rate: which frame each output frame shows, how
// many output frames a run gives, and the rates --video-rate takes.
#include "capture/video_rate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/vga.h"

namespace {

using capture::output_frames;
using capture::shown_frame;
using capture::times_shown;
using host::Rate;

const Rate kScreen = capture::screen_rate();

// The highest rate taken is the one the intro's screen runs at: mode 13h's 400-line timing.
TEST(VideoRate, ScreenRateIsThe400LineTimings) {
  EXPECT_EQ(kScreen.num, 125875);
  EXPECT_EQ(kScreen.den, 1796);
  pc::Vga vga;
  vga.power_on(0);
  vga.set_mode(0x13, 0);
  const Rate timing = host::frame_rate(vga.timing().dot_hz, vga.timing().frame_dots());
  EXPECT_EQ(timing.num, kScreen.num);
  EXPECT_EQ(timing.den, kScreen.den);
}

// Output frame j, at j / rate seconds, shows the latest of the screen's frames that has
// started by then (frame k starts at k / 70.086... s).
TEST(VideoRate, EachOutputFrameShowsTheLatestFrameStartedByItsMoment) {
  struct Case {
    Rate out;
    std::vector<int64_t> first;  // the frames that output frames 0, 1, 2 ... show
  };
  const Case cases[] = {
      // At 60 every sixth output frame or so skips one of the screen's frames.
      {{60, 1}, {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 14}},
      {{50, 1}, {0, 1, 2, 4, 5, 7, 8, 9}},
      {{30, 1}, {0, 2, 4, 7, 9, 11, 14, 16}},
      {{24, 1}, {0, 2, 5, 8, 11, 14, 17, 20}},
      {{30000, 1001}, {0, 2, 4, 7, 9, 11, 14, 16}},
      {{1, 1}, {0, 70, 140, 210}},
      // At the screen's own rate, every frame once.
      {kScreen, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out.text());
    std::vector<int64_t> got;
    for (size_t j = 0; j < c.first.size(); ++j) {
      got.push_back(shown_frame(static_cast<int64_t>(j), kScreen, c.out));
    }
    EXPECT_EQ(got, c.first);
  }
  // A moment that is exactly a frame's start shows that frame: 21552 / 60 s is the start of
  // frame 25175 (21552 x 125875 / 1796 / 60 = 25175), and the output frame before it falls
  // 1.17 frames earlier.
  EXPECT_EQ(shown_frame(21551, kScreen, {60, 1}), 25173);
  EXPECT_EQ(shown_frame(21552, kScreen, {60, 1}), 25175);
  EXPECT_EQ(shown_frame(21553, kScreen, {60, 1}), 25176);
  // Ten seconds in: 700.86 frames have started.
  EXPECT_EQ(shown_frame(600, kScreen, {60, 1}), 700);
}

// A run of n frames lasts n / 70.086... s; the video has the output frames that start before
// its end.
TEST(VideoRate, VideoHasTheOutputFramesThatStartWithinTheRun) {
  struct Case {
    Rate out;
    int64_t frames;
    int64_t want;
  };
  const Case cases[] = {
      {{60, 1}, 1, 1},
      {{60, 1}, 70, 60},  // 0.9988 s
      {{60, 1}, 71, 61},
      {{60, 1}, 4134, 3540},    // the default run, 58.98 s
      {{60, 1}, 25175, 21552},  // ends exactly at 21552 / 60 s
      {{60, 1}, 25176, 21553},
      {{50, 1}, 4134, 2950},
      {{30, 1}, 4134, 1770},
      {{24, 1}, 4134, 1416},
      {{30000, 1001}, 4134, 1768},
      {{24000, 1001}, 4134, 1415},
      {{60000, 1001}, 4134, 3536},
      {{1, 1}, 4134, 59},
      {kScreen, 4134, 4134},
      {{60, 1}, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(output_frames(c.frames, kScreen, c.out), c.want)
        << c.frames << " frames at " << c.out.text();
  }
}

// Frame by frame, as a sink writes them: each of the screen's frames goes out as often as
// output frames show it, which adds up to the video's length, in order.
TEST(VideoRate, FramesWrittenAsTheyComeAreTheOnesShown) {
  for (const Rate out : {Rate{60, 1}, Rate{50, 1}, Rate{24000, 1001}, Rate{1, 1}, kScreen}) {
    SCOPED_TRACE(out.text());
    std::vector<int64_t> written;
    for (int64_t k = 0; k < 3000; ++k) {
      const int64_t n = times_shown(k, kScreen, out);
      ASSERT_GE(n, 0);
      ASSERT_LE(n, 1);
      written.insert(written.end(), n, k);
    }
    ASSERT_EQ(static_cast<int64_t>(written.size()), output_frames(3000, kScreen, out));
    for (size_t j = 0; j < written.size(); ++j) {
      ASSERT_EQ(written[j], shown_frame(static_cast<int64_t>(j), kScreen, out)) << "frame " << j;
    }
  }
  // Above the screen's rate (not taken on the command line, but a run's screen could be
  // slower) frames are shown twice rather than lost.
  const Rate slow{50, 1};
  EXPECT_EQ(times_shown(0, slow, {60, 1}), 2);
  EXPECT_EQ(output_frames(50, slow, {60, 1}), 60);
}

TEST(VideoRate, TakesWholeNumbersAndFractionsFromOneToTheScreensRate) {
  struct Good {
    const char* text;
    Rate want;
  };
  for (const Good& g : {Good{"60", {60, 1}}, Good{"50", {50, 1}}, Good{"24", {24, 1}},
                        Good{"1", {1, 1}}, Good{"70", {70, 1}}, Good{"30000/1001", {30000, 1001}},
                        Good{"120/2", {60, 1}}, Good{"125875/1796", kScreen}}) {
    const auto got = capture::parse_video_rate(g.text);
    ASSERT_TRUE(got) << g.text;
    EXPECT_EQ(got->num, g.want.num) << g.text;
    EXPECT_EQ(got->den, g.want.den) << g.text;
  }
  for (const char* bad :
       {"", "0", "71", "125876/1796", "1/2", "0/1", "60/0", "70.086", "59.94", "-60", " 60", "60 ",
        "60/", "/60", "60/1/1", "sixty", "1000001/1000000", "99999999999999999999"}) {
    EXPECT_FALSE(capture::parse_video_rate(bad)) << "'" << bad << "'";
  }
}

}  // namespace
