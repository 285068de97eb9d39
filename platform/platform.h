// The intro's way into the PC: I/O ports, the video window at A000h, DOS and the BIOS.
//
// These are all the services the intro's own code calls. Each routine stands for one
// instruction or one software interrupt of the original program, so that the intro reads
// like the original calling its services. What answers them is the emulated machine behind
// this boundary (machine/); the intro never sees it.
#pragma once

#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;

// ---- I/O ports --------------------------------------------------------------------------
void OUTB(WORD PORT, BYTE VALUE);  // OUT DX,AL
void OUTW(WORD PORT, WORD VALUE);  // OUT DX,AX: low byte to PORT, high byte to PORT + 1
BYTE INB(WORD PORT);               // IN AL,DX

// ---- The video window (segment A000h); only ever written ---------------------------------
// Each write reaches exactly the planes that the sequencer map mask selects. Offsets wrap
// at 16 bits, as the segment does.
void VIDEO_WRITE(WORD OFFSET, BYTE VALUE);                     // one byte
void VIDEO_COPY(WORD OFFSET, const BYTE* SOURCE, WORD COUNT);  // REP MOVSB from DS:SI
void VIDEO_FILL(WORD OFFSET, BYTE VALUE, WORD COUNT);          // REP STOSB

// ---- DOS, interrupt 21h ------------------------------------------------------------------
// Routines that can fail return true on failure (the carry flag), false on success.
bool DOS_ALLOC(WORD PARAGRAPHS, WORD* SEGMENT);            // 48h: a block of PARAGRAPHS x 16 bytes
bool DOS_FREE(WORD SEGMENT);                               // 49h
bool DOS_OPEN(const char* NAME, BYTE MODE, WORD* HANDLE);  // 3Dh: NAME zero-terminated
// 3Fh: reads up to COUNT bytes into SEGMENT:OFFSET; *READ gets the number of bytes read.
bool DOS_READ(WORD HANDLE, WORD SEGMENT, WORD OFFSET, WORD COUNT, WORD* READ);
bool DOS_CLOSE(WORD HANDLE);              // 3Eh
[[noreturn]] void DOS_EXIT(BYTE RETURN);  // 4Ch: ends the program with a return code

// Conventional memory as the CPU sees it at SEGMENT:OFFSET (a far pointer).
BYTE* DOS_MEMORY(WORD SEGMENT, WORD OFFSET);

// ---- BIOS --------------------------------------------------------------------------------
void BIOS_SET_MODE(BYTE MODE);  // interrupt 10h, function 00h
bool BIOS_KEY_READY();          // interrupt 16h, function 01h: a keystroke is waiting
WORD BIOS_KEY_READ();           // interrupt 16h, function 00h: scan code high, character low
