// The frame's long-lived bind groups on the recording backend: which
// buffer growth rebuilds which group, and when the surface bind groups and
// the retained draws are emptied.

#include <gtest/gtest.h>

#include <functional>

#include "base/check.hpp"
#include "gpu/recording.hpp"
#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plan/records.hpp"

namespace reactive_render::gpu {
namespace {

clip::ComputedReactiveClips clips(size_t regions) {
  std::vector<clip::ReactiveClipRegion> out(regions);
  for (clip::ReactiveClipRegion& r : out) r.half_size = {10, 10};
  return clip::ComputedReactiveClips(std::move(out));
}

// A runtime on the recording backend and a render world with one mesh
// instance in slot 0, its record listed by the write plan.
struct Rig {
  Rig() {
    auto made = create_gpu_resources(8, 8, GpuHandles{nullptr, nullptr, device}, true);
    QUON_CHECK(made.ok(), "recording runtime: {}", made.ok() ? "" : made.error());
    rt = std::make_unique<GpuRuntime>(std::move(*made));
    world.init_resource<plan::GpuWritePlan>();
    world.init_resource<plan::RetainedFramePlan>();
    world.init_resource<plan::PreparedTransmissionInstances>();
    instance = world.spawn(plan::PreparedInstanceProperties{});
    auto plan = world.resource_mut<plan::GpuWritePlan>();
    plan->instance_slots[instance] = {0, 1};
    plan->next_instance_slot = 1;
  }

  // Lists the instance's record again with `regions` clip regions.
  void clip_instance(size_t regions) {
    world.get_mut<plan::PreparedInstanceProperties>(instance)->clip_regions = clips(regions);
    world.resource_mut<plan::GpuWritePlan>()->instance_writes = {{instance, 0, 176}};
  }

  // One frame, then a new tick, so that later changes are seen as new.
  void frame() {
    (void)encode_frame(*rt, world, metrics);
    world.increment_change_tick();
  }

  std::shared_ptr<::gpu::recording::RecordingDevice> device = ::gpu::recording::create_device();
  std::unique_ptr<GpuRuntime> rt;
  ecs::World world;
  ecs::Entity instance;
  ReactiveGpuMetrics metrics;
};

TEST(FrameBindGroupsTest, GrowthRebuildsTheGroupsThatBindTheGrownBuffers) {
  struct Case {
    const char* name;
    size_t settled_clip_regions;  // the instance's clip chain before the frame
    std::function<void(Rig&)> change;
    bool uniform, globals, skybox;  // rebuilt
    bool surface_groups_kept, retained_kept;
  } cases[] = {
      {"nothing changes", 0, [](Rig&) {}, false, false, false, true, true},
      {"a rewritten record alone", 0, [](Rig& t) { t.clip_instance(0); }, false, false, false, true,
       true},
      {"the clip buffer grows", 1, [](Rig& t) { t.clip_instance(3); }, true, true, false, true, false},
      {"the instance buffers grow",
       0,
       [](Rig& t) { t.world.resource_mut<plan::GpuWritePlan>()->next_instance_slot = 65; },
       true,
       true,
       false,
       false,
       false},
      {"the view buffers grow",
       0,
       [](Rig& t) { t.world.resource_mut<plan::GpuWritePlan>()->next_view_slot = 65; },
       true,
       true,
       true,
       true,
       false},
      {"the instance becomes clipped", 0, [](Rig& t) { t.clip_instance(1); }, false, false, false,
       true, false},
      {"the instance stops being clipped", 1, [](Rig& t) { t.clip_instance(0); }, false, false, false,
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    GpuRuntime& rt = *rig.rt;
    rig.clip_instance(c.settled_clip_regions);
    rig.frame();
    rig.frame();

    // A list and a surface bind group standing for what earlier frames
    // recorded.
    RetainedDrawKey recorded;
    recorded.step = 99;
    rt.retained.lists[recorded] = {};
    auto surface_group = rig.device->create_bind_group(
        {"recorded", rt.materials.view_transmission_layout, {{0, {}, {}, rt.default_textures[1].view}}});
    ASSERT_TRUE(surface_group);
    rt.retained.surface_bind_groups[std::nullopt] = *surface_group;
    const ::gpu::BindGroupHandle uniform = rt.materials.uniform_bind_group;
    const ::gpu::BindGroupHandle globals = rt.surface_globals;
    const ::gpu::BindGroupHandle skybox = rt.skybox.uniform_bind_group;
    const ::gpu::BindGroupHandle shadows = rt.materials.directional_shadow_bind_group;

    c.change(rig);
    rig.frame();
    EXPECT_EQ(rt.materials.uniform_bind_group != uniform, c.uniform);
    EXPECT_EQ(rt.surface_globals != globals, c.globals);
    EXPECT_EQ(rt.skybox.uniform_bind_group != skybox, c.skybox);
    EXPECT_EQ(rt.materials.directional_shadow_bind_group, shadows);
    EXPECT_EQ(rt.retained.surface_bind_groups.contains(std::nullopt), c.surface_groups_kept);
    EXPECT_EQ(rt.retained.lists.contains(recorded), c.retained_kept);
  }
}

}  // namespace
}  // namespace reactive_render::gpu
