// START: the run from the font load to the exit, with the page pair and the frame wait.
//
// Page 0 starts at video offset 0 and page 1 at 32000; a row is 80 bytes and 133 rows show.
// The program shows one page while it draws the other and swaps them once per frame.
#include "demo/demo.h"
#include "modex2/modex2.h"
#include "playrout/playrout.h"

WORD SHOWOFFS = 0;
WORD HIDDENOFFS = 32000;

namespace {

const WORD PAGE1 = 32000;
const WORD ROW_BYTES = 80;
const WORD SLIDE_FRAMES = 40;
const WORD RAMP_FRAMES = 80;
const WORD UPPER_RAMP = 3360;   // row 42, byte column 0
const WORD LOWER_RAMP = 10639;  // row 132, byte column 79
const BYTE TOP_RAMP_COLOUR = 60;
const WORD PLAYOUT_FRAMES = 133;

}  // namespace

void WAITVBL() {
  WAIT_FVR1();
}

void START() {
  if (LOAD_FONT()) {  // no font: back to text mode, quietly
    BIOS_SET_MODE(3);
    DOS_EXIT(0);
  }
  REMAP_ASSETS();

  _SET_X_MODE(0x0201);  // 320 pixels, 400-line timing
  SET_WIDTH(320);
  SET_CELLHEIGHT(3);  // three scan lines per row: 133 rows
  SET_START_OFFSET(PAGE1);

  WRITEPALETTE(0, 256, PAL);
  WRITEPALETTE(223, 32, PAL2);
  WRITEPALETTE(64, 31, BALLPAL);

  SOUND_INIT();

  // The logo slides down into page 0 from behind the top edge.
  DRAW_LOGO(SHOWOFFS);
  for (WORD N = SLIDE_FRAMES; N >= 1; N--) {
    WAITVBL();
    SET_START_OFFSET((WORD)(ROW_BYTES * N));
  }
  SET_START_OFFSET(0);
  DRAW_LOGO(HIDDENOFFS);

  // The two ramp lines grow by one byte (four pixels) per frame, in both pages.
  OUTW(0x3C4, 0x0F02);  // map mask: all four planes
  for (WORD I = 0; I < RAMP_FRAMES; I++) {
    WAITVBL();
    BYTE COLOUR = I < TOP_RAMP_COLOUR ? (BYTE)I : TOP_RAMP_COLOUR;
    VIDEO_WRITE((WORD)(SHOWOFFS + UPPER_RAMP + I), COLOUR);
    VIDEO_WRITE((WORD)(SHOWOFFS + LOWER_RAMP - I), COLOUR);
    VIDEO_WRITE((WORD)(HIDDENOFFS + UPPER_RAMP + I), COLOUR);
    VIDEO_WRITE((WORD)(HIDDENOFFS + LOWER_RAMP - I), COLOUR);
  }

  for (;;) {
    WORD SHOWN = SHOWOFFS;
    SHOWOFFS = HIDDENOFFS;
    HIDDENOFFS = SHOWN;
    SET_START_OFFSET(SHOWOFFS);
    WAITVBL();
    DO_SCROLLER();
    PLAY_SONG();
    DRAW_VU_METERS();
    MOVE_VU_METERS();
    if (BIOS_KEY_READY()) {
      BIOS_KEY_READ();
      break;
    }
  }

  // Play-out: everything goes on in page 0 while the picture moves up and out.
  SET_START_OFFSET(0);
  HIDDENOFFS = 0;
  SHOWOFFS = 0;
  for (WORD K = 0; K < PLAYOUT_FRAMES; K++) {
    WAITVBL();
    SET_START_OFFSET((WORD)(ROW_BYTES * K));
    DO_SCROLLER();
    PLAY_SONG();
    DRAW_VU_METERS();
    MOVE_VU_METERS();
  }

  RESET_SOUND();
  DOS_FREE(FONT);
  BIOS_SET_MODE(3);
  DOS_EXIT(0);
}
