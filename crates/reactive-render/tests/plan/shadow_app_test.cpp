// Shadows through the whole render plan: the engine's shadow views, the
// extraction, the visible draw queue and the shadow pass planner. A still
// scene writes no new plan; moving one caster makes only the cascades
// that list it dirty.

#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>

#include "ecs/std_plugins/shadow_views.hpp"
#include "ecs/std_plugins/window.hpp"
#include "reactive_render/plan/resources.hpp"
#include "support/render_app.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace rr = reactive_render;

TEST(ShadowPlan, OnlyTheMovedCastersCascadesAreDirty) {
  rr::testing::RenderApp r = rr::testing::make_render_app();
  r.app->add_plugins(sp::ShadowViewsPlugin{});
  ecs::World& w = r.main();
  w.spawn(sp::Window{}, sp::PrimaryWindow{}, sp::RawHandleWrapper{0x1000, 0x2000});
  w.spawn(sp::Camera3d{}, sp::Transform::from_xyz(0, 2, 0));
  sp::DirectionalLight sun;
  sun.shadows_enabled = true;
  w.spawn(sun, sp::Transform{{0, 10, 0}, sp::Quat::from_axis_angle({1, 0, 0}, -std::numbers::pi_v<float> / 2), {1, 1, 1}});
  sp::Mesh cube;
  cube.insert_attribute(sp::mesh_attribute::POSITION,
                        std::vector<std::array<float, 3>>{{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}});
  const auto handle = w.resource<sp::Assets<sp::Mesh>>().add(std::move(cube));
  w.spawn(sp::Mesh3d{handle}, sp::Transform::from_xyz(0, 0, -3));
  const ecs::Entity far = w.spawn(sp::Mesh3d{handle}, sp::Transform::from_xyz(0, 0, -100));
  r.update();
  r.update();

  const auto& frame = r.render().resource<rr::plan::RetainedFramePlan>();
  ASSERT_EQ(frame.directional_shadow_passes.size(), 4u) << "four cascades of the one camera";
  const auto far_twin = r.twin(far);
  ASSERT_TRUE(far_twin);
  std::vector<uint32_t> listing_far;
  for (uint32_t i = 0; i < 4; ++i) {
    const auto& casters = frame.directional_shadow_passes[i].casters;
    if (std::any_of(casters.begin(), casters.end(), [&](const auto& c) { return c.entity == *far_twin; })) {
      listing_far.push_back(i);
    }
  }
  ASSERT_FALSE(listing_far.empty());
  ASSERT_LT(listing_far.size(), 4u) << "the near cascades do not reach it";

  // Standing still: the write plan is not written again, so the frame has
  // no shadow work.
  const ecs::Tick planned = r.render().resource_mut<rr::plan::GpuWritePlan>().last_changed();
  r.update();
  EXPECT_EQ(r.render().resource_mut<rr::plan::GpuWritePlan>().last_changed(), planned);

  w.get_mut<sp::Transform>(far)->translation = {0.5f, 0, -100};
  r.update();
  const auto& plan = r.render().resource<rr::plan::GpuWritePlan>();
  EXPECT_EQ(plan.dirty_directional_passes, listing_far);
  EXPECT_TRUE(plan.rebuilt_directional_passes.empty());
}

}  // namespace
