/*
 * Turns SDL key events into the host's own keys and then into keystrokes for the emulated PC. An
 * event's scancode is first looked up as a `Key`, and its modifier bits are unpacked into
 * `Modifiers`; the shared two-argument functions then decide what the pair means. Both public
 * functions take the same path, so they agree on which presses are the full screen switch, and
 * such a press never comes out as a keystroke too. Nothing is kept between calls: the result rests
 * on the event passed in alone.
 */
#include "window/keys_sdl.h"

namespace host {

namespace {

// Matches on scancodes, which name a key's place on the keyboard, not the character the user's
// layout prints there. On a French AZERTY keyboard the key marked A sits where a US one has Q, so
// it arrives as SDL_SCANCODE_Q and gives `Key::kQ`. A key added here reaches both public functions
// at once.
std::optional<Key> key_of(SDL_Scancode code) {
  switch (code) {
    case SDL_SCANCODE_ESCAPE:
      return Key::kEscape;
    case SDL_SCANCODE_F1:
      return Key::kF1;
    case SDL_SCANCODE_F2:
      return Key::kF2;
    case SDL_SCANCODE_F3:
      return Key::kF3;
    case SDL_SCANCODE_F4:
      return Key::kF4;
    case SDL_SCANCODE_F5:
      return Key::kF5;
    case SDL_SCANCODE_F6:
      return Key::kF6;
    case SDL_SCANCODE_F7:
      return Key::kF7;
    case SDL_SCANCODE_F8:
      return Key::kF8;
    case SDL_SCANCODE_F9:
      return Key::kF9;
    case SDL_SCANCODE_F10:
      return Key::kF10;
    case SDL_SCANCODE_F11:
      return Key::kF11;
    case SDL_SCANCODE_F12:
      return Key::kF12;
    case SDL_SCANCODE_GRAVE:
      return Key::kBackquote;
    case SDL_SCANCODE_1:
      return Key::k1;
    case SDL_SCANCODE_2:
      return Key::k2;
    case SDL_SCANCODE_3:
      return Key::k3;
    case SDL_SCANCODE_4:
      return Key::k4;
    case SDL_SCANCODE_5:
      return Key::k5;
    case SDL_SCANCODE_6:
      return Key::k6;
    case SDL_SCANCODE_7:
      return Key::k7;
    case SDL_SCANCODE_8:
      return Key::k8;
    case SDL_SCANCODE_9:
      return Key::k9;
    case SDL_SCANCODE_0:
      return Key::k0;
    case SDL_SCANCODE_MINUS:
      return Key::kMinus;
    case SDL_SCANCODE_EQUALS:
      return Key::kEquals;
    case SDL_SCANCODE_BACKSPACE:
      return Key::kBackspace;
    case SDL_SCANCODE_TAB:
      return Key::kTab;
    case SDL_SCANCODE_Q:
      return Key::kQ;
    case SDL_SCANCODE_W:
      return Key::kW;
    case SDL_SCANCODE_E:
      return Key::kE;
    case SDL_SCANCODE_R:
      return Key::kR;
    case SDL_SCANCODE_T:
      return Key::kT;
    case SDL_SCANCODE_Y:
      return Key::kY;
    case SDL_SCANCODE_U:
      return Key::kU;
    case SDL_SCANCODE_I:
      return Key::kI;
    case SDL_SCANCODE_O:
      return Key::kO;
    case SDL_SCANCODE_P:
      return Key::kP;
    case SDL_SCANCODE_LEFTBRACKET:
      return Key::kLeftBracket;
    case SDL_SCANCODE_RIGHTBRACKET:
      return Key::kRightBracket;
    case SDL_SCANCODE_BACKSLASH:
      return Key::kBackslash;
    case SDL_SCANCODE_A:
      return Key::kA;
    case SDL_SCANCODE_S:
      return Key::kS;
    case SDL_SCANCODE_D:
      return Key::kD;
    case SDL_SCANCODE_F:
      return Key::kF;
    case SDL_SCANCODE_G:
      return Key::kG;
    case SDL_SCANCODE_H:
      return Key::kH;
    case SDL_SCANCODE_J:
      return Key::kJ;
    case SDL_SCANCODE_K:
      return Key::kK;
    case SDL_SCANCODE_L:
      return Key::kL;
    case SDL_SCANCODE_SEMICOLON:
      return Key::kSemicolon;
    case SDL_SCANCODE_APOSTROPHE:
      return Key::kApostrophe;
    // The main Enter and the keypad's stay two different keys; the keypad's is mapped near the end
    // of the switch.
    case SDL_SCANCODE_RETURN:
      return Key::kEnter;
    case SDL_SCANCODE_Z:
      return Key::kZ;
    case SDL_SCANCODE_X:
      return Key::kX;
    case SDL_SCANCODE_C:
      return Key::kC;
    case SDL_SCANCODE_V:
      return Key::kV;
    case SDL_SCANCODE_B:
      return Key::kB;
    case SDL_SCANCODE_N:
      return Key::kN;
    case SDL_SCANCODE_M:
      return Key::kM;
    case SDL_SCANCODE_COMMA:
      return Key::kComma;
    case SDL_SCANCODE_PERIOD:
      return Key::kPeriod;
    case SDL_SCANCODE_SLASH:
      return Key::kSlash;
    case SDL_SCANCODE_SPACE:
      return Key::kSpace;
    case SDL_SCANCODE_INSERT:
      return Key::kInsert;
    case SDL_SCANCODE_DELETE:
      return Key::kDelete;
    case SDL_SCANCODE_HOME:
      return Key::kHome;
    case SDL_SCANCODE_END:
      return Key::kEnd;
    case SDL_SCANCODE_PAGEUP:
      return Key::kPageUp;
    case SDL_SCANCODE_PAGEDOWN:
      return Key::kPageDown;
    case SDL_SCANCODE_UP:
      return Key::kUp;
    case SDL_SCANCODE_DOWN:
      return Key::kDown;
    case SDL_SCANCODE_LEFT:
      return Key::kLeft;
    case SDL_SCANCODE_RIGHT:
      return Key::kRight;
    // Keypad keys map the same way whether Num Lock is on or off. Its state travels separately in
    // `Modifiers`, so digit or cursor movement is not decided here.
    case SDL_SCANCODE_KP_0:
      return Key::kPad0;
    case SDL_SCANCODE_KP_1:
      return Key::kPad1;
    case SDL_SCANCODE_KP_2:
      return Key::kPad2;
    case SDL_SCANCODE_KP_3:
      return Key::kPad3;
    case SDL_SCANCODE_KP_4:
      return Key::kPad4;
    case SDL_SCANCODE_KP_5:
      return Key::kPad5;
    case SDL_SCANCODE_KP_6:
      return Key::kPad6;
    case SDL_SCANCODE_KP_7:
      return Key::kPad7;
    case SDL_SCANCODE_KP_8:
      return Key::kPad8;
    case SDL_SCANCODE_KP_9:
      return Key::kPad9;
    case SDL_SCANCODE_KP_PERIOD:
      return Key::kPadPeriod;
    case SDL_SCANCODE_KP_PLUS:
      return Key::kPadPlus;
    case SDL_SCANCODE_KP_MINUS:
      return Key::kPadMinus;
    case SDL_SCANCODE_KP_MULTIPLY:
      return Key::kPadMultiply;
    case SDL_SCANCODE_KP_DIVIDE:
      return Key::kPadDivide;
    case SDL_SCANCODE_KP_ENTER:
      return Key::kPadEnter;
    default:
      return std::nullopt;  // modifiers alone and keys a PC keyboard lacks
  }
}

// SDL's shift, ctrl and alt masks each cover the left and right key, so a test against zero is
// true for either side. With left shift held and Num Lock on, `key.mod` is 0x1001: `shift` and
// `num_lock` come out true, the rest false.
Modifiers modifiers_of(const SDL_Keysym& key) {
  Modifiers mods;
  mods.shift = (key.mod & KMOD_SHIFT) != 0;
  mods.ctrl = (key.mod & KMOD_CTRL) != 0;
  mods.alt = (key.mod & KMOD_ALT) != 0;
  // For the two locks the bit tells whether the lock is on, not whether its key is held down.
  mods.caps_lock = (key.mod & KMOD_CAPS) != 0;
  mods.num_lock = (key.mod & KMOD_NUM) != 0;
  return mods;
}

}  // namespace

// A key without a mapping is never the switch: the && stops before the empty optional is
// dereferenced. The call with two arguments goes to the overload on `Key` and `Modifiers`, not
// back into this function.
bool is_fullscreen_toggle(const SDL_Keysym& key) {
  const std::optional<Key> which = key_of(key.scancode);
  return which && is_fullscreen_toggle(*which, modifiers_of(key));
}

// Empty means there is nothing to send to the PC: the key has no mapping, it is the full screen
// switch, or `keystroke` itself gives nothing for the combination.
std::optional<Keystroke> sdl_keystroke(const SDL_Keysym& key) {
  const std::optional<Key> which = key_of(key.scancode);
  if (!which) return std::nullopt;
  const Modifiers mods = modifiers_of(key);
  // This test has to come before the translation, or the switch's key combination could also reach
  // the running program as typed input.
  if (is_fullscreen_toggle(*which, mods)) return std::nullopt;
  return keystroke(*which, mods);
}

}  // namespace host
