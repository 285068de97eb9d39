// The window program's keyboard: SDL's keys as PC keystrokes for the BIOS buffer.
#pragma once

#include <SDL.h>

#include <optional>

#include "host/keys.h"

namespace host {

// The window / full screen switch (is_fullscreen_toggle in keys.h), not a key for the PC.
bool is_fullscreen_toggle(const SDL_Keysym& key);

// The keystroke an SDL key press gives, by the key's position and SDL's modifier state;
// none for modifiers alone, keys a PC keyboard lacks, combinations the BIOS ignores and
// the full screen switch.
std::optional<Keystroke> sdl_keystroke(const SDL_Keysym& key);

}  // namespace host
