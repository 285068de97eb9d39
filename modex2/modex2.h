// MODEX2: the VGA as the intro drives it. _SET_X_MODE sets an unchained 256-colour mode
// from BIOS mode 13h and two timing tables; nineteen small routines set single registers,
// write palette blocks and wait on the vertical retrace.
#pragma once

#include "platform/platform.h"

const WORD VGASEG = 0xA000;

// Mode table entries: misc bits, pair count n, then n pairs of CRT index and value.
extern const BYTE _X256[], _X320[], _X360[], _X376[];
extern const BYTE _Y308[], _Y360[], _Y400[], _Y480[], _Y564[];
extern const BYTE* const XMODES[4];
extern const BYTE* const YMODES[5];

// Width index in the low byte, height index in the high byte. True: an index is out of
// range and nothing was done.
bool _SET_X_MODE(WORD MODE);

WORD SET_WIDTH(WORD WIDTH);
void SET_CELLHEIGHT(BYTE LINES);
void LATCH_PLANES(BYTE MASK);
void SET_READ_PLANE(BYTE PLANE);
void SET_WRITE_MODE(BYTE MODE);
void SET_READ_MODE(BYTE MODE);
void SET_START_OFFSET(WORD OFFSET);
void SET_HPP(BYTE PANNING);
void SET_PPC();
void SET_SPLIT(WORD LINE);
void WAIT_FVR1();
void WAIT_FVR2();
void WAIT_VR();
void WAIT_NVR();
void WRITEPALETTE(BYTE FIRST, WORD COUNT, const BYTE* BLOCK);
void RESETPLANAR();
void RESETLINEAR();
void DO16();
void DO256();
