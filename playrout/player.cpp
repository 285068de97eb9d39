// Voicing of one note from an instrument record, and the row and position sequencer that
// plays one pattern row every CURRENT_SPEED frames.
#include "playrout/playrout.h"

static void REG_WRITE(BYTE REG, BYTE VALUE) {
  SELECT_REG(REG);
  WRITE_REG(VALUE);
}

// 20h+op: tremolo, vibrato, sustained envelope, key scale rate, multiplier.
static BYTE PACK_20(const BYTE* OP) {
  return static_cast<BYTE>((OP[0] ? 0x80 : 0) | (OP[1] ? 0x40 : 0) | (OP[2] ? 0x20 : 0) |
                           (OP[3] ? 0x10 : 0) | (OP[4] & 0x0F));
}
// 40h+op: key scale level, total level.
static BYTE PACK_40(const BYTE* OP) {
  return static_cast<BYTE>(((OP[5] & 3) << 6) | (OP[6] & 0x3F));
}
// 60h+op: attack, decay.
static BYTE PACK_60(const BYTE* OP) {
  return static_cast<BYTE>(((OP[7] & 0x0F) << 4) | (OP[8] & 0x0F));
}
// 80h+op: sustain level, release.
static BYTE PACK_80(const BYTE* OP) {
  return static_cast<BYTE>(((OP[9] & 0x0F) << 4) | (OP[10] & 0x0F));
}

// Keys the channel off, loads every parameter of instrument CINST, sets the F-number and
// block and keys it on again: 14 register writes.
void PLAY_INST() {
  const BYTE* R = CHANNEL_REGS[CHANNEL];
  const BYTE* I = BANK + 45 * CINST;
  const BYTE* MOD = I + 17;
  const BYTE* CAR = I + 31;
  REG_WRITE(R[0], 0x11);
  REG_WRITE(R[1], PACK_20(MOD));
  REG_WRITE(R[2], PACK_40(MOD));
  REG_WRITE(R[3], PACK_60(MOD));
  REG_WRITE(R[4], PACK_80(MOD));
  REG_WRITE(R[5], FRQ_LSB);
  REG_WRITE(R[6], static_cast<BYTE>(((MOD[11] & 7) << 1) | (MOD[12] ? 1 : 0)));
  REG_WRITE(R[7], MOD[13] & 3);
  REG_WRITE(R[8], PACK_20(CAR));
  REG_WRITE(R[9], PACK_40(CAR));
  REG_WRITE(R[10], PACK_60(CAR));
  REG_WRITE(R[11], PACK_80(CAR));
  REG_WRITE(R[12], CAR[13] & 3);
  REG_WRITE(R[0], static_cast<BYTE>(0x20 | (OCTAVE << 2) | (FRQ_MSB & 3)));
}

// A position past the list's last entry reads as the end marker, so a list that lacks its
// FFh starts over instead of running on into whatever follows it.
void GET_CURRENT_PATT() {
  WORD POSITION = POS_TOP + POS_EDIT;
  CURRENT_PATT = POSITION < 64 ? POSITIONS[POSITION] : 0xFF;
}

bool SOUND_INIT() {
  SOUNDTIMER = 0;
  if (DETECT_ADLIB()) return true;
  if (POSITIONS[0] == 0xFF) POSITIONS[0] = 0;
  RESET_SOUND();
  CURRENT_POS = 0;
  EDIT_POS = 0;
  POS_TOP = 0;
  POS_EDIT = 0;
  GET_CURRENT_PATT();
  return false;
}

void MOVE_ALONG_PATTERN() {
  EDIT_POS++;
  if (EDIT_POS < 16) return;
  EDIT_POS = 15;
  CURRENT_POS++;
  if (CURRENT_POS <= 48) return;
  CURRENT_POS = 0;
  EDIT_POS = 0;
}

const WORD PATTERN_COUNT = sizeof(PATTERNS) / 1536;

void PLAY_PATTERN() {
  // A pattern number beyond the stored patterns plays as empty rows.
  const BYTE* CELL = CURRENT_PATT < PATTERN_COUNT
                         ? PATTERNS + 1536 * CURRENT_PATT + 24 * (CURRENT_POS + EDIT_POS)
                         : nullptr;
  CHANNEL = 0;
  for (int C = 0; C < 4; C++) {
    BYTE NOTE = CELL ? CELL[4 * C] >> 4 : 15;
    if (NOTE != 15) {
      // Note values 12-14 have no semitone: they take the semitone of their value mod 12.
      WORD FREQ = BASEFREQS[NOTE % 12];
      OCTAVE = CELL[4 * C] & 0x0F;
      FRQ_LSB = static_cast<BYTE>(FREQ & 0xFF);
      FRQ_MSB = static_cast<BYTE>(FREQ >> 8);
      // Instruments past the bank's 32 records wrap around to its start.
      CINST = CELL[4 * C + 1] & 31;
      PLAY_INST();
      VUMETERS[CHANNEL] = 9;
    }
    CHANNEL++;
  }
  MOVE_ALONG_PATTERN();
}

void PLAY_SONG() {
  SOUNDTIMER++;
  if (SOUNDTIMER != CURRENT_SPEED) return;
  SOUNDTIMER = 0;
  PLAY_PATTERN();
  if (CURRENT_POS + EDIT_POS != 0) return;
  POS_EDIT++;
  if (POS_EDIT == 6) {
    POS_EDIT = 5;
    POS_TOP++;
    if (POS_TOP == 64) {
      POS_TOP = 0;
      POS_EDIT = 0;
    }
  }
  GET_CURRENT_PATT();
  if (CURRENT_PATT == 0xFF) {
    CURRENT_POS = 0;
    EDIT_POS = 0;
    POS_TOP = 0;
    POS_EDIT = 0;
    GET_CURRENT_PATT();
  }
}
