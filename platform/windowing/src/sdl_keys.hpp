#pragma once
// SDL key codes to the layer's keys. Internal to the SDL backend (and its
// tests).

#include <SDL.h>

#include <optional>
#include <string>

#include "windowing/keyboard.hpp"

namespace windowing::detail {

// Where the key sits. A scancode without a name becomes an unidentified key
// carrying the SDL scancode as its code, so that distinct keys stay distinct.
PhysicalKey physical_key_from_sdl(SDL_Scancode scancode);

// What the key means. `text` is the text the stroke produced (from the
// text-input event that followed it), used for character keys so that
// shifted and layout-dependent characters come out right.
LogicalKey logical_key_from_sdl(SDL_Keycode keycode, const std::optional<std::string>& text);

KeyLocation key_location_from_sdl(SDL_Scancode scancode);

}  // namespace windowing::detail
