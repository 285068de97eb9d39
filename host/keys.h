// PC keyboard translation for the window program and the web page: which BIOS keystroke (scan
// code and character, as INT 16h function 00h returns them on a US keyboard) a key gives.
#pragma once

#include <cstdint>
#include <optional>

namespace host {

// Keys by their position, named as on a PC keyboard.
enum class Key {
  kEscape,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kBackquote,
  k1,
  k2,
  k3,
  k4,
  k5,
  k6,
  k7,
  k8,
  k9,
  k0,
  kMinus,
  kEquals,
  kBackspace,
  kTab,
  kQ,
  kW,
  kE,
  kR,
  kT,
  kY,
  kU,
  kI,
  kO,
  kP,
  kLeftBracket,
  kRightBracket,
  kBackslash,
  kA,
  kS,
  kD,
  kF,
  kG,
  kH,
  kJ,
  kK,
  kL,
  kSemicolon,
  kApostrophe,
  kEnter,
  kZ,
  kX,
  kC,
  kV,
  kB,
  kN,
  kM,
  kComma,
  kPeriod,
  kSlash,
  kSpace,
  kInsert,
  kDelete,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kUp,
  kDown,
  kLeft,
  kRight,
  kPad0,
  kPad1,
  kPad2,
  kPad3,
  kPad4,
  kPad5,
  kPad6,
  kPad7,
  kPad8,
  kPad9,
  kPadPeriod,
  kPadPlus,
  kPadMinus,
  kPadMultiply,
  kPadDivide,
  kPadEnter,
};

struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool caps_lock = false;
  bool num_lock = false;
};

struct Keystroke {
  uint8_t scan;
  uint8_t character;
};

// The keystroke a key gives with these modifiers; none for combinations the BIOS ignores.
std::optional<Keystroke> keystroke(Key key, Modifiers mods);

// Alt+Enter (either Enter key): every host's window / full screen switch, not a key for the PC.
bool is_fullscreen_toggle(Key key, const Modifiers& mods);

}  // namespace host
