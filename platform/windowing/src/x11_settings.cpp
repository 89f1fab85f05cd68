/*
 * Looks up two facts about the X server: the font DPI from its resource string and the id of a
 * visual with alpha. Each lookup opens a short-lived connection of its own under a once_flag, so
 * one thread does the work and later calls return the stored answer, even an empty one after a
 * failed open.
 */
#include "x11_settings.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

namespace windowing::detail {

std::optional<double> parse_xft_dpi(std::string_view resources) {
  constexpr std::string_view key = "Xft.dpi:";
  size_t at = 0;
  while ((at = resources.find(key, at)) != std::string_view::npos) {
    // Counts only at the start of a line: in "foo.Xft.dpi:96" the key is passed over and the
    // search goes on behind it.
    const bool line_start = at == 0 || resources[at - 1] == '\n';
    at += key.size();
    if (!line_start) continue;
    const size_t end = resources.find('\n', at);
    std::string value(resources.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    char* stop = nullptr;
    const double dpi = std::strtod(value.c_str(), &stop);
    while (stop && (*stop == ' ' || *stop == '\t')) ++stop;
    // Text after the number, as in "96x", gives none, and so do zero, infinity and NaN, which
    // isnormal refuses. The first real key line decides; later ones are not tried.
    if (stop == value.c_str() || (stop && *stop != '\0') || !std::isnormal(dpi) || dpi <= 0) return std::nullopt;
    return dpi;
  }
  return std::nullopt;
}

std::optional<double> session_xft_dpi() {
  static std::once_flag once;
  static std::optional<double> dpi;
  std::call_once(once, [] {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    // Parsed before the close, because the string belongs to the display connection.
    if (const char* resources = XResourceManagerString(d)) dpi = parse_xft_dpi(resources);
    XCloseDisplay(d);
  });
  return dpi;
}

std::optional<unsigned long> argb_visual_id() {
  static std::once_flag once;
  static std::optional<unsigned long> id;
  std::call_once(once, [] {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    XVisualInfo info;
    if (XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &info)) id = info.visualid;
    XCloseDisplay(d);
  });
  return id;
}

}  // namespace windowing::detail
