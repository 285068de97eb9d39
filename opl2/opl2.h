// A Yamaha YM3812 (OPL2): nine two-operator FM channels, rhythm mode, two timers.
//
// The chip keeps no clock of its own and knows no audio device. Time is counted in samples
// at the native rate (master clock / 72, about 49716 Hz) from the last reset. A host writes
// registers at sample times and asks for the next N samples; a write takes effect at its
// sample exactly, the samples before it being made with the state before it, and from there
// on as on the chip itself, sample for sample (some registers reach their operator slots a
// sample later there; see opl2.cpp).
//
// What render() hands out is the chip's sound as it leaves its DAC. The chip mixes its
// channels into a 16-bit sample and sends that to an external floating-point DAC (a YM3014B)
// as a 10-bit signed mantissa m and a 3-bit exponent: the mix is shifted right by the
// smallest s from 0 to 6 that brings it into -512..511, dropping the bits below (toward minus
// infinity), and the exponent s + 1 is sent with it. The DAC's level is the middle of that
// step, (m + 1/2) * 2^s on the 16-bit scale. The sample here is that level rounded down to
// a whole number: m * 2^s + 2^(s-1), or m itself at the finest scale (s = 0), where a mix of
// -512..511 passes unchanged. So small signals keep every bit and loud ones keep 10
// significant bits; dac() below is that stage alone. A host resamples these samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace opl2 {

inline constexpr uint32_t kMasterClock = 3579545;
inline constexpr double kNativeRate = kMasterClock / 72.0;  // about 49715.9 Hz
// The native rate as a whole number of Hz, as the header of a sound file at that rate gives it.
inline constexpr int kNativeFileRate = 49716;

// The output stage for one mixed sample (clamped to 16 bits first), as described above.
int16_t dac(int32_t mix);

class Chip {
 public:
  Chip();
  ~Chip();
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  // Power-on state: every register 0, position 0.
  void reset();

  // Register `reg` gets `value` at sample `when`. Writes must come in order of time; a
  // write for a sample that is already rendered takes effect at the next sample rendered.
  void write(uint64_t when, uint8_t reg, uint8_t value);

  // The status byte as read at sample `when`: bit 7 IRQ, bit 6 timer 1, bit 5 timer 2.
  // Bits 2-1 read as 1 on this chip (06h), bits 4, 3 and 0 as 0. Reading changes nothing.
  uint8_t status(uint64_t when);

  // Renders the next n samples (mono, 16-bit) from position() on.
  void render(int16_t* out, size_t n);

  // Samples rendered since the reset.
  uint64_t position() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace opl2
