#include "reactive_render/gpu/gpu_plugin.hpp"

#include "base/check.hpp"
#include "reactive_render/plan/systems.hpp"
#include "reactive_render/plugin.hpp"

namespace reactive_render::gpu {

void ReactiveGpuPlugin::build(ecs::App& app) {
  if (!app.world().contains_resource<ReactiveGpuMetrics>()) app.insert_resource(ReactiveGpuMetrics{});
  const ReactiveGpuMetrics metrics = app.world().resource<ReactiveGpuMetrics>();
  ecs::SubApp* sub = app.sub_app(ReactiveRenderApp);
  if (sub == nullptr) {
    base::fatal(
        "ReactiveGpuPlugin requires ReactiveRenderPlugin: ReactiveRenderApp does not exist (add "
        "ReactiveRenderPlugin first)");
  }
  ecs::World& render = sub->world();
  render.insert_resource(metrics);
  render.insert_resource(ReactiveGpuState{});
  render.init_resource<ReactiveWindowRedraws>();
  sub->schedule(ReactiveRender)
      .add_systems(ecs::system<&render_gpu_frame>()
                       .in_set(ReactiveRenderSystems::Submit)
                       .after<&plan::submit_retained_frame>());
}

void ReactiveGpuPlugin::finish(ecs::App& app) {
  ecs::SubApp* sub = app.sub_app(ReactiveRenderApp);
  QUON_CHECK(sub != nullptr, "ReactiveRenderApp must still exist");
  // No GPU device is built into this library: start-up is recorded as not
  // available rather than reported as a success.
  sub->world().insert_resource(ReactiveGpuState{std::string("GPU start-up is not available in this build"), false});
}

void render_gpu_frame(ecs::Res<plan::RetainedFramePlan>, ecs::Res<plan::GpuWritePlan>, ecs::Res<ReactiveGpuState> state,
                      ecs::ResMut<ReactiveWindowRedraws>) {
  // Without a device there is nothing to encode or present.
  if (!state->has_device) return;
}

}  // namespace reactive_render::gpu
