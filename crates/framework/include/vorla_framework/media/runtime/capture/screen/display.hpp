#pragma once
// Displays and windows of the X11 desktop, for screen and window sharing.
//
//  - `list_displays`: the RandR monitors (id = the monitor's first output, or
//    its name atom; the whole screen as one display when RandR lists none).
//    Scale comes from the Xft.dpi resource (1.0 without it), the refresh
//    rate from the monitor's current mode (60.0 when unreadable); primary
//    means the monitor sits at the desktop origin.
//  - `list_windows`: the windows a user would recognise as shareable, from
//    the EWMH client list (or, without a window manager, the root's
//    children): mapped or minimised, not transient for another window, with
//    a title that is not blank. The executable comes from _NET_WM_PID.
//  - `query_sdr_white_level`: X11 has no HDR desktop; always none.
//  - `wayland_session`: capture of other clients is impossible from a
//    Wayland session (XWayland shows only its own windows), so opening and
//    listing refuse with a clear error there.
//
// Thread: any; each call opens its own connection to the X server.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"

namespace vorla_framework::media::runtime::capture::screen {

struct DisplayInfo {
  std::string name;
  std::uint64_t monitor = 0;  // the display's id
  double scale = 1.0;
  double refresh_rate = 60.0;
  std::int32_t left = 0, top = 0;
  std::int32_t width = 0, height = 0;
  bool primary = false;
};

struct WindowInfo {
  std::string title;       // as read, not trimmed
  std::string executable;  // file name of the owning process's image; empty when unknown
  std::uint64_t handle = 0;
  std::int32_t left = 0, top = 0;
  std::uint32_t width = 0, height = 0;
  bool minimized = false;
};

base::Result<std::vector<DisplayInfo>, MediaError> list_displays();
base::Result<std::vector<WindowInfo>, MediaError> list_windows();
inline std::optional<double> query_sdr_white_level() { return std::nullopt; }

// True when the environment says the desktop is a Wayland session.
bool wayland_session(const std::function<const char*(const char*)>& getenv);
bool wayland_session();
MediaError wayland_unavailable();

}  // namespace vorla_framework::media::runtime::capture::screen
