/*
 * Tests the shadow and colour helpers behind focus glow, elevation, tab items and shading. The
 * glow tests follow one list in BoxShadow that holds an entity's own shadows first and the glow's
 * entries at the tail, with FocusGlow::count telling how many belong to the glow. set_base_shadows
 * replaces the front part and set_focus_glow_shadows the tail, so the count has to stay in step
 * with the list. The other tests check pure functions against tables and worked values.
 */
#include "vorla_framework/widgets/interaction/glow.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vorla_framework::widgets::interaction {
namespace {

namespace sp = ecs::std_plugins;

const FocusGlowStyle TWO_LAYERS{true, 4.0F, 0.5F, std::nullopt, 12.0F, 0.8F};
const ThemeColor RED = ThemeColor::linear(1, 0, 0, 0.5F);

TEST(FocusGlowLayers, IntensityScalesBlurAndAlpha) {
  auto at0 = focus_glow_layers(TWO_LAYERS, RED, 0.0F);
  ASSERT_EQ(at0.size(), 2u);
  // Zero intensity still yields both layers, just without blur or alpha. Dropping them from the
  // entity's list is left to set_focus_glow_shadows, as the bookkeeping test shows.
  for (const auto& s : at0) {
    EXPECT_EQ(s.blur, 0.0F);
    EXPECT_EQ(s.color.a, 0.0F);
  }
  auto full = focus_glow_layers(TWO_LAYERS, RED, 1.0F);
  EXPECT_EQ(focus_glow_layers(TWO_LAYERS, RED, 1.7F), full) << "intensity is clamped";
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(full[0].blur, 12.0F);
  // The layer's alpha multiplies the alpha of the colour passed in: 0.8 * 0.5 = 0.4 for the wide
  // layer, and 0.5 * 0.5 = 0.25 for the narrow one.
  EXPECT_FLOAT_EQ(full[0].color.a, 0.8F * 0.5F);
  EXPECT_EQ(full[1].blur, 4.0F);
  EXPECT_FLOAT_EQ(full[1].color.a, 0.5F * 0.5F);
  EXPECT_EQ(full[0].offset.x, 0.0F);
  EXPECT_EQ(full[0].inset, 0);

  FocusGlowStyle one = TWO_LAYERS;
  one.second_layer = false;
  // A colour in the style takes the place of the RED argument. Its alpha is 1, so the 0.5 in the
  // alpha expected below comes from the intensity, not from RED.
  one.color = ThemeColor::srgb(0.5F, 0.5F, 0.5F, 1.0F);
  auto own = focus_glow_layers(one, RED, 0.5F);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_NEAR(own[0].color.r, 0.2140F, 1e-3) << "the glow's own sRGB colour is drawn linear";
  EXPECT_FLOAT_EQ(own[0].color.a, 0.8F * 0.5F);
  EXPECT_FLOAT_EQ(own[0].blur, 6.0F);

  auto box = focus_glow_box_shadows(TWO_LAYERS, RED, 1.0F);
  ASSERT_EQ(box.size(), 2u);
  EXPECT_EQ(box[0].blur_radius, sp::Val::px(12.0F));
  EXPECT_EQ(box[0].x_offset, sp::Val::px(0.0F));
  EXPECT_EQ(box[0].spread_radius, sp::Val::px(0.0F));
}

// Entries differ in blur alone, so the blur radius serves as the label that tells which entry
// ended up where.
ShadowStyle entry(float blur) {
  return ShadowStyle{sp::Color{0, 0, 0, 1}, sp::Val::px(0), sp::Val::px(2), sp::Val::px(0), sp::Val::px(blur)};
}

TEST(FocusGlowBookkeeping, OwnEntriesAndGlowShareTheList) {
  ecs::World w;
  const ecs::Entity e = w.spawn(sp::BoxShadow{{entry(1), entry(2), entry(3)}});
  set_focus_glow_shadows(w, e, TWO_LAYERS, RED, 1.0F);
  ASSERT_EQ(w.get<sp::BoxShadow>(e)->shadows.size(), 5u);
  EXPECT_EQ(w.get<FocusGlow>(e)->count, 2u);

  // The list holds 5 entries with a count of 2, so the first 3 are the entity's own. They give way
  // to the single new one, whose alpha of 1 is multiplied by 0.5, and the 2 glow entries stay
  // behind it.
  set_base_shadows(w, e, std::vector<ShadowStyle>{entry(9)}, 0.5F);
  const auto& list = w.get<sp::BoxShadow>(e)->shadows;
  ASSERT_EQ(list.size(), 3u) << "one own entry, then the two glow entries";
  EXPECT_EQ(list[0].blur_radius, sp::Val::px(9));
  EXPECT_FLOAT_EQ(list[0].color.a, 0.5F);
  EXPECT_EQ(list[1].blur_radius, sp::Val::px(12));
  EXPECT_EQ(w.get<FocusGlow>(e)->count, 2u);

  // Intensity 0 takes the glow entries out of the list instead of leaving invisible ones.
  // FocusGlow itself stays on the entity with a count of 0.
  set_focus_glow_shadows(w, e, TWO_LAYERS, RED, 0.0F);
  ASSERT_EQ(w.get<sp::BoxShadow>(e)->shadows.size(), 1u);
  EXPECT_EQ(w.get<FocusGlow>(e)->count, 0u);

  // Without a glow description nothing changes.
  set_focus_glow_shadows(w, e, std::nullopt, RED, 1.0F);
  EXPECT_EQ(w.get<sp::BoxShadow>(e)->shadows.size(), 1u);

  // Removing the own entries of a list without glow removes the list.
  set_base_shadows(w, e, std::nullopt, 1.0F);
  EXPECT_EQ(w.get<sp::BoxShadow>(e), nullptr);
}

// With 1 entry and a count of 3, the number of own entries must come out as 0; a plain unsigned 1
// - 3 would wrap to a huge number. The old entry is therefore kept as glow when the base is set,
// and dropped when the glow is set.
TEST(FocusGlowBookkeeping, CountLargerThanTheListTreatsAllAsGlow) {
  ecs::World w;
  const ecs::Entity e = w.spawn(sp::BoxShadow{{entry(1)}}, FocusGlow{3});
  set_base_shadows(w, e, std::vector<ShadowStyle>{entry(7)}, 1.0F);
  const auto& list = w.get<sp::BoxShadow>(e)->shadows;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].blur_radius, sp::Val::px(7));
  EXPECT_EQ(list[1].blur_radius, sp::Val::px(1));

  const ecs::Entity f = w.spawn(sp::BoxShadow{{entry(1)}}, FocusGlow{3});
  set_focus_glow_shadows(w, f, TWO_LAYERS, RED, 1.0F);
  EXPECT_EQ(w.get<sp::BoxShadow>(f)->shadows.size(), 2u) << "the base is empty";
  EXPECT_EQ(w.get<FocusGlow>(f)->count, 2u);
}

TEST(FocusGlowBookkeeping, EqualListsAreNotRewritten) {
  ecs::World w;
  const ecs::Entity e = w.spawn(sp::BoxShadow{{entry(1)}});
  set_focus_glow_shadows(w, e, TWO_LAYERS, RED, 1.0F);
  w.clear_trackers();
  set_focus_glow_shadows(w, e, TWO_LAYERS, RED, 1.0F);
  // Both setters rebuild the same content here, own entry and glow alike, so neither may mark the
  // component as changed.
  set_base_shadows(w, e, std::vector<ShadowStyle>{entry(1)}, 1.0F);
  EXPECT_FALSE(w.get_ref<sp::BoxShadow>(e).is_changed());
}

TEST(ElevationShadows, NeutralTableAndLimits) {
  EXPECT_TRUE(elevation_shadows(std::nullopt, 0).empty());
  EXPECT_TRUE(elevation_shadows(RED, 0).empty());
  // Levels above 5 give the same shadows as level 5, and level 0 gives none, with or without a
  // colour.
  EXPECT_EQ(elevation_shadows(std::nullopt, 9), elevation_shadows(std::nullopt, 5));
  EXPECT_EQ(elevation_shadows(RED, 9), elevation_shadows(RED, 5));

  // Each blur is 1 + 2b/sqrt(3) of the classic table's b.
  const float classic[5][3] = {{1, 1, 3}, {3, 4, 8}, {5, 10, 18}, {5, 10, 14}, {8, 17, 22}};
  const float y[5][3] = {{2, 1, 1}, {3, 3, 1}, {3, 6, 1}, {5, 8, 3}, {7, 12, 5}};
  for (unsigned level = 1; level <= 5; ++level) {
    auto s = elevation_shadows(std::nullopt, level);
    ASSERT_EQ(s.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      // For level 1 the first blur is 1 + 2 * 1 / 1.732 = 2.155. Levels start at 1 and the tables
      // at 0, hence level - 1.
      EXPECT_NEAR(s[i].blur, 1.0F + 2.0F * classic[level - 1][i] / std::sqrt(3.0F), 1e-4) << level << "/" << i;
      EXPECT_EQ(s[i].offset_y, y[level - 1][i]);
      EXPECT_EQ(s[i].offset_x, 0.0F);
    }
    EXPECT_FLOAT_EQ(s[0].color.a, 0.2F);
    EXPECT_FLOAT_EQ(s[2].color.a, 0.12F);
  }
  auto coloured = elevation_shadows(RED, 2);
  // Passing a colour selects a different set, with two shadows instead of three. The colour's own
  // alpha scales them: 0.5 * 0.48 = 0.24.
  ASSERT_EQ(coloured.size(), 2u);
  EXPECT_EQ(coloured[0].blur, 24.0F);
  EXPECT_FLOAT_EQ(coloured[0].color.a, 0.5F * 0.48F);
  EXPECT_EQ(coloured[1].blur, 6.0F);
  auto surface = to_surface_shadows(elevation_shadows(std::nullopt, 1));
  EXPECT_EQ(surface[0].offset.y, 2.0F);
  EXPECT_EQ(surface[0].spread, -1.0F);
  EXPECT_EQ(surface[0].inset, 0);
}

TEST(TabItemColours, FilledCurrentAndPlainItems) {
  theme::Theme t;
  // With an opaque white tint over a transparent rest colour, each blended channel equals the
  // blend factor itself, so it can be compared with the theme's opacity directly. The results are
  // indexed rest, hover, pressed, disabled.
  t.state_tint = ThemeColor::linear(1, 1, 1, 1);
  for (bool filled : {false, true}) {
    const auto plain = tab_item_colours(t, filled, false);
    EXPECT_EQ(plain[0], ThemeColor::linear(0, 0, 0, 0)) << filled;
    EXPECT_FLOAT_EQ(plain[1].a, t.hover_opacity) << "hover blends the transparent rest toward the tint";
    EXPECT_FLOAT_EQ(plain[2].r, t.pressed_opacity);
    EXPECT_EQ(plain[3].a, 0.0F) << "disabled stays transparent";
  }
  t.tab_filled_color = ThemeColor::linear(0, 0, 1, 1);
  t.tab_filled_content = ThemeColor::linear(1, 1, 1, 1);
  const auto current = tab_item_colours(t, true, true);
  EXPECT_EQ(current[0], t.tab_filled_color);
  // The blue fill has no red, so the red channel after blending toward white is exactly
  // hover_opacity.
  EXPECT_FLOAT_EQ(current[1].r, t.hover_opacity);
  EXPECT_FLOAT_EQ(current[3].a, 0.38F);
  EXPECT_EQ(tab_item_colours(t, false, true)[0].a, 0.0F) << "without the filled style the current tab is plain";
}

TEST(ShadeGradient, TopTransparentBottomAlpha) {
  const auto paint = shade_gradient(0.3F);
  // get_if gives null when the paint holds another kind of gradient or fill, which the assertion
  // catches before g is read. Start and end share x = 0.5, so the shade runs straight down.
  const auto* g = std::get_if<reactive_render::surface::paint::LinearRelative>(&paint);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->start, (sp::Vec2{0.5F, 0.0F}));
  EXPECT_EQ(g->end, (sp::Vec2{0.5F, 1.0F}));
  ASSERT_EQ(g->stops.size(), 2u);
  EXPECT_EQ(g->stops[0].color, (reactive_render::surface::ReactiveColor{0, 0, 0, 0}));
  EXPECT_EQ(g->stops[1].color, (reactive_render::surface::ReactiveColor{0, 0, 0, 0.3F}));
  EXPECT_EQ(g->stops[1].offset, 1.0F);
}

}  // namespace
}  // namespace vorla_framework::widgets::interaction
