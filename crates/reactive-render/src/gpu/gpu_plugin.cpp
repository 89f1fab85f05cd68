/*
 * Starts the GPU, either on a background thread or inside the plugin's finish step, and then
 * encodes a frame each time the render schedule runs. In the background case build leaves a
 * Pending resource whose slot receives the outcome, ready polls that slot, and finish joins the
 * thread and takes the outcome out. Finish then places the context, or the error text, in the
 * render world's ReactiveGpuState. A failed start-up is logged and the app carries on without
 * drawing.
 */
#include "reactive_render/gpu/gpu_plugin.hpp"

#include "base/check.hpp"
#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "ecs/std_plugins/image.hpp"
#include "reactive_render/image_loader.hpp"
#include "reactive_render/plan/systems.hpp"
#include "reactive_render/plugin.hpp"

namespace reactive_render::gpu {

namespace {

QUON_LOG_TARGET("reactive_render::startup")

GpuStartupResult run_startup(const GpuStartup& startup, const ReactiveGpuSettings& settings,
                             const ReactiveGpuMetrics& metrics) {
  // An empty start-up function becomes an ordinary error, so it takes the same path as a start-up
  // that failed.
  if (!startup) return base::Err{std::string("GPU start-up is not available in this build")};
  return startup(settings, metrics);
}

}  // namespace

// Takes the lock that render_gpu_frame holds for a whole frame, so a call from another thread can
// wait until that frame is encoded.
bool ReactiveGpuState::has_device() const {
  std::lock_guard guard(*lock);
  return context != nullptr;
}

void ReactiveGpuPlugin::build(ecs::App& app) {
  if (!app.world().contains_resource<ReactiveGpuMetrics>()) app.insert_resource(ReactiveGpuMetrics{});
  const ReactiveGpuMetrics metrics = app.world().resource<ReactiveGpuMetrics>();
  // The flag only adds the resource. An app that inserted ReactiveGpuBackgroundStart itself gets
  // the background start even with the flag off.
  if (start_in_background && !app.world().contains_resource<ReactiveGpuBackgroundStart>()) {
    app.insert_resource(ReactiveGpuBackgroundStart{});
  }
  if (app.world().contains_resource<ReactiveGpuBackgroundStart>()) {
    Pending pending;
    // The runner sleeps while the start-up runs: its end wakes it.
    app.init_resource<ecs::PluginReadiness>();
    ecs::PluginReadiness readiness = app.world().resource<ecs::PluginReadiness>();
    // Held before the thread exists, so the thread's release cannot come ahead of it.
    readiness.hold();
    // The thread works on captured copies and touches neither the plugin nor the app's world.
    auto thread = base::NamedThread::spawn(
        "reactive-gpu-init", [slot = pending.slot, startup = startup, settings = settings, metrics, readiness] {
          // Released once the outcome is in its slot, however the start-up ends.
          struct Release {
            ecs::PluginReadiness readiness;
            // `release` is declared before the lock guard below and so is destroyed after it: the
            // slot is filled and unlocked by the time the runner is woken.
            ~Release() { readiness.release(); }
          } release{readiness};
          GpuStartupResult outcome = base::Err{std::string("GPU start-up ended without an outcome")};
          try {
            outcome = run_startup(startup, settings, metrics);
          } catch (...) {
            // The slot is filled before the exception goes on, otherwise ready would keep
            // returning false.
            std::lock_guard guard(slot->mutex);
            slot->outcome = GpuStartupResult{base::Err{std::string("GPU start-up failed with an exception")}};
            throw;
          }
          std::lock_guard guard(slot->mutex);
          slot->outcome = std::move(outcome);
        });
    if (thread) {
      pending.thread = std::make_shared<base::NamedThread>(std::move(*thread));
    } else {
      // No thread: the start-up runs in the finish step instead.
      std::lock_guard guard(pending.slot->mutex);
      // Runs on the calling thread, so build blocks until it ends. The outcome goes into the same
      // slot, which lets ready and finish work as they do with a thread, and the release below
      // balances the hold that no thread will.
      pending.slot->outcome = run_startup(startup, settings, metrics);
      readiness.release();
    }
    app.insert_resource(std::move(pending));
  }
  ecs::SubApp* sub = app.sub_app(ReactiveRenderApp);
  if (sub == nullptr) {
    base::fatal(
        "ReactiveGpuPlugin requires ReactiveRenderPlugin: ReactiveRenderApp does not exist (add "
        "ReactiveRenderPlugin first)");
  }
  ecs::World& render = sub->world();
  render.insert_resource(metrics);
  // An empty state until finish replaces it: render_gpu_frame finds no context in it and draws
  // nothing.
  render.insert_resource(ReactiveGpuState{});
  render.init_resource<ReactiveWindowRedraws>();
  sub->schedule(ReactiveRender)
      .add_systems(ecs::system<&render_gpu_frame>()
                       .in_set(ReactiveRenderSystems::Submit)
                       .after<&plan::submit_retained_frame>()
                       .unchanged_skip(ecs::UnchangedSkip::Never));
}

bool ReactiveGpuPlugin::ready(ecs::App& app) {
  const Pending* pending = app.world().get_resource<Pending>();
  // Without a Pending there is nothing to wait for, as finish runs the start-up itself.
  if (pending == nullptr) return true;
  // The thread takes this mutex only to store its outcome, so polling does not wait for the
  // start-up.
  std::lock_guard guard(pending->slot->mutex);
  return pending->slot->outcome.has_value();
}

void ReactiveGpuPlugin::finish(ecs::App& app) {
  const ReactiveGpuMetrics metrics = app.world().resource<ReactiveGpuMetrics>();
  std::optional<GpuStartupResult> outcome;
  if (Pending* pending = app.world().get_resource<Pending>()) {
    // Moved out before the resource is removed, so the thread handle and the slot outlive the
    // removal.
    Pending taken = std::move(*pending);
    (void)app.world().remove_resource<Pending>();
    // Joined before the mutex is taken, because the thread needs that mutex to store its outcome
    // and joining under it could deadlock.
    if (taken.thread) taken.thread->join();
    std::lock_guard guard(taken.slot->mutex);
    QUON_CHECK(taken.slot->outcome.has_value(), "ready gates GPU completion");
    outcome = std::move(*taken.slot->outcome);
  } else {
    outcome = run_startup(startup, settings, metrics);
  }

  ReactiveGpuState state;
  // Stays 0 after a failed start-up. The image loader is still registered then, with no compressed
  // formats to offer.
  uint32_t formats = 0;
  if (*outcome) {
    state.context = std::move(**outcome);
    formats = state.context->compressed_formats();
    if (state.context->draws_nothing()) {
      log().warn("GPU start-up chose the no-op backend: frames will not be drawn");
    }
  } else {
    state.startup_error = outcome->error();
    log().error("GPU start-up failed, the renderer will draw nothing: {}", *state.startup_error);
  }
  (*metrics.words)[22].store(state.context ? 0 : 1);
  if (app.world().contains_resource<ecs::std_plugins::Assets<ecs::std_plugins::Image>>()) {
    app.insert_resource(ReactiveCompressedImageFormats{formats});
    if (auto* server = app.world().get_resource<ecs::std_plugins::AssetServer>()) {
      register_image_loader(*server, formats);
    }
  }

  ecs::SubApp* sub = app.sub_app(ReactiveRenderApp);
  QUON_CHECK(sub != nullptr, "ReactiveRenderApp must still exist");
  {
    // The inner block drops the guard before `state`, which holds the lock, is moved into the
    // world.
    std::lock_guard guard(*state.lock);
    if (state.context) state.context->publish(sub->world());
  }
  sub->world().insert_resource(std::move(state));
}

void render_gpu_frame(ecs::World& render) {
  const ReactiveGpuState* state = render.get_resource<ReactiveGpuState>();
  if (state == nullptr) return;
  // The lock is held for the whole frame; without a device the idle path is
  // this one lock and nothing is submitted. The state is a resource of the
  // world this system holds, so it outlives the frame: no shared copies.
  std::lock_guard guard(*state->lock);
  if (GpuContext* context = state->context.get()) context->encode_frame(render);
}

}  // namespace reactive_render::gpu
