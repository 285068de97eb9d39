#include "host/keys.h"

namespace host {

namespace {

// One row per key: scan code, character alone, with shift, with ctrl (0: none), and the
// scan codes that shift, ctrl and alt give (0: the plain scan code).
struct Row {
  uint8_t scan, plain, shifted, ctrl;
  uint8_t shift_scan, ctrl_scan, alt_scan;
};

constexpr Row kRows[] = {
    {0x01, 0x1B, 0x1B, 0x1B, 0, 0, 0},     // Escape
    {0x3B, 0, 0, 0, 0x54, 0x5E, 0x68},     // F1
    {0x3C, 0, 0, 0, 0x55, 0x5F, 0x69},     // F2
    {0x3D, 0, 0, 0, 0x56, 0x60, 0x6A},     // F3
    {0x3E, 0, 0, 0, 0x57, 0x61, 0x6B},     // F4
    {0x3F, 0, 0, 0, 0x58, 0x62, 0x6C},     // F5
    {0x40, 0, 0, 0, 0x59, 0x63, 0x6D},     // F6
    {0x41, 0, 0, 0, 0x5A, 0x64, 0x6E},     // F7
    {0x42, 0, 0, 0, 0x5B, 0x65, 0x6F},     // F8
    {0x43, 0, 0, 0, 0x5C, 0x66, 0x70},     // F9
    {0x44, 0, 0, 0, 0x5D, 0x67, 0x71},     // F10
    {0x85, 0, 0, 0, 0x87, 0x89, 0x8B},     // F11
    {0x86, 0, 0, 0, 0x88, 0x8A, 0x8C},     // F12
    {0x29, '`', '~', 0, 0, 0, 0},          // `
    {0x02, '1', '!', 0, 0, 0, 0x78},       // 1
    {0x03, '2', '@', 0, 0, 0, 0x79},       // 2 (ctrl-2 gives NUL, below)
    {0x04, '3', '#', 0, 0, 0, 0x7A},       // 3
    {0x05, '4', '$', 0, 0, 0, 0x7B},       // 4
    {0x06, '5', '%', 0, 0, 0, 0x7C},       // 5
    {0x07, '6', '^', 0x1E, 0, 0, 0x7D},    // 6
    {0x08, '7', '&', 0, 0, 0, 0x7E},       // 7
    {0x09, '8', '*', 0, 0, 0, 0x7F},       // 8
    {0x0A, '9', '(', 0, 0, 0, 0x80},       // 9
    {0x0B, '0', ')', 0, 0, 0, 0x81},       // 0
    {0x0C, '-', '_', 0x1F, 0, 0, 0x82},    // -
    {0x0D, '=', '+', 0, 0, 0, 0x83},       // =
    {0x0E, 0x08, 0x08, 0x7F, 0, 0, 0},     // Backspace
    {0x0F, 0x09, 0x00, 0, 0, 0, 0},        // Tab (shift-tab: 0Fh, NUL)
    {0x10, 'q', 'Q', 0x11, 0, 0, 0},       // Q
    {0x11, 'w', 'W', 0x17, 0, 0, 0},       // W
    {0x12, 'e', 'E', 0x05, 0, 0, 0},       // E
    {0x13, 'r', 'R', 0x12, 0, 0, 0},       // R
    {0x14, 't', 'T', 0x14, 0, 0, 0},       // T
    {0x15, 'y', 'Y', 0x19, 0, 0, 0},       // Y
    {0x16, 'u', 'U', 0x15, 0, 0, 0},       // U
    {0x17, 'i', 'I', 0x09, 0, 0, 0},       // I
    {0x18, 'o', 'O', 0x0F, 0, 0, 0},       // O
    {0x19, 'p', 'P', 0x10, 0, 0, 0},       // P
    {0x1A, '[', '{', 0x1B, 0, 0, 0},       // [
    {0x1B, ']', '}', 0x1D, 0, 0, 0},       // ]
    {0x2B, '\\', '|', 0x1C, 0, 0, 0},      // backslash
    {0x1E, 'a', 'A', 0x01, 0, 0, 0},       // A
    {0x1F, 's', 'S', 0x13, 0, 0, 0},       // S
    {0x20, 'd', 'D', 0x04, 0, 0, 0},       // D
    {0x21, 'f', 'F', 0x06, 0, 0, 0},       // F
    {0x22, 'g', 'G', 0x07, 0, 0, 0},       // G
    {0x23, 'h', 'H', 0x08, 0, 0, 0},       // H
    {0x24, 'j', 'J', 0x0A, 0, 0, 0},       // J
    {0x25, 'k', 'K', 0x0B, 0, 0, 0},       // K
    {0x26, 'l', 'L', 0x0C, 0, 0, 0},       // L
    {0x27, ';', ':', 0, 0, 0, 0},          // ;
    {0x28, '\'', '"', 0, 0, 0, 0},         // '
    {0x1C, 0x0D, 0x0D, 0x0A, 0, 0, 0},     // Enter
    {0x2C, 'z', 'Z', 0x1A, 0, 0, 0},       // Z
    {0x2D, 'x', 'X', 0x18, 0, 0, 0},       // X
    {0x2E, 'c', 'C', 0x03, 0, 0, 0},       // C
    {0x2F, 'v', 'V', 0x16, 0, 0, 0},       // V
    {0x30, 'b', 'B', 0x02, 0, 0, 0},       // B
    {0x31, 'n', 'N', 0x0E, 0, 0, 0},       // N
    {0x32, 'm', 'M', 0x0D, 0, 0, 0},       // M
    {0x33, ',', '<', 0, 0, 0, 0},          // ,
    {0x34, '.', '>', 0, 0, 0, 0},          // .
    {0x35, '/', '?', 0, 0, 0, 0},          // /
    {0x39, ' ', ' ', ' ', 0, 0, 0},        // Space
    {0x52, 0, 0, 0, 0, 0x92, 0xA2},        // Insert
    {0x53, 0, 0, 0, 0, 0x93, 0xA3},        // Delete
    {0x47, 0, 0, 0, 0, 0x77, 0x97},        // Home
    {0x4F, 0, 0, 0, 0, 0x75, 0x9F},        // End
    {0x49, 0, 0, 0, 0, 0x84, 0x99},        // Page Up
    {0x51, 0, 0, 0, 0, 0x76, 0xA1},        // Page Down
    {0x48, 0, 0, 0, 0, 0x8D, 0x98},        // Up
    {0x50, 0, 0, 0, 0, 0x91, 0xA0},        // Down
    {0x4B, 0, 0, 0, 0, 0x73, 0x9B},        // Left
    {0x4D, 0, 0, 0, 0, 0x74, 0x9D},        // Right
    {0x52, '0', 0, 0, 0, 0x92, 0},         // keypad 0 (Insert)
    {0x4F, '1', 0, 0, 0, 0x75, 0},         // keypad 1 (End)
    {0x50, '2', 0, 0, 0, 0x91, 0},         // keypad 2 (Down)
    {0x51, '3', 0, 0, 0, 0x76, 0},         // keypad 3 (Page Down)
    {0x4B, '4', 0, 0, 0, 0x73, 0},         // keypad 4 (Left)
    {0x4C, '5', 0, 0, 0, 0x8F, 0},         // keypad 5
    {0x4D, '6', 0, 0, 0, 0x74, 0},         // keypad 6 (Right)
    {0x47, '7', 0, 0, 0, 0x77, 0},         // keypad 7 (Home)
    {0x48, '8', 0, 0, 0, 0x8D, 0},         // keypad 8 (Up)
    {0x49, '9', 0, 0, 0, 0x84, 0},         // keypad 9 (Page Up)
    {0x53, '.', 0, 0, 0, 0x93, 0},         // keypad . (Delete)
    {0x4E, '+', '+', 0, 0, 0x90, 0x4E},    // keypad +
    {0x4A, '-', '-', 0, 0, 0x8E, 0x4A},    // keypad -
    {0x37, '*', '*', 0, 0, 0x96, 0x37},    // keypad *
    {0x35, '/', '/', 0, 0, 0x95, 0xA4},    // keypad /
    {0x1C, 0x0D, 0x0D, 0x0A, 0, 0, 0xA6},  // keypad Enter
};

static_assert(sizeof kRows / sizeof kRows[0] == static_cast<int>(Key::kPadEnter) + 1,
              "one row per key");

bool is_letter(uint8_t c) {
  return c >= 'a' && c <= 'z';
}
bool is_pad_digit(Key key) {
  return key >= Key::kPad0 && key <= Key::kPadPeriod;
}

}  // namespace

bool is_fullscreen_toggle(Key key, const Modifiers& mods) {
  return mods.alt && (key == Key::kEnter || key == Key::kPadEnter);
}

std::optional<Keystroke> keystroke(Key key, Modifiers mods) {
  const Row& row = kRows[static_cast<int>(key)];
  if (mods.alt) {
    // Alt with a key gives its alt scan code and no character; with the keypad digits
    // the BIOS builds a character code instead, which a host does not model.
    if (is_pad_digit(key)) return std::nullopt;
    if (key == Key::kEscape || key == Key::kBackspace || key == Key::kEnter || key == Key::kTab) {
      return Keystroke{row.scan, 0};
    }
    return Keystroke{row.alt_scan ? row.alt_scan : row.scan, 0};
  }
  if (mods.ctrl) {
    if (key == Key::k2) return Keystroke{0x03, 0};
    if (row.ctrl_scan) return Keystroke{row.ctrl_scan, 0};
    if (row.ctrl) return Keystroke{row.scan, row.ctrl};
    return std::nullopt;
  }
  if (is_pad_digit(key)) {
    // Num lock with the keypad gives digits; shift inverts it; otherwise the cursor keys.
    if (mods.num_lock != mods.shift) return Keystroke{row.scan, row.plain};
    if (key == Key::kPad5) return std::nullopt;
    return Keystroke{row.scan, 0};
  }
  if (mods.shift && row.shift_scan) return Keystroke{row.shift_scan, 0};
  uint8_t c = mods.shift ? row.shifted : row.plain;
  if (key == Key::kTab && mods.shift) return Keystroke{0x0F, 0};
  if (mods.caps_lock && is_letter(row.plain)) c = mods.shift ? row.plain : row.shifted;
  return Keystroke{row.scan, c};
}

}  // namespace host
