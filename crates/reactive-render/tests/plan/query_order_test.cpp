// The plan does not depend on the order in which queries visit entities:
// the same entities with the same components, stored in other archetypes
// and rows, give equal plans.

#include <gtest/gtest.h>

#include "../support/plan_world.hpp"

namespace reactive_render::plan {
namespace {

// Has no meaning for the plan; its presence alone moves an entity into another archetype.
struct Elsewhere {
  int unused = 0;
};

struct FullPlan : testing::PlanWorld {
  FullPlan() {
    w.init_resource<backdrop::ExtractedBackdropBlurs>();
    // The whole chain runs in one schedule, from prepared instances, surfaces and views through
    // the queued draws to the planned writes, so a dependence on visiting order in one stage can
    // show up in the final plan.
    systems<&prepare_instances, &prepare_surfaces, &prepare_views, &queue_visible_draws, &prepare_view_lighting,
            &plan_gpu_writes_system>();
  }
};

// Depth repeats every 3 and render order every 2, so surfaces 3 and 9 agree in both. Such ties
// would expose a sort that falls back on storage order. The width differs for each index, which
// keeps the surfaces distinct.
ExtractedReactiveSurface surface(int i) {
  ExtractedReactiveSurface s;
  s.surface.size = {10.0f + static_cast<float>(i), 10};
  s.surface.fills = {surface::paint::Solid{{1, 0, 0, 1}}};
  s.world_from_local.cols[3] = {0, 0, static_cast<float>(i % 3), 1};  // some equal depths
  s.render_order = static_cast<float>(i % 2);
  return s;
}

ExtractedView view(int64_t order) {
  ExtractedView v;
  v.order = order;
  return v;
}

// Spawns ids first, then gives the components in `order`, some entities an
// extra component (another archetype).
std::vector<ecs::Entity> build(FullPlan& p, const std::vector<int>& order, bool scatter) {
  // Since ids are handed out before any component is inserted, they do not depend on the order
  // given. That order must be a permutation of 0 to n - 1, because its values index this vector.
  std::vector<ecs::Entity> ids;
  for (size_t i = 0; i < order.size(); ++i) ids.push_back(p.w.spawn());
  for (int i : order) {
    const ecs::Entity e = ids[static_cast<size_t>(i)];
    if (scatter && i % 2 == 0) p.w.insert(e, Elsewhere{});
    if (i < 2) {
      // Entity 0 gets order 1 and entity 1 gets order 0, so the views' own order is the reverse of
      // their spawn order.
      p.w.insert(e, view(1 - i));
    } else {
      p.w.insert(e, surface(i));
    }
  }
  return ids;
}

void expect_same_writes(const GpuWritePlan& a, const GpuWritePlan& b) {
  EXPECT_EQ(a.instance_writes, b.instance_writes);
  EXPECT_EQ(a.view_uniform_writes, b.view_uniform_writes);
  EXPECT_EQ(a.view_lighting_writes, b.view_lighting_writes);
  EXPECT_EQ(a.decorated_surfaces, b.decorated_surfaces);
  EXPECT_EQ(a.decorated_surface_bytes, b.decorated_surface_bytes);
  EXPECT_EQ(a.next_instance_slot, b.next_instance_slot);
  ASSERT_EQ(a.instance_slots.size(), b.instance_slots.size());
  // Looked up by entity, as the maps may iterate differently. With the sizes equal, finding each
  // key of one map in the other means both hold the same entities.
  for (const auto& [e, slot] : a.instance_slots) EXPECT_EQ(b.instance_slots.at(e).slot, slot.slot);
  for (const auto& [e, slot] : a.view_slots) EXPECT_EQ(b.view_slots.at(e).slot, slot.slot);
}

TEST(PlanQueryOrder, OtherStorageOrderGivesTheSamePlan) {
  std::vector<int> forward, backward;
  for (int i = 0; i < 12; ++i) forward.push_back(i);
  // The second world receives its components from 11 down to 0, and the even entities also carry
  // the extra component.
  backward.assign(forward.rbegin(), forward.rend());
  FullPlan a, b;
  const auto ids_a = build(a, forward, false);
  const auto ids_b = build(b, backward, true);
  // The plans refer to entities by id, so comparing them makes sense only if both worlds gave out
  // the same ids; the test stops here otherwise.
  ASSERT_EQ(ids_a, ids_b) << "same ids in both worlds";
  a.run();
  b.run();
  EXPECT_EQ(a.res<RetainedFramePlan>(), b.res<RetainedFramePlan>());
  expect_same_writes(a.res<GpuWritePlan>(), b.res<GpuWritePlan>());
  for (ecs::Entity e : ids_a) {
    // The two views have no prepared instance, so the pointer is null for them and they are passed
    // over.
    if (const auto* p = a.w.get<PreparedInstance>(e)) {
      EXPECT_EQ(p->revision, b.get<PreparedInstance>(e).revision);
    }
  }

  // Running again changes nothing in either world.
  const ecs::Tick plan_tick = b.resource_tick<RetainedFramePlan>();
  b.run();
  EXPECT_EQ(b.resource_tick<RetainedFramePlan>(), plan_tick);
  for (ecs::Entity e : ids_b) {
    if (const auto* p = b.w.get<PreparedInstance>(e)) {
      EXPECT_EQ(p->revision, 1u);
    }
    if (const auto* p = b.w.get<PreparedReactiveSurface>(e)) {
      EXPECT_EQ(p->revision, 1u);
    }
  }
}

}  // namespace
}  // namespace reactive_render::plan
