/*
 * Turns a browser's key code strings into PC keystrokes by way of the Key enum. A linear search of
 * one constant table finds the Key, and the modifiers then decide whether the press is the full
 * screen switch or goes on to keystroke() for its scan code and character. Nothing is kept between
 * calls, so they can come in any order.
 */
#include "host/keys_dom.h"

namespace host {

namespace {

struct Position {
  // Views a string literal, so the text lives as long as the program.
  std::string_view code;
  Key key;
};

// KeyboardEvent.code names the physical key as on a US keyboard, whatever the layout.
constexpr Position kPositions[] = {
    {"Escape", Key::kEscape},
    {"F1", Key::kF1},
    {"F2", Key::kF2},
    {"F3", Key::kF3},
    {"F4", Key::kF4},
    {"F5", Key::kF5},
    {"F6", Key::kF6},
    {"F7", Key::kF7},
    {"F8", Key::kF8},
    {"F9", Key::kF9},
    {"F10", Key::kF10},
    {"F11", Key::kF11},
    {"F12", Key::kF12},
    {"Backquote", Key::kBackquote},
    {"Digit1", Key::k1},
    {"Digit2", Key::k2},
    {"Digit3", Key::k3},
    {"Digit4", Key::k4},
    {"Digit5", Key::k5},
    {"Digit6", Key::k6},
    {"Digit7", Key::k7},
    {"Digit8", Key::k8},
    {"Digit9", Key::k9},
    {"Digit0", Key::k0},
    {"Minus", Key::kMinus},
    {"Equal", Key::kEquals},
    {"Backspace", Key::kBackspace},
    {"Tab", Key::kTab},
    {"KeyQ", Key::kQ},
    {"KeyW", Key::kW},
    {"KeyE", Key::kE},
    {"KeyR", Key::kR},
    {"KeyT", Key::kT},
    {"KeyY", Key::kY},
    {"KeyU", Key::kU},
    {"KeyI", Key::kI},
    {"KeyO", Key::kO},
    {"KeyP", Key::kP},
    {"BracketLeft", Key::kLeftBracket},
    {"BracketRight", Key::kRightBracket},
    {"Backslash", Key::kBackslash},
    {"KeyA", Key::kA},
    {"KeyS", Key::kS},
    {"KeyD", Key::kD},
    {"KeyF", Key::kF},
    {"KeyG", Key::kG},
    {"KeyH", Key::kH},
    {"KeyJ", Key::kJ},
    {"KeyK", Key::kK},
    {"KeyL", Key::kL},
    {"Semicolon", Key::kSemicolon},
    {"Quote", Key::kApostrophe},
    {"Enter", Key::kEnter},
    {"KeyZ", Key::kZ},
    {"KeyX", Key::kX},
    {"KeyC", Key::kC},
    {"KeyV", Key::kV},
    {"KeyB", Key::kB},
    {"KeyN", Key::kN},
    {"KeyM", Key::kM},
    {"Comma", Key::kComma},
    {"Period", Key::kPeriod},
    {"Slash", Key::kSlash},
    {"Space", Key::kSpace},
    {"Insert", Key::kInsert},
    {"Delete", Key::kDelete},
    {"Home", Key::kHome},
    {"End", Key::kEnd},
    {"PageUp", Key::kPageUp},
    {"PageDown", Key::kPageDown},
    {"ArrowUp", Key::kUp},
    {"ArrowDown", Key::kDown},
    {"ArrowLeft", Key::kLeft},
    {"ArrowRight", Key::kRight},
    {"Numpad0", Key::kPad0},
    {"Numpad1", Key::kPad1},
    {"Numpad2", Key::kPad2},
    {"Numpad3", Key::kPad3},
    {"Numpad4", Key::kPad4},
    {"Numpad5", Key::kPad5},
    {"Numpad6", Key::kPad6},
    {"Numpad7", Key::kPad7},
    {"Numpad8", Key::kPad8},
    {"Numpad9", Key::kPad9},
    {"NumpadDecimal", Key::kPadPeriod},
    {"NumpadAdd", Key::kPadPlus},
    {"NumpadSubtract", Key::kPadMinus},
    {"NumpadMultiply", Key::kPadMultiply},
    {"NumpadDivide", Key::kPadDivide},
    {"NumpadEnter", Key::kPadEnter},
};

// Catches a Key added without a row here, as long as kPadEnter stays the last enumerator. It
// compares counts only; the order of rows is free, since dom_key searches by string and does not
// index by Key as keystroke() does.
static_assert(sizeof kPositions / sizeof kPositions[0] == static_cast<int>(Key::kPadEnter) + 1,
              "one position per key");

}  // namespace

// The match is exact and case-sensitive: "KeyA" is found, "keya" or an empty string is not.
std::optional<Key> dom_key(std::string_view code) {
  for (const Position& p : kPositions) {
    if (p.code == code) return p.key;
  }
  return std::nullopt;  // modifiers alone and keys a PC keyboard lacks
}

bool is_dom_fullscreen_toggle(std::string_view code, const Modifiers& mods) {
  const std::optional<Key> key = dom_key(code);
  // The test of key comes first because an empty optional must not be dereferenced.
  return key && is_fullscreen_toggle(*key, mods);
}

std::optional<Keystroke> dom_keystroke(std::string_view code, const Modifiers& mods) {
  const std::optional<Key> which = dom_key(code);
  // The switch has to be caught before the translation: keystroke() would turn Alt+Enter into scan
  // code 1Ch with character 0.
  if (!which || is_fullscreen_toggle(*which, mods)) return std::nullopt;
  // For example, "KeyA" with ctrl gives scan code 1Eh and character 01h.
  return keystroke(*which, mods);
}

}  // namespace host
