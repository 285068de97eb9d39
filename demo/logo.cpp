// The logo, the start palette and the scroller's two palettes; the one-time pixel remap of
// the logo and the ball sprites; the logo's copy into a page.
#include "demo/demo.h"

// 320 x 40, rows top down, each row four runs of 80 bytes (planes 0-3). As compiled in,
// 255 is background and 1-62 the picture.
BYTE LOGO[12800] = {
#include "demo/art/logo.inc"
};

// Colours 0-62 the logo's grey ramp, 63 light grey, 64-255 black.
const BYTE PAL[768] = {
#include "demo/art/pal.inc"
};

// The scroller's colours 223-254.
constexpr BYTE PAL2[96] = {
#include "demo/art/pal2.inc"
};

namespace {

// The back of the turning band: each component 15 levels darker, black at the bottom.
constexpr BYTE DARKEN(BYTE LEVEL) {
  return LEVEL < 15 ? 0 : (BYTE)(LEVEL - 15);
}

}  // namespace

#define DARKEN_COLOUR(C) DARKEN(PAL2[3 * (C)]), DARKEN(PAL2[3 * (C) + 1]), DARKEN(PAL2[3 * (C) + 2])

constexpr BYTE PAL3[96] = {
    DARKEN_COLOUR(0),  DARKEN_COLOUR(1),  DARKEN_COLOUR(2),  DARKEN_COLOUR(3),  DARKEN_COLOUR(4),
    DARKEN_COLOUR(5),  DARKEN_COLOUR(6),  DARKEN_COLOUR(7),  DARKEN_COLOUR(8),  DARKEN_COLOUR(9),
    DARKEN_COLOUR(10), DARKEN_COLOUR(11), DARKEN_COLOUR(12), DARKEN_COLOUR(13), DARKEN_COLOUR(14),
    DARKEN_COLOUR(15), DARKEN_COLOUR(16), DARKEN_COLOUR(17), DARKEN_COLOUR(18), DARKEN_COLOUR(19),
    DARKEN_COLOUR(20), DARKEN_COLOUR(21), DARKEN_COLOUR(22), DARKEN_COLOUR(23), DARKEN_COLOUR(24),
    DARKEN_COLOUR(25), DARKEN_COLOUR(26), DARKEN_COLOUR(27), DARKEN_COLOUR(28), DARKEN_COLOUR(29),
    DARKEN_COLOUR(30), DARKEN_COLOUR(31),
};

#undef DARKEN_COLOUR

void REMAP_ASSETS() {
  // Logo: background 255 becomes black; any value 64-127 (outside the logo's ramp) too.
  for (unsigned I = 0; I < sizeof LOGO; I++) {
    BYTE PIXEL = LOGO[I];
    if (PIXEL == 255) PIXEL = 0;
    if ((int8_t)PIXEL >= 64) PIXEL = 0;
    LOGO[I] = PIXEL;
  }
  // Balls: sprite values 0-30 onto colours 64-94.
  for (unsigned I = 0; I < sizeof BALLS; I++) BALLS[I] = (BYTE)(BALLS[I] + 64);
}

void DRAW_LOGO(WORD PAGE) {
  const BYTE* SOURCE = LOGO;
  WORD DEST = PAGE;
  for (unsigned ROW = 0; ROW < 40; ROW++) {
    OUTW(0x3C4, 0x0102);  // map mask: plane 0
    VIDEO_COPY(DEST, SOURCE, 80);
    OUTW(0x3C4, 0x0202);
    VIDEO_COPY(DEST, SOURCE + 80, 80);
    OUTW(0x3C4, 0x0402);
    VIDEO_COPY(DEST, SOURCE + 160, 80);
    OUTW(0x3C4, 0x0802);
    VIDEO_COPY(DEST, SOURCE + 240, 80);
    SOURCE += 320;
    DEST = (WORD)(DEST + 80);
  }
}
