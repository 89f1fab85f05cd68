#pragma once
// The theme's colour scheme: thirty named colour roles, in record order, and
// `apply_scheme`, which writes each role into the theme fields that stand
// for it.
//
// A preset sets `Theme::scheme` as a whole and then calls `apply_scheme`
// once; widgets that read a role by name (`outline_variant`, `separator`,
// `link`, the glass roles, ...) read it from `Theme::scheme`, the rest read
// the fields `apply_scheme` wrote. `apply_scheme` touches nothing but the
// fields listed at its declaration, so tokens set after it stay as set.

#include "vorla_framework/widgets/theme/color.hpp"

namespace vorla_framework::widgets::theme {

struct Theme;

struct ColorScheme {
  ThemeColor primary = ThemeColor::srgb(0.22f, 0.45f, 0.95f);
  ThemeColor on_primary = ThemeColor::srgb(1, 1, 1);
  // Thumbs of switches that are off.
  ThemeColor handle = ThemeColor::srgb(0.93f, 0.93f, 0.95f);
  ThemeColor secondary_container = ThemeColor::srgb(0.22f, 0.22f, 0.25f);
  ThemeColor on_secondary_container = ThemeColor::srgb(0.93f, 0.93f, 0.95f);
  // Menus and badges.
  ThemeColor surface_container = ThemeColor::srgb(0.2f, 0.2f, 0.23f);
  // Tracks that are off.
  ThemeColor surface_variant = ThemeColor::srgb(0x0F / 255.0f, 0x0F / 255.0f, 0x0F / 255.0f);
  ThemeColor surface = ThemeColor::srgb(0.16f, 0.16f, 0.18f);
  ThemeColor background = ThemeColor::srgb(0.07f, 0.07f, 0.08f);
  ThemeColor surface_dim = ThemeColor::srgb(0x03 / 255.0f, 0x03 / 255.0f, 0x03 / 255.0f);
  ThemeColor outline = ThemeColor::srgb(0x68 / 255.0f, 0x68 / 255.0f, 0x68 / 255.0f);
  // Panel and menu borders.
  ThemeColor outline_variant = ThemeColor::srgb(0x30 / 255.0f, 0x30 / 255.0f, 0x30 / 255.0f);
  ThemeColor separator = ThemeColor::srgb(1, 1, 1, 0.12f);
  ThemeColor scrim = ThemeColor::srgb(0, 0, 0, 0.5f);
  ThemeColor primary_translucent = ThemeColor::srgb(0.22f, 0.45f, 0.95f, 0.24f);
  ThemeColor on_surface = ThemeColor::srgb(0.93f, 0.93f, 0.95f);
  ThemeColor on_surface_strong = ThemeColor::srgb(0.93f, 0.93f, 0.95f);
  ThemeColor on_surface_variant = ThemeColor::srgb(0.55f, 0.55f, 0.6f);
  // Headers and navigation labels.
  ThemeColor label = ThemeColor::srgb(1, 1, 1, 0.7f);
  // Secondary text.
  ThemeColor muted = ThemeColor::srgb(0.55f, 0.55f, 0.6f);
  ThemeColor disabled = ThemeColor::srgb(0.5f, 0.5f, 0.5f);
  ThemeColor on_surface_soft = ThemeColor::srgb(0.93f, 0.93f, 0.95f);
  ThemeColor success = ThemeColor::srgb(0.2f, 0.75f, 0.4f);
  ThemeColor warning = ThemeColor::srgb(0.95f, 0.7f, 0.2f);
  ThemeColor error = ThemeColor::srgb(0.9f, 0.25f, 0.25f);
  ThemeColor on_error = ThemeColor::srgb(1, 1, 1);
  ThemeColor link = ThemeColor::srgb(0.22f, 0.45f, 0.95f);
  ThemeColor glass_fill = ThemeColor::srgb(1, 1, 1, 0.12f);
  ThemeColor glass_edge = ThemeColor::srgb(1, 1, 1, 0.25f);
  ThemeColor glass_sheen = ThemeColor::srgb(1, 1, 1, 0.04f);
  friend constexpr bool operator==(const ColorScheme&, const ColorScheme&) = default;
};

// Writes `theme.scheme` into the fields that stand for its roles:
//   primary → accent, primary, primary_container, colors.{button_fill,
//     switch_track_on, tab_indicator};
//   on_primary → on_primary, primary_content, colors.button_text;
//   handle → control_thumb;
//   secondary_container, on_secondary_container → secondary_container,
//     secondary_content;
//   surface_container → surface_container, colors.{menu_fill, popover_fill};
//   surface_variant → screens.surface_variant, control_track,
//     colors.{switch_track_off, slider_track, field_fill};
//   surface → raised_surface, screens.surface;
//   background → background; surface_dim → screens.surface_dim;
//   outline → outline, screens.outline; scrim → colors.dialog_scrim;
//   primary_translucent → selected_container;
//   on_surface → content, plain_content, colors.{field_text, cursor};
//   label → screens.label; muted → muted, colors.field_placeholder;
//   disabled → disabled_tint; success → success; warning → warning;
//   error → error, danger, danger_container; on_error → danger_content.
void apply_scheme(Theme& theme);

}  // namespace vorla_framework::widgets::theme
