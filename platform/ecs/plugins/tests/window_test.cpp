/*
 * Exercises the window plugin end to end and the window arithmetic alone: one test steps an App by
 * hand to see in which update a close request takes effect, the other evaluates plain window
 * values without a world.
 */
#include <gtest/gtest.h>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/window.hpp"

namespace ecs::std_plugins {
namespace {

TEST(WindowPlugin, CloseRequestMarksThenDespawnsThenExits) {
  App app;
  app.add_plugins(WindowPlugin{});
  ManualRunner runner(app);
  World& w = app.world();
  Entity win = Entity::PLACEHOLDER;
  for (const auto& a : w.archetypes()) {
    for (Entity e : a->entities) {
      if (w.has<PrimaryWindow>(e)) win = e;
    }
  }
  // PLACEHOLDER stands for "not found", so this stops the test before a missing primary window is
  // used below.
  ASSERT_NE(win, Entity::PLACEHOLDER);
  EXPECT_FALSE(runner.update().has_value());

  w.resource<Messages<WindowCloseRequested>>().write({win});
  EXPECT_FALSE(runner.update().has_value());
  EXPECT_TRUE(w.has<ClosingWindow>(win)) << "marked for one update first";

  auto exit = runner.update();
  EXPECT_FALSE(w.contains(win));
  ASSERT_TRUE(exit.has_value()) << "the last window closed";
  EXPECT_TRUE(exit->is_success());
}

TEST(WindowData, CursorPositionAndConstraints) {
  Window win;
  // The last factor, 2, wins over the 1 before it: physical 10,20 becomes logical 5,10 and width
  // 200 becomes 100. Bounds are half open in physical pixels, so 199 is inside and 200 is not.
  win.resolution = WindowResolution{200, 100, 1.0f, 2.0f};
  const std::pair<std::array<double, 2>, std::optional<Vec2>> cases[] = {
      {{10, 20}, Vec2{5, 10}}, {{-1, 10}, std::nullopt}, {{200, 10}, std::nullopt}, {{199, 99}, Vec2{99.5f, 49.5f}}};
  for (const auto& [pos, expect] : cases) {
    win.physical_cursor_position = pos;
    EXPECT_EQ(win.cursor_position(), expect) << pos[0] << "," << pos[1];
  }
  EXPECT_FLOAT_EQ(win.width(), 100.0f);
  const auto c = WindowResizeConstraints{0, 50, 10, 40}.check();
  EXPECT_EQ(c.min_width, 1.0f);
  EXPECT_EQ(c.max_width, 10.0f);
  EXPECT_EQ(c.max_height, 50.0f) << "a maximum below its minimum is raised";
}

}  // namespace
}  // namespace ecs::std_plugins
