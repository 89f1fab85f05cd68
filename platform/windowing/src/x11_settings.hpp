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

// The id of a 32-bit TrueColor visual (RGB plus alpha, what a window needs
// to be see-through under a compositor); none when the server has none.
std::optional<unsigned long> argb_visual_id();

}  // namespace windowing::detail
