// The scroll text and the letter feed: every pointer step one unit (four pixel columns) of
// the current character goes into the newest buffer column; a used-up character fetches the
// next byte of MESSAGE. Three byte values act as well as showing as a space: 00h starts the
// text again, FFh turns the flip on and FEh turns it off (and brings PAL2 back).
#include <cstddef>
#include <utility>

#include "demo/demo.h"
#include "modex2/modex2.h"

// The scroll text, 292 bytes as the intro ships; the string's terminating zero is the end byte.
const BYTE MESSAGE[] =
#include "demo/art/message.inc"
    ;

WORD CMESS = 0;
WORD CLETTER = 0xFFFF;  // FFFFh: a blank is being fed
WORD LETTER_WIDTH = 16;

// Letter widths in units of four pixels, 'A' to 'Z'.
const WORD WIDTH_TABLE[26] = {
#include "demo/art/widths.inc"
};

template <std::size_t... ROW>
static inline void COPY_GLYPH_COLUMN(const BYTE* GLYPH, BYTE* COLUMN, std::index_sequence<ROW...>) {
  ((COLUMN[160 * ROW] = GLYPH[64 * ROW]), ...);
}

template <std::size_t... ROW>
static inline void BLANK_COLUMN(BYTE* COLUMN, std::index_sequence<ROW...>) {
  ((COLUMN[160 * ROW] = 0), ...);
}

WORD DRAW1LETTERLINE(WORD GLYPH, BYTE* COLUMN) {
  COPY_GLYPH_COLUMN(DOS_MEMORY(FONT, GLYPH), COLUMN, std::make_index_sequence<37>());
  return WORD(GLYPH + 1);
}

void DRAW_LETTER_PART() {
  const WORD C = WORD(SCROLLPTR + 80);
  if (CLETTER == 0xFFFF) {
    constexpr auto ROWS = std::make_index_sequence<37>();
    BLANK_COLUMN(SCROLLBUFFER1 + C, ROWS);
    BLANK_COLUMN(SCROLLBUFFER2 + C, ROWS);
    BLANK_COLUMN(SCROLLBUFFER3 + C, ROWS);
    BLANK_COLUMN(SCROLLBUFFER4 + C, ROWS);
  } else {
    WORD G = CLETTER;
    CLETTER = WORD(CLETTER + 4);
    G = DRAW1LETTERLINE(G, SCROLLBUFFER1 + C);
    G = DRAW1LETTERLINE(G, SCROLLBUFFER2 + C);
    G = DRAW1LETTERLINE(G, SCROLLBUFFER3 + C);
    DRAW1LETTERLINE(G, SCROLLBUFFER4 + C);
  }

  LETTER_WIDTH--;
  if (LETTER_WIDTH != 0) return;

  BYTE B = MESSAGE[CMESS];
  CMESS++;
  if (B == 0x00) {
    CMESS = 0;
    B = ' ';
  } else if (B == 0xFF) {
    SCROLLTYPE = 1;
    CFLIP = 0;
    B = ' ';
  } else if (B == 0xFE) {
    SCROLLTYPE = 0;
    CFLIP = 0;
    B = ' ';
    WRITEPALETTE(223, 32, PAL2);
  }

  LETTER_WIDTH = 6;
  if (B == ' ') {
    CLETTER = 0xFFFF;
    return;
  }
  LETTER_WIDTH = WIDTH_TABLE[B - 'A'];
  CLETTER = WORD((B - 'A') * 2368);
}
