#pragma once
// The windowing layer over SDL2 (X11 here).
//
// What SDL2 lacks is made up here: redraw requests are queued by the layer
// (one pending `RedrawRequested` per window, also on expose); scale-factor
// changes are derived from display changes; interactive move and resize
// are started through the window manager (_NET_WM_MOVERESIZE). SDL's own
// SIGINT handler is switched off: the engine's terminal interrupt handling
// wakes the loop through the proxy.
//
// Positions (`Moved`, `outer_position`, `set_outer_position`) are those of
// the window's inner area: SDL2 on X11 reports no frame-inclusive one.
// Attributes X11 windows cannot take through SDL2 are accepted without
// effect: caption buttons, the undecorated shadow, pointer pass-through,
// always-on-bottom; transparency is taken at creation only (a visual with
// alpha); the theme is the requested one (light
// when none), with no `ThemeChanged` events.
//
// Waits use SDL_WaitEventTimeout, which counts whole milliseconds: a
// deadline is rounded up, so a timed wait never ends early.

#include <memory>

#include "windowing/backend.hpp"

namespace windowing {

// Starts SDL video and builds the event loop. Fails when video cannot start
// (no display) or when this process already built a loop.
Result<std::unique_ptr<WindowingBackend>> make_sdl_backend();

}  // namespace windowing
