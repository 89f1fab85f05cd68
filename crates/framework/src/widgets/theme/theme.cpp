/*
 * Holds the theme's default values and the calculations that derive one part of a theme from
 * another. A type scale of ten steps is combined with a table of rules to give one text style per
 * widget role, and `apply_type_scale_to` installs both together so that they agree. The colour
 * functions bring each supported colour space to linear RGB. The rest covers spring figures,
 * default transitions, pattern comparison and the choice of a font family.
 */
#include "vorla_framework/widgets/theme/theme.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "vorla_framework/motion/dissolve.hpp"

namespace vorla_framework::widgets::theme {

namespace {

TypeScale build_default_type_scale() {
  // size, line height, letter spacing, weight per step; all else default.
  struct Row {
    float size, line_height, spacing;
    uint16_t weight;
  };
  // A line height of 0 means the step sets none: `apply_typography_step` then leaves the label's
  // own value in place.
  constexpr Row rows[10] = {{48, 0, 0, 800}, {32, 0, 0, 700}, {24, 0, 0, 700},    {20, 0, 0, 600},
                            {14, 0, 0, 400}, {12, 0, 0, 400}, {13, 0, 0, 500},    {12, 0, 0, 400},
                            {12, 20, 0.5f, 400}, {9, 14, 0, 800}};
  TypeScale s{};
  for (size_t i = 0; i < 10; ++i) {
    s[i] = TypeStep{rows[i].size, rows[i].line_height, rows[i].spacing, 0.8f, 0.2f, rows[i].weight, 0, 0};
  }
  return s;
}

}  // namespace

TypeScale default_type_scale() {
  // Every default `Theme` copies it: built once.
  static const TypeScale scale = build_default_type_scale();
  return scale;
}

Theme::Theme() = default;
Theme::Theme(const Theme&) = default;
Theme::Theme(Theme&&) noexcept = default;
Theme& Theme::operator=(const Theme&) = default;
Theme& Theme::operator=(Theme&&) noexcept = default;
Theme::~Theme() = default;

const std::array<TypeStep, TEXT_STYLE_COUNT>& Theme::default_text_styles() {
  static const std::array<TypeStep, TEXT_STYLE_COUNT> styles = derived_text_styles(default_type_scale());
  return styles;
}

// The curve is linear near black and a power above that; an encoded 0.5 decodes to about 0.214,
// and `srgb_encode` takes it back.
float srgb_decode(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float srgb_encode(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f; }

namespace {

// One channel of the HSL conversion, where `t` is the hue as a fraction of a turn. Callers shift a
// hue in 0 to 1 by at most a third, so a single wrap in either direction is enough.
float hue_channel(float p, float q, float t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0f / 6) return p + (q - p) * 6 * t;
  if (t < 0.5f) return q;
  if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
  return p;
}

}  // namespace

ThemeColor to_linear_rgb(const ThemeColor& c) {
  switch (c.space) {
    case ColorSpace::LinearRgb:
      return c;
    case ColorSpace::Srgb:
      return ThemeColor::linear(srgb_decode(c.r), srgb_decode(c.g), srgb_decode(c.b), c.a);
    // The doubled `fmod` below brings negative hues into range as well: -30 becomes 330 degrees.
    case ColorSpace::Hsl: {
      // r: hue in degrees, g: saturation, b: lightness.
      const float h = std::fmod(std::fmod(c.r, 360.0f) + 360.0f, 360.0f) / 360.0f;
      const float s = c.g, l = c.b;
      // Grey has no hue, so all three channels equal the lightness.
      if (s == 0) return to_linear_rgb(ThemeColor::srgb(l, l, l, c.a));
      const float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
      const float p = 2 * l - q;
      // Hue 120, saturation 1 and lightness 0.5 give q = 1 and p = 0. Red and blue then come out
      // at 0 and green at 1, up to rounding.
      return to_linear_rgb(
          ThemeColor::srgb(hue_channel(p, q, h + 1.0f / 3), hue_channel(p, q, h), hue_channel(p, q, h - 1.0f / 3), c.a));
    }
    case ColorSpace::Oklab: {
      // r: lightness, g: a, b: b.
      const float l_ = c.r + 0.3963377774f * c.g + 0.2158037573f * c.b;
      const float m_ = c.r - 0.1055613458f * c.g - 0.0638541728f * c.b;
      const float s_ = c.r - 0.0894841775f * c.g - 1.2914855480f * c.b;
      // Cubing undoes the cube root in Oklab. With a and b at 0 and lightness 0.5, all three
      // become 0.125, and since each matrix row sums to about 1 the result is a grey of 0.125.
      // Nothing is clamped, so colours outside the RGB gamut keep channels below 0 or above 1.
      const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
      return ThemeColor::linear(4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
                                -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
                                -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s, c.a);
    }
  }
  // Reached only by a `space` value that matches none of the cases.
  return c;
}

motion::TransitionStyle default_dissolve() {
  motion::TransitionStyle look;
  look.kind = 2;
  look.duration = 0.9f;
  // Edge colour (linear RGBA: sRGB (0, 1, 0.13)); edge width, emissive
  // intensity; particle density, size, travel and lifetime.
  look.effect.parameters = {
      {{0.0f, 1.0f, 0.015325203f, 1.0f}, {0.055f, 2.4f, 0, 0}, {0.94f, 0.075f, 0.82f, 0.52f}, {0, 0, 0, 0}}};
  reactive_render::plan::ReactiveShaderEffect::Effect effect;
  effect.program = &motion::dissolve_program();
  effect.flag = 0;
  effect.variant = 1;
  look.effect.effect = effect;
  return look;
}

motion::TransitionStyle default_fade() {
  motion::TransitionStyle look;
  look.kind = 1;
  look.duration = 0.18f;
  return look;
}

// Time of one undamped swing: mass 1 and stiffness 100 give about 0.63. Stiffness must be above
// zero.
float spring_period(const ThemeSpring& spring) {
  return 2.0f * std::numbers::pi_v<float> * std::sqrt(spring.mass / spring.stiffness);
}

// At 1 the spring settles without overshoot, below 1 it swings past: mass 1, stiffness 100 and
// damping 20 give exactly 1.
float spring_damping_ratio(const ThemeSpring& spring) {
  return spring.damping / (2.0f * std::sqrt(spring.mass * spring.stiffness));
}

bool operator==(const EmbeddedBytes& a, const EmbeddedBytes& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool patterns_equal(const SurfacePattern& a, const SurfacePattern& b) {
  if (a.kind != b.kind) return false;
  // The picture fields matter only for a JPEG; two patterns of another shared kind are equal
  // whatever else they hold.
  if (a.kind != SurfacePattern::Kind::Jpeg) return true;
  return a.opacity == b.opacity && a.width == b.width && a.height == b.height &&
         std::equal(a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end());
}

// Each entry holds a step of the type scale, an optional weight and an optional family slot. The
// position in the table is the style's index, so the order must match the one used for
// `text_styles`.
const std::array<TextStyleRule, TEXT_STYLE_COUNT>& text_style_rules() {
  // Twelve styles fix weight 700, one 600 and one 500; styles set in another
  // family mostly use slot 1 (display), two use slot 2 (condensed) and two
  // slot 3 (monospace).
  static const std::array<TextStyleRule, TEXT_STYLE_COUNT> rules = {{
      {3, 700, std::nullopt},  // ButtonLabel
      {5, 700, std::nullopt},  // ButtonLabelSmall
      {4, std::nullopt, std::nullopt},  // FieldText
      {4, std::nullopt, std::nullopt},  // FieldPlaceholder
      {6, 500, std::nullopt},  // FieldLabel
      {4, std::nullopt, std::nullopt},  // SwitchLabel
      {7, std::nullopt, 3},    // SliderValue
      {4, 700, std::nullopt},  // TabStripLabel
      {7, 700, std::nullopt},  // TabBarLabel
      {4, std::nullopt, std::nullopt},  // MenuItem
      {7, std::nullopt, 3},    // MenuShortcut
      {8, 700, 2},             // MenuHeader
      {2, 700, 1},             // PopoverTitle
      {4, std::nullopt, std::nullopt},  // PopoverBody
      {1, 700, 1},             // DialogTitle
      {4, std::nullopt, std::nullopt},  // DialogBody
      {3, 700, std::nullopt},  // DialogButton
      {0, 700, 1},             // LabelDisplay
      {1, 700, 1},             // LabelHeading
      {2, 600, 1},             // LabelTitle
      {4, std::nullopt, std::nullopt},  // LabelBody
      {5, std::nullopt, std::nullopt},  // LabelCaption
      {8, 700, 2},             // LabelOverline
      {9, 700, std::nullopt},  // LabelBadge
      {5, std::nullopt, std::nullopt},  // LabelMono (family chosen by the caller)
      {3, std::nullopt, std::nullopt},  // LabelShadowed
  }};
  return rules;
}

std::array<TypeStep, TEXT_STYLE_COUNT> Theme::derived_text_styles(const TypeScale& scale) {
  // The rules without optionals (weight 0, slot 0xFF: the step's own), read
  // once: every preset build derives its styles.
  struct Compact {
    uint8_t step, slot;
    uint16_t weight;
  };
  static const std::array<Compact, TEXT_STYLE_COUNT> compact = [] {
    std::array<Compact, TEXT_STYLE_COUNT> c{};
    const auto& rules = text_style_rules();
    for (size_t i = 0; i < TEXT_STYLE_COUNT; ++i) {
      // 0 and 0xFF stand for "not set" here, so a rule cannot ask for weight 0 or slot 255.
      c[i] = {rules[i].step, rules[i].family_slot.value_or(0xFF), rules[i].weight.value_or(0)};
    }
    return c;
  }();
  std::array<TypeStep, TEXT_STYLE_COUNT> out;
  for (size_t i = 0; i < TEXT_STYLE_COUNT; ++i) {
    TypeStep s = scale[compact[i].step];
    // With the default scale, ButtonLabel takes step 3 at size 20 and raises its weight from 600
    // to 700, while FieldText keeps the 400 of step 4.
    if (compact[i].weight != 0) s.weight = compact[i].weight;
    if (compact[i].slot != 0xFF) s.family_slot = compact[i].slot;
    out[i] = s;
  }
  return out;
}

// Replaces the derived styles and resets the metrics to their defaults, so changes made by hand to
// either must come after this call.
void apply_type_scale_to(Theme& theme, const TypeScale& scale) {
  theme.type_scale = scale;
  theme.text_styles = Theme::derived_text_styles(scale);
  theme.metrics = WidgetMetrics{};
}

Theme apply_type_scale(Theme theme, const TypeScale& scale) {
  apply_type_scale_to(theme, scale);
  return theme;
}

SelectedTabColors selected_tab_colors(const Theme& theme) {
  // The filled look overrides the normal tab colours and is the only one that fills the third
  // member.
  if (theme.tab_filled) return {theme.tab_filled_color, theme.tab_filled_content, theme.tab_filled_color};
  return {theme.tabs.selected_container, theme.tabs.selected_label, std::nullopt};
}

std::optional<std::string> family_for(const Theme& theme, const TypeStep& step) {
  // A slot outside 0 to 3 falls back to slot 0. So does a slot whose family is unset or empty, and
  // if slot 0 has no name either the result is empty.
  const size_t slot = step.family_slot < 4 ? step.family_slot : 0;
  if (theme.font_families[slot] && !theme.font_families[slot]->empty()) return theme.font_families[slot];
  if (theme.font_families[0] && !theme.font_families[0]->empty()) return theme.font_families[0];
  return std::nullopt;
}

}  // namespace vorla_framework::widgets::theme
