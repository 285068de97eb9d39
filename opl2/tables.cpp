// The chip's tables: the log-sine and exponent tables as the chip's ROMs hold them, the four
// waveforms made from the log-sine quarter, and the noise register's jumps.
#include "opl2/tables.h"

#include <cmath>

#include "opl2/noise.h"

namespace opl2::detail {

Tables::Tables() {
  std::array<uint16_t, 256> logsin;
  for (int i = 0; i < 256; ++i) {
    const double s = std::sin((i + 0.5) * M_PI / 512.0);
    logsin[i] = static_cast<uint16_t>(std::lround(-std::log2(s) * 256.0));
  }
  std::array<int, 256> exp;
  for (int i = 0; i < 256; ++i) {
    const int rom = static_cast<int>(std::lround((std::exp2((255 - i) / 256.0) - 1.0) * 1024.0));
    exp[i] = (rom | 0x400) << 1;
  }
  for (int level = 0; level < kNegative; ++level) {
    const int v = (level >> 8) < 16 ? exp[level & 0xFF] >> (level >> 8) : 0;
    out[level] = static_cast<int16_t>(v);
    out[kNegative + level] = static_cast<int16_t>(~v);
  }
  silent.fill(kSilent);
  for (int j = 0; j < 23; ++j) {
    noise_jump[0][j] = noise_sample(1u << j);
  }
  for (int k = 1; k < 64; ++k) {
    for (int j = 0; j < 23; ++j) noise_jump[k][j] = apply(noise_jump[k - 1], noise_jump[k - 1][j]);
  }
  for (int p = 0; p < 1024; ++p) {
    const int q = p & 0xFF;
    const bool second_quarter = p & 0x100;
    const bool negative = p & 0x200;
    const uint16_t sine = logsin[second_quarter ? 255 - q : q];
    wave[0][p] = sine | (negative ? kNegative : 0);     // sine
    wave[1][p] = negative ? kSilent : sine;             // half sine
    wave[2][p] = sine;                                  // rectified sine
    wave[3][p] = second_quarter ? kSilent : logsin[q];  // rising quarters only
  }
}

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace opl2::detail
