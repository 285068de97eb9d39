// The platform boundary, answered by the machine that is running the program.
#include "platform/platform.h"

#include "machine/machine.h"

namespace {
// Port, video, DOS and BIOS calls are forwarded one for one to the emulated machine, with
// arguments and results passed through unchanged. The machine is looked up again on each call and
// no reference is kept here, so a call reaches whichever machine is active at that moment. The
// dos_ methods must therefore themselves return true on failure, as the header promises.
pc::Machine& pc_() {
  return pc::Machine::active();
}
}  // namespace

void OUTB(WORD PORT, BYTE VALUE) {
  pc_().port_out(PORT, VALUE);
}
void OUTW(WORD PORT, WORD VALUE) {
  pc_().port_out_word(PORT, VALUE);
}
BYTE INB(WORD PORT) {
  return pc_().port_in(PORT);
}

void VIDEO_WRITE(WORD OFFSET, BYTE VALUE) {
  pc_().video_write(OFFSET, VALUE);
}
void VIDEO_COPY(WORD OFFSET, const BYTE* SOURCE, WORD COUNT) {
  pc_().video_copy(OFFSET, SOURCE, COUNT);
}
void VIDEO_FILL(WORD OFFSET, BYTE VALUE, WORD COUNT) {
  pc_().video_fill(OFFSET, VALUE, COUNT);
}

bool DOS_ALLOC(WORD PARAGRAPHS, WORD* SEGMENT) {
  return pc_().dos_alloc(PARAGRAPHS, SEGMENT);
}
bool DOS_FREE(WORD SEGMENT) {
  return pc_().dos_free(SEGMENT);
}
bool DOS_OPEN(const char* NAME, BYTE MODE, WORD* HANDLE) {
  return pc_().dos_open(NAME, MODE, HANDLE);
}
bool DOS_READ(WORD HANDLE, WORD SEGMENT, WORD OFFSET, WORD COUNT, WORD* READ) {
  return pc_().dos_read(HANDLE, SEGMENT, OFFSET, COUNT, READ);
}
bool DOS_CLOSE(WORD HANDLE) {
  return pc_().dos_close(HANDLE);
}
void DOS_EXIT(BYTE RETURN) {
  // This call must not come back: the header declares DOS_EXIT [[noreturn]], and reaching the
  // closing brace would be undefined behaviour.
  pc_().dos_exit(RETURN);
}
BYTE* DOS_MEMORY(WORD SEGMENT, WORD OFFSET) {
  return pc_().dos_memory(SEGMENT, OFFSET);
}

void BIOS_SET_MODE(BYTE MODE) {
  pc_().bios_set_mode(MODE);
}
bool BIOS_KEY_READY() {
  return pc_().bios_key_ready();
}
WORD BIOS_KEY_READ() {
  return pc_().bios_key_read();
}
