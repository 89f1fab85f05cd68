#pragma once
// The GPU side's plugin and frame system, as far as this library holds them.
//
// `ReactiveGpuPlugin` must be added after `ReactiveRenderPlugin`: its build
// takes the render sub-application and stops start-up when it is missing.
// It shares one `ReactiveGpuMetrics` block between both worlds, inserts an
// empty `ReactiveGpuState` and `ReactiveWindowRedraws` into the render world
// and adds `render_gpu_frame` to `Submit`, after `submit_retained_frame`.
//
// This library carries no GPU device: the finish step records that GPU
// start-up is not available here, so `render_gpu_frame` finds no device and
// draws nothing.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::gpu {

struct ReactiveGpuSettings {
  uint32_t offscreen_width = 1280;
  uint32_t offscreen_height = 720;
  uint32_t backends = 63;
  bool present_to_windows = true;
  friend constexpr bool operator==(const ReactiveGpuSettings&, const ReactiveGpuSettings&) = default;
};

// One block of 26 counters shared by the main and the render world.
struct ReactiveGpuMetrics {
  std::shared_ptr<std::array<std::atomic<uint64_t>, 26>> words =
      std::make_shared<std::array<std::atomic<uint64_t>, 26>>();
};

// The GPU device state of the render world; empty without a device.
struct ReactiveGpuState {
  std::optional<std::string> startup_error;
  bool has_device = false;
};

// Main-world window entities to present this frame.
struct ReactiveWindowRedraws {
  std::set<ecs::Entity> windows;
};

struct ReactiveGpuPlugin : ecs::Plugin {
  ReactiveGpuSettings settings;
  ReactiveGpuPlugin() = default;
  explicit ReactiveGpuPlugin(ReactiveGpuSettings s) : settings(s) {}
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

// The frame system of `Submit`: encodes and presents the retained frame.
// Without a device it does nothing.
void render_gpu_frame(ecs::Res<plan::RetainedFramePlan> plan, ecs::Res<plan::GpuWritePlan> writes,
                      ecs::Res<ReactiveGpuState> state, ecs::ResMut<ReactiveWindowRedraws> redraws);

}  // namespace reactive_render::gpu
