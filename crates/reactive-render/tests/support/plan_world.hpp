/*
 * Sets up an ECS world in which plan systems can run without an app or an extraction step. The
 * constructor creates the resources, `systems` fills the schedule, and `run` performs one update,
 * so tests write inputs between runs and then read results or change ticks.
 */
#pragma once
// A bare render world holding every plan resource, with a schedule of the
// plan systems under test (chained in argument order), run update by update.

#include "ecs/ecs.hpp"
#include "reactive_render/plan/systems.hpp"

namespace reactive_render::testing {

struct PlanWorld {
  ecs::World w;
  ecs::Schedule schedule{ecs::ScheduleLabel{"Plan"}};

  PlanWorld() {
    using namespace plan;
    w.init_resource<ExtractedMeshAssets>();
    w.init_resource<ExtractedImageAssets>();
    w.init_resource<ExtractedLighting>();
    w.init_resource<ExtractedDirectionalShadows>();
    w.init_resource<ExtractedLocalShadows>();
    w.init_resource<PreparedMeshAssets>();
    w.init_resource<PreparedTransmissionInstances>();
    w.init_resource<PreparedMaterialTextureSets>();
    w.init_resource<RetainedFramePlan>();
    w.init_resource<GpuWritePlan>();
    w.init_resource<SubmissionState>();
    w.init_resource<ReactiveStageCounters>();
    w.init_resource<ReactiveKeyedWorkCounters>();
    w.init_resource<InstancePropertyChanges>();
    w.init_resource<LitInstancePropertyChanges>();
    w.init_resource<SurfaceInstancePropertyChanges>();
    w.init_resource<ViewUniformChanges>();
    w.init_resource<ViewRenderPropertyChanges>();
    w.init_resource<ViewLightingChanges>();
    w.init_resource<TransparentSortData>();
  }
  template <auto... Systems>
  void systems() {
    // Chaining covers the systems of this one call, so systems that must run in a fixed order
    // belong in the same call.
    schedule.add_systems(ecs::chain(ecs::system<Systems>()...));
  }
  // One update: the schedule, then the end-of-update tick.
  void run() {
    schedule.run(w);
    // Trackers are cleared after the schedule, so the systems still see edits made since the
    // previous run.
    w.clear_trackers();
  }
  template <class T>
  T& edit(ecs::Entity e) {
    return w.get_mut<T>(e).get_mut();
  }
  template <class T>
  const T& get(ecs::Entity e) {
    // Dereferenced without a check: the entity must carry a `T`.
    return *w.get<T>(e);
  }
  template <class T>
  const T& res() {
    return w.resource<T>();
  }
  template <class T>
  ecs::Tick resource_tick() {
    // Resources live on entities of their own, so a resource's tick is read like a component's.
    return w.get_ref<T>(w.resource_entity(ecs::TypeId::of<T>())).last_changed();
  }
};

}  // namespace reactive_render::testing
