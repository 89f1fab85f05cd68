/*
 * Supplies seven compile-time colour tables, each filling a `th::ColorScheme` by position with
 * thirty values. A colour is tied to its role only by its place, so swapping two entries still
 * compiles and silently recolours two roles. Most entries are sRGB hex literals, with opacity
 * either as a second argument or, in `hexa`, as the lowest byte. A builder copies a table into its
 * theme and lets `apply_scheme` spread it, as `quon_theme` does with `QUON_SCHEME`.
 */
#pragma once
// The colour schemes of the derived presets, role by role in record order.

#include "screens/theme_menu/colour.hpp"

namespace quon_call_ui::theme_menu::detail {

// Translucent greys of the iOS schemes: light (0.24, 0.24, 0.26) and dark
// (0.92, 0.92, 0.96), and (0.33, 0.33, 0.35) for the dark separator.
constexpr th::ThemeColor ios_ink(float a) { return srgb(0.24F, 0.24F, 0.26F, a); }
// Both ink helpers fix the grey and leave only the opacity open. The text roles of the two iOS
// schemes use the same opacities in the same places (0.85, 0.6 three times, 0.3, 0.7), so a change
// to one scheme usually belongs in the other.
constexpr th::ThemeColor ios_dark_ink(float a) { return srgb(0.92F, 0.92F, 0.96F, a); }

// The fifteenth value is the first colour again at about 0.3 opacity (0x4D is 77, and 77 / 255 =
// 0.30). This pairing holds in all seven schemes, so change both together.
constexpr th::ColorScheme MATERIAL_SCHEME{
    hex(0x6750A4), linear(1, 1, 1), hex(0x79747E), hex(0xE8DEF8), hex(0x1D192B), hex(0xF3EDF7), hex(0xE7E0EC),
    hex(0xFEF7FF), hex(0xFEF7FF), hex(0xDED8E1), hex(0x79747E), hex(0xCAC4D0), hex(0x000000, 0.12F),
    hexa(0x00000066), hexa(0x6750A44D), hex(0x1C1B1F), hex(0x2E2B33), hex(0x49454F), hex(0x49454F),
    hex(0x49454F), hex(0x49454F), hex(0x49454F), hex(0x386A20), hex(0x7D5700), hex(0xB3261E), linear(1, 1, 1),
    hex(0x6750A4), hex(0xFFFFFF, 0.12F), hex(0xFFFFFF, 0.25F), hex(0xFFFFFF, 0.04F),
};

// The 27th value also repeats the first colour, here as in the light Material scheme and both iOS
// schemes; the remaining three schemes give that place a colour of its own.
constexpr th::ColorScheme MATERIAL_DARK_SCHEME{
    hex(0xD0BCFF), hex(0x381E72), hex(0x938F99), hex(0x4A4558), hex(0xE8DEF8), hex(0x2B2930), hex(0x1C1B1F),
    hex(0x3B383E), hex(0x141318), hex(0x0E0D11), hex(0x938F99), hex(0x49454F), hex(0xFFFFFF, 0.12F),
    hex(0x000000, 0.5F), hexa(0xD0BCFF4D), hex(0xE6E1E5), hex(0xD6D1D8), hex(0xCAC4D0), hex(0xCAC4D0),
    hex(0xCAC4D0), hex(0xCAC4D0), hex(0xCAC4D0), hex(0x9CD67D), hex(0xF2C06B), hex(0xF2B8B5), hex(0x601010),
    hex(0xD0BCFF), hex(0xFFFFFF, 0.12F), hex(0xFFFFFF, 0.25F), hex(0xFFFFFF, 0.04F),
};

// `hexa(0xFFFFFF99)` is white at 0.6 opacity, since 0x99 is 153 and 153 / 255 = 0.6.
constexpr th::ColorScheme IOS_SCHEME{
    hex(0x007AFF), linear(1, 1, 1), linear(1, 1, 1), hex(0xE1E1E8), hex(0x000000), hex(0xF2F2F7), hex(0xE5E5EA),
    hex(0xFFFFFF), hex(0xFFFFFF), hex(0xEFEFF4), hex(0xC7C7CC), hex(0xD1D1D6), ios_ink(0.29F),
    hexa(0x00000066), hexa(0x007AFF4D), hex(0x000000), ios_ink(0.85F), ios_ink(0.6F), ios_ink(0.6F),
    ios_ink(0.6F), ios_ink(0.3F), ios_ink(0.7F), hex(0x34C759), hex(0xFF9F0A), hex(0xFF3B30), linear(1, 1, 1),
    hex(0x007AFF), hex(0xFFFFFF, 0.35F), hexa(0xFFFFFF99), hex(0xFFFFFF, 0.08F),
};

// The last entry is a dark tint at 0.1 opacity, where the other schemes use a faint light overlay.
constexpr th::ColorScheme IOS_DARK_SCHEME{
    hex(0x0A84FF), linear(1, 1, 1), linear(1, 1, 1), hex(0x2C2C2E), hex(0xFFFFFF), hex(0x1C1C1E), hex(0x2C2C2E),
    hex(0x3A3A3C), hex(0x000000), hex(0x0A0A0A), hex(0x3A3A3C), hex(0x2C2C2E), srgb(0.33F, 0.33F, 0.35F, 0.6F),
    hex(0x000000, 0.5F), hexa(0x0A84FF4D), hex(0xFFFFFF), ios_dark_ink(0.85F), ios_dark_ink(0.6F),
    ios_dark_ink(0.6F), ios_dark_ink(0.6F), ios_dark_ink(0.3F), ios_dark_ink(0.7F), hex(0x30D158), hex(0xFF9F0A),
    hex(0xFF453A), linear(1, 1, 1), hex(0x0A84FF), hex(0xFFFFFF, 0.14F), hex(0xFFFFFF, 0.25F),
    srgb(0.1F, 0.1F, 0.12F, 0.1F),
};

// The faint overlays at 0.06 and 0.03 share one cyan that nearly equals the first colour: 0xE5 is
// 229, and 229 / 255 = 0.898, written as 0.9.
constexpr th::ColorScheme CYBERPUNK_SCHEME{
    hex(0x00E5FF), hex(0x001318), hex(0x5C7383), hex(0x12303A), hex(0xD7F5FF), hex(0x0E1620), hex(0x0A1017),
    hex(0x15202D), hex(0x05090F), hex(0x020408), hex(0x4E6579), hex(0x22303F), srgb(0.55F, 0.85F, 1, 0.1F),
    srgb(0, 0.02F, 0.04F, 0.72F), hexa(0x00E5FF4D), hex(0xE8F4FF), hex(0xC4D9E8), hex(0x9FC1D8),
    hex(0xFFFFFF, 0.72F), hex(0x8FB0C7), hex(0x7797AC), hex(0xBFE0F2), hex(0x39FF88), hex(0xFFC53D),
    hex(0xFF3D81), hex(0x2B0114), hex(0x5CDBFF), srgb(0, 0.9F, 1, 0.06F), srgb(0.4F, 0.95F, 1, 0.22F),
    srgb(0, 0.9F, 1, 0.03F),
};

// The translucent yellow is the first colour in fractions: 0x55 is 85, and 85 / 255 = 0.333.
constexpr th::ColorScheme MINECRAFT_SCHEME{
    hex(0xFFFF55), hex(0x3F3F15), hex(0x6F6F6F), hex(0x101010), linear(1, 1, 1), hex(0x6F6F6F), hex(0x2A1F17),
    hex(0x757575), hex(0x373737), hex(0x141414), hex(0xA0A0A0), linear(0, 0, 0), hex(0x000000, 0.45F),
    hex(0x000000, 0.72F), srgb(1, 1, 0.333F, 0.3F), linear(1, 1, 1), hex(0xE0E0E0), hex(0xD8D8D8),
    hex(0xFFFFFF, 0.88F), hex(0xA0A0A0), hex(0xA0A0A0), hex(0xE8E8E8), hex(0x55FF55), hex(0xFFAA00),
    hex(0xFF5555), hex(0x3F1515), hex(0x55FFFF), hex(0xFFFFFF, 0.08F), hex(0xFFFFFF, 0.22F),
    hex(0xFFFFFF, 0.03F),
};

// The white at 0.7 opacity sits among opaque greys, so unlike them its final shade depends on the
// surface beneath it. Several greys and the green are repeated as literals in `quon_theme`.
constexpr th::ColorScheme QUON_SCHEME{
    hex(0x00FF22), hex(0x000000), hex(0x6F6F6F), hex(0x262626), linear(1, 1, 1), hex(0x1A1A1A), hex(0x0F0F0F),
    hex(0x262626), hex(0x0A0A0A), hex(0x030303), hex(0x686868), hex(0x303030), hex(0xFFFFFF, 0.08F),
    hexa(0x00000099), hexa(0x00FF224D), hex(0xA6A6A6), hex(0xA6A6A6), hex(0xA4A4A4), hex(0xFFFFFF, 0.7F),
    hex(0x949494), hex(0x8A8A8A), hex(0xD9D9D9), hex(0x00FF22), hex(0xFFAA00), hex(0xFF3B4A), linear(0, 0, 0),
    hex(0x0091FF), hex(0xFFFFFF, 0.04F), hex(0xFFFFFF, 0.14F), hex(0xFFFFFF, 0.02F),
};

}  // namespace quon_call_ui::theme_menu::detail
