#pragma once
// Desktop settings an X11 session publishes in its resource database.
// Internal to the SDL backend.

#include <optional>
#include <string_view>

namespace windowing::detail {

// The "Xft.dpi" value of a resource-manager string ("Xft.dpi:\t144\n...");
// none when absent or not a positive number.
std::optional<double> parse_xft_dpi(std::string_view resources);

// The session's Xft.dpi, read once from the X server; none without one.
std::optional<double> session_xft_dpi();

}  // namespace windowing::detail
