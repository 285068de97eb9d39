// Flip mode: the band drawn through FLIPTAB, one table frame per frame, so that it seems to
// turn over about its horizontal axis; the darker PAL3 while its back faces the viewer.
#include "demo/demo.h"
#include "modex2/modex2.h"

WORD CFLIP = 0;

// 180 table frames of 37 bytes: the band row for each output row, FFh for a blank row.
const BYTE FLIPTAB[180 * 37] = {
#include "demo/art/fliptab.inc"
};

static inline void MAP_MASK(BYTE PLANES) {
  OUTW(0x3C4, WORD(PLANES << 8 | 0x02));
}

void PRINT_SCROLL_FLIP() {
  const BYTE* FRAME = FLIPTAB + 37 * CFLIP;
  WORD DEST = WORD(HIDDENOFFS + 6800);  // page row 85

  for (WORD R = 0; R < 36; R++) {
    const BYTE V = FRAME[R];
    if (V == 0xFF) {
      MAP_MASK(0x0F);
      VIDEO_FILL(DEST, 0, 80);
    } else {
      const WORD ROW = WORD(SCROLLPTR + 160 * V);
      MAP_MASK(1);
      VIDEO_COPY(DEST, SCROLLORDER[SCROLLOFFS + 0] + ROW, 80);
      MAP_MASK(2);
      VIDEO_COPY(DEST, SCROLLORDER[SCROLLOFFS + 1] + ROW, 80);
      MAP_MASK(4);
      VIDEO_COPY(DEST, SCROLLORDER[SCROLLOFFS + 2] + ROW, 80);
      MAP_MASK(8);
      VIDEO_COPY(DEST, SCROLLORDER[SCROLLOFFS + 3] + ROW, 80);
    }
    DEST = WORD(DEST + 80);
  }

  // Page rows 121 and 122: flip mode draws 38 rows where plain output draws 37.
  MAP_MASK(0x0F);
  VIDEO_FILL(DEST, 0, 160);

  CFLIP++;
  if (CFLIP >= 178) CFLIP = 0;
  if (CFLIP == 44) WRITEPALETTE(223, 32, PAL3);
  if (CFLIP == 132) WRITEPALETTE(223, 32, PAL2);
}
