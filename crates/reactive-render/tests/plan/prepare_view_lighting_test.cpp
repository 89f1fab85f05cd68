/*
 * Runs prepare_view_lighting alone and checks when the lighting record of a view is rebuilt. Views
 * are taken from the retained frame plan, and global lighting is combined with the settings of
 * each view. Revisions carry over between the runs, so the steps have to stay in order.
 */
#include <gtest/gtest.h>

#include "../support/plan_world.hpp"

namespace reactive_render::plan {
namespace {

struct LightingWorld : testing::PlanWorld {
  LightingWorld() { systems<&prepare_view_lighting>(); }
  ecs::Entity view(ExtractedView v = {}) {
    const ecs::Entity e = w.spawn(std::move(v));
    // Spawning is not enough: the system handles views listed in the frame plan, and the unplanned
    // view below stays at revision 0.
    w.resource<RetainedFramePlan>().views.push_back(e);
    return e;
  }
  uint64_t rev(ecs::Entity e) { return get<PreparedViewLighting>(e).revision; }
};

TEST(PrepareViewLighting, RebuildsOnlyWhatChanged) {
  LightingWorld lw;
  const ecs::Entity a = lw.view();
  const ecs::Entity b = lw.view();
  const ecs::Entity unplanned = lw.w.spawn(ExtractedView{});
  lw.w.resource<ExtractedLighting>().ambient = {0.1f, 0.2f, 0.3f, 1};
  lw.run();
  EXPECT_EQ(lw.rev(a), 1u);
  EXPECT_EQ(lw.get<PreparedViewLighting>(a).ambient, (Vec4{0.1f, 0.2f, 0.3f, 1}));
  EXPECT_EQ(lw.rev(unplanned), 0u) << "not in the frame's views";
  // Two views were built, but one run adds one generation.
  EXPECT_EQ(lw.res<ViewLightingChanges>().generation, 1u);

  lw.run();
  EXPECT_EQ(lw.res<ViewLightingChanges>().generation, 1u) << "nothing changed";

  // A change of the local lights rebuilds every view.
  lw.w.resource<ExtractedLighting>().local_light_revision = 1;
  lw.run();
  EXPECT_EQ(lw.rev(a), 2u);
  EXPECT_EQ(lw.rev(b), 2u);

  // A view's own ambient override, then falling back to the global one.
  lw.edit<ExtractedView>(a).ambient_color = Vec4{1, 0, 0, 1};
  lw.run();
  EXPECT_EQ(lw.get<PreparedViewLighting>(a).ambient, (Vec4{1, 0, 0, 1}));
  // The override belongs to the first view, so the second keeps its revision.
  EXPECT_EQ(lw.rev(b), 2u);
  lw.edit<ExtractedView>(a).ambient_color.reset();
  lw.run();
  EXPECT_EQ(lw.get<PreparedViewLighting>(a).ambient, (Vec4{0.1f, 0.2f, 0.3f, 1}));
}

}  // namespace
}  // namespace reactive_render::plan
