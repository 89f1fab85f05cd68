// The shadow-pass step of the write planner: which passes render again.

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "reactive_render/plan/systems.hpp"

namespace reactive_render::plan {
namespace {

using ecs::std_plugins::AssetIndex;

// Shadow casters are matched by these ids. ELSEWHERE appears in no pass, so a write to it must
// leave every pass alone.
const ecs::Entity VIEW{1, 0}, CUBE{2, 0}, PLANE{3, 0}, POST{4, 0}, ELSEWHERE{9, 0};
const MeshId CUBE_MESH(AssetIndex{1, 0}), PLANE_MESH(AssetIndex{2, 0});
const ImageId POST_TEXTURE(AssetIndex{5, 0});

ShadowCaster caster(ecs::Entity e, MeshId mesh, std::optional<ImageId> texture = std::nullopt) {
  return {e, mesh, texture, 2, 0};
}

// Two cascades of one sun over a cube and a plane; a point light with two
// faces (the cube on face 0, the plane on face 1) and a spot light over a
// textured post.
RetainedFramePlan scene() {
  RetainedFramePlan f;
  for (uint32_t c = 0; c < 2; ++c) {
    DirectionalShadowPass p;
    p.view = VIEW;
    p.cascade_index = c;
    // Gives the cascades different matrices, with 1 and 0.5 in the first element.
    p.clip_from_world.cols[0].x = 1.0f / float(c + 1);
    p.casters = c == 0 ? std::vector{caster(CUBE, CUBE_MESH)} : std::vector{caster(PLANE, PLANE_MESH)};
    f.directional_shadow_passes.push_back(p);
  }
  // The expectations use positions in these lists: local passes 0 and 1 are the point light's
  // faces and 2 is the spot light's, while light 0 is the point light and light 1 the spot light.
  f.local_shadow_passes.push_back({{}, 0, {caster(CUBE, CUBE_MESH)}, 0, {0.08f, 0.6f, 0.1f}});
  f.local_shadow_passes.push_back({{}, 0, {caster(PLANE, PLANE_MESH)}, 0, {0.08f, 0.6f, 0.1f}});
  // The post shares the plane's mesh, so uploading that mesh again dirties local passes 1 and 2,
  // but removing the texture dirties 2 alone.
  f.local_shadow_passes.push_back({{}, 1, {caster(POST, PLANE_MESH, POST_TEXTURE)}, 1, {0.02f, 1.8f, 0.1f}});
  f.local_shadow_lights.push_back({{}, 0, {0.08f, 0.6f, 0.1f}, false, 0});
  f.local_shadow_lights.push_back({{}, 1, {0.02f, 1.8f, 0.1f}, true, 0});
  f.directional_shadow_map_size = 2048;
  f.point_shadow_map_size = 1024;
  f.spot_shadow_map_size = 1024;
  return f;
}

// The vectors hold positions in the frame's pass and light lists, and the flags are per shadow map
// kind. Whatever a case leaves out must stay empty or false, so every row also checks what is not
// rendered again.
struct Expect {
  std::vector<uint32_t> rebuilt, dirty_directional, changed_lights, dirty_local;
  bool directional = false, point = false, spot = false;
};

TEST(PlanShadowPasses, RendersAgainOnlyWhatChanged) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    // An edit may change the frame or add to the write plan, because the shadow step reads the
    // instance and asset writes already listed there.
    std::function<void(RetainedFramePlan&, GpuWritePlan& writes)> edit;
    Expect expect;
  };
  const Case cases[] = {
      {"a quiet frame", [](RetainedFramePlan&, GpuWritePlan&) {}, {}},
      {"an instance write to the cube",
       [](RetainedFramePlan&, GpuWritePlan& w) { w.instance_writes.push_back({CUBE, 0, 176}); },
       {{}, {0}, {}, {0}}},
      {"a write to an entity that casts nothing",
       [](RetainedFramePlan&, GpuWritePlan& w) { w.instance_writes.push_back({ELSEWHERE, 0, 176}); }, {}},
      {"the plane's mesh uploaded again",
       [](RetainedFramePlan&, GpuWritePlan& w) { w.mesh_geometry_uploads.push_back({PLANE_MESH.untyped(), 64}); },
       {{}, {1}, {}, {1, 2}}},
      {"the post's texture removed",
       [](RetainedFramePlan&, GpuWritePlan& w) { w.removed_images.push_back(POST_TEXTURE.untyped()); },
       {{}, {}, {}, {2}}},
      {"a cascade added",
       [](RetainedFramePlan& f, GpuWritePlan&) {
         // Duplicates the last cascade and then renumbers it. Going from two passes to three
         // rebuilds all of them, not just the new one.
         f.directional_shadow_passes.push_back(f.directional_shadow_passes.back());
         f.directional_shadow_passes.back().cascade_index = 2;
       },
       {{0, 1, 2}, {0, 1, 2}, {}, {}, true}},
      {"the directional map size alone",
       [](RetainedFramePlan& f, GpuWritePlan&) { f.directional_shadow_map_size = 4096; },
       {{}, {0, 1}, {}, {}, true}},
      {"the spot light moved",
       [](RetainedFramePlan& f, GpuWritePlan&) {
         // The light and its pass each hold a matrix, so a move edits both. Light 1 is then
         // expected as changed and pass 2 as dirty.
         f.local_shadow_lights[1].clip_from_world.cols[3].x = 5;
         f.local_shadow_passes[2].clip_from_world.cols[3].x = 5;
       },
       {{}, {}, {1}, {2}}},
      {"the point map size",
       [](RetainedFramePlan& f, GpuWritePlan&) { f.point_shadow_map_size = 512; },
       {{}, {}, {}, {0, 1}, false, true}},
      {"a point light added",
       [](RetainedFramePlan& f, GpuWritePlan&) {
         // The new light is number 2 and its pass number 3. Both older point passes render again
         // with it, while spot pass 2 is left alone.
         f.local_shadow_lights.push_back({{}, 2, {0.08f, 0.6f, 0.1f}, false, 1});
         f.local_shadow_passes.push_back({{}, 0, {}, 2, {0.08f, 0.6f, 0.1f}});
       },
       {{}, {}, {2}, {0, 1, 3}, false, true}},
      {"the spot light removed",
       [](RetainedFramePlan& f, GpuWritePlan&) {
         // Light 1 is reported as changed although its place in the list is gone. No pass is left
         // to render, so the dirty list stays empty.
         f.local_shadow_lights.pop_back();
         f.local_shadow_passes.pop_back();
       },
       {{}, {}, {1}, {}, false, false, true}},
      {"all directional passes gone",
       [](RetainedFramePlan& f, GpuWritePlan&) { f.directional_shadow_passes.clear(); }, {{}, {}, {}, {}, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RetainedFramePlan frame = scene();
    // The memory carries what the planner last saw from one call to the next. The first call fills
    // it, so the second reports only the effect of the edit.
    GpuWritePlan memory, first;
    plan_shadow_passes(frame, memory, first);
    // First sight: everything is new.
    EXPECT_EQ(first.rebuilt_directional_passes, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(first.dirty_local_passes, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(first.changed_local_shadow_lights, (std::vector<uint32_t>{0, 1}));

    // A fresh plan serves as both input and output: the edit may put writes in it, and the planner
    // adds its shadow lists to the same object.
    GpuWritePlan out;
    c.edit(frame, out);
    plan_shadow_passes(frame, memory, out);
    EXPECT_EQ(out.rebuilt_directional_passes, c.expect.rebuilt);
    EXPECT_EQ(out.dirty_directional_passes, c.expect.dirty_directional);
    EXPECT_EQ(out.changed_local_shadow_lights, c.expect.changed_lights);
    EXPECT_EQ(out.dirty_local_passes, c.expect.dirty_local);
    EXPECT_EQ(out.directional_shadows_changed, c.expect.directional);
    EXPECT_EQ(out.point_shadows_changed, c.expect.point);
    EXPECT_EQ(out.spot_shadows_changed, c.expect.spot);
  }

  // A NaN in a matrix never equals itself: that pass is rebuilt every run.
  RetainedFramePlan frame = scene();
  frame.local_shadow_passes[1].clip_from_world.cols[0].x = nan;
  GpuWritePlan memory;
  for (int run = 0; run < 3; ++run) {
    GpuWritePlan out;
    plan_shadow_passes(frame, memory, out);
    // On run 0 every pass is new, so only later runs single out the pass with the NaN.
    if (run > 0) {
      EXPECT_EQ(out.dirty_local_passes, (std::vector<uint32_t>{1}));
    }
  }
}

}  // namespace
}  // namespace reactive_render::plan
