// The call surface's size rule and camera distance, and the resize system
// on a surface and camera of its own.

#include "call/setup.hpp"

#include <gtest/gtest.h>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/transform.hpp"

namespace call {
namespace {

namespace sp = ecs::std_plugins;
namespace ws = vorla_framework::world::surface;

// With `override_scale` left out the window's own `scale` decides; a given value takes its place,
// as in the 1600 x 900 case below.
sp::Window window(uint32_t w, uint32_t h, float scale, std::optional<float> override_scale = std::nullopt) {
  sp::Window win;
  win.resolution.physical_width = w;
  win.resolution.physical_height = h;
  win.resolution.scale_factor = scale;
  win.resolution.scale_factor_override = override_scale;
  return win;
}

TEST(CallSurfaceSize, LogicalSizeAndCameraDistance) {
  struct Case {
    sp::Window window;
    LogicalSize size;
    float distance;
  };
  // The sizes are physical pixels over the scale, rounded and held to at least 1: 1366 / 1.25 =
  // 1092.8 gives 1093, and 768 / 1.25 = 614.4 gives 614. Each distance is the one from which a 45
  // degree vertical view spans the surface's height: 0.72 / 2 / tan(22.5°) = 0.8691169.
  const Case cases[] = {
      {window(1920, 1080, 1.5F), {1280, 720}, 0.8691169F},
      {window(1366, 768, 1.25F), {1093, 614}, 0.7411636F},
      {window(1001, 1001, 2.0F), {501, 501}, 0.6047605F},  // halves away from zero
      {window(1600, 900, 2.0F, 1.0F), {1600, 900}, 1.0863961F},  // the override decides
      {window(0, 0, 1.0F), {1, 1}, 0.0012071F},  // minimised
      {window(1920, 1080, 1.0F), {1920, 1080}, 1.3036754F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window.resolution.physical_width << "x" << c.window.resolution.physical_height);
    EXPECT_EQ(logical_size(c.window), c.size);
    // Built from the expected size, not from the result of `logical_size`, so a rounding error
    // there does not also upset the width and distance checks.
    const ws::Surface surface = surface_for(c.size);
    EXPECT_FLOAT_EQ(surface.world_width, static_cast<float>(c.size.width) * 0.001F);
    EXPECT_NEAR(camera_distance(surface.world_height), c.distance, 1e-6);
  }
}

TEST(CallSurfaceSize, ResizeFollowsOnlyAChangedPrimaryWindow) {
  ecs::App app;
  ecs::World& w = app.world();
  const ecs::Entity win = w.spawn(window(1920, 1080, 1.5F), sp::PrimaryWindow{});
  // 100 x 100 differs from the 1280 x 720 that the window calls for, so the first update has to
  // resize for the checks to pass.
  const ws::Surface start = surface_for({100, 100});
  const ecs::Entity surface =
      w.spawn(start, vorla_framework::world::ui_layout::Dimension{start.world_width, start.world_height},
              vorla_framework::world::ui_layout::UiLayoutRoot{}, CallSurface{});
  // x and y are not zero, so a resize that rewrote the whole translation would show.
  const ecs::Entity camera = w.spawn(sp::Transform::from_xyz(0.5F, 0.25F, 9.0F), CallCamera{});
  app.add_systems(ecs::Update, ecs::system<&resize_call_surface>());

  app.update();
  EXPECT_EQ(w.get<ws::Surface>(surface)->logical_width, 1280u);
  EXPECT_EQ(w.get<ws::Surface>(surface)->logical_height, 720u);
  const sp::Transform& t = *w.get<sp::Transform>(camera);
  EXPECT_NEAR(t.translation.z, 0.8691169F, 1e-6);
  EXPECT_FLOAT_EQ(t.translation.x, 0.5F) << "only the distance moves";
  EXPECT_FLOAT_EQ(t.translation.y, 0.25F);

  // An unchanged window leaves the surface alone, even after an edit of it.
  w.get_mut<ws::Surface>(surface)->logical_width = 7;
  // No window size in this test leads to a width of 7, so it survives only if the system leaves
  // the surface alone.
  app.update();
  EXPECT_EQ(w.get<ws::Surface>(surface)->logical_width, 7u);
  // The height stays as it was; the new width gives 960 / 1.5 = 640, which also shows that the
  // system still reacts after an update it sat out.
  w.get_mut<sp::Window>(win)->resolution.physical_width = 960;
  app.update();
  EXPECT_EQ(w.get<ws::Surface>(surface)->logical_width, 640u);
}

}  // namespace
}  // namespace call
