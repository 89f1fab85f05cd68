#include "vorla_framework/widgets/theme/theme.hpp"

#include <algorithm>

namespace vorla_framework::widgets::theme {

TypeScale default_type_scale() {
  // size, letter spacing, weight per step; all else default.
  struct Row {
    float size, spacing;
    uint16_t weight;
  };
  constexpr Row rows[10] = {{32, 0, 700}, {24, 0, 700}, {18, 0, 600}, {15, 0, 500}, {13, 0, 400},
                            {12, 0, 400}, {13, 0, 500}, {11, 0, 400}, {11, 0.5f, 500}, {9, 0, 800}};
  TypeScale s{};
  for (size_t i = 0; i < 10; ++i) s[i] = TypeStep{rows[i].size, 0, rows[i].spacing, 0.8f, 0.2f, rows[i].weight, 0, 0};
  return s;
}

motion::TransitionSpec default_dissolve() {
  motion::TransitionSpec spec;
  spec.kind = 2;
  spec.duration = 0.9f;
  // Edge colour (linear RGBA); edge width, emissive intensity; particle
  // density, size, travel and lifetime.
  spec.effect.parameters = {{{1.0f, 0.55f, 0.2f, 1.0f}, {0.055f, 2.4f, 0, 0}, {0.94f, 0.075f, 0.82f, 0.52f}, {0, 0, 0, 0}}};
  reactive_render::plan::ReactiveShaderEffect::Effect effect;
  effect.flag = 0;
  effect.variant = 1;
  spec.effect.effect = effect;
  return spec;
}

bool patterns_equal(const SurfacePattern& a, const SurfacePattern& b) {
  if (a.kind != b.kind) return false;
  if (a.kind != SurfacePattern::Kind::Jpeg) return true;
  return a.opacity == b.opacity && a.width == b.width && a.height == b.height &&
         std::equal(a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end());
}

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
  std::array<TypeStep, TEXT_STYLE_COUNT> out{};
  const auto& rules = text_style_rules();
  for (size_t i = 0; i < TEXT_STYLE_COUNT; ++i) {
    const TypeStep& step = scale[rules[i].step];
    TypeStep s = step;
    if (rules[i].weight) s.weight = *rules[i].weight;
    if (rules[i].family_slot) s.family_slot = *rules[i].family_slot;
    out[i] = s;
  }
  return out;
}

Theme apply_type_scale(Theme theme, const TypeScale& scale) {
  theme.type_scale = scale;
  theme.text_styles = Theme::derived_text_styles(scale);
  theme.metrics = WidgetMetrics{};
  return theme;
}

std::optional<std::string> family_for(const Theme& theme, const TypeStep& step) {
  const size_t slot = step.family_slot < 4 ? step.family_slot : 0;
  if (theme.font_families[slot] && !theme.font_families[slot]->empty()) return theme.font_families[slot];
  if (theme.font_families[0] && !theme.font_families[0]->empty()) return theme.font_families[0];
  return std::nullopt;
}

}  // namespace vorla_framework::widgets::theme
