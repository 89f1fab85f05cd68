// The "Quon" preset built from its constants: scheme, type scale and text
// styles, surface pattern and transition.

#include "screens/theme_menu/quon.hpp"

#include "screens/theme_menu/colour.hpp"
#include "screens/theme_menu/schemes.hpp"

namespace quon_call_ui::theme_menu {

namespace {

using namespace detail;  // NOLINT(google-build-using-namespace): literal helpers

// One constant feeds both `type_scale` and the derived text styles, so the two cannot drift apart.
constexpr th::TypeScale QUON_SCALE{
    step(48, 800), step(32, 700), step(24, 700), step(20, 600), step(14, 400),
    step(12, 400), step(13, 500), step(12, 400), step(12, 400, 20, 0.5F), step(9, 800, 14),
};

// Text styles: derived from the scale, then set on explicit line heights.
std::array<th::TypeStep, th::TEXT_STYLE_COUNT> quon_text_styles() {
  // Starting from the derived styles means that a style not named below keeps its scale-derived
  // values, and a named one keeps everything but line height and letter spacing.
  auto styles = th::Theme::derived_text_styles(QUON_SCALE);
  // The enumerator is used directly as the array index, so it must be below `TEXT_STYLE_COUNT`.
  const auto set = [&styles](th::TextStyle s, float line_height, float spacing) {
    styles[static_cast<size_t>(s)].line_height = line_height;
    styles[static_cast<size_t>(s)].letter_spacing = spacing;
  };
  set(th::TextStyle::ButtonLabel, 20, 0.2F);
  set(th::TextStyle::ButtonLabelSmall, 16, 0.24F);
  set(th::TextStyle::FieldText, 20, 0);
  set(th::TextStyle::FieldPlaceholder, 20, 0);
  set(th::TextStyle::FieldLabel, 16, 0.12F);
  set(th::TextStyle::MenuItem, 18, 0);
  set(th::TextStyle::MenuShortcut, 16, 0.3F);
  set(th::TextStyle::MenuHeader, 14, 0.56F);
  set(th::TextStyle::LabelOverline, 14, 0.56F);
  set(th::TextStyle::LabelBadge, 12, 0.4F);
  set(th::TextStyle::LabelCaption, 16, 0.12F);
  return styles;
}

}  // namespace

// Fills a default record in three stages: type and pattern, then the colour scheme, then single
// tokens. The order matters because a token set after `apply_scheme` has the last word, while one
// that is never assigned keeps its default or what the scheme gave it.
th::Theme quon_theme() {
  th::Theme t;
  t.default_transition = th::default_dissolve();
  t.font_families = {std::string("Sofia Sans"), std::string("Sofia Sans"), std::string("Space Grotesk"),
                     std::string("Plus Jakarta Sans")};
  const std::span<const std::uint8_t> jpeg = surface_pattern_jpeg();
  // The tile size is the image size divided by 25, which is 76.8 by 38.4, so the 2:1 shape of the
  // JPEG is kept. The float literals avoid integer division, which would cut these to 76 and 38.
  t.surface_pattern = th::SurfacePattern{th::SurfacePattern::Kind::Jpeg, 0.08F, 1920.0F / 25, 960.0F / 25, jpeg};
  t.type_scale = QUON_SCALE;
  t.text_styles = quon_text_styles();
  t.screens.size_scale = {24, 48, 40, 32, 24};
  t.panel_radius = 12;
  t.panel_radius_small = 8;
  t.border_width = 1;
  t.scheme = QUON_SCHEME;
  // It takes only the theme, so `t.scheme` has to be assigned on the line before; called earlier,
  // it would work from the default scheme.
  th::apply_scheme(t);
  t.backdrop_blur = 16;
  t.control_radius = 8;
  t.hover_opacity = 0.06F;
  t.selected_fraction = 0.1F;
  t.pressed_opacity = 0.12F;
  t.switch_on_thumb = hex(0x000101);
  t.switch_off_track = hex(0x3F3F3F);
  t.switch_off_thumb = hex(0x000101);
  t.metrics.switch_track_width = 40;
  t.metrics.switch_track_height = 24;
  // A thumb of 18 centred in a track 24 high leaves 3 above and below it.
  t.metrics.switch_thumb = 18;
  t.switch_thumb_inset = 1;
  t.switch_thumb_inset_off = 0.0F;
  t.switch_thumb_shade = true;
  t.switch_corner_radius = std::nullopt;
  t.categorical_palette = {hex(0x00FF22), hex(0x1AFFE4), hex(0x1A6EFF), hex(0x711AFF),
                           hex(0xFF1AE0), hex(0xFF1A34), hex(0xFFAB1A), hex(0xA7FF1A)};
  t.screens.avatar_saturation = 0.85F;
  t.screens.avatar_lightness = 0.82F;
  t.screens.avatar_badge_positive = hex(0x00FF22);
  t.screens.avatar_badge_caution = hex(0xFF4800);
  t.elevation_shadow = hex(0x000000, 0.24F);
  t.elevation_highlight = hex(0xFFFFFF, 0.08F);
  // Named widget tokens.
  t.screens.group_radius = 4;
  t.screens.card_radius = 16;
  t.screens.round_ratio = 0.5F;
  t.corner_smoothing = 1;
  t.disabled_mix = 0.51F;
  t.screens.avatar_extent = 48;
  t.screens.avatar_corner_radius = 12;
  t.tile_corner_radius = 8;
  t.progress_radius = 3;
  t.screens.stat_card_radius = 8;
  t.screens.stat_chip_radius = 6;
  t.screens.stat_card_padding_x = 20;
  t.screens.stat_card_padding_y = 18;
  t.screens.stat_chip_padding_x = 11;
  t.screens.stat_chip_padding_y = 3;
  t.screens.stat_label_size = 12;
  t.screens.stat_value_size = 33;
  // Widget colour overrides: greens, near-black and greys.
  t.icon_color = hex(0xD9D9D9);
  // With `icon_color` and the two switch-off colours, the five field colours here make up the
  // eight overrides this preset sets. Adding or removing one calls for the same change in
  // `QUON_ABSENT_OVERRIDES`.
  t.field.placeholder = hex(0x949494);
  t.field.container = hex(0x030303);
  t.field.outline = hex(0x303030);
  // The field colours repeat values of `QUON_SCHEME` as literals, so a new green in the scheme
  // does not reach the focus and caret colours by itself.
  t.field.focus = hex(0x00FF22);
  t.field.editor_caret = hex(0x00FF22);
  // Larger paddings in the field, menu and dialog groups.
  t.field.padding_x = 18.0F;
  t.metrics.menu_padding = 8;
  t.metrics.dialog_radius = 24;
  t.metrics.popover_radius = 24;
  t.metrics.button_radius = 8;
  return t;
}

}  // namespace quon_call_ui::theme_menu
