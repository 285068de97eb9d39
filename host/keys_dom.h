// The web page's keyboard: DOM key presses (KeyboardEvent.code, the key's position) as PC
// keystrokes for the BIOS buffer.
#pragma once

#include <optional>
#include <string_view>

#include "host/keys.h"

namespace host {

// The PC key at a KeyboardEvent.code position; none for modifiers alone and keys a PC
// keyboard lacks.
std::optional<Key> dom_key(std::string_view code);

// The page's full screen switch (is_fullscreen_toggle in keys.h), not a key for the PC.
bool is_dom_fullscreen_toggle(std::string_view code, const Modifiers& mods);

// The keystroke a DOM key press gives with the event's modifier state; none for modifiers
// alone, keys a PC keyboard lacks, combinations the BIOS ignores and the full screen switch.
std::optional<Keystroke> dom_keystroke(std::string_view code, const Modifiers& mods);

}  // namespace host
