// The BIOS keyboard buffer (see keyboard.h).
#include "machine/keyboard.h"

namespace pc {

bool Keyboard::press(uint8_t scan, uint8_t character) {
  if (count_ == kCapacity) return false;
  // The free slot is derived from head_ and count_: head_ 13 with 4 waiting gives 17 % 15 = 2.
  keys_[(head_ + count_) % kCapacity] = static_cast<uint16_t>(scan << 8 | character);
  ++count_;
  return true;
}

bool Keyboard::peek(uint16_t* key) const {
  if (count_ == 0) return false;
  *key = keys_[head_];
  return true;
}

uint16_t Keyboard::take() {
  // Without this return, count_ would go negative and head_ would move past an unfilled slot.
  if (count_ == 0) return 0;
  const uint16_t key = keys_[head_];
  head_ = (head_ + 1) % kCapacity;
  --count_;
  return key;
}

}  // namespace pc
