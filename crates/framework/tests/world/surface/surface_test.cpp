// World surfaces: validation, the root's components, resizing.

#include "vorla_framework/world/surface/surface.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "../scene_app.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/std_plugins/name.hpp"

namespace vorla_framework::world::surface {
namespace {

namespace sp = ecs::std_plugins;
// NaN compares false with everything, so a check written only as "extent <= 0" would let it
// through; the table needs it as well as infinity.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Each row either passes or must panic with one exact message, so the table also fixes which check
// speaks first when a surface breaks several rules.
TEST(WorldSurface, Validation) {
  const char* zero = "a world surface requires a non-zero logical size";
  const char* extent = "a world surface requires a finite, positive world extent";
  const char* aspect = "a world surface must preserve its logical aspect ratio";
  struct Case {
    Surface surface;
    const char* message;  // null: valid
  };
  // The aspect rule has a tolerance: for 1000x500 at width 1.0 the exact height is 0.5, and
  // 0.50004 (off by 0.008%) passes while 0.5005 (off by 0.1%) panics. The row with zero width, a
  // negative extent and NaN expects the zero-size message, so that check must come before the
  // extent check.
  const std::vector<Case> cases = {
      {{1, 1, 0.001F, 0.001F}, nullptr},
      {{1280, 720, 1.28F, 0.72F}, nullptr},
      {{1000, 500, 1.0F, 0.50004F}, nullptr},
      {{1000, 500, 1.0F, 0.5005F}, aspect},
      {{0, 720, -1.0F, NaN}, zero},
      {{1280, 0, 1.28F, 0.72F}, zero},
      {{1280, 720, -1.28F, 0.72F}, extent},
      {{1280, 720, 0.0F, 0.72F}, extent},
      {{1280, 720, 1.28F, INF}, extent},
      {{1280, 720, NaN, 0.72F}, extent},
  };
  for (const Case& c : cases) {
    if (c.message) {
      QUON_EXPECT_PANIC(require_valid_surface(c.surface), c.message);
    } else {
      EXPECT_NO_THROW(require_valid_surface(c.surface));
    }
  }
}

TEST(WorldSurface, SpawnAndResize) {
  testing::SceneApp app;
  const Surface first{1280, 720, 1.28F, 0.72F};
  const ecs::Entity root = app.with_commands(
      [&](ecs::Commands& c) { return spawn_world_surface(c, sp::Transform::from_xyz(0, 0, -1), first); });
  EXPECT_EQ(app.get<sp::Name>(root).value, "vorla_world_surface");
  EXPECT_NE(app.world().get<ui_layout::UiLayoutRoot3d>(root), nullptr);
  // World units per logical pixel: 1.28 / 1280 = 0.72 / 720 = 0.001.
  EXPECT_FLOAT_EQ(app.get<ui_layout::UiLayoutRoot>(root).absolute_scale, 0.001F);
  EXPECT_EQ(app.get<ui_layout::Dimension>(root), (ui_layout::Dimension{1.28F, 0.72F}));
  EXPECT_EQ(app.get<sp::Transform>(root).translation.z, -1.0F);
  // The root must neither block picking of what lies below it nor take hover itself.
  EXPECT_FALSE(app.get<sp::Pickable>(root).should_block_lower);
  EXPECT_FALSE(app.get<sp::Pickable>(root).is_hoverable);
  EXPECT_EQ(app.get<Surface>(root), first);
  // Runs before the ticks are sampled, so that changes made by this update cannot be mistaken for
  // writes by the resize.
  app.update();

  // Borrows the three components afresh on each call; taking the mutable handles must not mark
  // them changed, or the tick checks below would fail.
  const auto resize = [&](const Surface& next) {
    ecs::World& w = app.world();
    ecs::Mut<Surface> s = w.get_mut<Surface>(root);
    ecs::Mut<ui_layout::Dimension> d = w.get_mut<ui_layout::Dimension>(root);
    ecs::Mut<ui_layout::UiLayoutRoot> r = w.get_mut<ui_layout::UiLayoutRoot>(root);
    resize_world_surface(s, d, r, next);
  };
  const ecs::Tick ticks[] = {app.changed_at<Surface>(root), app.changed_at<ui_layout::Dimension>(root),
                             app.changed_at<ui_layout::UiLayoutRoot>(root)};
  // Resizing to the current value must leave all three change ticks alone.
  resize(first);
  EXPECT_EQ(app.changed_at<Surface>(root), ticks[0]);
  EXPECT_EQ(app.changed_at<ui_layout::Dimension>(root), ticks[1]);
  EXPECT_EQ(app.changed_at<ui_layout::UiLayoutRoot>(root), ticks[2]);

  // 1.6 / 800 = 0.002 but 0.6 / 600 = 0.001, so the axes disagree; the panic must come before the
  // stored surface is overwritten.
  QUON_EXPECT_PANIC(resize(Surface{800, 600, 1.6F, 0.6F}), "a world surface must preserve its logical aspect ratio");
  EXPECT_EQ(app.get<Surface>(root), first);

  // Both axes now give 0.002, so the surface, its dimension and the root's scale must all follow
  // together.
  resize(Surface{800, 600, 1.6F, 1.2F});
  EXPECT_EQ(app.get<Surface>(root), (Surface{800, 600, 1.6F, 1.2F}));
  EXPECT_EQ(app.get<ui_layout::Dimension>(root), (ui_layout::Dimension{1.6F, 1.2F}));
  EXPECT_FLOAT_EQ(app.get<ui_layout::UiLayoutRoot>(root).absolute_scale, 0.002F);
}

}  // namespace
}  // namespace vorla_framework::world::surface
