// Accessibility bounds: a node's visual box projected through the window's
// camera into window pixels, and what has no projection.

#include "vorla_framework/world/ui_layout/accessibility/bounds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vorla_framework::world::ui_layout::accessibility {
namespace {

namespace sp = ecs::std_plugins;

// A camera on +Z looking at the origin whose view's height covers exactly
// `world_height` units at z = 0, into an 800 x 600 window.
struct Scene {
  static constexpr float WORLD_HEIGHT = 600;
  sp::Camera camera;
  sp::GlobalTransform at;
  Scene() {
    sp::PerspectiveProjection p;
    p.aspect_ratio = 800.0F / 600.0F;
    camera.clip_from_view = p.clip_from_view();
    camera.target_info = sp::RenderTargetInfo{{800, 600}, 1};
    const float distance = WORLD_HEIGHT / 2 / std::tan(p.fov / 2);
    at.affine = sp::Transform::from_xyz(0, 0, distance).compute_affine();
  }
  static sp::GlobalTransform node_at(float x, float y, float z = 0) {
    sp::GlobalTransform t;
    t.affine = sp::Transform::from_xyz(x, y, z).compute_affine();
    return t;
  }
};

TEST(AccessibilityBounds, ABoxProjectsToItsWindowPixelsYDown) {
  const Scene s;
  struct Case {
    float x, y;
    sp::Vec2 half;
    float left, top, width, height;
  };
  // World y up; the window's y runs down from its top edge.
  for (const Case& c : {Case{0, 0, {100, 50}, 300, 250, 200, 100}, Case{-300, 200, {50, 25}, 50, 75, 100, 50},
                        Case{400, -300, {0, 0}, 800, 600, 0, 0}}) {
    const auto box = project_box(s.camera, s.at, Scene::node_at(c.x, c.y), c.half);
    ASSERT_TRUE(box) << c.x << "," << c.y;
    EXPECT_NEAR(box->x, c.left, 0.05) << c.x << "," << c.y;
    EXPECT_NEAR(box->y, c.top, 0.05) << c.x << "," << c.y;
    EXPECT_NEAR(box->width, c.width, 0.05) << c.x << "," << c.y;
    EXPECT_NEAR(box->height, c.height, 0.05) << c.x << "," << c.y;
  }
}

TEST(AccessibilityBounds, AViewportOffsetsAndScalesTheBox) {
  Scene s;
  sp::PerspectiveProjection p;
  p.aspect_ratio = 400.0F / 300.0F;
  s.camera.clip_from_view = p.clip_from_view();
  s.camera.viewport = sp::Viewport{{100, 50}, {400, 300}};
  const auto box = project_box(s.camera, s.at, Scene::node_at(0, 0), {100, 50});
  ASSERT_TRUE(box);
  EXPECT_NEAR(box->x, 100 + 150, 0.05);
  EXPECT_NEAR(box->y, 50 + 125, 0.05);
  EXPECT_NEAR(box->width, 100, 0.05);
  EXPECT_NEAR(box->height, 50, 0.05);
}

TEST(AccessibilityBounds, NothingWithoutATargetOrBehindTheCamera) {
  Scene s;
  const float distance = s.at.affine.translation.z;
  EXPECT_FALSE(project_box(s.camera, s.at, Scene::node_at(0, 0, distance + 10), {10, 10}));
  EXPECT_FALSE(project_box(s.camera, s.at, Scene::node_at(0, 0, distance), {10, 10}));
  s.camera.target_info.reset();
  EXPECT_FALSE(project_box(s.camera, s.at, Scene::node_at(0, 0), {10, 10}));
}

}  // namespace
}  // namespace vorla_framework::world::ui_layout::accessibility
