// --video-rate: the run's frames, which come at the screen's rate (about 70.086 a second),
// shown at a lower frame rate, as a video site plays them.
//
// The clock is the video's own: the screen's frame k starts at k / screen seconds, and the
// sound's first sample at 0. The output's frame j, at j / rate seconds, is the picture the
// screen shows at that moment: the latest frame that has started by then, the one whose start
// is at or before j / rate. Nothing is blended; every output frame is one of the screen's.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/frame_rate.h"

namespace capture {

// The rate of the 400-line timing that the intro keeps, 125875/1796 (about 70.086): the
// highest rate --video-rate takes.
host::Rate screen_rate();

// A frame rate for --video-rate: a whole number ("60") or a fraction ("30000/1001") from 1
// to the screen's rate, reduced; nothing for any other text. Numerators and denominators
// above a million are refused (no video rate needs them).
std::optional<host::Rate> parse_video_rate(std::string_view text);

// The screen's frame that output frame `j` shows: floor(j x screen / out).
int64_t shown_frame(int64_t j, host::Rate screen, host::Rate out);

// The output frames of a run of `frames` frames of the screen: those that start before the
// run's last frame ends, ceil(frames x out / screen). (The video is as long as the run, to
// within one output frame.)
int64_t output_frames(int64_t frames, host::Rate screen, host::Rate out);

// How many output frames show the screen's frame `k` (at a rate below the screen's, 0 or 1):
// the output frames from output_frames(k) to output_frames(k + 1).
int64_t times_shown(int64_t k, host::Rate screen, host::Rate out);

}  // namespace capture
