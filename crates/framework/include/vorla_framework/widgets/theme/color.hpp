#pragma once
// A theme colour: four components in a named colour space.

#include <cstdint>

namespace vorla_framework::widgets::theme {

enum class ColorSpace : uint8_t { Srgb, LinearRgb, Hsl, Oklab };

struct ThemeColor {
  ColorSpace space = ColorSpace::Srgb;
  float r = 0, g = 0, b = 0, a = 1;
  static constexpr ThemeColor srgb(float r, float g, float b, float a = 1) { return {ColorSpace::Srgb, r, g, b, a}; }
  static constexpr ThemeColor linear(float r, float g, float b, float a = 1) {
    return {ColorSpace::LinearRgb, r, g, b, a};
  }
  friend constexpr bool operator==(const ThemeColor&, const ThemeColor&) = default;
};

// The colour in linear RGB (alpha kept). Hsl and Oklab are converted
// through sRGB.
ThemeColor to_linear_rgb(const ThemeColor& c);
// One sRGB channel from linear light, and back.
float srgb_encode(float linear);
float srgb_decode(float encoded);

}  // namespace vorla_framework::widgets::theme
