// DOM key presses (KeyboardEvent.code and the event's modifiers) as BIOS keystrokes
// (INT 16h function 00h on a US keyboard).
#include "host/keys_dom.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using host::Modifiers;

// The defaults mean no modifier, and callers set flags by position: shift, ctrl, alt, caps lock,
// num lock. So mods(false, true) is Ctrl alone, and num lock needs four values before it.
// Reordering the parameters would still compile and silently change the meaning of every table
// row.
Modifiers mods(bool shift = false, bool ctrl = false, bool alt = false, bool caps = false,
               bool num = false) {
  Modifiers m;
  m.shift = shift;
  m.ctrl = ctrl;
  m.alt = alt;
  m.caps_lock = caps;
  m.num_lock = num;
  return m;
}

TEST(DomKeys, KeysGiveTheirScanCodeAndCharacter) {
  struct Case {
    const char* code;
    Modifiers mods;
    // A character of 0 stands for a keystroke without one, such as F1 or an arrow; the scan code
    // alone then tells the keys apart.
    uint8_t scan, character;
  };
  // Rows for the same key show what a modifier changes. Shift and caps lock cancel out, so KeyQ
  // with both gives 'q'. Ctrl turns C into 0x03, its place in the alphabet. Alt clears the
  // character, and on Digit1 it also moves the scan code from 0x02 to 0x78. Numpad8 keeps scan
  // code 0x48 either way, but has the character '8' only with num lock.
  const Case cases[] = {
      {"KeyA", mods(), 0x1E, 'a'},
      {"KeyA", mods(true), 0x1E, 'A'},
      {"KeyQ", mods(false, false, false, true), 0x10, 'Q'},
      {"KeyQ", mods(true, false, false, true), 0x10, 'q'},
      {"KeyZ", mods(), 0x2C, 'z'},
      {"KeyM", mods(), 0x32, 'm'},
      {"KeyP", mods(), 0x19, 'p'},
      {"KeyL", mods(), 0x26, 'l'},
      {"Digit1", mods(), 0x02, '1'},
      {"Digit1", mods(true), 0x02, '!'},
      {"Digit0", mods(), 0x0B, '0'},
      {"Digit2", mods(true), 0x03, '@'},
      {"Backquote", mods(true), 0x29, '~'},
      {"Minus", mods(), 0x0C, '-'},
      {"Equal", mods(true), 0x0D, '+'},
      {"BracketLeft", mods(), 0x1A, '['},
      {"BracketRight", mods(true), 0x1B, '}'},
      {"Backslash", mods(), 0x2B, '\\'},
      {"Semicolon", mods(true), 0x27, ':'},
      {"Quote", mods(), 0x28, '\''},
      {"Comma", mods(), 0x33, ','},
      {"Period", mods(true), 0x34, '>'},
      {"Slash", mods(true), 0x35, '?'},
      {"Space", mods(), 0x39, ' '},
      {"Enter", mods(), 0x1C, 0x0D},
      {"NumpadEnter", mods(), 0x1C, 0x0D},
      {"Escape", mods(), 0x01, 0x1B},
      {"Backspace", mods(), 0x0E, 0x08},
      {"Tab", mods(true), 0x0F, 0x00},
      {"F1", mods(), 0x3B, 0},
      {"F10", mods(true), 0x5D, 0},
      {"F12", mods(), 0x86, 0},
      {"Insert", mods(), 0x52, 0},
      {"Delete", mods(false, true), 0x93, 0},
      {"Home", mods(), 0x47, 0},
      {"End", mods(), 0x4F, 0},
      {"PageUp", mods(), 0x49, 0},
      {"PageDown", mods(), 0x51, 0},
      {"ArrowUp", mods(), 0x48, 0},
      {"ArrowDown", mods(), 0x50, 0},
      {"ArrowLeft", mods(true), 0x4B, 0},
      {"ArrowRight", mods(), 0x4D, 0},
      {"Numpad8", mods(false, false, false, false, true), 0x48, '8'},
      {"Numpad8", mods(), 0x48, 0},
      {"Numpad0", mods(false, false, false, false, true), 0x52, '0'},
      {"NumpadDecimal", mods(false, false, false, false, true), 0x53, '.'},
      {"NumpadAdd", mods(), 0x4E, '+'},
      {"NumpadSubtract", mods(), 0x4A, '-'},
      {"NumpadMultiply", mods(), 0x37, '*'},
      {"NumpadDivide", mods(), 0x35, '/'},
      {"KeyC", mods(false, true), 0x2E, 0x03},
      {"KeyX", mods(false, false, true), 0x2D, 0},
      {"Digit1", mods(false, false, true), 0x78, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const auto stroke = host::dom_keystroke(c.code, c.mods);
    // The optional must hold a value before it is read below. A failure here leaves the test, so
    // later rows go unchecked, while the two comparisons after it can both report.
    ASSERT_TRUE(stroke.has_value());
    EXPECT_EQ(stroke->scan, c.scan);
    EXPECT_EQ(stroke->character, c.character);
  }
}

TEST(DomKeys, EveryPcKeyHasOnePosition) {
  // The standard codes of a US keyboard's keys: each names a different PC key.
  std::set<int> keys;
  // These 32 names are the ones that follow no pattern; the loops below add 12 function keys, 20
  // digits and 26 letters, 90 codes in all.
  std::vector<std::string> codes = {
      "Escape",       "Backquote",     "Minus",        "Equal",          "Backspace",
      "Tab",          "BracketLeft",   "BracketRight", "Backslash",      "Semicolon",
      "Quote",        "Enter",         "Comma",        "Period",         "Slash",
      "Space",        "Insert",        "Delete",       "Home",           "End",
      "PageUp",       "PageDown",      "ArrowUp",      "ArrowDown",      "ArrowLeft",
      "ArrowRight",   "NumpadDecimal", "NumpadAdd",    "NumpadSubtract", "NumpadMultiply",
      "NumpadDivide", "NumpadEnter"};
  // emplace_back returns the stored string, so the number is appended in place.
  for (int i = 1; i <= 12; ++i) codes.emplace_back("F").append(std::to_string(i));
  for (char c = '0'; c <= '9'; ++c) {
    codes.emplace_back("Digit").push_back(c);
    codes.emplace_back("Numpad").push_back(c);
  }
  for (char c = 'A'; c <= 'Z'; ++c) codes.emplace_back("Key").push_back(c);
  for (const std::string& code : codes) {
    SCOPED_TRACE(code);
    const auto key = host::dom_key(code);
    ASSERT_TRUE(key.has_value());
    // insert reports false when the value is already in the set, so two codes that map to one key
    // fail at the second, which the trace names.
    EXPECT_TRUE(keys.insert(static_cast<int>(*key)).second);
  }
  // With 90 distinct keys, kPadEnter has to have the value 89. A key inserted ahead of it in the
  // enumeration shifts that value, and this fails until its code is listed above.
  EXPECT_EQ(keys.size(), static_cast<size_t>(host::Key::kPadEnter) + 1);
}

TEST(DomKeys, ModifiersAloneAndForeignKeysGiveNothing) {
  // Names must match whole and in the same case: "keya", a bare "Key" and "Digit10" are near
  // misses, and F13 lies just past the last function key accepted.
  const char* codes[] = {"ShiftLeft",       "ShiftRight", "ControlLeft",   "ControlRight",
                         "AltLeft",         "AltRight",   "MetaLeft",      "CapsLock",
                         "NumLock",         "F13",        "IntlBackslash", "PrintScreen",
                         "AudioVolumeMute", "",           "keya",          "Key",
                         "Digit10"};
  for (const char* code : codes) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(host::dom_keystroke(code, mods()).has_value());
    EXPECT_FALSE(host::dom_keystroke(code, mods(true)).has_value());
  }
  // Keypad 5 without num lock has no cursor meaning.
  EXPECT_FALSE(host::dom_keystroke("Numpad5", mods()).has_value());
}

// The two functions have to agree: a press that toggles full screen yields no keystroke, so it
// can't act twice.
TEST(DomKeys, AltEnterSwitchesFullScreenAndIsNoKey) {
  for (const char* code : {"Enter", "NumpadEnter"}) {
    SCOPED_TRACE(code);
    // Shift held along with Alt makes no difference.
    for (const Modifiers& m : {mods(false, false, true), mods(true, false, true)}) {
      EXPECT_TRUE(host::is_dom_fullscreen_toggle(code, m));
      EXPECT_FALSE(host::dom_keystroke(code, m).has_value());
    }
    // Enter without Alt, even with Ctrl, is no toggle.
    EXPECT_FALSE(host::is_dom_fullscreen_toggle(code, mods()));
    EXPECT_FALSE(host::is_dom_fullscreen_toggle(code, mods(false, true)));
  }
  // Alt with other keys still reaches the intro.
  EXPECT_FALSE(host::is_dom_fullscreen_toggle("Space", mods(false, false, true)));
  EXPECT_TRUE(host::dom_keystroke("Space", mods(false, false, true)).has_value());
}

}  // namespace
