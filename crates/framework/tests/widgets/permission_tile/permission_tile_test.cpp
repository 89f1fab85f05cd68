/*
 * Spawns permission tiles from the current theme and an icon family, then reads the resulting
 * entity tree back to check button order, corner radius and free width. The fixture updates the
 * scene once before each test, and spawning goes through a command queue, so the parts can be
 * queried as soon as they are returned. Later checks find unnamed nodes by child position, which
 * ties them to the order in which a tile builds its children.
 */
#include "vorla_framework/widgets/permission_tile/permission_tile.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../common/widget_scene.hpp"
#include "base/testing/expect_panic.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::widgets::permission_tile {
namespace {

namespace rs = reactive_render::surface;
using world::ui_layout::flow::UiFlow;

struct TileScene : ::testing::Test {
  vorla_framework::testing::WidgetScene s;
  icon::IconFamily family{std::make_shared<const std::string>("Vorla Symbols")};
  void SetUp() override { s.update(); }
  PermissionTileParts spawn(const PermissionTile& tile) {
    return s.with_commands([&](ecs::Commands& c) { return tile.spawn(c, s.theme(), family); });
  }
  // Walks by index: the root's first child, then that node's third child. A row without buttons
  // has no child list, so the null case becomes an empty vector instead of a failed lookup.
  std::vector<ecs::Entity> button_row(const PermissionTileParts& p) {
    const ecs::Entity main = s.get<ecs::Children>(p.root)[0];
    const ecs::Entity row = s.get<ecs::Children>(main)[2];
    const auto* kids = s.world().get<ecs::Children>(row);
    return kids ? std::vector<ecs::Entity>(kids->begin(), kids->end()) : std::vector<ecs::Entity>{};
  }
};

TEST_F(TileScene, ButtonsAppearThirdFirstSecond) {
  const ecs::Entity target = s.world().spawn();
  struct Row {
    bool first, second, third;
  } rows[] = {{false, false, false}, {false, false, true}, {true, true, true}};
  for (const Row& r : rows) {
    PermissionTile tile{"Screen recording", "Not requested", {}, {}, {}, 0xE0E2};
    if (r.first) tile.first = PermissionAction{"Allow", target};
    if (r.second) tile.second = PermissionAction{"Open settings", std::nullopt};
    if (r.third) tile.third = PermissionAction{"Check", std::nullopt};
    const PermissionTileParts p = spawn(tile);
    EXPECT_EQ(p.first.has_value(), r.first);
    EXPECT_EQ(p.second.has_value(), r.second);
    EXPECT_EQ(p.third.has_value(), r.third);
    std::vector<ecs::Entity> expected;
    // Display order differs from field order: third, first, second. Absent buttons are skipped, so
    // a tile with just the third expects a list of one.
    for (const auto& b : {p.third, p.first, p.second}) {
      if (b) expected.push_back(*b);
    }
    EXPECT_EQ(button_row(p), expected);
    if (p.first) {
      EXPECT_EQ(s.get<button::ButtonAction>(*p.first).target, target);
    }
    EXPECT_EQ(s.get<world::text::LabelValue>(p.title).text, "Screen recording");
    EXPECT_EQ(s.get<world::text::LabelValue>(p.status).text, "Not requested");
    EXPECT_TRUE(s.world().get<icon::IconGlyph>(p.icon));
  }
}

TEST_F(TileScene, BadgeRadiusIsCappedAtTen) {
  // 16 is cut to 10, 6 and 0 stay below the cap, and a NaN theme radius is expected to end at the
  // cap.
  struct Row {
    float theme_radius, badge_radius;
  } rows[] = {{16, 10}, {6, 6}, {std::nanf(""), 10}, {0, 0}};
  for (const Row& r : rows) {
    s.theme().shape_radius = r.theme_radius;
    const PermissionTileParts p = spawn(PermissionTile{"Camera", "Allowed", {}, {}, {}, 0xE04B});
    EXPECT_EQ(s.get<rs::ReactiveSurface>(p.badge).corners.top.x, r.badge_radius);
  }
  s.theme().shape_radius = -1;
  QUON_EXPECT_PANIC(spawn(PermissionTile{}), "native panel corner radius must be finite and non-negative");
  // A valid radius must be back in place first, or the radius panic would hide the padding one.
  s.theme().shape_radius = 8;
  s.theme().screens.list_tile_padding_x = INFINITY;
  QUON_EXPECT_PANIC(spawn(PermissionTile{}), "native panel horizontal padding must be finite and non-negative");
}

TEST_F(TileScene, TextColumnTakesTheFreeWidth) {
  const PermissionTileParts p = spawn(PermissionTile{"Microphone", "Denied", {}, {}, {}, 0xE029});
  const ecs::Entity main = s.get<ecs::Children>(p.root)[0];
  const auto& kids = s.get<ecs::Children>(main);
  EXPECT_EQ(kids[0], p.badge);
  EXPECT_EQ(s.get<UiFlow>(kids[1]).grow, 1.0F);
  // This tile has no actions, yet the button row still exists as the third child and takes no
  // spare width.
  EXPECT_EQ(s.get<UiFlow>(kids[2]).grow, 0.0F);
}

}  // namespace
}  // namespace vorla_framework::widgets::permission_tile
