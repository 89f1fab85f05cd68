// The frame's long-lived bind groups on the recording backend: which
// buffer growth or shadow map replacement rebuilds which group, and when
// the surface bind groups, the views' shadow groups and the retained draws
// are emptied.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/check.hpp"
#include "gpu/recording.hpp"
#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plan/records.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::gpu {
namespace {

// Distinct rounded regions: a chain is drawn without the regions that cut
// nothing more, so equal ones would be drawn as one.
clip::ComputedReactiveClips clips(size_t regions) {
  std::vector<clip::ReactiveClipRegion> out(regions);
  for (size_t k = 0; k < regions; ++k) {
    out[k].half_size = {10.0f + float(k), 10};
    out[k].corners = {2, 2, 2, 2};
  }
  return clip::ComputedReactiveClips(std::move(out));
}

plan::AssetKey image(uint32_t index) { return plan::AssetKey(ecs::std_plugins::AssetIndex{index, 0}); }

// A runtime on the recording backend and a render world with one mesh
// instance in slot 0, its record listed by the write plan.
struct Rig {
  Rig() {
    auto made = create_gpu_resources(8, 8, GpuHandles{nullptr, nullptr, device}, true);
    QUON_CHECK(made.ok(), "recording runtime: {}", made.ok() ? "" : made.error().message);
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

  // `count` local lights in the extracted lighting.
  void light_locals(size_t count) {
    plan::ExtractedLighting lighting;
    lighting.local_lights = std::make_shared<const std::vector<plan::ExtractedLighting::Local>>(count);
    lighting.local_light_revision = 1;
    world.insert_resource(std::move(lighting));
  }

  // One shadowed spot or point light, light 0 in its map's first layer.
  void shadow_light(bool spot) {
    auto frame_plan = world.resource_mut<plan::RetainedFramePlan>();
    plan::LocalShadowLight light;
    light.is_spot = spot;
    frame_plan->local_shadow_lights = {light};
    frame_plan->spot_shadow_map_size = 512;
    frame_plan->point_shadow_map_size = 256;
  }

  // `count` directional cascades, each a layer of the directional map.
  void cascades(size_t count) {
    auto frame_plan = world.resource_mut<plan::RetainedFramePlan>();
    frame_plan->directional_shadow_passes.resize(count);
    frame_plan->directional_shadow_map_size = 1024;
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
  // Columns: which groups are rebuilt, then which caches are kept. The
  // globals group is left unchecked where it binds nothing that grew but is
  // rebuilt alongside the uniform group: a spare group made on a rare frame
  // whose retained draws, its only users, are emptied anyway.
  struct Case {
    const char* name;
    size_t settled_clip_regions;  // the instance's clip chain before the frame
    std::function<void(Rig&)> change;
    bool uniform;
    std::optional<bool> globals;
    bool skybox, shadows;
    bool surface_groups_kept, environment_groups_kept, retained_kept;
  } cases[] = {
      {"nothing changes", 0, [](Rig&) {}, false, false, false, false, true, true, true},
      {"a rewritten record alone", 0, [](Rig& t) { t.clip_instance(0); }, false, false, false, false, true, true,
       true},
      {"the clip buffer grows", 1, [](Rig& t) { t.clip_instance(3); }, true, true, false, false, true, true, false},
      {"the instance buffers grow",
       0,
       [](Rig& t) { t.world.resource_mut<plan::GpuWritePlan>()->next_instance_slot = 65; },
       true,
       true,
       false,
       false,
       false,
       true,
       false},
      {"the view buffers grow",
       0,
       [](Rig& t) { t.world.resource_mut<plan::GpuWritePlan>()->next_view_slot = 65; },
       true,
       true,
       true,
       false,
       true,
       true,
       false},
      {"the instance becomes clipped", 0, [](Rig& t) { t.clip_instance(1); }, false, false, false, false, true, true,
       false},
      {"the instance stops being clipped", 1, [](Rig& t) { t.clip_instance(0); }, false, false, false, false, true,
       true, false},
      // The local-light buffers start with room for one light.
      {"a local light that fits", 0, [](Rig& t) { t.light_locals(1); }, false, false, false, false, true, true,
       true},
      // One local shadow record per local light: that buffer grows with the
      // lights, and the shadow group binds it.
      {"the local-light buffers grow",
       0,
       [](Rig& t) { t.light_locals(2); },
       true,
       std::nullopt,
       false,
       true,
       true,
       false,
       false},
      // The maps follow the frame plan, whose change alone empties the
      // retained draws.
      {"the spot map is replaced",
       0,
       [](Rig& t) { t.shadow_light(true); },
       false,
       false,
       false,
       true,
       true,
       false,
       false},
      {"the point map is replaced",
       0,
       [](Rig& t) { t.shadow_light(false); },
       false,
       false,
       false,
       true,
       true,
       false,
       false},
      {"the directional map is replaced",
       0,
       [](Rig& t) { t.cascades(1); },
       false,
       false,
       false,
       true,
       true,
       false,
       false},
      {"the spot map is replaced as the cascade buffer grows",
       0,
       [](Rig& t) {
         t.shadow_light(true);
         t.cascades(2);
       },
       false,
       false,
       false,
       true,
       true,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    GpuRuntime& rt = *rig.rt;
    rig.clip_instance(c.settled_clip_regions);
    rig.frame();
    rig.frame();

    // A list, a surface bind group and a view's shadow group with its own
    // environment cubes, standing for what earlier frames recorded.
    RetainedDrawKey recorded;
    recorded.step = 99;
    rt.retained.lists[recorded] = {};
    auto recorded_group = [&] {
      auto group = rig.device->create_bind_group(
          {"recorded", rt.materials.view_transmission_layout, {{0, {}, {}, rt.default_textures[1].view}}});
      QUON_CHECK(group.ok(), "recorded bind group");
      return *group;
    };
    rt.retained.surface_bind_groups[std::nullopt] = recorded_group();
    const std::pair<plan::AssetKey, plan::AssetKey> cubes{image(1), image(2)};
    rt.materials.environment_shadow_bind_groups[cubes] = recorded_group();
    const ::gpu::BindGroupHandle uniform = rt.materials.uniform_bind_group;
    const ::gpu::BindGroupHandle globals = rt.surface_globals;
    const ::gpu::BindGroupHandle skybox = rt.skybox.uniform_bind_group;
    const ::gpu::BindGroupHandle shadows = rt.materials.directional_shadow_bind_group;

    c.change(rig);
    rig.frame();
    EXPECT_EQ(rt.materials.uniform_bind_group != uniform, c.uniform);
    if (c.globals) {
      EXPECT_EQ(rt.surface_globals != globals, *c.globals);
    }
    EXPECT_EQ(rt.skybox.uniform_bind_group != skybox, c.skybox);
    EXPECT_EQ(rt.materials.directional_shadow_bind_group != shadows, c.shadows);
    EXPECT_EQ(rt.retained.surface_bind_groups.contains(std::nullopt), c.surface_groups_kept);
    EXPECT_EQ(rt.materials.environment_shadow_bind_groups.contains(cubes), c.environment_groups_kept);
    EXPECT_EQ(rt.retained.lists.contains(recorded), c.retained_kept);
  }
}

}  // namespace
}  // namespace reactive_render::gpu
