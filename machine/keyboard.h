// The BIOS keyboard buffer: a ring of 15 keystrokes (scan code and character), as the BIOS
// keeps it in its data area (16 words, one always free).
#pragma once

#include <array>
#include <cstdint>

namespace pc {

class Keyboard {
 public:
  static constexpr int kCapacity = 15;

  // Enters a keystroke; false (and nothing entered) when the buffer is full.
  bool press(uint8_t scan, uint8_t character);
  // Interrupt 16h function 01h: the oldest keystroke without removing it (scan code high,
  // character low), or nothing waiting (false).
  bool peek(uint16_t* key) const;
  // Interrupt 16h function 00h: removes and returns the oldest keystroke; 0 when empty (a
  // real BIOS would wait for one).
  uint16_t take();
  int count() const { return count_; }
  void clear() { head_ = count_ = 0; }

 private:
  std::array<uint16_t, kCapacity> keys_{};
  int head_ = 0;
  int count_ = 0;
};

}  // namespace pc
