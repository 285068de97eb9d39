// MODEX2: unchained 256-colour modes from BIOS mode 13h, and the small register routines.
//
// Every register goes out as index and value in one 16-bit OUT to the index port; where only
// some bits of a register change, the index is sent alone, the data port is read, and the
// changed value is written back through the data port.
#include "modex2/modex2.h"

namespace {

const WORD ATTRIBUTE_PORT = 0x3C0;  // index and value (write)
const WORD ATTRIBUTE_READ = 0x3C1;
const WORD MISC_WRITE = 0x3C2;
const WORD SEQUENCER_INDEX = 0x3C4;
const WORD DAC_WRITE_INDEX = 0x3C8;
const WORD DAC_DATA = 0x3C9;
const WORD MISC_READ = 0x3CC;
const WORD GRAPHICS_INDEX = 0x3CE;
const WORD GRAPHICS_DATA = 0x3CF;
const WORD CRTC_INDEX = 0x3D4;
const WORD CRTC_DATA = 0x3D5;
const WORD INPUT_STATUS_1 = 0x3DA;

const BYTE VERTICAL_RETRACE = 0x08;  // input status 1 bit 3

// Index in the low byte, value in the high byte: one OUT DX,AX.
void SET_REG(WORD PORT, BYTE INDEX, BYTE VALUE) {
  OUTW(PORT, (WORD)((VALUE << 8) | INDEX));
}

// Selects INDEX at PORT and reads the register through PORT + 1.
BYTE GET_REG(WORD PORT, BYTE INDEX) {
  OUTB(PORT, INDEX);
  return INB((WORD)(PORT + 1));
}

bool IN_RETRACE() {
  return (INB(INPUT_STATUS_1) & VERTICAL_RETRACE) != 0;
}

}  // namespace

// ---- Mode tables: misc bits, pair count, then (CRT index, value) pairs -------------------
// clang-format off
const BYTE _X256[] = {0x00, 6, 0x00,0x5F, 0x01,0x3F, 0x02,0x40, 0x03,0xA0, 0x04,0x4F, 0x05,0x04};
const BYTE _X320[] = {0x00, 0};
const BYTE _X360[] = {0x04, 6, 0x00,0x6B, 0x01,0x59, 0x02,0x5A, 0x03,0x8E, 0x04,0x5E, 0x05,0x8A};
const BYTE _X376[] = {0x04, 6, 0x00,0x6E, 0x01,0x5D, 0x02,0x5E, 0x03,0x91, 0x04,0x62, 0x05,0x8F};

const BYTE _Y308[] = {0x40, 7, 0x06,0x62, 0x07,0x0F, 0x10,0x37, 0x11,0x89, 0x12,0x33, 0x15,0x3C,
                      0x16,0x5C};
const BYTE _Y360[] = {0xC0, 5, 0x10,0x88, 0x11,0x85, 0x12,0x67, 0x15,0x6D, 0x16,0xBA};
const BYTE _Y400[] = {0x40, 0};
const BYTE _Y480[] = {0xC0, 7, 0x06,0x0D, 0x07,0x3E, 0x10,0xEA, 0x11,0xAC, 0x12,0xDF, 0x15,0xE7,
                      0x16,0x06};
const BYTE _Y564[] = {0xC0, 8, 0x06,0x62, 0x07,0xF0, 0x09,0x60, 0x10,0x37, 0x11,0x89, 0x12,0x33,
                      0x15,0x3C, 0x16,0x5C};
// clang-format on

const BYTE* const XMODES[4] = {_X256, _X320, _X360, _X376};
const BYTE* const YMODES[5] = {_Y308, _Y360, _Y400, _Y480, _Y564};

namespace {

const BYTE MISC_FIXED = 0x23;  // colour I/O addresses, video RAM on, odd/even page bit

void WRITE_PAIRS(const BYTE* ENTRY) {
  BYTE COUNT = ENTRY[1];
  const BYTE* PAIR = ENTRY + 2;
  for (BYTE I = 0; I < COUNT; I++, PAIR += 2) SET_REG(CRTC_INDEX, PAIR[0], PAIR[1]);
}

}  // namespace

bool _SET_X_MODE(WORD MODE) {
  BYTE XINDEX = (BYTE)(MODE & 0xFF);
  BYTE YINDEX = (BYTE)(MODE >> 8);
  if (YINDEX >= sizeof YMODES / sizeof YMODES[0]) return true;
  if (XINDEX >= sizeof XMODES / sizeof XMODES[0]) return true;
  const BYTE* XENTRY = XMODES[XINDEX];
  const BYTE* YENTRY = YMODES[YINDEX];

  BIOS_SET_MODE(0x13);
  SET_REG(SEQUENCER_INDEX, 0x04, 0x06);  // chain-4 off, odd/even off, extended memory

  BYTE MISC = (BYTE)(XENTRY[0] | YENTRY[0] | MISC_FIXED);
  if (INB(MISC_READ) != MISC) {
    SET_REG(SEQUENCER_INDEX, 0x00, 0x01);  // synchronous reset while the clock changes
    OUTB(MISC_WRITE, MISC);
    SET_REG(SEQUENCER_INDEX, 0x00, 0x03);  // run
  }

  BYTE VERTICAL_END = GET_REG(CRTC_INDEX, 0x11);  // bit 7 protects CRT 00h-07h
  OUTB(CRTC_DATA, (BYTE)(VERTICAL_END & 0x7F));

  SET_REG(CRTC_INDEX, 0x14, 0x00);  // doubleword addressing off
  SET_REG(CRTC_INDEX, 0x17, 0xE3);  // byte addressing

  WRITE_PAIRS(XENTRY);
  WRITE_PAIRS(YENTRY);

  SET_REG(SEQUENCER_INDEX, 0x02, 0x0F);  // all four planes
  // 32768 word writes of zero: every offset of the segment, all planes at once.
  for (unsigned OFFSET = 0; OFFSET < 0x10000; OFFSET += 2) {
    VIDEO_WRITE((WORD)OFFSET, 0);
    VIDEO_WRITE((WORD)(OFFSET + 1), 0);
  }
  return false;
}

WORD SET_WIDTH(WORD WIDTH) {
  BYTE OFFSET = (BYTE)(WIDTH >> 3);
  SET_REG(CRTC_INDEX, 0x13, OFFSET);
  return (WORD)(OFFSET << 3);
}

void SET_CELLHEIGHT(BYTE LINES) {
  BYTE MAX_SCAN_LINE = GET_REG(CRTC_INDEX, 0x09);
  // The row height is bits 0-4; line compare bit 9, vertical blank bit 9 and scan doubling
  // above it are kept. LINES - 1 goes in as it is, so LINES must lie from 1 to 32.
  OUTB(CRTC_DATA, (BYTE)((MAX_SCAN_LINE & 0xE0) | (BYTE)(LINES - 1)));
}

void LATCH_PLANES(BYTE MASK) {
  SET_REG(SEQUENCER_INDEX, 0x02, MASK);
}

void SET_READ_PLANE(BYTE PLANE) {
  SET_REG(GRAPHICS_INDEX, 0x04, PLANE);
}

void SET_WRITE_MODE(BYTE MODE) {
  BYTE GRAPHICS_MODE = GET_REG(GRAPHICS_INDEX, 0x05);
  // Bits 0-1 are cleared and the mode (0 to 3) ORed in; the read mode and the 256-colour
  // shift above them stay as they were.
  OUTB(GRAPHICS_DATA, (BYTE)((GRAPHICS_MODE & 0xFC) | MODE));
}

void SET_READ_MODE(BYTE MODE) {
  BYTE GRAPHICS_MODE = GET_REG(GRAPHICS_INDEX, 0x05);
  OUTB(GRAPHICS_DATA, (BYTE)((GRAPHICS_MODE & 0xF7) | ((MODE & 0x01) << 3)));
}

void SET_START_OFFSET(WORD OFFSET) {
  SET_REG(CRTC_INDEX, 0x0C, (BYTE)(OFFSET >> 8));
  SET_REG(CRTC_INDEX, 0x0D, (BYTE)(OFFSET & 0xFF));
}

void SET_HPP(BYTE PANNING) {
  INB(INPUT_STATUS_1);         // the next write to 3C0h is an index
  OUTB(ATTRIBUTE_PORT, 0x33);  // horizontal panning, display kept on
  OUTB(ATTRIBUTE_PORT, PANNING);
}

void SET_PPC() {
  INB(INPUT_STATUS_1);
  OUTB(ATTRIBUTE_PORT, 0x30);  // mode control, display kept on
  BYTE MODE_CONTROL = INB(ATTRIBUTE_READ);
  OUTB(ATTRIBUTE_PORT, (BYTE)(MODE_CONTROL | 0x20));  // pixel panning mode
}

void SET_SPLIT(WORD LINE) {
  SET_REG(CRTC_INDEX, 0x18, (BYTE)(LINE & 0xFF));
  BYTE MAX_SCAN_LINE = GET_REG(CRTC_INDEX, 0x09);
  OUTB(CRTC_DATA, (BYTE)((MAX_SCAN_LINE & 0xBF) | ((LINE >> 3) & 0x40)));  // bit 9 to bit 6
  BYTE OVERFLOW = GET_REG(CRTC_INDEX, 0x07);
  OUTB(CRTC_DATA, (BYTE)((OVERFLOW & 0xEF) | ((LINE >> 4) & 0x10)));  // bit 8 to bit 4
}

void WAIT_FVR1() {
  while (!IN_RETRACE()) {
  }
  while (IN_RETRACE()) {
  }
}

void WAIT_FVR2() {
  while (IN_RETRACE()) {
  }
  while (!IN_RETRACE()) {
  }
}

void WAIT_VR() {
  while (!IN_RETRACE()) {
  }
}

void WAIT_NVR() {
  while (IN_RETRACE()) {
  }
}

void WRITEPALETTE(BYTE FIRST, WORD COUNT, const BYTE* BLOCK) {
  OUTB(DAC_WRITE_INDEX, FIRST);
  for (unsigned I = 0; I < 3u * COUNT; I++) OUTB(DAC_DATA, BLOCK[I]);
}

void RESETPLANAR() {
  SET_REG(SEQUENCER_INDEX, 0x04, 0x06);
  SET_REG(CRTC_INDEX, 0x14, 0x00);
  SET_REG(CRTC_INDEX, 0x17, 0xE3);
}

void RESETLINEAR() {
  SET_REG(SEQUENCER_INDEX, 0x04, 0x0E);
  SET_REG(CRTC_INDEX, 0x14, 0x40);
  SET_REG(CRTC_INDEX, 0x17, 0xA3);
}

void DO16() {
  SET_REG(GRAPHICS_INDEX, 0x05, 0x00);
  INB(INPUT_STATUS_1);
  OUTB(ATTRIBUTE_PORT, 0x30);
  OUTB(ATTRIBUTE_PORT, 0x21);  // graphics, pixel panning mode, 8-bit colour off
  SET_HPP(0);
}

void DO256() {
  SET_REG(GRAPHICS_INDEX, 0x05, 0x40);  // 256-colour shift
  INB(INPUT_STATUS_1);
  OUTB(ATTRIBUTE_PORT, 0x30);
  OUTB(ATTRIBUTE_PORT, 0x61);  // graphics, pixel panning mode, 8-bit colour on
  SET_HPP(0);
}
