// The keystroke that every headless run of the intro gives it, and when.
#pragma once

#include <cstdint>

namespace host {

// The keystroke that a headless run gives the intro, and the frame it comes at by default:
// a space (scan 39h, character 20h) at frame 4000, after the start-up and one whole pass of
// the scroll text. Frames count from 0, the first graphics picture.
inline constexpr int64_t kDefaultKeyAt = 4000;
inline constexpr uint8_t kKeyScan = 0x39;
inline constexpr uint8_t kKeyCharacter = 0x20;

}  // namespace host
