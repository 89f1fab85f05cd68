/*
 * Checks the conversion from window positions to world rays, and the frustum, against values
 * worked out by hand. Most tests spawn a camera at (1, 2, 10) in an app and run one update, which
 * fills in the target size, projection and frustum they read. The error test instead sets the
 * camera's fields directly, without an app.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/window.hpp"

namespace ecs::std_plugins {
namespace {

void expect_near(Vec3 a, Vec3 b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-4) << what;
  EXPECT_NEAR(a.y, b.y, 1e-4) << what;
  EXPECT_NEAR(a.z, b.z, 1e-4) << what;
}

struct CameraApp {
  App app;
  std::unique_ptr<ManualRunner> runner;
  Entity camera;
  explicit CameraApp(Projection projection, std::optional<Viewport> viewport = std::nullopt) {
    WindowPlugin wp;
    // The scale factor of 2 separates the two units: target sizes and viewports are physical,
    // while the points passed to ray() are logical.
    wp.primary_window->resolution = WindowResolution{800, 400, 2.0f, std::nullopt};  // 400 x 200 logical
    app.add_plugins(wp).add_plugins(TransformPlugin{}).add_plugins(CameraPlugin{});
    Camera cam;
    cam.viewport = viewport;
    camera = app.world().spawn(cam, projection, Transform::from_xyz(1, 2, 10));
    app.world().flush();
    runner = std::make_unique<ManualRunner>(app);
    // This update must come before any ray() call, since it fills the camera's computed data.
    runner->update();
  }
  // On failure it records a test error and returns a default ray, so the caller goes on instead of
  // reading an absent value.
  Ray3d ray(Vec2 p) {
    const Camera& c = *app.world().get<Camera>(camera);
    auto r = c.viewport_to_world(*app.world().get<GlobalTransform>(camera), p);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : Ray3d{};
  }
};

TEST(ViewportToWorld, Perspective) {
  CameraApp c(Projection{PerspectiveProjection{}});
  const Camera& cam = *c.app.world().get<Camera>(c.camera);
  ASSERT_TRUE(cam.target_info.has_value()) << "filled from the primary window";
  EXPECT_EQ(cam.target_info->physical_size, (UVec2{800, 400}));
  // The aspect ratio follows the window: 800 / 400 = 2.
  EXPECT_FLOAT_EQ(std::get<PerspectiveProjection>(c.app.world().get<Projection>(c.camera)->value).aspect_ratio, 2.0f);

  const Ray3d centre = c.ray({200, 100});
  expect_near(centre.direction, {0, 0, -1}, "the centre looks down -Z");
  expect_near(centre.origin, {1, 2, 10 - 0.1f}, "the ray starts on the near plane");
  // The top edge is fov/2 above the axis.
  const Ray3d top = c.ray({200, 0});
  // An eighth of pi is 22.5 degrees, half of a 45 degree vertical field of view.
  const float half = std::numbers::pi_v<float> / 8;
  expect_near(top.direction, Vec3{0, std::sin(half), -std::cos(half)}, "top edge");
  const Ray3d right = c.ray({400, 100});
  // At the right edge x / -z is aspect times tan(half), so 2 * 0.414 = 0.828.
  EXPECT_NEAR(right.direction.x / -right.direction.z, 2 * std::tan(half), 1e-4) << "the aspect widens x";
}

TEST(ViewportToWorld, OrthographicWithViewport) {
  OrthographicProjection o;
  o.scale = 0.5f;
  // A viewport of the right half: physical 400..800 wide, so 200 logical.
  CameraApp c(Projection{o}, Viewport{{400, 0}, {400, 400}, {0, 1}});
  // Points stay relative to the window, not the viewport: the right half starts at logical x =
  // 200, so its centre is 200 + 100 = 300.
  const Ray3d centre = c.ray({300, 100});
  expect_near(centre.direction, {0, 0, -1}, "orthographic rays are parallel");
  expect_near(centre.origin, {1, 2, 10}, "centre of the viewport");
  const Ray3d corner = c.ray({200, 0});
  // 200 logical units at scale 0.5 cover 100 world units, 50 to each side of the camera. Window y
  // runs down and world y up, hence +50 for the top.
  expect_near(corner.origin, {1 - 50, 2 + 50, 10}, "top left: half of 200 x 200 logical at scale 0.5");
  expect_near(corner.direction, {0, 0, -1}, "corner");
}

TEST(ViewportToWorld, FailsWithoutTargetOrWithBadData) {
  Camera cam;
  cam.clip_from_view = PerspectiveProjection{}.clip_from_view();
  EXPECT_EQ(cam.viewport_to_world(GlobalTransform{}, {0, 0}).error(), ViewportConversionError::NoViewportSize);
  cam.target_info = RenderTargetInfo{{100, 100}, 1};
  EXPECT_TRUE(cam.viewport_to_world(GlobalTransform{}, {50, 50}).ok());
  // The viewport takes precedence over the target, so its zero width fails even though the target
  // is 100 x 100.
  cam.viewport = Viewport{{0, 0}, {0, 10}, {0, 1}};
  EXPECT_EQ(cam.viewport_to_world(GlobalTransform{}, {0, 0}).error(), ViewportConversionError::NoViewportSize);
  // Restores a usable size; otherwise the size error would hide the one for the NaN.
  cam.viewport.reset();
  EXPECT_EQ(cam.viewport_to_world(GlobalTransform{}, {NAN, 0}).error(), ViewportConversionError::InvalidData);
}

TEST(Frustum, ContainsWhatTheCameraSees) {
  CameraApp c(Projection{PerspectiveProjection{}});
  const Frustum& f = *c.app.world().get<Frustum>(c.camera);
  EXPECT_TRUE(f.contains_point({1, 2, 0}));
  EXPECT_FALSE(f.contains_point({1, 2, 11})) << "behind the camera";
  EXPECT_FALSE(f.contains_point({1, 2, -2000})) << "beyond the far plane";
  // At 10 units ahead the view reaches only about 10 * 0.828 = 8.3 to each side, and this point is
  // 99 away.
  EXPECT_FALSE(f.contains_point({100, 2, 0})) << "far to the side";
}

}  // namespace
}  // namespace ecs::std_plugins
