// The platform boundary, answered by a real PC in real mode: the intro's calls become the
// instructions and software interrupts that they stand for.
//
// The program runs with CS = DS = ES = SS = the image's segment, 4 GB segment limits (flat
// real mode, set up by the start code) and GS = A000h, the video window. A pointer is a
// 32-bit offset into the image's segment.
#include "platform/platform.h"

#include <cstdint>

extern "C" void flat_real_mode();
extern "C" void restore_vectors();  // the interrupt vectors the start code took, as they were

namespace {

// The image's segment, the base of every pointer.
WORD image_segment() {
  WORD segment;
  asm("mov %%cs, %0" : "=r"(segment));
  return segment;
}

// A pointer as a real-mode far pointer: the segment and an offset below 16.
struct Far {
  WORD segment, offset;
};
Far far_pointer(const void* pointer) {
  uint32_t linear = ((uint32_t)image_segment() << 4) + (uint32_t)(uintptr_t)pointer;
  return {(WORD)(linear >> 4), (WORD)(linear & 15)};
}

// The registers of one software interrupt, in and out. DS and ES hold the image's segment
// when the caller leaves them at 0.
struct Registers {
  uint32_t ax = 0, bx = 0, cx = 0, dx = 0;
  WORD ds = 0, es = 0;
  uint32_t flags = 0;  // after the call
  bool carry() const { return (flags & 0x01) != 0; }
  bool zero() const { return (flags & 0x40) != 0; }
};

// INT VECTOR with R; then flat real mode again, since the service may have reset it. Some
// BIOSes change BP, SI and DI, so all three are kept or declared; the segment registers are
// kept too (GS is the video window).
template <BYTE VECTOR>
void interrupt(Registers& r) {
  uint32_t si = r.ds ? r.ds : image_segment();
  uint32_t di = r.es ? r.es : image_segment();
  asm volatile(
      "pushl %%ebp\n\t"
      "push %%ds\n\t"
      "push %%es\n\t"
      "push %%fs\n\t"
      "push %%gs\n\t"
      "mov %%si, %%ds\n\t"
      "mov %%di, %%es\n\t"
      "int %[vector]\n\t"
      "pushfl\n\t"
      "popl %%esi\n\t"
      "pop %%gs\n\t"
      "pop %%fs\n\t"
      "pop %%es\n\t"
      "pop %%ds\n\t"
      "popl %%ebp"
      : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(si), "+D"(di)
      : [vector] "i"(VECTOR)
      : "memory", "cc");
  r.flags = si;
  flat_real_mode();
}

const BYTE DOS = 0x21, VIDEO = 0x10, KEYBOARD = 0x16;
const WORD VIDEO_SEGMENT = 0xA000;

// The video window's 32-bit words: stores through GS.
typedef volatile uint32_t __attribute__((address_space(256))) WindowLong;
typedef volatile BYTE __attribute__((address_space(256))) WindowByte;

uint32_t load_long(const BYTE* SOURCE) {
  uint32_t value;
  __builtin_memcpy(&value, SOURCE, 4);
  return value;
}

// COUNT bytes into the video window at OFFSET as REP MOVSD and REP MOVSB through ES; COUNT
// stays inside the segment.
inline void copy_string(WORD OFFSET, const BYTE* SOURCE, uint32_t COUNT) {
  uint32_t di = OFFSET, si = (uint32_t)(uintptr_t)SOURCE, longs = COUNT >> 2, rest = COUNT & 3;
  asm volatile(
      "push %%es\n\t"
      "mov %w[segment], %%es\n\t"
      "rep movsl (%%esi), %%es:(%%edi)\n\t"
      "mov %[rest], %%ecx\n\t"
      "rep movsb (%%esi), %%es:(%%edi)\n\t"
      "pop %%es"
      : "+D"(di), "+S"(si), "+c"(longs)
      : [segment] "r"(VIDEO_SEGMENT), [rest] "r"(rest)
      : "memory");
}
// The same; a short copy (the calls' lengths are constants) is a few moves through GS.
inline void copy_to_window(WORD OFFSET, const BYTE* SOURCE, uint32_t COUNT) {
  if (COUNT > 16) return copy_string(OFFSET, SOURCE, COUNT);
  for (uint32_t I = 0; I + 4 <= COUNT; I += 4)
    *(WindowLong*)(uintptr_t)(OFFSET + I) = load_long(SOURCE + I);
  for (uint32_t I = COUNT & ~3u; I < COUNT; I++) *(WindowByte*)(uintptr_t)(OFFSET + I) = SOURCE[I];
}
inline void fill_window(WORD OFFSET, BYTE VALUE, uint32_t COUNT) {
  uint32_t di = OFFSET, longs = COUNT >> 2, rest = COUNT & 3;
  asm volatile(
      "push %%es\n\t"
      "mov %w[segment], %%es\n\t"
      "rep stosl %%eax, %%es:(%%edi)\n\t"
      "mov %[rest], %%ecx\n\t"
      "rep stosb %%al, %%es:(%%edi)\n\t"
      "pop %%es"
      : "+D"(di), "+c"(longs)
      : "a"(VALUE * 0x01010101u), [segment] "r"(VIDEO_SEGMENT), [rest] "r"(rest)
      : "memory");
}

// The bytes from OFFSET up to the segment's end; what lies past it wraps to offset 0.
uint32_t room_before_wrap(WORD OFFSET) {
  return 0x10000u - OFFSET;
}

// A copy or a fill that wraps, in two parts; kept out of the callers, which inline the rest.
[[gnu::noinline]] void copy_wrapping(WORD OFFSET, const BYTE* SOURCE, uint32_t COUNT) {
  uint32_t ROOM = room_before_wrap(OFFSET);
  copy_string(OFFSET, SOURCE, ROOM);
  copy_string(0, SOURCE + ROOM, COUNT - ROOM);
}
[[gnu::noinline]] void fill_wrapping(WORD OFFSET, BYTE VALUE, uint32_t COUNT) {
  uint32_t ROOM = room_before_wrap(OFFSET);
  fill_window(OFFSET, VALUE, ROOM);
  fill_window(0, VALUE, COUNT - ROOM);
}

}  // namespace

// The port and video routines go into their callers (the build links with link-time
// optimisation): each is a few instructions. A port access is a barrier for memory, so that
// the compiler keeps the window's stores on their side of it (a map mask written reaches
// exactly the stores after it).

[[gnu::always_inline]] void OUTB(WORD PORT, BYTE VALUE) {
  asm volatile("outb %0, %1" : : "a"(VALUE), "Nd"(PORT) : "memory");
}
[[gnu::always_inline]] void OUTW(WORD PORT, WORD VALUE) {
  asm volatile("outw %0, %1" : : "a"(VALUE), "Nd"(PORT) : "memory");
}
[[gnu::always_inline]] BYTE INB(WORD PORT) {
  BYTE VALUE;
  asm volatile("inb %1, %0" : "=a"(VALUE) : "Nd"(PORT) : "memory");
  return VALUE;
}

[[gnu::always_inline]] void VIDEO_WRITE(WORD OFFSET, BYTE VALUE) {
  *(WindowByte*)(uintptr_t)OFFSET = VALUE;
}
[[gnu::always_inline]] void VIDEO_COPY(WORD OFFSET, const BYTE* SOURCE, WORD COUNT) {
  if (COUNT <= room_before_wrap(OFFSET))
    copy_to_window(OFFSET, SOURCE, COUNT);
  else
    copy_wrapping(OFFSET, SOURCE, COUNT);
}
[[gnu::always_inline]] void VIDEO_FILL(WORD OFFSET, BYTE VALUE, WORD COUNT) {
  if (COUNT <= room_before_wrap(OFFSET))
    fill_window(OFFSET, VALUE, COUNT);
  else
    fill_wrapping(OFFSET, VALUE, COUNT);
}

bool DOS_ALLOC(WORD PARAGRAPHS, WORD* SEGMENT) {
  Registers r;
  r.ax = 0x4800;
  r.bx = PARAGRAPHS;
  interrupt<DOS>(r);
  if (r.carry()) return true;
  *SEGMENT = (WORD)r.ax;
  return false;
}
bool DOS_FREE(WORD SEGMENT) {
  Registers r;
  r.ax = 0x4900;
  r.es = SEGMENT;
  interrupt<DOS>(r);
  return r.carry();
}
bool DOS_OPEN(const char* NAME, BYTE MODE, WORD* HANDLE) {
  Far name = far_pointer(NAME);
  Registers r;
  r.ax = 0x3D00u | MODE;
  r.ds = name.segment;
  r.dx = name.offset;
  interrupt<DOS>(r);
  if (r.carry()) return true;
  *HANDLE = (WORD)r.ax;
  return false;
}
bool DOS_READ(WORD HANDLE, WORD SEGMENT, WORD OFFSET, WORD COUNT, WORD* READ) {
  Registers r;
  r.ax = 0x3F00;
  r.bx = HANDLE;
  r.cx = COUNT;
  r.ds = SEGMENT;
  r.dx = OFFSET;
  interrupt<DOS>(r);
  if (r.carry()) return true;
  *READ = (WORD)r.ax;
  return false;
}
bool DOS_CLOSE(WORD HANDLE) {
  Registers r;
  r.ax = 0x3E00;
  r.bx = HANDLE;
  interrupt<DOS>(r);
  return r.carry();
}
void DOS_EXIT(BYTE RETURN) {
  restore_vectors();
  Registers r;
  r.ax = 0x4C00u | RETURN;
  interrupt<DOS>(r);
  __builtin_unreachable();
}

BYTE* DOS_MEMORY(WORD SEGMENT, WORD OFFSET) {
  // Flat real mode reaches any linear address through DS; the offset wraps at 4 GB for a
  // segment below the image's.
  uint32_t linear = ((uint32_t)SEGMENT << 4) + OFFSET;
  return (BYTE*)(uintptr_t)(linear - ((uint32_t)image_segment() << 4));
}

void BIOS_SET_MODE(BYTE MODE) {
  Registers r;
  r.ax = MODE;  // AH = 00h
  interrupt<VIDEO>(r);
}
bool BIOS_KEY_READY() {
  Registers r;
  r.ax = 0x0100;
  interrupt<KEYBOARD>(r);
  return !r.zero();
}
WORD BIOS_KEY_READ() {
  Registers r;
  r.ax = 0x0000;
  interrupt<KEYBOARD>(r);
  return (WORD)r.ax;
}
