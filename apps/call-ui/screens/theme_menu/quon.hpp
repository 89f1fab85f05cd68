#pragma once
// The "Quon" theme preset: near-black surfaces, a green primary, the Quon
// type scale in Sofia Sans, a faint contour pattern over panels and the
// glowing dissolve as the default transition. Built from constants; the
// pattern's JPEG bytes are embedded and decoded by the theme plugin.

#include <cstdint>
#include <span>

#include "screens/theme_menu/presets.hpp"

namespace quon_call_ui::theme_menu {

// The embedded greyscale 1920 x 960 JPEG laid over panel surfaces.
std::span<const std::uint8_t> surface_pattern_jpeg();

}  // namespace quon_call_ui::theme_menu
