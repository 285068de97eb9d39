// The OPL2 at 388h/389h: register select and write with their fixed settling pauses, the
// presence test with timer 1, and the blanket reset used at start-up and at exit.
#include "playrout/playrout.h"

const WORD ADLIB_INDEX = 0x388;  // write: register number; read: status
const WORD ADLIB_DATA = 0x389;   // write: data; read: only to pass time
const WORD INPUT_STATUS = 0x3DA;

BYTE TEMPBYTE1 = 0;
BYTE TEMPBYTE2 = 0;

// The chip accepts nothing for a while after each access: six reads after an address write.
void SELECT_REG(BYTE REG) {
  OUTB(ADLIB_INDEX, REG);
  for (int I = 0; I < 6; I++) INB(ADLIB_DATA);
}

// ... and thirty-five after a data write.
void WRITE_REG(BYTE VALUE) {
  OUTB(ADLIB_DATA, VALUE);
  for (int I = 0; I < 35; I++) INB(ADLIB_DATA);
}

// Waits out a retrace in progress, then returns as the next one begins.
void SNDVBL() {
  while (INB(INPUT_STATUS) & 0x08) {
  }
  while (!(INB(INPUT_STATUS) & 0x08)) {
  }
}

// Timer 1 is started with a single 80 us step; after a retrace wait its overflow flag and
// the interrupt request must be up. True: no chip answered.
bool DETECT_ADLIB() {
  SELECT_REG(0x04);
  WRITE_REG(0x60);
  SELECT_REG(0x04);
  WRITE_REG(0x80);
  TEMPBYTE1 = INB(ADLIB_INDEX);
  SELECT_REG(0x02);
  WRITE_REG(0xFF);
  SELECT_REG(0x04);
  WRITE_REG(0x21);
  SNDVBL();
  TEMPBYTE2 = INB(ADLIB_INDEX);
  SELECT_REG(0x04);
  WRITE_REG(0x60);
  SELECT_REG(0x04);
  WRITE_REG(0x80);
  return !((TEMPBYTE1 & 0xE0) == 0x00 && (TEMPBYTE2 & 0xE0) == 0xC0);
}

// Zero to registers 00h-F3h in ascending order, then deep tremolo and vibrato.
void RESET_SOUND() {
  for (int REG = 0x00; REG <= 0xF3; REG++) {
    SELECT_REG(static_cast<BYTE>(REG));
    WRITE_REG(0x00);
  }
  SELECT_REG(0xBD);
  WRITE_REG(0xC0);
}
