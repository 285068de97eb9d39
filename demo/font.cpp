// The scroller's font: "VELTROK.FNT" from the current directory, read once at start-up into
// one DOS block and moved onto the scroller's colours (stored value - 33, modulo 256).
#include "demo/demo.h"

char FNAME[12] = "VELTROK.FNT";
WORD HANDLE = 0;
WORD FONT = 0;

// The block: 3849 paragraphs. The file: 26 glyphs of 37 x 64 bytes and one spare byte.
static const WORD FONT_PARAGRAPHS = 3849;
static const WORD FONT_BYTES = 61569;

bool LOAD_FONT() {
  WORD SEGMENT;
  if (DOS_ALLOC(FONT_PARAGRAPHS, &SEGMENT)) return true;
  FONT = SEGMENT;

  WORD FILE;
  if (DOS_OPEN(FNAME, 0, &FILE)) {
    DOS_FREE(FONT);
    return true;
  }
  HANDLE = FILE;

  WORD READ;
  DOS_READ(HANDLE, FONT, 0, FONT_BYTES, &READ);  // a short file is not noticed
  DOS_CLOSE(HANDLE);

  // Every pixel onto the scroller's range once, so that drawing a letter is a plain copy.
  BYTE* PIXELS = DOS_MEMORY(FONT, 0);
  for (WORD I = 0; I < FONT_BYTES; I++) PIXELS[I] = BYTE(PIXELS[I] + 223);
  return false;
}
