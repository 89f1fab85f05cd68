// The default label style and type-scale steps.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/testing/expect_panic.hpp"
#include "vorla_framework/widgets/text/default_style.hpp"
#include "vorla_framework/widgets/typography/step.hpp"

namespace vorla_framework::widgets::typography {
namespace {

using text::default_text_style;
using theme::Theme;

// Spacing 0.5 and weight 700 differ from the default label's 0 and 400, so a step that failed to
// apply them would be noticed.
TypographyStep step(float size, float line_height, uint8_t slot = 0) {
  TypographyStep s;
  s.size = size;
  s.line_height = line_height;
  s.letter_spacing = 0.5F;
  s.weight = 700;
  s.family_slot = slot;
  return s;
}

TEST(DefaultTextStyle, NeutralAndUnresolved) {
  // This call must stay exactly ten lines above the check that uses __LINE__. Adding or removing a
  // line between the two, even a comment, breaks that check.
  const auto label = default_text_style("Join");
  EXPECT_EQ(label.text, "Join");
  EXPECT_EQ(label.style.family, "sans-serif");
  EXPECT_FALSE(label.family_resolved);
  EXPECT_EQ(label.style.font_size, 16.0F);
  EXPECT_EQ(label.style.line_height, 1.0F);
  EXPECT_EQ(label.style.letter_spacing, 0.0F);
  EXPECT_EQ(label.style.weight, 400);
  EXPECT_EQ(label.style.max_width, std::numeric_limits<float>::max());
  EXPECT_EQ(label.style.color, (world::text::Color{1, 1, 1, 1}));
  EXPECT_EQ(label.created_at.line(), static_cast<unsigned>(__LINE__ - 10)) << "the caller's line is recorded";
  EXPECT_EQ(default_text_style("").text, "");
}

TEST(DefaultTextStyle, UnresolvedFamilyIsRefusedAtSpawn) {
  ecs::World w;
  ecs::CommandQueue queue;
  ecs::Commands commands(queue, w);
  auto label = default_text_style("x");
  // Built before the spawn, because the label is moved into it. The text includes the place where
  // the label was created, so file, line and column are read from the label itself.
  const std::string message = "command-native label created at " + std::string(label.created_at.file_name()) + ":" +
                              std::to_string(label.created_at.line()) + ":" +
                              std::to_string(label.created_at.column()) +
                              " requires explicit theme or family resolution";
  QUON_EXPECT_PANIC((void)std::move(label).spawn(commands), message);
}

TEST(TypographyStep, FamilyAndLineHeight) {
  // Slots 0 and 2 have a family and slots 1 and 3 are empty, which lets the rows reach both a
  // direct hit and the fallback to slot 0.
  Theme both;
  both.font_families = {std::string("Body"), std::nullopt, std::string("Display"), std::nullopt};
  const Theme none;
  // A step gives its line height in the same unit as its size, while the label holds a multiple:
  // 20 at size 12 becomes 20/12, about 1.67. A line height of 0 gives 1.
  struct Row {
    const char* name;
    const Theme* theme;
    TypographyStep step;
    bool explicit_family;
    const char* family;
    float line_height;
  } rows[] = {
      {"slot of the step", &both, step(24, 0, 2), false, "Display", 1.0F},
      {"empty slot falls back to slot 0", &both, step(12, 20, 1), false, "Body", 20.0F / 12.0F},
      {"no theme family keeps sans-serif, resolved", &none, step(9, 14, 2), false, "sans-serif", 14.0F / 9.0F},
      {"an explicit family yields to the theme's", &both, step(14, 0), true, "Body", 1.0F},
      {"an explicit family stays without theme families", &none, step(14, 0), true, "Mono", 1.0F},
  };
  for (const Row& r : rows) {
    auto label = default_text_style("x");
    // Set before the step is applied, so the row shows which of the two wins: "Body" replaces
    // "Mono" if the theme has families, and "Mono" stays if it has none.
    if (r.explicit_family) label = std::move(label).set_family("Mono");
    label = apply_typography_step(std::move(label), r.step, *r.theme);
    EXPECT_EQ(label.style.family, r.family) << r.name;
    // Holds in every row, even where the family is still the default "sans-serif"; applying a step
    // is what settles it.
    EXPECT_TRUE(label.family_resolved) << r.name;
    EXPECT_FLOAT_EQ(label.style.line_height, r.line_height) << r.name;
    EXPECT_EQ(label.style.font_size, r.step.size) << r.name;
    EXPECT_EQ(label.style.weight, 700) << r.name;
    // The step's 0.5 logical units, as the label counts them: a multiple
    // of its font size.
    EXPECT_FLOAT_EQ(label.style.letter_spacing * r.step.size, 0.5F) << r.name;
  }
}

TEST(TypographyStep, SizeMustBeFiniteAndPositive) {
  const Theme theme;
  // NaN is in the list because it compares false with everything, so a test for size <= 0 alone
  // would let it through.
  for (float bad : {0.0F, -1.0F, std::numeric_limits<float>::infinity(), std::nanf("")}) {
    QUON_EXPECT_PANIC((void)apply_typography_step(default_text_style("x"), step(bad, 0), theme),
                      "native typography steps require a finite, positive size");
  }
  // The smallest positive float is accepted and kept unchanged, so the limit is zero itself and
  // not some minimum size.
  EXPECT_EQ(apply_typography_step(default_text_style("x"), step(std::numeric_limits<float>::denorm_min(), 0), theme)
                .style.font_size,
            std::numeric_limits<float>::denorm_min());
}

}  // namespace
}  // namespace vorla_framework::widgets::typography
