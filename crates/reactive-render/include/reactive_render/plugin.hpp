#pragma once
// The renderer's plugins and its render sub-application.
//
// `ReactiveRenderPlugins` adds, in order, `ReactiveRenderPlugin`,
// `ReactiveCameraPlugin`, `ReactiveStandardMaterialPlugin` and
// `ReactiveGpuPlugin` (with the group's settings).
//
// `ReactiveRenderPlugin` registers the component defaults drawables and
// cameras need in the main world, the mirroring observers, the main-world
// clip and opacity propagation, and creates the sub-application
// `ReactiveRenderApp` whose update schedule `ReactiveRender` runs the ten
// `ReactiveRenderSystems` stages as one chain on the multi-threaded executor
// with skipping of unchanged systems on: after the first frame a stage whose
// inputs did not change costs only its change test. Its extraction schedule
// holds the thirteen extraction systems as one chain. The sub-application
// runs synchronously after each main update, on the main thread.
//
// The engine's sub-application support applies the extraction's commands
// before `ReactiveRender` and despawns temporary render entities after it;
// the `ExtractCommands` and `PostCleanup` stages mark those places in the
// stage chain for systems that must run right after or right before them.
//
// `ReactiveCameraPlugin` makes `update_camera_targets` the only writer of
// the cameras' computed target fields (the engine's own camera update stands
// down while it is added).

#include <cstdint>
#include <string>

#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "ecs/schedule.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"

namespace reactive_render {

inline constexpr ecs::ScheduleLabel ReactiveRenderApp{"ReactiveRenderApp"};
inline constexpr ecs::ScheduleLabel ReactiveRender{"ReactiveRender"};

// The stages of `ReactiveRender`, chained in this order (the stored byte).
enum class ReactiveRenderSystems : uint8_t {
  ExtractCommands = 0,
  PrepareAssets = 1,
  PrepareInstances = 2,
  PrepareViews = 3,
  Queue = 4,
  PrepareLights = 5,
  WriteBuffers = 6,
  Submit = 7,
  Cleanup = 8,
  PostCleanup = 9,
};
inline constexpr size_t REACTIVE_RENDER_STAGE_COUNT = 10;
std::string label_name(ReactiveRenderSystems v);

struct ReactiveRenderPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
};

struct ReactiveCameraPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
};

struct ReactiveRenderPlugins {
  gpu::ReactiveGpuSettings gpu;
  // GPU start-up (the GPU library's `vulkan_gpu_startup()`); it runs in the
  // background while the app builds.
  gpu::GpuStartup startup;
  ecs::PluginGroupBuilder build();
};

}  // namespace reactive_render
