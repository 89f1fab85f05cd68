// The eight presets derived from the framework's default theme.

#include <array>
#include <cstddef>
#include <memory>

#include "screens/theme_menu/presets.hpp"
#include "screens/theme_menu/skin.hpp"
#include "screens/theme_menu/colour.hpp"
#include "screens/theme_menu/schemes.hpp"

namespace quon_call_ui::theme_menu {

namespace {

using namespace detail;  // NOLINT(google-build-using-namespace): literal helpers

// Steps are matched by position, so their order matters. The 0 in step(11, 500, 0, 0.5F) is the
// line height, written out only to reach the letter spacing of 0.5.
constexpr th::TypeScale MATERIAL_SCALE{
    step(36, 400), step(24, 400), step(16, 500), step(14, 500), step(14, 400),
    step(12, 400), step(14, 500), step(11, 500), step(11, 500, 0, 0.5F), step(10, 500),
};
constexpr th::TypeScale IOS_SCALE{
    step(34, 700), step(28, 700), step(17, 600), step(15, 400), step(17, 400),
    step(15, 400), step(16, 400), step(12, 400), step(11, 400, 0, 0.6F), step(11, 600),
};
// The fifth argument is the font slot and the sixth the flag. The first two steps use slot 2,
// where cyberpunk_theme puts Orbitron; the others stay on slot 0, Rajdhani, and a trailing "0, 1"
// sets the flag, not a slot.
constexpr th::TypeScale CYBERPUNK_SCALE{
    step(30, 700, 0, 0, 2),       step(21, 600, 0, 0, 2), step(17, 700, 0, 0.3F), step(14, 600),
    step(14, 400),                step(13, 400),          step(13, 600, 0, 0.8F, 0, 1), step(11, 400, 0, 0, 1),
    step(10, 700, 0, 2.0F, 0, 1), step(10, 600, 0, 0.4F),
};
constexpr th::TypeScale MINECRAFT_SCALE{
    step(32, 700), step(24, 700), step(16, 700), step(16, 400), step(16, 400),
    step(14, 400), step(14, 700), step(12, 400), step(10, 700), step(10, 400),
};

// The shape, motion and named widget tokens each family sets.
struct Shape {
  // The constants below fill this struct by position and nearly every field is a float, so a
  // reordered or inserted field would still compile while shifting values into the wrong tokens.
  // Change the struct, the four constants and set_shape together.
  float control_radius;
  std::array<float, 5> size_scale;
  float track_width, track_height, thumb;
  float hover, selected, pressed;
  float blur;
  float group_radius, card_radius, corner_smoothing, avatar_corner_radius, tile_corner_radius;
  float stat_label_size, stat_value_size;
};

// Read in field order: control radius 8, the five sizes, a 52 by 32 track with a thumb of 20,
// hover 0.08, selected 0.1, pressed 0.1, blur 16, group radius 20, card radius 12, smoothing 0,
// avatar and tile radius 12, then stat sizes 12 and 36.
constexpr Shape MATERIAL_SHAPE{8, {16, 56, 48, 32, 16}, 52, 32, 20, 0.08F, 0.1F, 0.1F, 16, 20, 12, 0, 12, 12, 12, 36};
constexpr Shape IOS_SHAPE{999, {20, 44, 38, 32, 16}, 51, 31, 27, 0.06F, 0.08F, 0.15F, 22, 10, 10, 1, 999, 8, 15, 34};
// The line breaks do not follow the groups of fields: the second line starts with the blur of 8,
// then group radius 8, card radius 12 and the negative smoothing.
constexpr Shape CYBERPUNK_SHAPE{6,    {16, 48, 40, 32, 14}, 46, 24, 16, 0.08F, 0.12F, 0.16F,
                                8,    8,                    12, -0.5555556F, 12, 6, 13, 30};
// Zero hover, blur and radii are deliberate values here: set_shape writes them over the defaults
// like any other number.
constexpr Shape MINECRAFT_SHAPE{0, {16, 48, 40, 32, 12}, 56, 24, 20, 0, 0.12F, 0.14F, 0, 0, 0, 0, 0, 0, 14, 32};

// Writes every field of Shape without conditions, so a preset that wants a different value for one
// of these tokens must set it afterwards, as glass does with the blur and the group and card
// radii.
void set_shape(th::Theme& t, const Shape& s) {
  t.control_radius = s.control_radius;
  t.screens.size_scale = s.size_scale;
  t.metrics.switch_track_width = s.track_width;
  t.metrics.switch_track_height = s.track_height;
  t.metrics.switch_thumb = s.thumb;
  t.hover_opacity = s.hover;
  t.selected_fraction = s.selected;
  t.pressed_opacity = s.pressed;
  t.backdrop_blur = s.blur;
  t.screens.group_radius = s.group_radius;
  t.screens.card_radius = s.card_radius;
  t.corner_smoothing = s.corner_smoothing;
  t.screens.avatar_corner_radius = s.avatar_corner_radius;
  t.tile_corner_radius = s.tile_corner_radius;
  t.screens.stat_label_size = s.stat_label_size;
  t.screens.stat_value_size = s.stat_value_size;
}

// The scheme must be stored before apply_scheme, which receives only the theme and so has to find
// the new roles there.
void set_scheme(th::Theme& t, const th::ColorScheme& scheme) {
  t.scheme = scheme;
  th::apply_scheme(t);
}

// These two colours go to the avatar badges and are not part of the ColorScheme passed to
// set_scheme, so each preset supplies them separately.
void set_status(th::Theme& t, th::ThemeColor success, th::ThemeColor warning) {
  t.screens.avatar_badge_positive = success;
  t.screens.avatar_badge_caution = warning;
}

// Starts from a default-constructed theme, so whatever no later step touches keeps the framework's
// default. Only font slot 1 is replaced.
th::Theme material_base(th::ThemeColor success, th::ThemeColor warning) {
  th::Theme t;
  th::apply_type_scale_to(t, MATERIAL_SCALE);
  t.font_families[1] = "ui-monospace";
  set_status(t, success, warning);
  return t;
}

th::Theme ios_base(th::ThemeColor success, th::ThemeColor warning) {
  th::Theme t;
  th::apply_type_scale_to(t, IOS_SCALE);
  t.font_families[1] = "ui-monospace";
  set_status(t, success, warning);
  // Pill corners where the default rounds by 12, 8 and 12.
  t.screens.avatar_corner_radius = 999;
  t.metrics.button_radius = 999;
  t.screens.choice_radius = 999;
  return t;
}

// Shared by the light and dark variants, so a change here alters the geometry of both while their
// colours stay separate.
void material_common(th::Theme& t) {
  set_shape(t, MATERIAL_SHAPE);
  t.metrics.slider_track_height = 4;
  t.metrics.slider_thumb = 20;
}

void ios_common(th::Theme& t) {
  set_shape(t, IOS_SHAPE);
  t.metrics.slider_track_height = 3;
  t.metrics.slider_thumb = 28;
  t.list_tile.padding_x = 16;
}

// Colours come in by value, so a caller may pass roles read from the same theme, as the Material
// presets do.
void tab_strip(th::Theme& t, th::ThemeColor track, th::ThemeColor selected, th::ThemeColor divider) {
  t.tabs.track = track;
  t.tabs.selected_container = selected;
  t.tabs.divider = divider;
}

// On a light selected tab the default's near-white label would not show:
// it takes the theme's content colour.
void light_selected_tab(th::Theme& t) { t.tabs.selected_label = t.content; }

// The Glass backdrop: light and dark differ in the third and fourth value.
constexpr std::array<float, 11> glass_backdrop(float third, float fourth) {
  return {9, 1.2F, third, fourth, 21, 5, 1, 0.707F, 0.707F, 0.35F, 56};
}

// Turns a finished iOS theme into its Glass variant. Only the three glass roles are read from
// glass_roles, so the caller can leave its other fields at their defaults; the remaining roles
// stay those of the iOS scheme.
void glass(th::Theme& t, th::ThemeColor primary, const th::ColorScheme& glass_roles,
           const std::array<float, 11>& backdrop) {
  t.scheme.primary = primary;
  t.scheme.link = primary;
  t.scheme.glass_fill = glass_roles.glass_fill;
  t.scheme.glass_edge = glass_roles.glass_edge;
  t.scheme.glass_sheen = glass_roles.glass_sheen;
  // Runs a second time because the iOS preset already applied its scheme, before the primary, link
  // and glass roles were changed above.
  th::apply_scheme(t);
  // Resetting the whole pattern first drops any settings it held before the kind is made Blank.
  t.surface_pattern = th::SurfacePattern{};
  t.surface_pattern.kind = th::SurfacePattern::Kind::Blank;
  // These replace the values from IOS_SHAPE: group radius 10 becomes 14, card radius 10 becomes
  // 18, and the blur goes from 22 to 26.
  t.screens.group_radius = 14;
  t.screens.card_radius = 18;
  t.backdrop_blur = 26;
  t.backdrop_params = backdrop;
}

}  // namespace

th::Theme material_theme() {
  th::Theme t = material_base(hex(0x386A20), hex(0x7D5700));
  material_common(t);
  set_scheme(t, MATERIAL_SCHEME);
  // Must follow set_scheme: the strip's colours are copied out of t.scheme at this point, and
  // before that call they would be the default scheme's roles.
  tab_strip(t, t.scheme.surface_container, t.scheme.surface, t.scheme.outline_variant);
  light_selected_tab(t);
  return t;
}

th::Theme material_dark_theme() {
  th::Theme t = material_base(hex(0x9CD67D), hex(0xF2C06B));
  material_common(t);
  set_scheme(t, MATERIAL_DARK_SCHEME);
  // The divider is white at a tenth opacity instead of the outline role used by the light variant,
  // and the selected label is left alone.
  tab_strip(t, t.scheme.surface_container, t.scheme.surface, hex(0xFFFFFF, 0.1F));
  return t;
}

th::Theme ios_theme() {
  th::Theme t = ios_base(hex(0x34C759), hex(0xFF9F0A));
  ios_common(t);
  set_scheme(t, IOS_SCHEME);
  // The strip uses fixed colours here, so editing IOS_SCHEME does not recolour it through this
  // call.
  tab_strip(t, hex(0xF2F2F7), hex(0xFFFFFF), hex(0xD1D1D6));
  light_selected_tab(t);
  return t;
}

th::Theme ios_dark_theme() {
  th::Theme t = ios_base(hex(0x30D158), hex(0xFF9F0A));
  ios_common(t);
  set_scheme(t, IOS_DARK_SCHEME);
  tab_strip(t, hex(0x1C1C1E), hex(0x3A3A3C), hex(0xFFFFFF, 0.1F));
  return t;
}

th::Theme glass_theme() {
  th::Theme t = ios_theme();
  th::ColorScheme roles;
  roles.glass_fill = hex(0xFFFFFF, 0.68F);
  // The last byte is the alpha: 0x99 is 153, and 153 / 255 gives 0.6.
  roles.glass_edge = hexa(0xFFFFFF99);
  roles.glass_sheen = hex(0xFFFFFF, 0.086F);
  glass(t, hex(0x0088FF), roles, glass_backdrop(1.4F, 0.88F));
  return t;
}

th::Theme glass_dark_theme() {
  th::Theme t = ios_dark_theme();
  th::ColorScheme roles;
  roles.glass_fill = srgb(0.149F, 0.149F, 0.149F, 0.76F);
  roles.glass_edge = hex(0xFFFFFF, 0.15F);
  roles.glass_sheen = hex(0xFFFFFF, 0.086F);
  glass(t, hex(0x1E8FFF), roles, glass_backdrop(2.3F, 0.77F));
  return t;
}

th::Theme cyberpunk_theme() {
  th::Theme t;
  th::apply_type_scale_to(t, CYBERPUNK_SCALE);
  // Replaces all four slots at once. The type scale refers to them by index, so moving Orbitron
  // from the third place would change the font of the two largest steps.
  t.font_families = {std::string("Rajdhani"), std::string("Share Tech Mono"), std::string("Orbitron"),
                     std::nullopt};
  set_shape(t, CYBERPUNK_SHAPE);
  set_scheme(t, CYBERPUNK_SCHEME);
  set_status(t, hex(0x39FF88), hex(0xFFC53D));
  t.screens.avatar_saturation = 0.45F;
  t.screens.avatar_lightness = 0.28F;
  t.screens.avatar_initial_color = hex(0xE8F4FF);
  t.elevation_shadow = hexa(0x00000099);
  t.elevation_highlight = srgb(0.55F, 0.85F, 1, 0.14F);
  t.field.container = hex(0x060B12);
  t.field.outline = srgb(0, 0.9F, 1, 0.25F);
  t.elevation_color = hex(0x000000, 0.04F);
  t.icon_color = hex(0xFFC53D);
  t.nav.icon_color = hex(0x00E5FF);
  // Eight opaque HSL colours; hsla fixes the alpha at 1, and the first number is the hue in
  // degrees.
  t.categorical_palette = {hsla(190, 0.7F, 0.68F), hsla(215, 0.7F, 0.72F), hsla(262, 0.65F, 0.75F),
                           hsla(320, 0.7F, 0.72F), hsla(345, 0.7F, 0.72F), hsla(40, 0.75F, 0.65F),
                           hsla(90, 0.6F, 0.65F),  hsla(160, 0.65F, 0.62F)};
  // Flags 2, 4, 7 to 10, 13, 14, 17, 19, 22 and 23 (counted from 1) off.
  for (const size_t n : {2, 4, 7, 8, 9, 10, 13, 14, 17, 19, 22, 23}) t.widget_flags[n - 1] = false;
  return t;
}

th::Theme minecraft_theme() {
  th::Theme t;
  th::apply_type_scale_to(t, MINECRAFT_SCALE);
  t.font_families = {std::string("Monocraft"), std::string("Monocraft"), std::string("Monocraft"), std::nullopt};
  // No rounded corner anywhere.
  t.panel_radius = t.panel_radius_small = t.progress_radius = 0;
  // The radii not listed in this block, such as the control, group, card, avatar and tile radii,
  // become 0 through MINECRAFT_SHAPE below.
  t.shape_radius = 0;
  t.control_corner_radius = 0;
  t.control_corner_factor = 0;
  t.switch_corner_radius = 0;
  t.screens.round_ratio = 0;
  t.screens.choice_radius = 0;
  t.screens.stat_card_radius = t.screens.stat_chip_radius = 0;
  t.metrics.button_radius = t.metrics.field_radius = t.metrics.menu_radius = 0;
  t.metrics.popover_radius = t.metrics.dialog_radius = 0;
  t.tabs.corner_radius = t.nav.corner_radius = 0;
  t.field.corner_radius = 0;
  t.border_width = t.button_border_width = t.nav.border_width = 2;
  t.body_text_size = 16;
  set_shape(t, MINECRAFT_SHAPE);
  set_scheme(t, MINECRAFT_SCHEME);
  set_status(t, hex(0x55FF55), hex(0xFFAA00));
  t.screens.avatar_saturation = 0.62F;
  t.screens.avatar_lightness = 0.72F;
  t.screens.avatar_initial_color = hex(0x404040);
  t.elevation_shadow = hex(0x000000, 0.55F);
  t.elevation_highlight = hex(0xFFFFFF, 0.35F);
  t.switch_on_thumb = hex(0x6F6F6F);
  t.tabs.track = hex(0x6F6F6F);
  t.tabs.selected_container = hex(0x757575);
  t.tabs.divider = hex(0xA0A0A0);
  t.tabs.selected_label = hex(0xC6C6C6);
  t.field.container = hex(0x000000);
  t.field.outline = hex(0xA0A0A0);
  t.field.editor_caret = hex(0xFFFFFF);
  t.categorical_palette = {hex(0x5555FF), hex(0x55FF55), hex(0x55FFFF), hex(0xFF5555),
                           hex(0xFF55FF), hex(0xFFFF55), hex(0xFFAA00), hex(0x00AAAA)};
  // Clears the whole set, where cyberpunk_theme turns off twelve chosen flags.
  t.widget_flags = th::all_widget_flags(false);
  // Of the eight presets here, only this one sets a skin. Each call creates a new BlockySkin and
  // passes it on as a shared pointer to const.
  t.skin = th::ThemeSkin(std::make_shared<const BlockySkin>());
  return t;
}

}  // namespace quon_call_ui::theme_menu
