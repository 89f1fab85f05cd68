// The SDL backend's monitors: monitor ids, a display read into a monitor's
// description, the display of a monitor handle, the displays' scale factor
// and the loop's monitor listing.

#include <algorithm>

#include "sdl_internal.hpp"
#include "x11_settings.hpp"

namespace windowing::detail {

std::optional<MonitorInfo> read_display(int index, MonitorIds& ids) {
  SDL_Rect bounds;
  if (SDL_GetDisplayBounds(index, &bounds) != 0) return std::nullopt;
  MonitorInfo info;
  const char* name = SDL_GetDisplayName(index);
  if (name) info.name = name;
  info.id = ids.id_of(name ? name : "", bounds.x, bounds.y);
  info.position = {bounds.x, bounds.y};
  info.size = {static_cast<uint32_t>(std::max(bounds.w, 0)), static_cast<uint32_t>(std::max(bounds.h, 0))};
  SDL_DisplayMode current;
  if (SDL_GetCurrentDisplayMode(index, &current) == 0 && current.refresh_rate > 0) {
    info.refresh_rate_millihertz = static_cast<uint32_t>(current.refresh_rate) * 1000u;
  }
  info.dpi = detail::session_xft_dpi();
  const int modes = SDL_GetNumDisplayModes(index);
  for (int m = 0; m < modes; ++m) {
    SDL_DisplayMode mode;
    if (SDL_GetDisplayMode(index, m, &mode) != 0) continue;
    info.video_modes.push_back(VideoMode{
        {static_cast<uint32_t>(std::max(mode.w, 0)), static_cast<uint32_t>(std::max(mode.h, 0))},
        static_cast<uint16_t>(SDL_BITSPERPIXEL(mode.format)),
        static_cast<uint32_t>(std::max(mode.refresh_rate, 0)) * 1000u});
  }
  return info;
}

// The SDL display index of a monitor handle, or -1 when it is gone.
int display_index_of(const MonitorHandle& monitor, MonitorIds& ids) {
  const int n = SDL_GetNumVideoDisplays();
  for (int i = 0; i < n; ++i) {
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    const char* name = SDL_GetDisplayName(i);
    if (ids.id_of(name ? name : "", bounds.x, bounds.y) == monitor.id()) return i;
  }
  return -1;
}

// X11 scales by the session's Xft.dpi (as desktop toolkits do), the same
// for every display; a display's physical DPI (from its reported size in
// millimetres) would give odd factors such as 0.96 and is not used.
double display_scale(int /*index*/) {
  const std::optional<double> dpi = detail::session_xft_dpi();
  return dpi ? *dpi / 96.0 : 1.0;
}

std::vector<MonitorHandle> SdlEventLoop::available_monitors() const {
  std::vector<MonitorHandle> out;
  const int n = SDL_GetNumVideoDisplays();
  for (int i = 0; i < n; ++i) {
    if (auto info = read_display(i, ids_)) out.emplace_back(std::move(*info));
  }
  return out;
}

// X11 lists the primary output first.
std::optional<MonitorHandle> SdlEventLoop::primary_monitor() const {
  if (SDL_GetNumVideoDisplays() < 1) return std::nullopt;
  auto info = read_display(0, ids_);
  if (!info) return std::nullopt;
  return MonitorHandle(std::move(*info));
}

}  // namespace windowing::detail
