// The render plan inside the renderer's sub-application: a main-world scene
// goes through extraction and every plan stage.

#include <gtest/gtest.h>

#include <limits>

#include "ecs/std_plugins/window.hpp"
#include "reactive_render/plan/resources.hpp"
#include "support/render_app.hpp"

namespace reactive_render::plan {
namespace {

namespace sp = ecs::std_plugins;

struct AppScene {
  testing::RenderApp r = testing::make_render_app();
  ecs::Entity surface;
  AppScene() {
    ecs::World& w = r.main();
    w.spawn(sp::Window{}, sp::PrimaryWindow{}, sp::RawHandleWrapper{0x1000, 0x2000});
    w.spawn(sp::Camera3d{});
    surface::ReactiveSurface s;
    s.size = {40, 20};
    s.fills.push_back(surface::paint::Solid{{1, 0, 0, 1}});
    surface = w.spawn(s);
  }
  const RetainedFramePlan& plan() { return r.render().resource<RetainedFramePlan>(); }
  surface::ReactiveSurface& edit() { return r.main().get_mut<surface::ReactiveSurface>(surface).get_mut(); }
};

// A NaN colour in one surface must not end the call: the surface is left
// out of the frame until its colour is valid again.
TEST(RenderPlanApp, InvalidSurfaceIsSkippedNotFatal) {
  AppScene s;
  s.r.update();
  ASSERT_EQ(s.plan().draws.size(), 1u);
  const ecs::Entity twin = *s.r.twin(s.surface);
  EXPECT_EQ(s.plan().draws[0].instance, twin);
  EXPECT_EQ(s.r.render().resource<GpuWritePlan>().decorated_surfaces, (std::vector<ecs::Entity>{twin}));

  std::get<surface::paint::Solid>(s.edit().fills[0]).color.r = std::numeric_limits<float>::quiet_NaN();
  ASSERT_NO_THROW(s.r.update());
  EXPECT_TRUE(s.plan().draws.empty());
  EXPECT_EQ(s.r.render().resource<GpuWritePlan>().removed_decorated_surfaces, (std::vector<ecs::Entity>{twin}));

  std::get<surface::paint::Solid>(s.edit().fills[0]).color.r = 1;
  s.r.update();
  ASSERT_EQ(s.plan().draws.size(), 1u);
  EXPECT_EQ(s.r.render().resource<GpuWritePlan>().decorated_surfaces, (std::vector<ecs::Entity>{twin}));
}

TEST(RenderPlanApp, MovedSurfacePlansOneInstanceWrite) {
  AppScene s;
  s.r.update();
  s.r.update();
  s.r.main().insert(s.surface, sp::Transform{sp::Vec3{5, 0, 0}});
  s.r.update();
  const auto& writes = s.r.render().resource<GpuWritePlan>();
  ASSERT_EQ(writes.instance_writes.size(), 1u);
  EXPECT_EQ(writes.instance_writes[0].size, 176u);
  EXPECT_TRUE(writes.view_uniform_writes.empty());
}

}  // namespace
}  // namespace reactive_render::plan
