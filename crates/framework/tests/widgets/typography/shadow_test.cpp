/*
 * Checks how a text's shadow is worked out from its themed description, font size and colour, and
 * when the typography plugin refreshes it in a running world. The first test calls the function
 * directly; the others edit components, step the world and read the shadow back.
 */
#include "vorla_framework/widgets/typography/shadow.hpp"

#include <gtest/gtest.h>

#include "../common/widget_world.hpp"

namespace vorla_framework::widgets::typography {
namespace {

using vorla_framework::testing::WidgetWorld;

TEST(ThemedShadow, OffsetAndShadeFollowTheText) {
  // Offsets are fractions of the font size: 0.05 x 20 = 1 and 0.1 x 20 = 2.
  const ThemedShadow shade{{ThemedShadowColor::TextShade{0.5F}}, {0.05F, 0.1F}};
  const sp::TextShadow s = themed_text_shadow(shade, 20, sp::Color::srgb(1.0F, 0.5F, 0.2F));
  EXPECT_FLOAT_EQ(s.offset.x, 1.0F);
  EXPECT_FLOAT_EQ(s.offset.y, 2.0F);
  // Shaded channels are cut to whole bytes: 127.5 becomes 127, 63.75 becomes 63 and 25.5 becomes
  // 25.
  EXPECT_EQ(s.color, sp::Color::srgb(127 / 255.0F, 63 / 255.0F, 25 / 255.0F, 1.0F));

  const ThemedShadow bright{{ThemedShadowColor::TextShade{3.0F}}, {0, 0}};
  EXPECT_EQ(themed_text_shadow(bright, 20, sp::Color::srgb(1.0F, 0.5F, 0.0F, 0.4F)).color,
            sp::Color::srgb(1.0F, 1.0F, 0.0F, 0.4F))
      << "a factor above 1 saturates at 255/255; alpha kept";

  // A linear text colour is encoded to sRGB first: linear 0.2140 is sRGB 0.5.
  const sp::Color lin{0.21404114F, 0.21404114F, 0.21404114F, 1.0F};
  EXPECT_EQ(themed_text_shadow(ThemedShadow{{ThemedShadowColor::TextShade{1.0F}}, {0, 0}}, 20, lin).color,
            sp::Color::srgb(127 / 255.0F, 127 / 255.0F, 127 / 255.0F, 1.0F));

  const sp::Color fixed{0.1F, 0.2F, 0.3F, 0.4F};
  // A fixed colour passes through as it is, without shading or byte steps.
  EXPECT_EQ(themed_text_shadow(ThemedShadow{{ThemedShadowColor::Fixed{fixed}}, {0, 0}}, 20, lin).color, fixed);
}

struct ShadowWorld : WidgetWorld {
  ecs::Entity text;
  ShadowWorld() {
    app.add_plugins(TypographyPlugin{});
    text = world().spawn(ThemedShadow{{ThemedShadowColor::TextShade{0.5F}}, {0.05F, 0.1F}},
                         sp::TextFont{std::nullopt, 20}, sp::TextColor{sp::Color::srgb(1.0F, 0.5F, 0.2F)},
                         sp::TextShadow{});
    start();
  }
  sp::TextShadow shadow() { return *world().get<sp::TextShadow>(text); }
};

TEST(ThemedShadow, SyncsOnlyWhenFontOrColourChanges) {
  ShadowWorld g;
  EXPECT_FLOAT_EQ(g.shadow().offset.y, 2.0F) << "a new text is handled on the first run";

  // Editing ThemedShadow alone does nothing until the font changes.
  g.world().insert(g.text, ThemedShadow{{ThemedShadowColor::TextShade{0.5F}}, {0.1F, 0.1F}});
  g.step(16);
  EXPECT_FLOAT_EQ(g.shadow().offset.x, 1.0F);
  // Writes the size it already had: mutable access alone signals the change, and the edited offset
  // now gives 0.1 x 20 = 2.
  g.world().get_mut<sp::TextFont>(g.text)->font_size = 20;
  g.step(16);
  EXPECT_FLOAT_EQ(g.shadow().offset.x, 2.0F);

  // The same colour again: change signalled, nothing written.
  g.world().clear_trackers();
  g.world().get_mut<sp::TextColor>(g.text)->color = sp::Color::srgb(1.0F, 0.5F, 0.2F);
  g.step(16);
  // The result is compared with the stored shadow before writing, so later change detection stays
  // quiet.
  EXPECT_FALSE(g.world().get_ref<sp::TextShadow>(g.text).is_changed());

  // A relative size leaves the shadow as it was.
  g.world().insert(g.text, sp::TextFont{std::nullopt, 5, sp::FontSizeUnit::Vw});
  g.step(16);
  // Taking the 5 as pixels would have given 0.1 x 5 = 0.5.
  EXPECT_FLOAT_EQ(g.shadow().offset.x, 2.0F);
}

TEST(ThemedShadow, NeedsAnExistingShadowComponent) {
  ShadowWorld g;
  // Has everything but the shadow itself; the sync updates a shadow and never adds one.
  const ecs::Entity bare = g.world().spawn(ThemedShadow{}, sp::TextFont{}, sp::TextColor{});
  g.step(16);
  EXPECT_FALSE(g.world().has<sp::TextShadow>(bare));
}

}  // namespace
}  // namespace vorla_framework::widgets::typography
