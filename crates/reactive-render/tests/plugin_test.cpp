/*
 * Checks the render plugins from the outside: what a spawned drawable or camera carries, how the
 * render and extraction schedules are ordered, when systems are skipped, and how the GPU plugin
 * starts. The tests build a prepared app, change its main or render world, run updates and then
 * read components, counters or the schedule's executable order. The ordering test shares a global
 * log with its probe systems. Each test builds its own app, so no plugin set or counter carries
 * over from one to the next.
 */
#include "reactive_render/plugin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "ecs/multi_threaded_executor.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "reactive_render/clip.hpp"
#include "reactive_render/plan/components.hpp"
#include "reactive_render/plan/resources.hpp"
#include "reactive_render/standard_material.hpp"
#include "reactive_render/surface.hpp"
#include "support/render_app.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace rr = reactive_render;
using rr::ReactiveRenderSystems;
using rr::plan::ReactiveStageCounters;

TEST(ReactiveRenderPlugin, DrawablesAndCamerasGetTheirDefaults) {
  auto r = rr::testing::make_render_app();
  sp::Assets<sp::Mesh>& meshes = r.main().resource<sp::Assets<sp::Mesh>>();
  const sp::Handle<sp::Mesh> mesh = meshes.add(sp::Mesh{});
  ecs::World& w = r.main();

  // Two kinds of drawable are spawned without opacity, order or clips, so whatever the checks
  // below find on them was supplied by the plugin.
  const ecs::Entity bare_mesh = w.spawn(sp::Mesh3d{mesh});
  const ecs::Entity bare_surface = w.spawn(rr::surface::ReactiveSurface{});
  // A list with one region, kept here so its identity can be compared later. The entity gets a
  // copy, and the copy must still report the same list id.
  const rr::clip::ComputedReactiveClips own_clips({rr::clip::ReactiveClipRegion{}});
  const ecs::Entity own_mesh = w.spawn(sp::Mesh3d{mesh}, sp::ComputedUiOpacity{0.25f}, rr::plan::ReactiveRenderOrder{3},
                                       rr::clip::ComputedReactiveClips(own_clips));

  // Both kinds must end up fully opaque, at order 0 and unclipped. The first lookup is an
  // assertion because the lines after it dereference their results.
  for (ecs::Entity e : {bare_mesh, bare_surface}) {
    SCOPED_TRACE(e.index);
    ASSERT_NE(w.get<sp::ComputedUiOpacity>(e), nullptr);
    EXPECT_EQ(w.get<sp::ComputedUiOpacity>(e)->value, 1.0f);
    EXPECT_EQ(w.get<rr::plan::ReactiveRenderOrder>(e)->value, 0.0f);
    EXPECT_TRUE(w.get<rr::clip::ComputedReactiveClips>(e)->empty());
  }
  // One shared empty list, not one allocation per drawable.
  EXPECT_EQ(w.get<rr::clip::ComputedReactiveClips>(bare_mesh)->list_id(),
            w.get<rr::clip::ComputedReactiveClips>(bare_surface)->list_id());

  // Values given at spawn win over the defaults: opacity stays 0.25 instead of 1, the order stays
  // 3 instead of 0, and the clip list is the caller's own rather than the shared empty one.
  EXPECT_EQ(w.get<sp::ComputedUiOpacity>(own_mesh)->value, 0.25f);
  EXPECT_EQ(w.get<rr::plan::ReactiveRenderOrder>(own_mesh)->value, 3.0f);
  EXPECT_EQ(w.get<rr::clip::ComputedReactiveClips>(own_mesh)->list_id(), own_clips.list_id());

  const ecs::Entity camera = w.spawn(sp::Camera3d{});
  // A 3D camera needs no explicit settings: one transmission step at quality 1, fog with no
  // falloff, 4 samples and an exposure of 9.7 all come with it.
  ASSERT_NE(w.get<rr::plan::ReactiveScreenSpaceTransmission>(camera), nullptr);
  EXPECT_EQ(*w.get<rr::plan::ReactiveScreenSpaceTransmission>(camera),
            (rr::plan::ReactiveScreenSpaceTransmission{1, 1}));
  EXPECT_EQ(*w.get<rr::plan::ReactiveDistanceFog>(camera), rr::plan::ReactiveDistanceFog{});
  EXPECT_EQ(w.get<rr::plan::ReactiveDistanceFog>(camera)->falloff, rr::plan::ReactiveDistanceFog::Falloff::None);
  EXPECT_EQ(w.get<sp::Msaa>(camera)->samples, 4u);
  EXPECT_EQ(w.get<sp::Exposure>(camera)->ev100, 9.7f);
  // The multisample default comes with any camera, not only 3D ones.
  const ecs::Entity plain_camera = w.spawn(sp::Camera{});
  EXPECT_EQ(w.get<sp::Msaa>(plain_camera)->samples, 4u);

  // The explicit single sample and eight steps must survive the defaults, just as the drawable's
  // own values did.
  const ecs::Entity own_camera = w.spawn(sp::Camera3d{}, sp::Msaa{1}, rr::plan::ReactiveScreenSpaceTransmission{8, 3});
  EXPECT_EQ(w.get<sp::Msaa>(own_camera)->samples, 1u);
  EXPECT_EQ(w.get<rr::plan::ReactiveScreenSpaceTransmission>(own_camera)->steps, 8u);
}

// Probes that record the order in which the stages ran.
std::mutex probe_mutex;
// Holds the stage numbers in the order their probes ran. It is a global because the probes are
// plain functions with no state of their own.
std::vector<int> probe_log;
template <int N>
void probe() {
  // The lock keeps each append whole if the executor runs systems on more than one thread.
  std::lock_guard lock(probe_mutex);
  probe_log.push_back(N);
}

// Reads stage order in two ways: by running probes and looking at their log, and by searching the
// built schedule for each system's name and set.
TEST(ReactiveRenderPlugin, TenChainedStagesHoldThePlanSystems) {
  auto r = rr::testing::make_render_app();
  ecs::Schedule& render = r.sub().schedule(rr::ReactiveRender);
  // One probe per stage, added in reverse so that only the chain orders them.
  render.add_systems(ecs::system<&probe<9>>().in_set(ReactiveRenderSystems::PostCleanup));
  render.add_systems(ecs::system<&probe<8>>().in_set(ReactiveRenderSystems::Cleanup));
  render.add_systems(ecs::system<&probe<7>>().in_set(ReactiveRenderSystems::Submit));
  render.add_systems(ecs::system<&probe<6>>().in_set(ReactiveRenderSystems::WriteBuffers));
  render.add_systems(ecs::system<&probe<5>>().in_set(ReactiveRenderSystems::PrepareLights));
  render.add_systems(ecs::system<&probe<4>>().in_set(ReactiveRenderSystems::Queue));
  render.add_systems(ecs::system<&probe<3>>().in_set(ReactiveRenderSystems::PrepareViews));
  render.add_systems(ecs::system<&probe<2>>().in_set(ReactiveRenderSystems::PrepareInstances));
  render.add_systems(ecs::system<&probe<1>>().in_set(ReactiveRenderSystems::PrepareAssets));
  render.add_systems(ecs::system<&probe<0>>().in_set(ReactiveRenderSystems::ExtractCommands));
  // The GPU plugin adds the ninth renderer system, render_gpu_frame, which the placement table and
  // the count below both expect.
  r.app->add_plugins(rr::gpu::ReactiveGpuPlugin{});
  // The log outlives a single run of this test, so entries from an earlier run in the same process
  // would break the exact comparison.
  probe_log.clear();
  r.update();
  // The probes went in from 9 down to 0, so an ascending log can't come from insertion order.
  EXPECT_EQ(probe_log, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  // Stage membership of every registered system, by name.
  struct Placement {
    const char* system;
    ReactiveRenderSystems stage;
  };
  const Placement placements[] = {
      {"reactive_render::plan::prepare_mesh_assets", ReactiveRenderSystems::PrepareAssets},
      {"reactive_render::plan::prepare_instances", ReactiveRenderSystems::PrepareInstances},
      {"reactive_render::plan::prepare_surfaces", ReactiveRenderSystems::PrepareInstances},
      {"reactive_render::plan::prepare_views", ReactiveRenderSystems::PrepareViews},
      {"reactive_render::plan::queue_visible_draws", ReactiveRenderSystems::Queue},
      {"reactive_render::plan::prepare_view_lighting", ReactiveRenderSystems::PrepareLights},
      {"reactive_render::plan_gpu_writes_system", ReactiveRenderSystems::WriteBuffers},
      {"reactive_render::plan::submit_retained_frame", ReactiveRenderSystems::Submit},
      {"reactive_render::gpu::render_gpu_frame", ReactiveRenderSystems::Submit},
  };
  const auto& order = render.executable();
  // Returns the position of a system in the executable order, or the order's size when the name is
  // absent. Callers must check for that value before indexing.
  const auto index_of = [&](std::string_view name) {
    for (size_t i = 0; i < order.size(); ++i) {
      if (order[i].system->name() == name) return i;
    }
    return order.size();
  };
  for (const Placement& p : placements) {
    SCOPED_TRACE(p.system);
    const size_t i = index_of(p.system);
    // A renamed or missing system stops the test here, before its index is used to read past the
    // end of the order.
    ASSERT_LT(i, order.size());
    std::vector<std::string> sets;
    for (size_t s : order[i].member_sets) sets.emplace_back(render.set_name(s));
    // Comparing the whole list means a system must belong to its stage's set and to no other set.
    EXPECT_EQ(sets, std::vector<std::string>{rr::label_name(p.stage)});
  }
  // Both systems sit in the Submit stage, so the chain between stages doesn't order them. This
  // checks that the order inside the stage puts the retained frame first.
  EXPECT_LT(index_of("reactive_render::plan::submit_retained_frame"), index_of("reactive_render::gpu::render_gpu_frame"));
  // The exact total of 19 also catches a system that was added without being entered in the
  // placement table.
  EXPECT_EQ(order.size(), 9u + 10u) << "nine renderer systems and the ten probes";

  // The extraction chain, in order.
  const std::vector<std::string> chain{
      "reactive_render::extract::apply_removals",
      "reactive_render::extract::extract_frame_count",
      "reactive_render::backdrop::extract_backdrop_blurs",
      "reactive_render::extract::extract_windows",
      "reactive_render::extract::extract_images",
      "reactive_render::extract::extract_mesh_assets",
      "reactive_render::extract::extract_meshes",
      "reactive_render::extract::extract_surfaces",
      "reactive_render::extract::extract_lighting",
      "reactive_render::extract::extract_local_shadows",
      "reactive_render::extract::extract_directional_shadows",
      "reactive_render::extract::extract_views",
      "reactive_render::extract::unsync_removed_render_entities",
  };
  std::vector<std::string> extract_names;
  for (const auto& e : r.sub().schedule(ecs::ExtractSchedule).executable()) {
    // Steps that apply deferred commands appear in the executable order too. They are left out so
    // that only the extraction systems are compared with the chain.
    if (!e.is_apply_deferred) extract_names.emplace_back(e.system->name());
  }
  EXPECT_EQ(extract_names, chain);
}

// Copies the six stage counters into an array, so a whole set of run counts can be compared at
// once and later updates don't alter the copy.
std::array<uint64_t, 6> stage_runs(ecs::World& render) {
  const auto& c = render.resource<ReactiveStageCounters>();
  std::array<uint64_t, 6> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = c.get(i);
  return out;
}

TEST(ReactiveRenderPlugin, StagesRunFirstThenOnlyWhenTheirInputsChange) {
  auto r = rr::testing::make_render_app();
  // The first update has nothing to compare against, so each counter goes from 0 to 1. That is the
  // baseline for the rest of the test.
  r.update();
  const std::array<uint64_t, 6> ones{1, 1, 1, 1, 1, 1};
  EXPECT_EQ(stage_runs(r.render()), ones) << "every system runs the first time";

  // A reference to the live counters, not a copy, so later loads see what the following updates
  // added.
  const auto& diag = *r.render().resource<ecs::ReactiveExecutorDiagnostics>().counters;
  const uint64_t skipped = diag.systems_skipped_unchanged.load();
  r.update();
  r.update();
  EXPECT_EQ(stage_runs(r.render()), ones) << "idle updates run no plan system";
  // Eight plan systems are in the schedule without the GPU plugin, so two idle updates must skip
  // at least 16 runs.
  EXPECT_GE(diag.systems_skipped_unchanged.load(), skipped + 2 * 8);

  // Changing one input wakes exactly its reader.
  r.render().resource_mut<rr::plan::ExtractedMeshAssets>().set_changed();
  r.update();
  // Only the change mark was touched, not the asset data. The first counter rises to 2, and the
  // others stay at 1 because the wake-up doesn't spread to later stages.
  EXPECT_EQ(stage_runs(r.render()), (std::array<uint64_t, 6>{2, 1, 1, 1, 1, 1}));

  // With skipping off every system runs on every update.
  r.sub().schedule(rr::ReactiveRender)
      .set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  r.update();
  r.update();
  // Two updates add two runs to each counter: 2 becomes 4 for the first, 1 becomes 3 for the rest.
  // Nothing was changed in between, so these runs come from the executor setting alone.
  EXPECT_EQ(stage_runs(r.render()), (std::array<uint64_t, 6>{4, 3, 3, 3, 3, 3}));
}

// The group has to add ReactiveRenderPlugin before ReactiveGpuPlugin, since the latter panics
// without the render app. The first half checks the order, the second half the panic.
TEST(ReactiveRenderPlugins, GroupOrderAndGpuPluginPrecondition) {
  ecs::App app;
  app.add_plugins(rr::ReactiveRenderPlugins{});
  const std::vector<std::string> names = app.plugin_names();
  const std::vector<std::string> want{"reactive_render::ReactiveRenderPlugin", "reactive_render::ReactiveCameraPlugin",
                                      "reactive_render::standard_material::ReactiveStandardMaterialPlugin",
                                      "ecs::std_plugins::GltfStandardMaterialPlugin",
                                      "reactive_render::gpu::ReactiveGpuPlugin"};
  EXPECT_EQ(names, want);

  // A fresh app is needed, because the first one already has the render app that the GPU plugin
  // looks for.
  ecs::App gpu_first;
  QUON_EXPECT_PANIC(gpu_first.add_plugins(rr::gpu::ReactiveGpuPlugin{}),
                    "ReactiveGpuPlugin requires ReactiveRenderPlugin: ReactiveRenderApp does not exist (add "
                    "ReactiveRenderPlugin first)");
}

TEST(ReactiveRenderPlugins, GpuStartUpIsReportedUnavailable) {
  auto r = rr::testing::make_render_app();
  r.app->add_plugins(rr::gpu::ReactiveGpuPlugin{});
  // Start-up must return normally even though no device comes out of it. The reason is kept in the
  // state as an error instead of ending the app.
  r.start();
  const auto& state = r.render().resource<rr::gpu::ReactiveGpuState>();
  EXPECT_FALSE(state.has_device());
  EXPECT_TRUE(state.startup_error.has_value());
  // Both worlds share one metrics block.
  EXPECT_EQ(r.main().resource<rr::gpu::ReactiveGpuMetrics>().words,
            r.render().resource<rr::gpu::ReactiveGpuMetrics>().words);
}

}  // namespace
