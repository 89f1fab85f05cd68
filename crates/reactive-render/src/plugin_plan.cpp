// The plan and submit systems of ReactiveRenderPlugin, in their stages of
// the render schedule.

#include "ecs/app/app.hpp"
#include "plugin_stages.hpp"
#include "reactive_render/plugin.hpp"
#include "reactive_render/plan/systems.hpp"

namespace reactive_render::detail {

using S = ReactiveRenderSystems;

void add_plan_systems(ecs::SubApp& sub) {
  // The same schedule that add_render_schedule has given its chain of sets. The systems below name
  // only a stage and take their order from that chain; none is added here to ExtractCommands,
  // Cleanup or PostCleanup.
  ecs::Schedule& render = sub.schedule(ReactiveRender);
  render.add_systems(ecs::system<&plan::prepare_mesh_assets>().in_set(S::PrepareAssets));
  render.add_systems(ecs::system<&plan::prepare_instances>().in_set(S::PrepareInstances));
  // Shares its stage with prepare_instances without an order between them, so neither may depend
  // on the other's output from the same run.
  render.add_systems(ecs::system<&plan::prepare_surfaces>().in_set(S::PrepareInstances));
  render.add_systems(ecs::system<&plan::prepare_views>().in_set(S::PrepareViews));
  render.add_systems(ecs::system<&plan::queue_visible_draws>().in_set(S::Queue));
  render.add_systems(ecs::system<&plan::prepare_view_lighting>().in_set(S::PrepareLights));
  render.add_systems(ecs::system<&plan_gpu_writes_system>().in_set(S::WriteBuffers));
  render.add_systems(ecs::system<&plan::submit_retained_frame>().in_set(S::Submit));
}

}  // namespace reactive_render::detail
