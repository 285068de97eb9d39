// A streaming band-limited sample-rate converter for the chip's output.
//
// A Kaiser-windowed sinc filter, evaluated as a polyphase bank with interpolation between
// neighbouring phases. The pass band reaches 90 % of the lower Nyquist frequency and
// everything above the lower Nyquist frequency is attenuated by at least 80 dB, so content
// that the new rate cannot carry is removed instead of folding back as it does through
// linear interpolation. State is kept between calls; the same input, however it is split
// into calls, gives the same output.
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
  uint64_t step_;               // input samples per output sample, 32.32 fixed point
  uint64_t produced_ = 0;       // output samples made since the stream began
};

}  // namespace opl2
