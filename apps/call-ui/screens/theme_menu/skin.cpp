// The blocky skin's sheets: the stone, dark stone and button pixel art,
// their grain and the tint tables.

#include "screens/theme_menu/skin.hpp"

#include <algorithm>
#include <cmath>

namespace quon_call_ui::theme_menu {

namespace {

namespace th = vorla_framework::widgets::theme;

using Table = std::array<uint8_t, 256>;
// An opaque sRGB pixel; `sheet` adds the alpha byte when it writes it out.
struct Rgb {
  uint8_t r, g, b;
};

// Hashes block coordinates to a grain of 0 to 10. The unsigned products wrap by design, and the
// result depends on nothing else, so a block has the same grain in every sheet; block (0, 0) gives
// 0.
uint32_t block_noise(uint32_t bx, uint32_t by) {
  uint32_t h = bx * 0x9E3779B1U + by * 0x85EBCA77U;
  h ^= h >> 13;
  h *= 0xC2B2AE35U;
  h ^= h >> 16;
  return h % 11U;
}

// The cast keeps only the low byte, so `v` must stay within 255; the brightest grained grey here
// is 112 + 10 = 122.
Rgb grey(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)}; }

double decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// The tint in linear light; sRGB tints are decoded in double precision.
std::array<double, 3> linear_channels(const th::ThemeColor& c) {
  if (c.space == th::ColorSpace::Srgb) return {decode(c.r), decode(c.g), decode(c.b)};
  const th::ThemeColor lin = th::to_linear_rgb(c);
  return {lin.r, lin.g, lin.b};
}

// One channel's table: each sRGB value to linear, times `factor`, clamped,
// back to sRGB (double precision, rounded to nearest).
Table tint_table(double factor) {
  // A factor above 1 can push bright entries past white, which the clamp holds at 255. For a white
  // tint on base 111 the factor is about 6.3, so 111 becomes 255 and the highlight 170 also ends
  // at 255.
  Table t{};
  for (int c = 0; c < 256; ++c) {
    const double v = c / 255.0;
    const double l = std::clamp(decode(v) * factor, 0.0, 1.0);
    const double s = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
    t[c] = static_cast<uint8_t>(std::clamp(std::lround(s * 255.0), 0L, 255L));
  }
  return t;
}

// Stone faces: `outline`, shadow, highlight and face base (+ grain 0..10).
struct Stone {
  Rgb outline;
  uint32_t shadow, highlight, face;
};

// The order of the tests decides the corners: the outline wins over the shadow, and the shadow
// over the highlight. Block (1, 17) is therefore shadow although it lies in the highlight column.
// The shadow is two blocks deep at the bottom (y from 34) but one block wide at the right.
Rgb stone_pixel(const Stone& s, uint32_t x, uint32_t y) {
  const uint32_t bx = x / 2, by = y / 2;
  if (bx == 0 || by == 0 || bx == 19 || by == 19) return s.outline;
  if (y >= 34 || bx == 18) return grey(s.shadow);
  if (by == 1 || bx == 1) return grey(s.highlight);
  return grey(s.face + block_noise(bx, by));
}

Rgb dark_stone_pixel(uint32_t x, uint32_t y) {
  const uint32_t bx = x / 2, by = y / 2;
  if (bx == 0 || by == 0 || bx == 19 || by == 19) return grey(0);
  // Clamping the grain to 3 to 7 keeps the dark face flatter, with greys from 42 to 46.
  return grey(39 + std::clamp(block_noise(bx, by), 3U, 7U));
}

// Button pixel; nullopt: a transparent corner.
std::optional<Rgb> button_pixel(uint32_t x, uint32_t y) {
  const uint32_t bx = x / 2, by = y / 2;
  const bool edge_x = bx == 0 || bx == 11, edge_y = by == 0 || by == 11;
  // Together with the next test this clears three blocks per corner, such as (0, 0), (0, 1) and
  // (1, 0). Block (1, 1) is then black, which closes the outline diagonally.
  if (edge_x && (by <= 1 || by >= 10)) return std::nullopt;
  if ((bx == 1 || bx == 10) && edge_y) return std::nullopt;
  if ((bx == 1 || bx == 10) && (by == 1 || by == 10)) return grey(0);
  if (edge_x || edge_y) return grey(0);
  // `m` is the distance from the top or left edge, `n` from the bottom or right. Where the light
  // and dark bevels meet, the nearer edge wins and a tie goes to light: block (9, 2) has m = n = 2
  // and is 255, while (10, 3) has n = 1 and is 85.
  const uint32_t m = std::min(bx, by), n = std::min(11 - bx, 11 - by);
  if (m < 3 && n < 3) return grey(m > n ? 85 : 255);
  if (m < 3) return grey(255);
  if (n < 3) return grey(85);
  if (bx == 8 && by == 8) return grey(85);
  if (bx == 3 && by == 3) return grey(255);
  return grey(198);
}

}  // namespace

th::SkinIdentity BlockySkin::identity() const { return {0x51554F4E424C4F43ULL, 0x4B59534B494E0001ULL}; }

// Draws the sheet row by row as RGBA bytes. Kind 2 and kinds above 4 give no sheet, and the tint's
// alpha is ignored because drawn pixels are written with alpha 255.
std::optional<th::SkinSheet> BlockySkin::sheet(uint8_t kind, const std::optional<th::ThemeColor>& tint) const {
  if (kind > 4 || kind == 2) return std::nullopt;
  th::SkinSheet out;
  out.width = out.height = kind == 4 ? 24 : 40;
  out.insets = {8, 8, 8, 8};
  out.flag = kind == 4 ? 0 : 1;
  out.pixels.reserve(static_cast<size_t>(out.width) * out.height * 4);

  // Tinting: the base grey's linear value maps onto the tint's.
  std::optional<std::array<Table, 3>> tables;
  if (tint && kind != 3) {
    const uint32_t base = kind == 4 ? 198 : 111;
    const double v = base / 255.0;
    const double base_linear = decode(v);
    const std::array<double, 3> lin = linear_channels(*tint);
    // A tint equal to the base grey gives factors of 1 and leaves the art unchanged. The divisor
    // is never zero, as the base is 111 or 198. Black stays black under any tint.
    tables = std::array<Table, 3>{tint_table(lin[0] / base_linear), tint_table(lin[1] / base_linear),
                                  tint_table(lin[2] / base_linear)};
  }
  const Stone stone{grey(0), 86, 170, 106};
  const Stone outlined{grey(255), 94, 175, 112};
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      std::optional<Rgb> px;
      switch (kind) {
        case 0: px = stone_pixel(stone, x, y); break;
        case 1: px = stone_pixel(outlined, x, y); break;
        case 3: px = dark_stone_pixel(x, y); break;
        // After the guard at the top, only kind 4 can get here.
        default: px = button_pixel(x, y); break;
      }
      if (!px) {
        // Transparent pixels still take four bytes, so the buffer keeps its width * height * 4
        // layout.
        out.pixels.insert(out.pixels.end(), {0, 0, 0, 0});
        continue;
      }
      if (tables) *px = {(*tables)[0][px->r], (*tables)[1][px->g], (*tables)[2][px->b]};
      out.pixels.insert(out.pixels.end(), {px->r, px->g, px->b, 255});
    }
  }
  return out;
}

}  // namespace quon_call_ui::theme_menu
