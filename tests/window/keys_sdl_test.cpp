// SDL key presses as BIOS keystrokes (INT 16h function 00h on a US keyboard).
#include "window/keys_sdl.h"

#include <gtest/gtest.h>

namespace {

// Only the scancode and modifiers are filled in; value-initialisation leaves the keycode field
// `sym` at zero. The expectations therefore rest on the physical key position, and a mapping that
// read `sym` would fail here.
SDL_Keysym key(SDL_Scancode code, Uint16 mod = KMOD_NONE) {
  SDL_Keysym k{};
  k.scancode = code;
  k.mod = mod;
  return k;
}

// One press and the keystroke expected from it. `mod` may combine several KMOD bits, and a
// `character` of 0 marks keys that yield a scan code but no ASCII, such as F1 or the arrows.
struct Case {
  const char* name;
  SDL_Scancode code;
  Uint16 mod;
  uint8_t scan, character;
};

TEST(SdlKeys, KeysGiveTheirScanCodeAndCharacter) {
  // Pairs of rows pin down how modifiers combine. Caps lock and shift cancel out on letters (caps
  // shift q gives 'q'), caps lock leaves digits alone, and shift inverts num lock on the keypad.
  // Ctrl keeps the scan code but changes the character: 'C' is 0x43, less 0x40 gives 0x03. Some
  // combinations change the scan code itself: F1 goes from 0x3B to 0x54 with shift, and 1 from
  // 0x02 to 0x78 with alt.
  const Case cases[] = {
      {"a", SDL_SCANCODE_A, KMOD_NONE, 0x1E, 'a'},
      {"shift a", SDL_SCANCODE_A, KMOD_LSHIFT, 0x1E, 'A'},
      {"right shift z", SDL_SCANCODE_Z, KMOD_RSHIFT, 0x2C, 'Z'},
      {"caps q", SDL_SCANCODE_Q, KMOD_CAPS, 0x10, 'Q'},
      {"caps shift q", SDL_SCANCODE_Q, KMOD_CAPS | KMOD_LSHIFT, 0x10, 'q'},
      {"caps 1", SDL_SCANCODE_1, KMOD_CAPS, 0x02, '1'},
      {"1", SDL_SCANCODE_1, KMOD_NONE, 0x02, '1'},
      {"shift 1", SDL_SCANCODE_1, KMOD_LSHIFT, 0x02, '!'},
      {"shift 2", SDL_SCANCODE_2, KMOD_RSHIFT, 0x03, '@'},
      {"minus", SDL_SCANCODE_MINUS, KMOD_NONE, 0x0C, '-'},
      {"shift slash", SDL_SCANCODE_SLASH, KMOD_LSHIFT, 0x35, '?'},
      {"space", SDL_SCANCODE_SPACE, KMOD_NONE, 0x39, ' '},
      {"shift space", SDL_SCANCODE_SPACE, KMOD_LSHIFT, 0x39, ' '},
      {"enter", SDL_SCANCODE_RETURN, KMOD_NONE, 0x1C, 0x0D},
      {"keypad enter", SDL_SCANCODE_KP_ENTER, KMOD_NONE, 0x1C, 0x0D},
      {"escape", SDL_SCANCODE_ESCAPE, KMOD_NONE, 0x01, 0x1B},
      {"backspace", SDL_SCANCODE_BACKSPACE, KMOD_NONE, 0x0E, 0x08},
      {"tab", SDL_SCANCODE_TAB, KMOD_NONE, 0x0F, 0x09},
      {"shift tab", SDL_SCANCODE_TAB, KMOD_LSHIFT, 0x0F, 0x00},
      {"f1", SDL_SCANCODE_F1, KMOD_NONE, 0x3B, 0},
      {"shift f1", SDL_SCANCODE_F1, KMOD_LSHIFT, 0x54, 0},
      {"f10", SDL_SCANCODE_F10, KMOD_NONE, 0x44, 0},
      {"up", SDL_SCANCODE_UP, KMOD_NONE, 0x48, 0},
      {"shift left", SDL_SCANCODE_LEFT, KMOD_LSHIFT, 0x4B, 0},
      {"keypad 8, num lock", SDL_SCANCODE_KP_8, KMOD_NUM, 0x48, '8'},
      {"keypad 8", SDL_SCANCODE_KP_8, KMOD_NONE, 0x48, 0},
      {"keypad 8, num lock and shift", SDL_SCANCODE_KP_8, KMOD_NUM | KMOD_LSHIFT, 0x48, 0},
      {"keypad 8, shift", SDL_SCANCODE_KP_8, KMOD_RSHIFT, 0x48, '8'},
      {"ctrl c", SDL_SCANCODE_C, KMOD_LCTRL, 0x2E, 0x03},
      {"ctrl enter", SDL_SCANCODE_RETURN, KMOD_RCTRL, 0x1C, 0x0A},
      {"alt x", SDL_SCANCODE_X, KMOD_LALT, 0x2D, 0},
      {"alt 1", SDL_SCANCODE_1, KMOD_RALT, 0x78, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stroke = host::sdl_keystroke(key(c.code, c.mod));
    // This must be an ASSERT, as the next lines dereference the optional. A failure leaves the
    // whole test, so later rows go unchecked.
    ASSERT_TRUE(stroke.has_value());
    EXPECT_EQ(stroke->scan, c.scan);
    EXPECT_EQ(stroke->character, c.character);
  }
}

TEST(SdlKeys, ModifiersAloneAndForeignKeysGiveNothing) {
  const SDL_Scancode codes[] = {
      SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_LCTRL,       SDL_SCANCODE_RCTRL,
      SDL_SCANCODE_LALT,   SDL_SCANCODE_RALT,   SDL_SCANCODE_CAPSLOCK,    SDL_SCANCODE_NUMLOCKCLEAR,
      SDL_SCANCODE_LGUI,   SDL_SCANCODE_F13,    SDL_SCANCODE_PRINTSCREEN, SDL_SCANCODE_MUTE,
  };
  for (SDL_Scancode code : codes) {
    SCOPED_TRACE(SDL_GetScancodeName(code));
    EXPECT_FALSE(host::sdl_keystroke(key(code)).has_value());
    // Shift selects other results for many keys, so the absence of a keystroke is checked in that
    // state too.
    EXPECT_FALSE(host::sdl_keystroke(key(code, KMOD_LSHIFT)).has_value());
  }
  // Keypad 5 without num lock has no cursor meaning.
  EXPECT_FALSE(host::sdl_keystroke(key(SDL_SCANCODE_KP_5)).has_value());
}

TEST(SdlKeys, AltEnterSwitchesFullScreenAndIsNoKey) {
  for (SDL_Scancode code : {SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER}) {
    // The braced list needs a single element type: OR-ing two enumerators gives an int, so the
    // lone ones are converted to match.
    for (int alt : {int{KMOD_LALT}, int{KMOD_RALT}, KMOD_LALT | KMOD_LSHIFT}) {
      SCOPED_TRACE(SDL_GetScancodeName(code));
      EXPECT_TRUE(host::is_fullscreen_toggle(key(code, static_cast<Uint16>(alt))));
      // The two functions must not both claim one press, or switching the screen would also
      // deliver an Enter.
      EXPECT_FALSE(host::sdl_keystroke(key(code, static_cast<Uint16>(alt))).has_value());
    }
    EXPECT_FALSE(host::is_fullscreen_toggle(key(code)));
    // Ctrl with Enter is a keystroke of its own, character 0x0A in the table above.
    EXPECT_FALSE(host::is_fullscreen_toggle(key(code, KMOD_LCTRL)));
  }
  // Alt with other keys still reaches the intro.
  EXPECT_FALSE(host::is_fullscreen_toggle(key(SDL_SCANCODE_SPACE, KMOD_LALT)));
  EXPECT_TRUE(host::sdl_keystroke(key(SDL_SCANCODE_SPACE, KMOD_LALT)).has_value());
}

}  // namespace
