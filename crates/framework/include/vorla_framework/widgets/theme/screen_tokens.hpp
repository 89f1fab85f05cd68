#pragma once
// Theme tokens of the screens built from settings rows, statistics, source
// pickers, choice chips, permission tiles and avatar tiles: the colour roles
// those widgets paint with beyond the shared ones, and their lengths.
//
// Roles shared with the rest of the theme are read from `Theme` itself:
// `accent` is the primary colour, `content` the colour of text on surfaces,
// `muted` secondary text, `surface_container` menus and badges, `outline`
// (absent: `outline` here) borders, `corner_smoothing`, `hover_opacity` and
// `pressed_opacity` the state layers.

#include <array>
#include <cstdint>
#include <optional>

#include "vorla_framework/widgets/theme/color.hpp"

namespace vorla_framework::widgets::theme {

struct ScreenTokens {
  // Colour roles.
  ThemeColor surface = ThemeColor::srgb(0x26 / 255.0f, 0x26 / 255.0f, 0x26 / 255.0f);
  ThemeColor surface_dim = ThemeColor::srgb(0x03 / 255.0f, 0x03 / 255.0f, 0x03 / 255.0f);
  ThemeColor surface_variant = ThemeColor::srgb(0x0F / 255.0f, 0x0F / 255.0f, 0x0F / 255.0f);
  // Headers and navigation labels.
  ThemeColor label = ThemeColor::srgb(1, 1, 1, 0.7f);
  // Borders when the theme has no `outline` of its own.
  ThemeColor outline = ThemeColor::srgb(0x68 / 255.0f, 0x68 / 255.0f, 0x68 / 255.0f);

  // Five lengths; the third is the height of fixed-height settings rows.
  std::array<float, 5> size_scale{16, 56, 48, 32, 16};
  float group_radius = 4;   // settings group cards
  float card_radius = 10;   // statistics cards, notes, source cells
  float round_ratio = 0.5f;  // a round control's radius over its extent
  float choice_radius = 12;  // preview choice chips
  float list_tile_padding_x = 16;

  // Avatar tiles: reference extent and radius at it, the initial's size
  // over the extent, the badge's side, offset and gap, the HSLA background's
  // saturation and lightness, the initial's colour, two badge colours.
  float avatar_extent = 48;
  float avatar_corner_radius = 12;
  float avatar_initial_ratio = 0.42f;
  float avatar_badge_size = 14;
  std::array<float, 2> avatar_badge_offset{0, 0};
  float avatar_badge_gap = 4;
  float avatar_saturation = 0.85f;
  float avatar_lightness = 0.82f;
  ThemeColor avatar_initial_color = ThemeColor::srgb(0.1f, 0.1f, 0.12f);
  std::optional<ThemeColor> avatar_badge_positive = ThemeColor::srgb(0.3f, 0.72f, 0.46f);
  std::optional<ThemeColor> avatar_badge_caution = ThemeColor::srgb(0.95f, 0.55f, 0.15f);

  // Statistics tiles: card and chip radii and paddings; the chip's and the
  // figure's type sizes and weights (the steps take the theme's family).
  float stat_card_radius = 8;
  float stat_card_padding_x = 20, stat_card_padding_y = 18;
  float stat_chip_radius = 6;
  float stat_chip_padding_x = 11, stat_chip_padding_y = 3;
  float stat_label_size = 12;
  float stat_value_size = 32;
  uint16_t stat_label_weight = 500;
  uint16_t stat_value_weight = 700;

  friend constexpr bool operator==(const ScreenTokens&, const ScreenTokens&) = default;
};

}  // namespace vorla_framework::widgets::theme
