// The machine: one virtual clock, the port bus (VGA at 3C0h-3DAh, the chip at 388h/389h),
// the DOS and BIOS services, and the retrace hook.
//
// Time moves only here. Every port access happens at the present moment and then costs
// kIoStepNs; a DOS or BIOS call costs kServiceNs; video memory costs nothing. Whenever the
// clock passes the start of a vertical retrace, the frame is scanned out and handed to
// on_retrace with the clock standing at that moment. A program polling the retrace bit
// does not spin through every 600 ns step: once kSpinReads status reads in a row (no other
// access between them) have returned the same bit, the next one is made at the last step
// before the bit changes, as if all the reads in between had been made. It still returns
// the bit as it stands then, and the read after it sees the change, at the very time the
// full busy wait would have seen it. A wait thus costs a few reads per edge, not thousands,
// and only a program that counts its reads could tell: it would have to stack more than
// kSpinReads waits that end at once on the same bit, back to back.
//
// Trace values of the calls: 48h the paragraphs asked for, 49h the segment, 3Dh the handle
// given, 3Fh the bytes read, 3Eh the handle, 4Ch the return code, 1000h the mode, 1601h the
// waiting keystroke, 1600h the keystroke taken. A call that failed, and 1601h with nothing
// waiting, report FFFFFFFFh.
#include "machine/machine.h"

#include <optional>
#include <stdexcept>

#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/vga.h"
#include "opl2/opl2.h"

namespace pc {

namespace {

thread_local Machine* g_active = nullptr;

constexpr uint16_t kOplIndexPort = 0x388;
constexpr uint16_t kOplDataPort = 0x389;
constexpr uint16_t kStatusPort = 0x3DA;
constexpr uint32_t kFailed = 0xFFFFFFFF;
// Equal status reads in a row after which the reads count as a busy wait.
constexpr int kSpinReads = 8;

bool vga_port(uint16_t port) {
  return port >= 0x3C0 && port <= 0x3DA;
}

// The chip sample that is being made at virtual time t. The product fits in 64 bits for the
// first 2.5 million seconds or so; beyond, it is made in 128 (same result, slower).
uint64_t sample_at(int64_t t) {
  constexpr int64_t kNsPerSample72 = int64_t{72} * 1'000'000'000;
  constexpr int64_t kClock = opl2::kMasterClock;
  int64_t product;
  if (!__builtin_mul_overflow(t, kClock, &product)) {
    return static_cast<uint64_t>(product / kNsPerSample72);
  }
  return static_cast<uint64_t>(static_cast<__int128>(t) * kClock / kNsPerSample72);
}

}  // namespace

struct Machine::Impl {
  Impl(Machine& m, const Options& o) : self(m), options(o), dos(o.dir) {}

  Machine& self;
  Options options;
  int64_t now = 0;
  Vga vga;
  Dos dos;
  Keyboard keyboard;
  opl2::Chip chip;
  uint8_t opl_register = 0;
  uint64_t audio_taken = 0;  // samples handed out by take_audio

  // Retrace events.
  Picture picture;
  uint64_t retraces = 0;
  std::optional<int64_t> next_start;
  uint64_t next_start_generation = ~uint64_t{0};
  // The retrace bit of the last status reads, and how many reads in a row (with no other
  // access between them) returned it; a run of two or more is a busy wait.
  int last_status_bit = -1;
  int status_repeats = 0;

  void refresh_next_start() {
    if (next_start_generation != vga.timing_generation()) {
      next_start = vga.next_retrace_start(now);
      next_start_generation = vga.timing_generation();
    }
  }

  // Moves the clock on to `to`, scanning out every retrace start on the way.
  void advance(int64_t to) {
    for (;;) {
      refresh_next_start();
      if (!next_start || *next_start > to) break;
      now = *next_start;
      vga.scan_out_changes(picture);  // only this routine writes `picture`
      picture.retrace = ++retraces;
      picture.time_ns = now;
      next_start = vga.next_retrace_start(now);
      if (self.on_retrace) self.on_retrace(picture);
    }
    now = to;
  }

  void trace(TraceEvent::Kind kind, uint16_t where, uint32_t value) {
    if (kind != TraceEvent::kIn || where != kStatusPort) status_repeats = 0;
    if (self.on_trace) self.on_trace(TraceEvent{kind, now, where, value});
  }

  void bus_out(uint16_t port, uint8_t value) {
    if (vga_port(port)) {
      vga.out(port, value, now);
    } else if (options.sound_card && port == kOplIndexPort) {
      opl_register = value;
    } else if (options.sound_card && port == kOplDataPort) {
      chip.write(sample_at(now), opl_register, value);
      if (self.on_opl_write) self.on_opl_write(now, opl_register, value);
    }
  }

  // Reports a call (a failed one as kFailed), then lets its time pass.
  bool finish_call(TraceEvent::Kind kind, uint16_t where, uint32_t value, bool failed = false) {
    trace(kind, where, failed ? kFailed : value);
    advance(now + kServiceNs);
    return failed;
  }
};

Machine::Machine(const Options& options) : impl_(std::make_unique<Impl>(*this, options)) {
  impl_->vga.power_on(0);
}

Machine::~Machine() {
  if (g_active == this) g_active = nullptr;
}

Machine& Machine::active() {
  if (!g_active) throw std::logic_error("no machine is running a program");
  return *g_active;
}

int Machine::run(void (*entry)()) {
  struct Activation {
    Machine* previous;
    explicit Activation(Machine* m) : previous(g_active) { g_active = m; }
    ~Activation() { g_active = previous; }
  } activation(this);
  try {
    entry();
  } catch (const Stop& stop) {
    return stop.code;
  }
  return 0;  // the program returned to DOS without a code
}

int64_t Machine::now_ns() const {
  return impl_->now;
}
Vga& Machine::vga() {
  return impl_->vga;
}
Dos& Machine::dos() {
  return impl_->dos;
}
Keyboard& Machine::keyboard() {
  return impl_->keyboard;
}
std::string Machine::failed_open() const {
  return impl_->dos.failed_open();
}
bool Machine::press_key(uint8_t scan, uint8_t character) {
  return impl_->keyboard.press(scan, character);
}

void Machine::take_audio(std::vector<int16_t>& out) {
  Impl& s = *impl_;
  const uint64_t target = sample_at(s.now);
  if (target <= s.audio_taken) return;
  const size_t n = static_cast<size_t>(target - s.audio_taken);
  const size_t at = out.size();
  out.resize(at + n, 0);
  // Only this routine renders the chip, so its position is audio_taken.
  if (s.options.sound_card) s.chip.render(out.data() + at, n);
  s.audio_taken = target;
}

// ---- Ports ----------------------------------------------------------------------------------

void Machine::port_out(uint16_t port, uint8_t value) {
  Impl& s = *impl_;
  s.trace(TraceEvent::kOut, port, value);
  s.bus_out(port, value);
  s.advance(s.now + kIoStepNs);
}

void Machine::port_out_word(uint16_t port, uint16_t value) {
  Impl& s = *impl_;
  s.trace(TraceEvent::kOutWord, port, value);
  s.bus_out(port, static_cast<uint8_t>(value));
  s.advance(s.now + kIoStepNs);
  s.bus_out(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
  s.advance(s.now + kIoStepNs);
}

uint8_t Machine::port_in(uint16_t port) {
  Impl& s = *impl_;
  uint8_t value = 0xFF;
  if (port == kStatusPort) {
    // A busy wait on the retrace bit: skip the reads that would only see the same bit
    // again, to the last one on this read's 600 ns grid before the bit changes.
    const int bit = s.vga.in_retrace(s.now) ? 1 : 0;
    if (s.status_repeats >= kSpinReads && bit == s.last_status_bit) {
      if (auto edge = s.vga.next_retrace_edge(s.now); edge && *edge > s.now) {
        const int64_t steps = (*edge - 1 - s.now) / kIoStepNs;
        if (steps > 0) s.advance(s.now + steps * kIoStepNs);
      }
    }
    value = s.vga.in(port, s.now);
    const int seen = (value & Vga::kStatusRetrace) ? 1 : 0;
    s.status_repeats = (seen == s.last_status_bit) ? s.status_repeats + 1 : 1;
    s.last_status_bit = seen;
  } else if (vga_port(port)) {
    value = s.vga.in(port, s.now);
  } else if (port == kOplIndexPort || port == kOplDataPort) {
    if (s.options.sound_card) value = s.chip.status(sample_at(s.now));
  }
  s.trace(TraceEvent::kIn, port, value);
  s.advance(s.now + kIoStepNs);
  return value;
}

// ---- The video window -----------------------------------------------------------------------

void Machine::video_write(uint16_t offset, uint8_t value) {
  impl_->vga.write(offset, value);
}
void Machine::video_copy(uint16_t offset, const uint8_t* source, uint16_t count) {
  impl_->vga.copy(offset, source, count);
}
void Machine::video_fill(uint16_t offset, uint8_t value, uint16_t count) {
  impl_->vga.fill(offset, value, count);
}

// ---- DOS ------------------------------------------------------------------------------------

bool Machine::dos_alloc(uint16_t paragraphs, uint16_t* segment) {
  const bool failed = impl_->dos.alloc(paragraphs, segment);
  return impl_->finish_call(TraceEvent::kDos, 0x48, paragraphs, failed);
}

bool Machine::dos_free(uint16_t segment) {
  const bool failed = impl_->dos.free(segment);
  return impl_->finish_call(TraceEvent::kDos, 0x49, segment, failed);
}

bool Machine::dos_open(const char* name, uint8_t mode, uint16_t* handle) {
  const bool failed = impl_->dos.open(name, mode, handle);
  return impl_->finish_call(TraceEvent::kDos, 0x3D, failed ? 0 : *handle, failed);
}

bool Machine::dos_read(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count,
                       uint16_t* read) {
  const bool failed = impl_->dos.read(handle, segment, offset, count, read);
  return impl_->finish_call(TraceEvent::kDos, 0x3F, failed ? 0 : *read, failed);
}

bool Machine::dos_close(uint16_t handle) {
  const bool failed = impl_->dos.close(handle);
  return impl_->finish_call(TraceEvent::kDos, 0x3E, handle, failed);
}

void Machine::dos_exit(uint8_t code) {
  impl_->trace(TraceEvent::kDos, 0x4C, code);
  throw Stop{code};
}

uint8_t* Machine::dos_memory(uint16_t segment, uint16_t offset) {
  return impl_->dos.memory(segment, offset);
}

// ---- BIOS -----------------------------------------------------------------------------------

void Machine::bios_set_mode(uint8_t mode) {
  Impl& s = *impl_;
  s.vga.set_mode(mode, s.now);
  s.finish_call(TraceEvent::kBios, 0x1000, mode);
}

bool Machine::bios_key_ready() {
  uint16_t key = 0;
  const bool ready = impl_->keyboard.peek(&key);
  impl_->finish_call(TraceEvent::kBios, 0x1601, ready ? key : kFailed);
  return ready;
}

uint16_t Machine::bios_key_read() {
  const uint16_t key = impl_->keyboard.take();
  impl_->finish_call(TraceEvent::kBios, 0x1600, key);
  return key;
}

}  // namespace pc
