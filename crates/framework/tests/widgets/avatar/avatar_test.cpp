/*
 * Checks how an avatar tile is derived from a name, an identity key and the theme. The first tests
 * call the pure functions for the initial and the hue. The others build a tile through its chained
 * setters, spawn it into a widget scene and read back the components of the resulting entities.
 * The theme is passed in at spawn, so a test that needs other theme values sets them before it
 * spawns.
 */
#include "vorla_framework/widgets/avatar/avatar.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../common/widget_scene.hpp"
#include "base/testing/expect_panic.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/identity/identity.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::widgets::avatar {
namespace {

namespace rs = reactive_render::surface;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

TEST(AvatarInitial, FirstLetterOrNumberInFullUpperCase) {
  // Without a letter or number the first character stands in, and "?" for an empty name. Upper
  // case can be longer than its source, so the result is a string. The sharp s literal is split
  // because a hex escape would swallow the following "e" as another digit.
  struct Row {
    const char* name;
    const char* initial;
  } rows[] = {
      {"anna", "A"},
      {"  bob", "B"},
      {"  mira", "M"},
      {"42 Street", "4"},
      {"(42) team", "4"},
      {"_x", "X"},
      {"\xC3\x9F" "en", "SS"},            // sharp s
      {"\xC3\xA9tienne", "\xC3\x89"},     // e acute
      {"\xC2\xB2x", "\xC2\xB2"},          // superscript two: a number without an upper case
      {"\xE2\x85\xA0 one", "\xE2\x85\xA0"},  // Roman numeral one (Nl)
      {"!!", "!"},
      {"   ", " "},
      {"", "?"},
      {"\xF0\x9F\x98\x80 zoe", "Z"},  // an emoji is skipped
  };
  for (const Row& r : rows) EXPECT_EQ(avatar_initial(r.name), r.initial) << r.name;
}

// Neither byte can start a UTF-8 sequence. With nothing else in the text the result is one U+FFFD;
// with a letter behind it the bad byte is skipped like punctuation.
TEST(AvatarInitial, IllFormedBytesNeverReadPastTheText) {
  EXPECT_EQ(avatar_initial("\xFF\xFE"), "\xEF\xBF\xBD");
  EXPECT_EQ(avatar_initial("\xFFq"), "Q");
}

// Fixed values, so a change to the hash shows up here; the hue of key 1 is used again in the fill
// test below.
TEST(AvatarHue, SameKeySameHue) {
  EXPECT_EQ(avatar_hue(0), 295u);
  EXPECT_EQ(avatar_hue(1), 185u);
  EXPECT_EQ(avatar_hue(2), 310u);
  EXPECT_EQ(avatar_hue(42), 253u);
}

struct AvatarScene : ::testing::Test {
  vorla_framework::testing::WidgetScene s;
  // Round numbers for the sums below: the radius is half the extent, which makes a circle, and a
  // 14 px badge with a gap of 4 leaves a 10 px dot.
  void SetUp() override {
    s.update();
    theme().screens.avatar_extent = 40;
    theme().screens.avatar_corner_radius = 20;
    theme().screens.avatar_badge_size = 14;
    theme().screens.avatar_badge_gap = 4;
  }
  theme::Theme& theme() { return s.theme(); }
  ecs::Entity spawn(AvatarTile tile) {
    return s.with_commands([&](ecs::Commands& c) { return std::move(tile).spawn(c, theme()); });
  }
};

TEST_F(AvatarScene, RadiusScalesWithTheSizeUnlessGiven) {
  // The theme radius belongs to the theme extent and grows with the side: 20 * 64 / 40 = 32. An
  // explicit radius of 5 is kept as given.
  struct Row {
    std::optional<float> size, radius;
    float side, expected;
  } rows[] = {{64.0F, std::nullopt, 64, 32}, {std::nullopt, std::nullopt, 40, 20}, {64.0F, 5.0F, 64, 5}};
  for (const Row& r : rows) {
    AvatarTile t("Ada");
    if (r.size) t = std::move(t).set_size(*r.size);
    if (r.radius) t = std::move(t).set_corner_radius(*r.radius);
    const ecs::Entity e = spawn(std::move(t));
    EXPECT_EQ(s.get<UiFlow>(e).width, FlowLength::px(r.side));
    EXPECT_EQ(s.get<rs::ReactiveSurface>(e).corners.top.x, r.expected);
  }
  // No reference extent: the theme radius unscaled.
  theme().screens.avatar_extent = 0;
  // Scaling by 64 / 0 would give an infinite radius.
  EXPECT_EQ(s.get<rs::ReactiveSurface>(spawn(AvatarTile("Ada").set_size(64))).corners.top.x, 20.0F);
}

TEST_F(AvatarScene, InitialOnAHueOfTheIdentity) {
  const ecs::Entity e = spawn(AvatarTile("bob").set_size(64).set_identity(1));
  const auto& parts = s.get<AvatarTileParts>(e);
  ASSERT_TRUE(parts.initial);
  EXPECT_EQ(s.get<world::text::LabelValue>(*parts.initial).text, "B");
  const auto& fills = s.get<rs::ReactiveSurface>(e).fills;
  ASSERT_EQ(fills.size(), 1u);
  // 185 is avatar_hue(1). Saturation and lightness are read from the theme, so only the hue is
  // pinned.
  const auto expected = world::panel::linear_color(theme::ThemeColor{
      theme::ColorSpace::Hsl, 185, theme().screens.avatar_saturation, theme().screens.avatar_lightness, 1});
  EXPECT_EQ(fills[0], rs::ReactivePaint(rs::paint::Solid{{expected.r, expected.g, expected.b, expected.a}}));
  EXPECT_TRUE(s.get<rs::ReactiveSurface>(e).cutouts.empty());
}

TEST_F(AvatarScene, PictureReplacesInitialAndBackground) {
  auto images = s.world().resource_mut<ecs::std_plugins::Assets<ecs::std_plugins::Image>>();
  const ImageHandle picture = images.get_mut().add(ecs::std_plugins::Image::solid(2, 2, {1, 2, 3, 255}));
  const ecs::Entity e = spawn(AvatarTile("Ada").set_size(64).set_picture(picture));
  EXPECT_FALSE(s.get<AvatarTileParts>(e).initial);
  const auto& fills = s.get<rs::ReactiveSurface>(e).fills;
  ASSERT_EQ(fills.size(), 1u);
  const auto* image = std::get_if<rs::paint::Image>(&fills[0]);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->image, picture);
  // The 2 x 2 picture is stretched to the side of the tile, and the white tint leaves its colours
  // as they are.
  EXPECT_EQ(image->tile_size.x, 64.0F);
  EXPECT_EQ(image->tint, (rs::ReactiveColor{1, 1, 1, 1}));
}

// The notch sits in the bottom right corner at 64 - 14 = 50. Half the gap, 2, goes on each side of
// the dot, which puts it at 52. An offset of (-3, -2) moves both: notch to (47, 48), dot to (49,
// 50).
TEST_F(AvatarScene, BadgeNotchesTheCornerAndCentresItsDot) {
  struct Row {
    float offset_x, offset_y;
  } rows[] = {{0, 0}, {-3, -2}};
  for (const Row& r : rows) {
    theme().screens.avatar_badge_offset = {r.offset_x, r.offset_y};
    const ecs::Entity root = spawn(AvatarTile("Ada").set_size(64).set_badge(3));
    ASSERT_TRUE(s.world().get<ecs::Children>(root));
    // Child order matters: the first carries the notched surface, the second is the dot.
    const auto& kids = s.get<ecs::Children>(root);
    ASSERT_EQ(kids.size(), 2u);
    const auto& cutouts = s.get<rs::ReactiveSurface>(kids[0]).cutouts;
    ASSERT_EQ(cutouts.size(), 1u);
    EXPECT_EQ(cutouts[0].origin.x, 50 + r.offset_x);
    EXPECT_EQ(cutouts[0].origin.y, 50 + r.offset_y);
    EXPECT_EQ(cutouts[0].size.x, 14.0F);
    const auto& insets = s.get<world::overlay::OverlayInsets>(kids[1]);
    EXPECT_EQ(insets.left.value, 52 + r.offset_x);
    EXPECT_EQ(insets.top.value, 52 + r.offset_y);
    EXPECT_EQ(s.get<UiFlow>(kids[1]).width, FlowLength::px(10));
  }
}

TEST_F(AvatarScene, BadgeWithoutColourIsABarePanel) {
  theme().screens.avatar_badge_caution.reset();
  // Badge 0 asks for none, and badge 2 has just lost its theme colour. In both cases the surface
  // is on the root itself, not on a child.
  for (uint8_t badge : {0, 2}) {
    const ecs::Entity root = spawn(AvatarTile("Ada").set_badge(badge));
    EXPECT_TRUE(s.world().get<rs::ReactiveSurface>(root)) << int(badge);
    EXPECT_TRUE(s.get<rs::ReactiveSurface>(root).cutouts.empty());
  }
}

TEST_F(AvatarScene, TappableTileNamesItselfAndItsIdentity) {
  const ecs::Entity e = spawn(AvatarTile("Ada").set_identity(77).set_tappable(true));
  EXPECT_EQ(s.get<button::ButtonAction>(e).target, e);
  EXPECT_EQ(s.get<identity::IdentityTarget>(e).key, 77u);
  // Looked up through the world, which can report a missing component.
  EXPECT_FALSE(s.world().get<identity::IdentityTarget>(spawn(AvatarTile("Bo"))));
}

TEST_F(AvatarScene, ContractViolationsStop) {
  // Panics although "Ada" has an initial to show: the setting alone requires the other spawn call.
  QUON_EXPECT_PANIC(spawn(AvatarTile("Ada").set_fallback_icon(0xE7FD)),
                    "avatar tiles configured with a fallback icon require spawn_with_icons");
  QUON_EXPECT_PANIC(spawn(AvatarTile("Ada").set_size(-1)), "native panel width must be finite and non-negative");
  // NaN is not less than zero, so a check for negative values alone would let it through.
  QUON_EXPECT_PANIC(spawn(AvatarTile("Ada").set_corner_radius(std::nanf(""))),
                    "native panel corner radius must be finite and non-negative");
}

}  // namespace
}  // namespace vorla_framework::widgets::avatar
