// The emulated PC behind the platform boundary: one virtual clock, a VGA, an optional OPL2
// at 388h/389h, DOS memory and files, and the BIOS keyboard buffer.
//
// A host makes a Machine, sets its hooks, and calls run() with the program's entry routine.
// The program runs on the caller's thread; the hooks are called from inside its port
// accesses (the retrace hook at the start of every vertical retrace), so a host paces, shows,
// records and feeds keys from there. Throwing pc::Stop from a hook ends run() at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pc {

// One port access costs this much virtual time: about one 8-bit ISA I/O cycle at 8.33 MHz.
// A 16-bit OUT to the 8-bit bus is two cycles. Video-memory writes cost nothing.
inline constexpr int64_t kIoStepNs = 600;

// A DOS or BIOS call costs this much virtual time (the software interrupt, the service's
// own work and the return), whatever it does.
inline constexpr int64_t kServiceNs = 10'000;

struct Options {
  std::filesystem::path dir = ".";  // the emulated current directory
  bool sound_card = true;           // false: 388h/389h answer like an empty ISA slot
};

// One scanned-out picture: what the display showed during the frame that just ended.
struct Picture {
  int width = 0;             // visible pixels (320 in the intro's mode)
  int height = 0;            // visible scan lines (400 in the intro's mode)
  bool graphics = false;     // false while the adapter is in text mode (shown black)
  std::vector<uint8_t> rgb;  // width x height x 3, 8 bits per component
  uint64_t retrace = 0;      // vertical retraces since power-on, this one included
  int64_t time_ns = 0;       // virtual time of the retrace start
  // The display timing it was shown with: the dot clock and the dots of a whole frame (the
  // frame rate is dot_hz / frame_dots).
  int64_t dot_hz = 0;
  int64_t frame_dots = 0;
};

// One port access or one DOS/BIOS call, for the capture program's --trace.
struct TraceEvent {
  enum Kind { kIn, kOut, kOutWord, kDos, kBios } kind;
  int64_t time_ns;  // virtual time of the access
  uint16_t where;   // port, or service: DOS AH (48h..4Ch); BIOS interrupt << 8 | AH (1000h, 1601h)
  uint32_t value;   // byte or word moved; for a call, its main argument or result
};

// Thrown by DOS 4Ch (and by a host hook that wants the run to end): run() returns `code`.
struct Stop {
  int code;
};

class Vga;
class Dos;
class Keyboard;

class Machine {
 public:
  explicit Machine(const Options& options = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Makes this the machine behind the platform boundary, calls entry() and returns the
  // program's return code once it ends (DOS 4Ch or a Stop thrown by a hook).
  int run(void (*entry)());

  // Hooks; each may be empty.
  std::function<void(const Picture&)> on_retrace;   // start of every vertical retrace
  std::function<void(const TraceEvent&)> on_trace;  // every port access, DOS/BIOS call
  std::function<void(int64_t ns, uint8_t reg, uint8_t value)> on_opl_write;  // reached the chip

  // A keystroke into the BIOS buffer (scan code, character). Shift, control and alt alone
  // put nothing in: the host does not call this for them. False when the buffer is full.
  bool press_key(uint8_t scan, uint8_t character);

  int64_t now_ns() const;

  // The name in the last DOS open that failed, empty if none did: lets a host explain a run
  // that ended at once because its file was missing.
  std::string failed_open() const;

  // The chip's output at its native rate, rendered up to the present and not taken before.
  // Silence (zeros) without a sound card. Appends to `out`.
  void take_audio(std::vector<int16_t>& out);

  // The parts, for tests and tools.
  Vga& vga();
  Dos& dos();
  Keyboard& keyboard();

  // The machine behind the platform boundary while run() is active.
  static Machine& active();

  // The services behind platform/platform.h, one per instruction or interrupt; each moves
  // the clock as described above and reports to on_trace. The DOS routines return true on
  // failure (carry).
  void port_out(uint16_t port, uint8_t value);
  void port_out_word(uint16_t port, uint16_t value);
  uint8_t port_in(uint16_t port);
  void video_write(uint16_t offset, uint8_t value);
  void video_copy(uint16_t offset, const uint8_t* source, uint16_t count);
  void video_fill(uint16_t offset, uint8_t value, uint16_t count);
  bool dos_alloc(uint16_t paragraphs, uint16_t* segment);
  bool dos_free(uint16_t segment);
  bool dos_open(const char* name, uint8_t mode, uint16_t* handle);
  bool dos_read(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count, uint16_t* read);
  bool dos_close(uint16_t handle);
  [[noreturn]] void dos_exit(uint8_t code);
  uint8_t* dos_memory(uint16_t segment, uint16_t offset);
  void bios_set_mode(uint8_t mode);
  bool bios_key_ready();
  uint16_t bios_key_read();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pc
