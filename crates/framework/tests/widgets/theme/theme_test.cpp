/*
 * Checks the default type scale, the rules that turn its ten steps into text styles, and two small
 * helpers for comparing patterns and finding a font family. A rule names a step and may override
 * its weight or family slot; what it leaves open comes from the step. The test of apply_type_scale
 * feeds in a made-up scale and recomputes each style from the same rules.
 */
#include "vorla_framework/widgets/theme/theme.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace vorla_framework::widgets::theme {
namespace {

TEST(TypeScale, DefaultSteps) {
  const TypeScale s = default_type_scale();
  const float sizes[10] = {48, 32, 24, 20, 14, 12, 13, 12, 12, 9};
  const float line_heights[10] = {0, 0, 0, 0, 0, 0, 0, 0, 20, 14};
  const uint16_t weights[10] = {800, 700, 700, 600, 400, 400, 500, 400, 400, 800};
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(s[i].size, sizes[i]) << i;
    EXPECT_EQ(s[i].weight, weights[i]) << i;
    EXPECT_EQ(s[i].letter_spacing, i == 8 ? 0.5f : 0.0f) << i;
    EXPECT_EQ(s[i].line_height, line_heights[i]) << i;
    EXPECT_EQ(s[i].ratio_a, 0.8f);
    EXPECT_EQ(s[i].ratio_b, 0.2f);
    EXPECT_EQ(s[i].family_slot, 0);
    EXPECT_EQ(s[i].flag, 0);
  }
}

TEST(TypeScale, RulesFixTheDocumentedWeightsAndSlots) {
  std::map<uint16_t, int> weights;
  std::map<uint8_t, int> slots;
  for (const TextStyleRule& r : text_style_rules()) {
    // The step indexes the ten-entry scale, so it must stay below 10.
    EXPECT_LT(r.step, 10);
    if (r.weight) ++weights[*r.weight];
    if (r.family_slot) ++slots[*r.family_slot];
  }
  // Compares the whole map, so an override with any other weight fails too; 14 rules set one.
  EXPECT_EQ(weights, (std::map<uint16_t, int>{{500, 1}, {600, 1}, {700, 12}}));
  EXPECT_EQ(slots[2], 2);
  EXPECT_EQ(slots[3], 2);
}

TEST(ApplyTypeScale, RebuildsStylesKeepsColoursAndPattern) {
  static const uint8_t bytes[] = {1, 2, 3};
  Theme t;
  t.accent = ThemeColor::srgb(0.1f, 0.2f, 0.3f);
  t.colors.menu_fill = ThemeColor::linear(0.5f, 0.5f, 0.5f);
  t.surface_pattern = {SurfacePattern::Kind::Jpeg, 0.08f, 76.8f, 38.4f, bytes};
  // A value unlike the default, to show below that applying a scale resets the metrics.
  t.metrics.menu_radius = 99;

  TypeScale scale{};
  for (size_t i = 0; i < 10; ++i) {
    // Weight and slot vary by step, so a style built from the wrong step shows: step 5 has weight
    // 600 and slot 1.
    scale[i] = TypeStep{16, 20, 0.25f, 0.5f, 0.5f, static_cast<uint16_t>(100 * (i + 1)), static_cast<uint8_t>(i % 4), 7};
  }
  const Theme out = apply_type_scale(t, scale);
  EXPECT_EQ(out.type_scale, scale);
  const auto& rules = text_style_rules();
  for (size_t i = 0; i < TEXT_STYLE_COUNT; ++i) {
    const TypeStep& s = out.text_styles[i];
    EXPECT_EQ(s.size, 16) << i;
    EXPECT_EQ(s.line_height, 20);
    EXPECT_EQ(s.letter_spacing, 0.25f);
    EXPECT_EQ(s.flag, 7);
    // The rule's weight wins when it has one; a rule without one on step 4 gets 500 from the scale
    // above.
    EXPECT_EQ(s.weight, rules[i].weight.value_or(scale[rules[i].step].weight)) << i;
    EXPECT_EQ(s.family_slot, rules[i].family_slot.value_or(scale[rules[i].step].family_slot)) << i;
  }
  EXPECT_EQ(out.metrics, WidgetMetrics{});
  EXPECT_EQ(out.accent, t.accent);
  EXPECT_EQ(out.colors, t.colors);
  EXPECT_TRUE(patterns_equal(out.surface_pattern, t.surface_pattern));
}

TEST(SurfacePatternEquality, Cases) {
  static const uint8_t a[] = {1, 2, 3}, b[] = {1, 2, 4};
  const SurfacePattern jpeg{SurfacePattern::Kind::Jpeg, 0.08f, 76.8f, 38.4f, a};
  SurfacePattern other_opacity = jpeg;
  other_opacity.opacity = 0.1f;
  SurfacePattern other_bytes = jpeg;
  other_bytes.bytes = b;
  SurfacePattern nan_size = jpeg;
  // NaN is unequal to itself, so this pattern must not even equal itself; a shortcut for identical
  // objects would break that.
  nan_size.width = NAN;
  // For two patterns of kind None the other fields are ignored, bytes included.
  const SurfacePattern none_a{SurfacePattern::Kind::None, 1, 2, 3, a}, none_b{};
  EXPECT_TRUE(patterns_equal(jpeg, jpeg));
  EXPECT_FALSE(patterns_equal(jpeg, other_opacity));
  EXPECT_FALSE(patterns_equal(jpeg, other_bytes));
  EXPECT_FALSE(patterns_equal(nan_size, nan_size));
  EXPECT_TRUE(patterns_equal(none_a, none_b));
  EXPECT_FALSE(patterns_equal(jpeg, none_b));
}

TEST(FamilyFor, SlotThenFallback) {
  Theme t;
  TypeStep step;
  step.family_slot = 2;
  // Slot 2 and slot 0 are both unset, so nothing is found; slot 0 then serves as the fallback
  // until slot 2 has a name.
  EXPECT_EQ(family_for(t, step), std::nullopt);
  t.font_families[0] = "Sofia Sans";
  EXPECT_EQ(family_for(t, step), "Sofia Sans");
  t.font_families[2] = "Condensed";
  EXPECT_EQ(family_for(t, step), "Condensed");
}

}  // namespace
}  // namespace vorla_framework::widgets::theme
