// PLAYROUT: the song player. OPL2 access, detection and reset; the compiled-in song
// (instrument bank, position list, patterns); voicing of one note; the row sequencer.
#pragma once

#include "platform/platform.h"

// ---- OPL2 access, detection and reset ----
void SELECT_REG(BYTE REG);
void WRITE_REG(BYTE VALUE);
void SNDVBL();
bool DETECT_ADLIB();  // true: no chip found
void RESET_SOUND();
extern BYTE TEMPBYTE1, TEMPBYTE2;

// ---- Song data ----
extern const BYTE BANK[32 * 45];
extern BYTE POSITIONS[64];
extern const BYTE PATTERNS[19 * 1536];
extern const BYTE CHANNEL_REGS[6][13];
extern const WORD BASEFREQS[12];

// ---- Player variables ----
extern const BYTE CURRENT_SPEED;
extern BYTE SOUNDTIMER, POS_TOP, POS_EDIT, CURRENT_PATT, CURRENT_POS, EDIT_POS;
extern WORD CHANNEL, CINST;
extern BYTE FRQ_LSB, FRQ_MSB, OCTAVE;

// The VU levels, one per chip channel; the player sets entries 0-3 to 9 (owned by the
// demo's meters).
extern BYTE VUMETERS[9];

// ---- Voicing and sequencer ----
void PLAY_INST();
bool SOUND_INIT();  // true: no chip found
void PLAY_SONG();
void GET_CURRENT_PATT();
void PLAY_PATTERN();
void MOVE_ALONG_PATTERN();
