#pragma once
// Accessibility over AT-SPI2: each window's tree as ATK objects published
// by libatk-bridge. Internal to the SDL backend.
//
// ATK is single-threaded: the objects live on one thread of ours ("a11y")
// that runs GLib's default main context, where the AT-SPI bridge serves
// D-Bus requests. The main thread hands tree updates over to it; the
// handlers (activation, action) are called on it.

#include <atomic>
#include <memory>
#include <string>

#include "windowing/accessibility.hpp"

namespace windowing::detail {

// Where a window's client area sits on the screen (physical pixels): kept
// by the main thread as the window moves, read by the a11y thread when a
// tool asks for screen coordinates.
struct ScreenOrigin {
  std::atomic<int> x{0};
  std::atomic<int> y{0};
};

// An adapter for the window titled `name` whose client area starts at
// `origin`. When AT-SPI cannot start (no session or accessibility bus) the
// adapter is a no-service one.
std::shared_ptr<AccessibilityAdapter> make_atk_adapter(const std::string& name, AccessibilityHandlers handlers,
                                                       std::shared_ptr<const ScreenOrigin> origin);

// Ends the AT-SPI service (joins its thread). Adapters still alive keep
// working as no-service adapters.
void stop_atk_service();

}  // namespace windowing::detail
