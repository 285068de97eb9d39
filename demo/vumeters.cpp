// The four ball VU meters under the logo: each channel's level picks a ball sprite (a new
// note shows the largest), and every fourth frame each level falls by one.
#include "demo/demo.h"

BYTE VUMETERS[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
WORD VUMETERCOUNT = 0;

// Ten 32 x 22 planar row images, largest ball first; 0 background, 1-30 the ball (moved
// onto colours 64-94 at start-up).
BYTE BALLS[7040] = {
#include "demo/art/balls.inc"
};

const BYTE BALLPAL[93] = {
#include "demo/art/ballpal.inc"
};

const WORD SEQ_INDEX = 0x3C4;
const BYTE SEQ_MAP_MASK = 0x02;
const WORD VU_FIRST_OFFSET = 80 * 52 + 21;  // row 52, byte column 21
const WORD VU_SPACING = 11;                 // bytes from one cell to the next
const WORD BALL_FRAME_SIZE = 704;

// Copies each meter's frame row by row, plane by plane: every byte of the cell is written,
// so a smaller ball leaves nothing of a larger one behind. Ends with plane 3 selected.
void DRAW_VU_METERS() {
  for (WORD M = 0; M < 4; M++) {
    BYTE LEVEL = VUMETERS[M] > 9 ? 9 : VUMETERS[M];  // a level out of range shows as 9
    const BYTE* SOURCE = BALLS + BALL_FRAME_SIZE * (9 - LEVEL);
    WORD DEST = static_cast<WORD>(HIDDENOFFS + VU_FIRST_OFFSET + VU_SPACING * M);
    for (WORD ROW = 0; ROW < 22; ROW++) {
      for (WORD PLANE = 0; PLANE < 4; PLANE++) {
        OUTW(SEQ_INDEX, static_cast<WORD>((1 << PLANE) << 8 | SEQ_MAP_MASK));
        VIDEO_COPY(DEST, SOURCE, 8);
        SOURCE += 8;
      }
      DEST = static_cast<WORD>(DEST + 80);
    }
  }
}

void MOVE_VU_METERS() {
  VUMETERCOUNT = (VUMETERCOUNT + 1) & 3;
  if (VUMETERCOUNT != 0) return;
  for (WORD M = 0; M < 4; M++) {
    if (VUMETERS[M] != 0) VUMETERS[M]--;
  }
}
