#pragma once
// The active visual theme: one plain value of design tokens, read by every
// widget family and themed panel, and replaced only as a whole (a new
// `Theme` inserted as a resource). Systems that project theme tokens
// re-project when the resource changed since their last run.
//
// Layout of the tokens:
//  - shared tokens (accent, danger, raised surface, outline, content; shape
//    radius, corner mask, border width, state-layer opacities);
//  - `text_styles`: one `TypeStep` per widget text style, each derived from a
//    fixed step of `type_scale` by `apply_type_scale`;
//  - `metrics`: the widget families' numeric tokens (heights, insets, radii,
//    gaps, strokes, state factors), reset by `apply_type_scale`;
//  - `colors`: the widget families' colours, never touched by
//    `apply_type_scale`.
// Nothing in a theme refers to other resources; the surface pattern and the
// slider skin are embedded bytes that live as long as the program.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vorla_framework/cursor/style.hpp"
#include "vorla_framework/motion/transition_style.hpp"
#include "vorla_framework/widgets/theme/color.hpp"
#include "vorla_framework/widgets/theme/scheme.hpp"
#include "vorla_framework/widgets/theme/screen_tokens.hpp"
#include "vorla_framework/widgets/theme/skin.hpp"

namespace vorla_framework::widgets::theme {

// The glow drawn around a focused control: a first, wide layer and an
// optional second, tighter one, both without offset.
struct FocusGlowStyle {
  bool second_layer = false;
  float second_blur = 0;
  float second_alpha = 0;
  // None: the control's own colour.
  std::optional<ThemeColor> color;
  float first_blur = 0;
  float first_alpha = 0;
  friend constexpr bool operator==(const FocusGlowStyle&, const FocusGlowStyle&) = default;
};

// One step of the type scale (24 bytes).
struct TypeStep {
  float size = 13;            // finite and positive
  float line_height = 0;      // 0: the text layout's default; else absolute
  float letter_spacing = 0;
  float ratio_a = 0.8f;
  float ratio_b = 0.2f;
  uint16_t weight = 400;      // 100..900
  uint8_t family_slot = 0;    // 0..3 into `font_families`
  uint8_t flag = 0;           // carried into derived styles
  friend constexpr bool operator==(const TypeStep&, const TypeStep&) = default;
};
static_assert(sizeof(TypeStep) == 24);

using TypeScale = std::array<TypeStep, 10>;
// The default scale, built once and copied out.
TypeScale default_type_scale();

// `Blank` carries no picture: it is loaded as none.
struct SurfacePattern {
  enum class Kind : uint32_t { None = 0, Jpeg = 1, Blank = 2 };
  Kind kind = Kind::None;
  float opacity = 0;
  float width = 0, height = 0;
  std::span<const uint8_t> bytes;  // static storage
};
// Same kind; for a JPEG pattern also equal opacity, bytes and size (a NaN
// never compares equal).
bool patterns_equal(const SurfacePattern& a, const SurfacePattern& b);
inline bool operator==(const SurfacePattern& a, const SurfacePattern& b) { return patterns_equal(a, b); }

// Embedded bytes (static storage) that compare by content.
struct EmbeddedBytes : std::span<const uint8_t> {
  using std::span<const uint8_t>::span;
  EmbeddedBytes(std::span<const uint8_t> bytes) : std::span<const uint8_t>(bytes) {}  // NOLINT: implicit on purpose
  friend bool operator==(const EmbeddedBytes& a, const EmbeddedBytes& b);
};

// The widget text styles, each derived from one step of the type scale.
enum class TextStyle : uint8_t {
  ButtonLabel,
  ButtonLabelSmall,
  FieldText,
  FieldPlaceholder,
  FieldLabel,
  SwitchLabel,
  SliderValue,
  TabStripLabel,
  TabBarLabel,
  MenuItem,
  MenuShortcut,
  MenuHeader,
  PopoverTitle,
  PopoverBody,
  DialogTitle,
  DialogBody,
  DialogButton,
  LabelDisplay,
  LabelHeading,
  LabelTitle,
  LabelBody,
  LabelCaption,
  LabelOverline,
  LabelBadge,
  LabelMono,
  LabelShadowed,
  Count,
};
inline constexpr size_t TEXT_STYLE_COUNT = static_cast<size_t>(TextStyle::Count);

// How a text style follows the type scale: its step, and the weight and
// family slot it fixes (absent: the step's own).
struct TextStyleRule {
  uint8_t step;
  std::optional<uint16_t> weight;
  std::optional<uint8_t> family_slot;
};
const std::array<TextStyleRule, TEXT_STYLE_COUNT>& text_style_rules();

// State-layer factors: rest, hover, pressed, disabled.
using StateFactors = std::array<float, 4>;

// Numeric widget tokens; the defaults are the values `apply_type_scale`
// resets them to.
struct WidgetMetrics {
  float button_height = 40, button_padding_x = 16, button_radius = 8, button_gap = 8, button_icon_size = 18;
  float field_height = 40, field_padding_x = 12, field_radius = 8, field_stroke = 1;
  float switch_track_width = 40, switch_track_height = 24, switch_thumb = 18;
  // The slider's track thickness and its control height (the thumb's side).
  float slider_track_height = 8, slider_thumb = 20;
  float spinner_size = 24, spinner_stroke = 3;
  float tab_height = 36, tab_padding_x = 12, tab_indicator = 2, tab_bar_height = 56;
  float menu_item_height = 32, menu_padding = 6, menu_radius = 8, menu_gap = 4, menu_min_width = 160,
        menu_max_width = 560;
  float popover_radius = 12, popover_padding = 16, dialog_radius = 16, dialog_padding = 24, dialog_max_width = 560;
  float label_shadow_offset_x = 0, label_shadow_offset_y = 1, label_shadow_blur = 4, label_tracking_tight = -4;
  float cursor_width = 2, cursor_blink_ms = 530;
  StateFactors button_states{0.3f, 0.72f, 0.46f, 1.0f};
  StateFactors menu_states{0.3f, 0.72f, 0.46f, 0.7f};
  friend constexpr bool operator==(const WidgetMetrics&, const WidgetMetrics&) = default;
};

struct WidgetColors {
  ThemeColor button_fill = ThemeColor::srgb(0.22f, 0.45f, 0.95f);
  ThemeColor button_text = ThemeColor::srgb(1, 1, 1);
  ThemeColor field_fill = ThemeColor::srgb(0.12f, 0.12f, 0.14f);
  ThemeColor field_text = ThemeColor::srgb(0.93f, 0.93f, 0.95f);
  ThemeColor field_placeholder = ThemeColor::srgb(0.55f, 0.55f, 0.6f);
  ThemeColor switch_track_on = ThemeColor::srgb(0.22f, 0.45f, 0.95f);
  ThemeColor switch_track_off = ThemeColor::srgb(0.3f, 0.3f, 0.34f);
  ThemeColor slider_track = ThemeColor::srgb(0.3f, 0.3f, 0.34f);
  ThemeColor tab_indicator = ThemeColor::srgb(0.22f, 0.45f, 0.95f);
  ThemeColor menu_fill = ThemeColor::srgb(0.14f, 0.14f, 0.16f);
  ThemeColor popover_fill = ThemeColor::srgb(0.14f, 0.14f, 0.16f);
  ThemeColor dialog_scrim = ThemeColor::srgb(0, 0, 0, 0.5f);
  ThemeColor label_shadow = ThemeColor::srgb(0, 0, 0, 0.4f);
  ThemeColor cursor = ThemeColor::srgb(0.93f, 0.93f, 0.95f);
  friend constexpr bool operator==(const WidgetColors&, const WidgetColors&) = default;
};

// Tab strips and tab bars. The selected tab's colour pair is read through
// `selected_tab_colors`: under `Theme::tab_filled` it is the filled pair
// (with a surface fill), otherwise the pair below (without one).
struct TabTokens {
  float strip_height = 36;
  float strip_compact_height = 30;
  float corner_radius = 8;
  float label_size = 13;
  ThemeColor track = ThemeColor::srgb(0.16f, 0.16f, 0.18f);
  ThemeColor selected_container = ThemeColor::srgb(0.26f, 0.26f, 0.3f);
  ThemeColor selected_label = ThemeColor::srgb(0.93f, 0.93f, 0.95f);
  // Tab bars take the segmented look unless their builder says otherwise.
  bool segmented = false;
  ThemeColor divider = ThemeColor::srgb(1, 1, 1, 0.12f);
  friend constexpr bool operator==(const TabTokens&, const TabTokens&) = default;
};

// Navigation tiles: one metrics set per variant.
struct NavMetrics {
  float icon_box = 30;
  float icon_size = 20;
  float gap = 0;
  TypeStep label{13, 0, 0, 0.8f, 0.2f, 500, 0, 0};
  friend constexpr bool operator==(const NavMetrics&, const NavMetrics&) = default;
};
struct NavTokens {
  float corner_radius = 8;
  float border_width = 1;
  NavMetrics regular;
  NavMetrics compact{20, 16, 8, TypeStep{12, 0, 0, 0.8f, 0.2f, 500, 0, 0}};
  // None: the general icon colour, and the content colour for labels.
  std::optional<ThemeColor> icon_color;
  std::optional<ThemeColor> label_color;
  // The selected tile's icon takes the accent colour. A navigation tile
  // ignores it: its selected fill is the accent, so its glyph and label
  // take `on_primary`.
  bool accent_selected_icon = false;
  friend constexpr bool operator==(const NavTokens&, const NavTokens&) = default;
};

// List tiles: minimum heights per density and the horizontal padding.
struct ListTileTokens {
  float regular_height = 48;
  float compact_height = 40;
  float dense_height = 32;
  float padding_x = 24;
  friend constexpr bool operator==(const ListTileTokens&, const ListTileTokens&) = default;
};

// Text field tokens. Optional ones fall back as the field's style
// resolution says.
struct FieldTokens {
  float text_size = 14;
  std::optional<float> height = 46.0f;
  float control_height = 40;
  float compact_control_height = 36;
  std::optional<float> padding_x = 16.0f;
  std::optional<float> padding_y = 12.0f;
  std::optional<float> corner_radius = 8.0f;
  // Between label, surface and support row.
  std::optional<float> gap = 24.0f;
  float caret_width = 1.0f;
  float rest_outline = 1.0f;
  float focused_outline = 2.0f;
  float glow_opacity = 0.4f;
  float glow_blur = 3.0f;
  std::optional<FocusGlowStyle> focus_glow;
  std::optional<ThemeColor> placeholder;
  std::optional<ThemeColor> container;
  std::optional<ThemeColor> outline;
  std::optional<ThemeColor> focus;
  // The editor's caret, selection, unfocused selection and selected-text
  // colours; an unset one keeps the editor's own.
  std::optional<ThemeColor> editor_caret;
  std::optional<ThemeColor> editor_selection;
  std::optional<ThemeColor> editor_unfocused_selection;
  std::optional<ThemeColor> editor_selected_text;
  // Markdown projection: emphasis and code colours, the code family.
  std::optional<ThemeColor> markdown_emphasis;
  std::optional<ThemeColor> markdown_code;
  std::optional<std::string> code_family;
  friend bool operator==(const FieldTokens&, const FieldTokens&) = default;
};

// A themed spring: mass, stiffness and damping.
struct ThemeSpring {
  // Critically damped with an undamped period of 0.4 s: stiffness
  // (2 pi / 0.4)^2, damping 2 sqrt(stiffness).
  float mass = 1.0f;
  float stiffness = 246.74013f;
  float damping = 31.415928f;
  friend constexpr bool operator==(const ThemeSpring&, const ThemeSpring&) = default;
};
// The undamped period 2 pi sqrt(mass / stiffness), in seconds, and the
// damping ratio damping / (2 sqrt(mass stiffness)).
float spring_period(const ThemeSpring& spring);
float spring_damping_ratio(const ThemeSpring& spring);

// A block of on/off widget flags, all on in the default theme; presets
// switch some off. No widget reads them yet.
inline constexpr size_t WIDGET_FLAG_COUNT = 36;
using WidgetFlags = std::array<bool, WIDGET_FLAG_COUNT>;
constexpr WidgetFlags all_widget_flags(bool on) {
  WidgetFlags flags{};
  for (bool& f : flags) f = on;
  return flags;
}

// The default categorical palette: HSLA hues 0 to 315 in steps of 45,
// saturation 0.65, lightness 0.6.
constexpr std::array<ThemeColor, 8> default_categorical_palette() {
  std::array<ThemeColor, 8> palette{};
  for (size_t i = 0; i < palette.size(); ++i) {
    palette[i] = {ColorSpace::Hsl, 45.0f * static_cast<float>(i), 0.65f, 0.6f, 1};
  }
  return palette;
}

// A 0.9 s dissolve (shader effect) with a glowing edge
// (`dissolve_program`): the transition of the call application's start
// preset.
motion::TransitionStyle default_dissolve();
// The default theme's transition: a 0.18 s fade.
motion::TransitionStyle default_fade();

// Resource.
struct Theme {
  // What a screen paints behind its content (and a camera clears to).
  ThemeColor background = ThemeColor::srgb(0.07f, 0.07f, 0.08f);
  ThemeColor accent = ThemeColor::srgb(0.22f, 0.45f, 0.95f);
  ThemeColor danger = ThemeColor::srgb(0.9f, 0.25f, 0.25f);
  ThemeColor raised_surface = ThemeColor::srgb(0.16f, 0.16f, 0.18f);
  std::optional<ThemeColor> outline;
  ThemeColor content = ThemeColor::srgb(0.93f, 0.93f, 0.95f);
  float shape_radius = 8;
  // top-left, top-right, bottom-right, bottom-left
  std::array<bool, 4> corner_mask{true, true, true, true};
  float border_width = 1;
  // State layers: opacities toward the tint, and run lengths (seconds).
  float hover_opacity = 0.08f;
  float focus_opacity = 0.10f;
  float pressed_opacity = 0.12f;
  float state_rise_duration = 0.10f;
  float state_fall_duration = 0.15f;
  float focus_ring_duration = 0.15f;
  ThemeColor state_tint = ThemeColor::srgb(1, 1, 1);
  float corner_smoothing = 0;
  // None: controls draw no focus glow.
  std::optional<FocusGlowStyle> focus_glow;
  // None: neutral (black) elevation shadows.
  std::optional<ThemeColor> elevation_color;
  // The shadow and the top-edge highlight of raised surfaces, which the
  // hairline rule draws as its two lines, each `hairline_thickness` logical
  // pixels tall.
  ThemeColor elevation_shadow = ThemeColor::srgb(0, 0, 0, 0.24f);
  ThemeColor elevation_highlight = ThemeColor::srgb(1, 1, 1, 0.16f);
  float hairline_thickness = 1.0f;
  // Status colours.
  ThemeColor error = ThemeColor::srgb(0.9f, 0.25f, 0.25f);
  ThemeColor success = ThemeColor::srgb(0.2f, 0.75f, 0.4f);
  ThemeColor warning = ThemeColor::srgb(0.95f, 0.7f, 0.2f);
  ThemeColor muted = ThemeColor::srgb(0.55f, 0.55f, 0.6f);
  // Every transition of kind -1 runs this one.
  motion::TransitionStyle default_transition = default_fade();
  // None: the system's pointer shapes.
  std::optional<cursor::CursorStyle> cursor_style;

  // Button colour pairs (container, content) per variant.
  ThemeColor primary_container = ThemeColor::srgb(0.22f, 0.45f, 0.95f);
  ThemeColor primary_content = ThemeColor::srgb(1, 1, 1);
  ThemeColor secondary_container = ThemeColor::srgb(0.22f, 0.22f, 0.25f);
  ThemeColor secondary_content = ThemeColor::srgb(0.93f, 0.93f, 0.95f);
  ThemeColor plain_content = ThemeColor::srgb(0.93f, 0.93f, 0.95f);
  ThemeColor danger_container = ThemeColor::srgb(0.9f, 0.25f, 0.25f);
  ThemeColor danger_content = ThemeColor::srgb(1, 1, 1);
  ThemeColor surface_container = ThemeColor::srgb(0.2f, 0.2f, 0.23f);
  // None: icons take the content colour.
  std::optional<ThemeColor> icon_color;
  // Disabled controls mix toward this tint by the fraction.
  ThemeColor disabled_tint = ThemeColor::srgb(0.5f, 0.5f, 0.5f);
  float disabled_mix = 0.55f;
  // Button geometry and type. Height, horizontal padding, corner radius and
  // icon gap are `metrics.button_height`, `metrics.button_padding_x`,
  // `metrics.button_radius` and `metrics.button_gap`.
  float button_compact_height = 32;
  float button_padding_y = 0;
  float button_extent = 40;
  float body_text_size = 14;
  std::optional<float> button_label_size;
  std::optional<float> button_compact_label_size;
  std::optional<uint16_t> button_weight;
  float disabled_shadow_factor = 0.4f;
  float icon_size_adjust = 4;
  float spinner_size_adjust = 0;
  bool button_borders = false;
  float button_border_width = 1;
  bool button_shade = false;
  float button_shade_alpha = 0.12f;
  float spacing_xs = 4;
  // Tab bar: under the filled style the current tab gets its own colour pair.
  bool tab_filled = false;
  ThemeColor tab_filled_color = ThemeColor::srgb(0.22f, 0.45f, 0.95f);
  ThemeColor tab_filled_content = ThemeColor::srgb(1, 1, 1);
  TabTokens tabs;
  NavTokens nav;
  ListTileTokens list_tile;
  // Selected items (list tiles): container and content colours.
  ThemeColor selected_container = ThemeColor::srgb(0.22f, 0.45f, 0.95f, 0.24f);
  ThemeColor selected_content = ThemeColor::srgb(1, 1, 1);

  std::array<std::optional<std::string>, 4> font_families;
  TypeScale type_scale = default_type_scale();
  SurfacePattern surface_pattern;
  std::optional<EmbeddedBytes> slider_skin;

  // Value controls (sliders and switches).
  ThemeColor primary = ThemeColor::srgb(0.22f, 0.45f, 0.95f);
  ThemeColor on_primary = ThemeColor::srgb(1, 1, 1);
  ThemeColor control_thumb = ThemeColor::srgb(0.93f, 0.93f, 0.95f);
  ThemeColor control_track = ThemeColor::srgb(0.3f, 0.3f, 0.34f);
  ThemeColor ornate_outline = ThemeColor::srgb(0.42f, 0.42f, 0.48f);
  // A control's corner radius: the override, else the factor times its
  // height.
  std::optional<float> control_corner_radius;
  float control_corner_factor = 0.5f;
  // Controls smaller than this get an invisible hit target of this size.
  float min_hit_target = 48;
  // Slider: a border and a sheen on the fill, and a pip on the thumb.
  bool slider_ornate = true;
  // 0 or less: the thumb fills the control's height and the halo is never
  // scaled.
  float slider_thumb_radius = 0;
  bool slider_thumb_grows = false;
  // Switch: border widths (off: the on width when absent), the gloss on an
  // on track, the thumb colours (off: the control thumb when absent) and
  // the off track colour (the control track when absent).
  float switch_border_on = 1;
  std::optional<float> switch_border_off;
  bool switch_gloss = true;
  ThemeColor switch_on_thumb = ThemeColor::srgb(1, 1, 1);
  std::optional<ThemeColor> switch_off_thumb;
  std::optional<ThemeColor> switch_off_track;

  FieldTokens field;

  std::array<TypeStep, TEXT_STYLE_COUNT> text_styles = default_text_styles();
  WidgetMetrics metrics;
  WidgetColors colors;
  ScreenTokens screens;

  // The colour roles; `apply_scheme` copies them into the fields above.
  ColorScheme scheme;
  // Corner radii of panels and anchored panels, of smaller panels, of the
  // control bar's buttons (999: fully rounded), of participant tiles and
  // their speaking ring, and of the captions overlay's progress track.
  float panel_radius = 6;
  float panel_radius_small = 4;
  float control_radius = 999;
  float tile_corner_radius = 8;
  float progress_radius = 3;
  // Added to the hover and pressed opacities of a selected menu row (each
  // sum clamped to 1).
  float selected_fraction = 0.1f;
  // The backdrop blur radius.
  float backdrop_blur = 18;
  // A switch's corner radius; absent: half the thumb.
  std::optional<float> switch_corner_radius;
  // Absent: surfaces draw as smooth panels.
  ThemeSkin skin;

  // The two springs of themed motion (no widget moves on them yet: the tab
  // bar and the tile stage keep springs of their own).
  std::array<ThemeSpring, 2> springs{};
  // The state fractions, the same in every preset; no widget reads them yet.
  std::array<float, 9> state_fractions{0.1f, 0.15f, 0.3f, 0.2f, 0.16f, 0.3f, 0.225f, 0.375f, 0.15f};
  // Seven corner radii, smallest first; widgets take their radii from their
  // own tokens, which a square preset sets to 0.
  std::array<float, 7> radius_scale{4, 4, 8, 12, 16, 24, 32};
  // Eight colours for categorical use.
  std::array<ThemeColor, 8> categorical_palette = default_categorical_palette();
  // The backdrop's parameters beyond `backdrop_blur`, in record order (the
  // glass presets set their own).
  std::array<float, 11> backdrop_params{10, 1, 1.4f, 0.88f, 21, 6, 0, 0, 1, 0.35f, 56};
  // How far an on switch's thumb stops short of the end of its travel, and
  // how far an off thumb sits from the start (absent: the on inset); 0 puts
  // the thumb at the ends. `switch_thumb_shade` lays a radial shade,
  // transparent black to black at alpha 0.32, over the thumb of an on
  // switch.
  float switch_thumb_inset = 0;
  std::optional<float> switch_thumb_inset_off;
  bool switch_thumb_shade = false;
  WidgetFlags widget_flags = all_widget_flags(true);

  // Out of line: themes are copied and moved in many places, and each
  // inline copy of these members is several kilobytes of code.
  Theme();
  Theme(const Theme&);
  Theme(Theme&&) noexcept;
  Theme& operator=(const Theme&);
  Theme& operator=(Theme&&) noexcept;
  ~Theme();

  friend bool operator==(const Theme&, const Theme&) = default;

  const TypeStep& style(TextStyle s) const { return text_styles[static_cast<size_t>(s)]; }
  // The text styles of a scale, by `text_style_rules`.
  static std::array<TypeStep, TEXT_STYLE_COUNT> derived_text_styles(const TypeScale& scale);
  // Those of the default scale, derived once.
  static const std::array<TypeStep, TEXT_STYLE_COUNT>& default_text_styles();
};

// The theme rebuilt around `scale`: the scale stored, every text style
// re-derived from it, the numeric widget tokens reset; colours, fonts, the
// pattern and the shared tokens kept.
Theme apply_type_scale(Theme theme, const TypeScale& scale);
// The same on a theme in place (no copy of the record).
void apply_type_scale_to(Theme& theme, const TypeScale& scale);

// The selected tab's container and label colours, and the surface fill
// that only the filled form has.
struct SelectedTabColors {
  ThemeColor container;
  ThemeColor label;
  std::optional<ThemeColor> surface;
};
SelectedTabColors selected_tab_colors(const Theme& theme);

// The family a label of step `step` uses: the step's slot, else slot 0, else
// none (the label keeps its own).
std::optional<std::string> family_for(const Theme& theme, const TypeStep& step);

}  // namespace vorla_framework::widgets::theme
