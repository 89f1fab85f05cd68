/*
 * Runs the whole default plugin group without a window and checks that its parts work together.
 * Each test wraps the group in a local one that swaps in a windowless WindowPlugin, then spawns
 * entities, flushes and updates by hand. The results are read from components and resources that
 * the plugins maintain, not from values the test set.
 */
#include <gtest/gtest.h>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/default_plugins.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/scene.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"

namespace ecs::std_plugins {
namespace {

TEST(DefaultPlugins, BuildRunAndReplaceTheWindowPlugin) {
  struct Group {
    PluginGroupBuilder build() {
      PluginGroupBuilder b = DefaultPlugins{}.build();
      WindowPlugin headless;
      headless.primary_window.reset();
      // Together with the absent window this keeps update() from returning an exit, which the loop
      // below checks each time.
      headless.exit_condition = ExitCondition::DontExit;
      // Replaces the settings of the group's own window plugin before the app is built from it.
      b.set(headless);
      return b;
    }
  };
  App app;
  app.add_plugins(Group{}).add_plugins(TabNavigationPlugin{}).add_plugins(DirectionalNavigationPlugin{});
  ManualRunner runner(app);
  World& w = app.world();
  const Entity parent = w.spawn(Transform::from_xyz(1, 0, 0), Visibility::hidden(), Camera3d{});
  // The child's own visibility is left at its default, so it can only end up invisible through the
  // hidden parent. Likewise its global position is the sum (1, 0, 0) + (0, 1, 0).
  const Entity child = w.spawn(Transform::from_xyz(0, 1, 0), Visibility{}, ChildOf(parent));
  w.flush();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(runner.update().has_value()) << "no window, but no exit either";
  EXPECT_EQ(w.get<GlobalTransform>(child)->translation(), (Vec3{1, 1, 0}));
  EXPECT_FALSE(w.get<InheritedVisibility>(child)->visible);
  EXPECT_EQ(w.get<Exposure>(parent)->ev100, 9.7f) << "required by the 3D camera";
  EXPECT_TRUE(w.contains_resource<Assets<Image>>());
  EXPECT_TRUE(w.contains_resource<HoverMap>());
  EXPECT_TRUE(w.contains_resource<AccessibilityRequested>());
  // One count for each of the three updates above.
  EXPECT_EQ(w.resource<FrameCount>().value, 3u);
}

// The renderer's plugins copy the shadow cascades the engine computes; the
// default group is where the engine computes them.
TEST(DefaultPlugins, ComputeCascadesForA3dCamera) {
  struct Headless {
    PluginGroupBuilder build() {
      PluginGroupBuilder b = DefaultPlugins{}.build();
      WindowPlugin headless;
      headless.primary_window.reset();
      headless.exit_condition = ExitCondition::DontExit;
      b.set(headless);
      return b;
    }
  };
  App app;
  app.add_plugins(Headless{});
  ManualRunner runner(app);
  World& w = app.world();
  const Entity camera = w.spawn(Camera3d{}, Transform::from_xyz(0, 2, 0));
  DirectionalLight light;
  light.shadows_enabled = true;
  // A quarter turn of -pi/2 about X takes the light's local -Z to -Y, so it points straight down.
  const Entity sun = w.spawn(light, Transform{{0, 10, 0}, Quat::from_axis_angle({1, 0, 0}, -1.5707964f), {1, 1, 1}});
  w.flush();
  EXPECT_FALSE(runner.update().has_value());
  const Cascades* cascades = w.get<Cascades>(sun);
  ASSERT_NE(cascades, nullptr);
  // Cascades are kept per light and keyed by camera entity; this check must pass before at()
  // below, which throws for an absent key.
  ASSERT_EQ(cascades->cascades.count(camera), 1u);
  // The light was spawned without any cascade settings, so four is the default number for one
  // camera.
  EXPECT_EQ(cascades->cascades.at(camera).size(), 4u);
}

}  // namespace
}  // namespace ecs::std_plugins
