#pragma once
// Colour and type-step literals shared by the preset builders.

#include <cstdint>

#include "vorla_framework/widgets/theme/theme.hpp"

namespace quon_call_ui::theme_menu::detail {

namespace th = vorla_framework::widgets::theme;

// sRGB from 0xRRGGBB, every channel n / 255.
constexpr th::ThemeColor hex(std::uint32_t rgb, float alpha = 1.0F) {
  return th::ThemeColor::srgb(static_cast<float>((rgb >> 16) & 0xFFU) / 255.0F,
                              static_cast<float>((rgb >> 8) & 0xFFU) / 255.0F,
                              static_cast<float>(rgb & 0xFFU) / 255.0F, alpha);
}
// sRGB from 0xRRGGBBAA.
constexpr th::ThemeColor hexa(std::uint32_t rgba) {
  return hex(rgba >> 8, static_cast<float>(rgba & 0xFFU) / 255.0F);
}
constexpr th::ThemeColor srgb(float r, float g, float b, float a = 1.0F) { return th::ThemeColor::srgb(r, g, b, a); }
constexpr th::ThemeColor linear(float r, float g, float b) { return th::ThemeColor::linear(r, g, b, 1.0F); }
constexpr th::ThemeColor hsla(float h, float s, float l) { return {th::ColorSpace::Hsl, h, s, l, 1.0F}; }

// A type step: size, weight, then line height, letter spacing, font slot
// and flag where not 0.
constexpr th::TypeStep step(float size, std::uint16_t weight, float line_height = 0, float spacing = 0,
                            std::uint8_t slot = 0, std::uint8_t flag = 0) {
  return th::TypeStep{size, line_height, spacing, 0.8F, 0.2F, weight, slot, flag};
}

}  // namespace quon_call_ui::theme_menu::detail
