#pragma once
// The GPU side's plugin and frame system, as far as this library holds them.
//
// `ReactiveGpuPlugin` must be added after `ReactiveRenderPlugin`: its build
// takes the render sub-application and stops start-up when it is missing.
// It shares one `ReactiveGpuMetrics` block between both worlds, inserts an
// empty `ReactiveGpuState` and `ReactiveWindowRedraws` into the render world
// and adds `render_gpu_frame` to `Submit`, after `submit_retained_frame`.
//
// GPU start-up itself lives in the GPU library (`reactive_render_gpu`): the
// plugin runs the `GpuStartup` it is given, on the thread
// "reactive-gpu-init" when the main world holds `ReactiveGpuBackgroundStart`
// (the renderer's plugin group inserts it), else in its finish step. A
// background start-up holds the main world's `ecs::PluginReadiness` until
// its outcome is in, so the runner sleeps until it ends.
// Without a start-up function the outcome is "not available" and
// `render_gpu_frame` finds no device and draws nothing.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/result.hpp"
#include "base/thread.hpp"
#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::gpu {

struct ReactiveGpuSettings {
  uint32_t width = 1280;        // offscreen colour target; must not be 0
  uint32_t height = 720;
  uint32_t backend_mask = 63;   // GPU layer backends the instance may use
  uint8_t state_flag = 1;       // 1: frames are presented to the windows
  friend constexpr bool operator==(const ReactiveGpuSettings&, const ReactiveGpuSettings&) = default;
};

// One block of 27 counters shared by the main and the render world.
struct ReactiveGpuMetrics {
  std::shared_ptr<std::array<std::atomic<uint64_t>, 28>> words =
      std::make_shared<std::array<std::atomic<uint64_t>, 28>>();
};

// What a successful start-up hands over; the GPU library defines it.
class GpuContext {
 public:
  virtual ~GpuContext() = default;
  // Inserts the engine's render-device, render-queue and (when there is
  // an adapter) render-adapter resources into the render world.
  virtual void publish(ecs::World& render) const = 0;
  // Compressed image formats the device samples: 1 ASTC, 2 ASTC HDR, 4 BC,
  // 8 ETC2.
  virtual uint32_t compressed_formats() const = 0;
  // The adapter is the no-op backend: frames are encoded but never drawn.
  virtual bool draws_nothing() const = 0;
  // One frame over the render world, under the state's lock.
  virtual void encode_frame(ecs::World& render) = 0;
  // Drops every window's surface, under the state's lock: a surface's
  // swapchain talks to its window's display connection, so it goes before
  // the windows and the connection. A later frame makes them again.
  virtual void release_window_surfaces() = 0;
};

using GpuStartupResult = base::Result<std::shared_ptr<GpuContext>, std::string>;
using GpuStartup = std::function<GpuStartupResult(const ReactiveGpuSettings&, const ReactiveGpuMetrics&)>;

// Main-world marker: start the GPU in the background while the app builds.
struct ReactiveGpuBackgroundStart {};

// Main-world resource while a background start-up runs: its outcome slot.
struct Pending {
  struct Slot {
    std::mutex mutex;
    std::optional<GpuStartupResult> outcome;  // empty while running
  };
  std::shared_ptr<Slot> slot = std::make_shared<Slot>();
  std::shared_ptr<base::NamedThread> thread;
};

// The GPU device state of the render world; empty without a device.
struct ReactiveGpuState {
  std::optional<std::string> startup_error;
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<GpuContext> context;  // under `lock`
  bool has_device() const;
};

// The window surfaces of the render world's device go (see
// `GpuContext::release_window_surfaces`); nothing without a device.
inline void release_window_surfaces(ecs::World& render) {
  const ReactiveGpuState* state = render.get_resource<ReactiveGpuState>();
  if (state == nullptr) return;
  std::lock_guard guard(*state->lock);
  if (state->context) state->context->release_window_surfaces();
}

// Main-world window entities to present this frame.
struct ReactiveWindowRedraws {
  std::set<ecs::Entity> windows;
};

// The compressed-format set the finish step published (main world).
struct ReactiveCompressedImageFormats {
  uint32_t bits = 0;
};

struct ReactiveGpuPlugin : ecs::Plugin {
  ReactiveGpuSettings settings;
  GpuStartup startup;
  // Inserts `ReactiveGpuBackgroundStart` into the main world at build.
  bool start_in_background = false;

  ReactiveGpuPlugin() = default;
  explicit ReactiveGpuPlugin(ReactiveGpuSettings s, GpuStartup start = {}, bool background = false)
      : settings(s), startup(std::move(start)), start_in_background(background) {}
  void build(ecs::App& app) override;
  bool ready(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

// The frame system of `Submit`: encodes and presents the retained frame
// with exclusive use of the render world. Without a device it takes the
// state's lock and does nothing. It is never skipped as unchanged: it holds
// pending redraws that change ticks do not show.
void render_gpu_frame(ecs::World& render);

}  // namespace reactive_render::gpu
