// A streaming band-limited sample-rate converter for the chip's output.
//
// A Kaiser-windowed sinc filter, evaluated as a polyphase bank with interpolation between
// neighbouring phases. The pass band reaches 90 % of the lower Nyquist frequency and
// everything above the lower Nyquist frequency is attenuated by at least 80 dB, so content
// that the new rate cannot carry is removed instead of folding back as it does through
// linear interpolation. State is kept between calls; the same input, however it is split
// into calls, gives the same output.
//
// The conversion ratio can be steered by a fraction of a percent while streaming (a sound
// pacer holding a device queue in place): the filter stays the one made for the nominal
// rates, only the step between output positions changes, so the output stays continuous.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace opl2 {

class Resampler {
 public:
  Resampler(double in_rate, int out_rate);

  // Consumes n input samples and appends every output sample that they complete.
  void process(const int16_t* in, size_t n, std::vector<int16_t>& out);

  // Ends the stream: appends the remaining output samples, as if silence followed, so that
  // the output lasts as long as the input. The resampler then starts a new stream.
  void flush(std::vector<int16_t>& out);

  // From the next output sample on, makes `ratio` times as many output samples per input
  // sample as the nominal rates give (1.0: nominal; above 1, more output). The new step is
  // rounded to the position's fixed point; at exactly 1.0 it is the nominal step, so a stream
  // that is never steered comes out as before, bit for bit. Ratios that are not positive
  // are ignored.
  void set_ratio(double ratio);
  double ratio() const { return ratio_; }

  double in_rate() const { return in_rate_; }
  int out_rate() const { return out_rate_; }

 private:
  // Makes the outputs whose position is before end_x (32.32) and whose inputs are among the
  // first `available` ones.
  void emit(std::vector<int16_t>& out, uint64_t available, uint64_t end_x);

  double in_rate_;
  int out_rate_;
  int half_taps_;               // filter reach, in input samples, on each side
  int phases_;                  // sub-sample positions tabulated
  std::vector<float> bank_;     // (phases_ + 1) rows of 2 * half_taps_ coefficients
  std::vector<float> history_;  // input not yet fully used, with half_taps_ of lead-in
  uint64_t consumed_ = 0;       // input samples dropped from the front of history_
  uint64_t fed_ = 0;            // input samples given since the stream began
  uint64_t nominal_step_;       // input samples per output sample, 32.32 fixed point
  uint64_t step_;               // the same at the steered ratio
  double ratio_ = 1.0;
  uint64_t position_ = 0;  // input position of the next output sample, 32.32
};

}  // namespace opl2
