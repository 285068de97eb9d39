// The intro's main module: the driver, the logo and palettes, the VU meters and the
// scroller, with their compiled-in tables. All state is global and lives for the whole run.
#pragma once

#include "platform/platform.h"

// ---- Driver ----
[[noreturn]] void START();
void WAITVBL();
extern WORD SHOWOFFS, HIDDENOFFS;

// ---- Logo and palettes ----
extern BYTE LOGO[12800];
extern const BYTE PAL[768];
extern const BYTE PAL2[96];
extern const BYTE PAL3[96];
void REMAP_ASSETS();
void DRAW_LOGO(WORD PAGE);

// ---- VU meters ----
extern BYTE VUMETERS[9];
extern WORD VUMETERCOUNT;
extern BYTE BALLS[7040];
extern const BYTE BALLPAL[93];
void DRAW_VU_METERS();
void MOVE_VU_METERS();

// ---- Font ----
extern char FNAME[12];
extern WORD HANDLE, FONT;
bool LOAD_FONT();  // true: the font is not available

// ---- Scroll buffers and output ----
extern BYTE SCROLLBUFFER1[5920], SCROLLBUFFER2[5920], SCROLLBUFFER3[5920], SCROLLBUFFER4[5920];
extern WORD SCROLLPTR, SCROLLOFFS, SCROLLTYPE;
extern BYTE* const SCROLLORDER[8];
void DO_SCROLLER();
void PRINT_SCROLL();
void COPYBACK(BYTE* BUFFER);

// ---- Message and letter feed ----
extern const BYTE MESSAGE[];  // ends with the end byte 00h
extern WORD CMESS, CLETTER, LETTER_WIDTH;
extern const WORD WIDTH_TABLE[26];
void DRAW_LETTER_PART();
WORD DRAW1LETTERLINE(WORD GLYPH, BYTE* COLUMN);  // returns GLYPH + 1

// ---- Flip mode ----
extern WORD CFLIP;
extern const BYTE FLIPTAB[180 * 37];
void PRINT_SCROLL_FLIP();
