// The scroll text and the letter feed: every pointer step one unit (four pixel columns) of
// the current character goes into the newest buffer column; a used-up character fetches the
// next byte of MESSAGE. Three byte values act as well as showing as a space: 00h starts the
// text again, FFh turns the flip on and FEh turns it off (and brings PAL2 back).
#include <cstddef>
#include <utility>

#include "demo/demo.h"
#include "modex2/modex2.h"

// 292 bytes; the string's terminating zero is the end byte. FFh follows a run of 8 spaces
// and FEh a run of 16, so that the band is blank when plain output comes back.
const BYTE MESSAGE[292] =
    "CALL AURORA VAULT FOR FRESH FILES ALL NIGHT"
    "        "
    "\xFF"
    "CODE BY EMBERFIELD"
    "        "
    "GRAPHICS BY GREY LANTERN"
    "        "
    "MUSIC BY LOWTIDE"
    "                "
    "\xFE"
    "GREETS TO"
    "        "
    "\xFF"
    "OAK"
    "        "
    "SILVER FIN"
    "        "
    "MOONRAKE"
    "        "
    "PAPER LIGHTHOUSE"
    "        "
    "KITEFISH"
    "        "
    "AND EVERY BOARD IN THE NORTH"
    "                "
    "\xFE";

WORD CMESS = 0;
WORD CLETTER = 0xFFFF;  // FFFFh: a blank is being fed
WORD LETTER_WIDTH = 16;

// Letter widths in units of four pixels, 'A' to 'Z'.
const WORD WIDTH_TABLE[26] = {8, 7,  8, 8,  6, 6, 8, 7, 3, 6,  8, 6, 12,
                              7, 10, 7, 10, 7, 8, 7, 8, 9, 12, 7, 7, 7};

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
