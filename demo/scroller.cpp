// The scroller band: four ring buffers, one per pixel position in a group of four (one per
// VGA plane), a column pointer and a two-pixel phase. Each frame the band is copied into the
// hidden page; every second frame the pointer steps and the letter feed adds one column.
#include <cstddef>
#include <utility>

#include "demo/demo.h"
#include "modex2/modex2.h"

BYTE SCROLLBUFFER1[5920], SCROLLBUFFER2[5920], SCROLLBUFFER3[5920], SCROLLBUFFER4[5920];
WORD SCROLLPTR = 0;
WORD SCROLLOFFS = 0;
WORD SCROLLTYPE = 0;

// Where each plane's copy starts for phase s, plane k: entry s + k.
BYTE* const SCROLLORDER[8] = {SCROLLBUFFER1,     SCROLLBUFFER2,     SCROLLBUFFER3,
                              SCROLLBUFFER4,     SCROLLBUFFER1 + 1, SCROLLBUFFER2 + 1,
                              SCROLLBUFFER3 + 1, SCROLLBUFFER4 + 1};

// Sequencer map mask (index 02h): the planes that the next video writes reach.
static inline void MAP_MASK(BYTE PLANES) {
  OUTW(0x3C4, WORD(PLANES << 8 | 0x02));
}

// The 37 row copies of one plane, written out one after another.
template <std::size_t... ROW>
static inline void COPY_PLANE(WORD DEST, const BYTE* SOURCE, std::index_sequence<ROW...>) {
  (VIDEO_COPY(WORD(DEST + 80 * ROW), SOURCE + 160 * ROW, 80), ...);
}

// Column p + 80 back to column p, all 37 rows.
template <std::size_t... ROW>
static inline void COPY_COLUMN_BACK(BYTE* COLUMN, std::index_sequence<ROW...>) {
  ((COLUMN[160 * ROW] = COLUMN[160 * ROW + 80]), ...);
}

void PRINT_SCROLL() {
  const WORD DEST = WORD(HIDDENOFFS + 6800);  // row 85, byte column 0
  constexpr auto ROWS = std::make_index_sequence<37>();
  MAP_MASK(1);
  COPY_PLANE(DEST, SCROLLORDER[SCROLLOFFS + 0] + SCROLLPTR, ROWS);
  MAP_MASK(2);
  COPY_PLANE(DEST, SCROLLORDER[SCROLLOFFS + 1] + SCROLLPTR, ROWS);
  MAP_MASK(4);
  COPY_PLANE(DEST, SCROLLORDER[SCROLLOFFS + 2] + SCROLLPTR, ROWS);
  MAP_MASK(8);
  COPY_PLANE(DEST, SCROLLORDER[SCROLLOFFS + 3] + SCROLLPTR, ROWS);
}

void COPYBACK(BYTE* BUFFER) {
  COPY_COLUMN_BACK(BUFFER + SCROLLPTR, std::make_index_sequence<37>());
}

void DO_SCROLLER() {
  if (SCROLLTYPE == 0)
    PRINT_SCROLL();
  else
    PRINT_SCROLL_FLIP();

  SCROLLOFFS += 2;
  if (SCROLLOFFS < 4) return;
  SCROLLOFFS -= 4;

  COPYBACK(SCROLLBUFFER1);
  COPYBACK(SCROLLBUFFER2);
  COPYBACK(SCROLLBUFFER3);
  COPYBACK(SCROLLBUFFER4);

  SCROLLPTR++;
  if (SCROLLPTR >= 80) SCROLLPTR = 0;

  DRAW_LETTER_PART();
}
