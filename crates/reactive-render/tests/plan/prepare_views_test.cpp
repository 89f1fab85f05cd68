/*
 * Runs prepare_views alone and checks how one extracted view is split into a general record and a
 * uniform record, each with its own revision. Two change lists tell later stages about uniform
 * changes and about changes to render properties. The system also fills the depth rows of the
 * transparent sort data, but just while that data holds instances.
 */
#include <gtest/gtest.h>

#include <functional>

#include "../support/plan_world.hpp"

namespace reactive_render::plan {
namespace {

using ecs::std_plugins::AssetIndex;

struct ViewWorld : testing::PlanWorld {
  ViewWorld() { systems<&prepare_views>(); }
  uint64_t uniform_gen() { return res<ViewUniformChanges>().generation; }
  uint64_t render_gen() { return res<ViewRenderPropertyChanges>().generation; }
};

// The view is moved but not turned, so its depth row is z - 3, written (0, 0, 1, -3). The
// environment map must be present because two edits in the table below write through it.
ExtractedView base_view() {
  ExtractedView v;
  v.world_from_view.cols[3] = {1, 2, 3, 1};
  v.environment_map = ExtractedView::EnvironmentMap{{}, 1, 0, ImageId(AssetIndex{1, 0}), std::nullopt, true};
  return v;
}

TEST(PrepareViews, NewViewIsWrittenAndListedInBoth) {
  ViewWorld vw;
  const ecs::Entity e = vw.w.spawn(base_view());
  vw.run();
  EXPECT_EQ(vw.get<PreparedView>(e).revision, 1u);
  const auto& u = vw.get<PreparedViewUniform>(e);
  EXPECT_EQ(u.revision, 1u);
  EXPECT_EQ(u.camera_world_position, (Vec3{1, 2, 3}));
  EXPECT_EQ(u.view_from_world_z, (Vec4{0, 0, 1, -3}));
  EXPECT_EQ(vw.uniform_gen(), 1u);
  EXPECT_EQ(vw.render_gen(), 1u);
  // The rows are skipped although a view exists, since there is nothing to sort by them.
  EXPECT_TRUE(vw.res<TransparentSortData>().view_depth_rows.empty()) << "no transparent instance";

  const ecs::Tick sort_tick = vw.resource_tick<TransparentSortData>();
  const ecs::Tick uniform_tick = vw.resource_tick<ViewUniformChanges>();
  vw.run();
  EXPECT_EQ(vw.resource_tick<ViewUniformChanges>(), uniform_tick) << "nothing changed";
  EXPECT_EQ(vw.resource_tick<TransparentSortData>(), sort_tick);
  EXPECT_EQ(vw.get<PreparedView>(e).revision, 1u);
}

TEST(PrepareViews, EachChangeGoesToItsRecordAndList) {
  using Edit = std::function<void(ExtractedView&)>;
  // The flags stand for a rewrite of the general record, a rewrite of the uniform record and an
  // entry in the render property list. The uniform list follows its record, but the render list is
  // narrower than the general record: environment intensity and transmission steps rewrite the
  // record without being listed. The fog colour row changes nothing, as the base view leaves the
  // falloff at its default, while adding a skybox reaches all three.
  const struct {
    const char* name;
    Edit edit;
    bool view, uniform, render_listed;
  } cases[] = {
      {"moved", [](auto& v) { v.world_from_view.cols[3].x = 5; v.clip_from_world.cols[3].x = 2; }, false, true,
       false},
      {"environment intensity", [](auto& v) { v.environment_map->intensity = 2; }, true, false, false},
      {"environment image", [](auto& v) { v.environment_map->specular = ImageId(AssetIndex{2, 0}); }, true, false,
       true},
      {"transmission steps", [](auto& v) { v.transmission_steps = 3; }, true, false, false},
      {"fog on", [](auto& v) { v.fog.falloff = ReactiveDistanceFog::Falloff::Linear; }, true, false, true},
      {"fog colour", [](auto& v) { v.fog.color.x = 0.5f; }, false, false, false},
      {"skybox added", [](auto& v) { v.skybox_image = ImageId(AssetIndex{3, 0}); }, true, true, true},
      {"order", [](auto& v) { v.order = 1; }, true, false, true},
      {"clear colour", [](auto& v) { v.clear_color = Vec4{0, 0, 0, 1}; }, true, false, true},
      {"viewport", [](auto& v) { v.viewport_size = UVec2{10, 10}; }, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world per row makes 1 the value for untouched and 2 the value for written, for
    // revisions and generations alike.
    ViewWorld vw;
    const ecs::Entity e = vw.w.spawn(base_view());
    vw.run();
    c.edit(vw.edit<ExtractedView>(e));
    vw.run();
    EXPECT_EQ(vw.get<PreparedView>(e).revision, c.view ? 2u : 1u);
    EXPECT_EQ(vw.get<PreparedViewUniform>(e).revision, c.uniform ? 2u : 1u);
    EXPECT_EQ(vw.uniform_gen(), c.uniform ? 2u : 1u);
    EXPECT_EQ(vw.render_gen(), c.render_listed ? 2u : 1u);
  }
}

TEST(PrepareViews, DepthRowsExistOnlyWithTransparentInstances) {
  ViewWorld vw;
  const ecs::Entity a = vw.w.spawn(base_view());
  const ecs::Entity b = vw.w.spawn(base_view());
  vw.run();
  // The entity was never spawned in this world; an entry in the map is enough to make the rows
  // needed. No view changes here, so the system has to notice the instances by themselves.
  vw.w.resource_mut<TransparentSortData>()->instances[ecs::Entity{99, 0}] = Mat4{};
  vw.run();
  // A reference into the resource, so the last check reads the map as the final run left it.
  const auto& rows = vw.res<TransparentSortData>().view_depth_rows;
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.at(a), (Vec4{0, 0, 1, -3}));
  EXPECT_TRUE(rows.contains(b));
  // Both views still exist, so the rows must go because the instances did.
  vw.w.resource_mut<TransparentSortData>()->instances.clear();
  vw.run();
  EXPECT_TRUE(rows.empty());
}

}  // namespace
}  // namespace reactive_render::plan
