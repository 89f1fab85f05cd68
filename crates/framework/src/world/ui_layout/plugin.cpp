/*
 * Wires the UI layout work into PostUpdate by ordering the layout sets, naming the components that
 * flow nodes and sized nodes must carry, and placing systems in or between those sets. Control
 * runs from invalidation through two compute passes and depth propagation to visual sizes and
 * geometry; clips and accessibility bounds follow once transforms have propagated. The world
 * plugin adds its scaling system to a set that the first plugin puts in order.
 */
#include "vorla_framework/world/ui_layout/plugin.hpp"

#include "ecs/app/app.hpp"
#include "ecs/schedule.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "vorla_framework/world/ui_layout/accessibility/bounds.hpp"
#include "vorla_framework/world/ui_layout/clip/clip.hpp"
#include "vorla_framework/world/ui_layout/flow/systems.hpp"
#include "vorla_framework/world/ui_layout/presentation/visual_size.hpp"
#include "vorla_framework/world/ui_layout/systems.hpp"

namespace vorla_framework::world::ui_layout {

namespace sp = ecs::std_plugins;
using S = UiLayoutSystems;

namespace {

// One compute pass: the plain layout, the flow solver, then the writes.
ecs::Configs compute_pass(S set) {
  // The closing apply_deferred applies commands queued by the two solvers, so systems ordered
  // after this set see their effects in the same frame.
  return ecs::chain(ecs::system<&system_plain_layout>(), ecs::system<&flow::system_flow_compute>(),
                    ecs::system<&ecs::apply_deferred>())
      .in_set(set);
}

}  // namespace

void UiLayoutPlugin::build(ecs::App& app) {
  app.configure_sets(ecs::PostUpdate, ecs::chain(S::RestoreLayout, S::Invalidate, S::ConstraintCompute,
                                                 S::TargetPolicy, S::PreCompute, S::Compute, S::PostCompute,
                                                 S::Presentation, S::PresentationGeometry, S::Clip));
  // The chain above orders the layout sets only among themselves. This line and the next put
  // transform propagation between PresentationGeometry and Clip, so transforms written in the
  // former are propagated in the same frame.
  app.configure_sets(ecs::PostUpdate,
                     ecs::Configs(S::PresentationGeometry).before(sp::TransformSystems::Propagate));
  app.configure_sets(ecs::PostUpdate, ecs::Configs(S::Clip).after(sp::TransformSystems::Propagate));

  // A flow node always has what the solver writes and what depth and
  // visibility need.
  app.register_required_components<flow::UiFlow, sp::Visibility>();
  app.register_required_components<flow::UiFlow, sp::VisibilityClass>();
  app.register_required_components<flow::UiFlow, sp::Transform>();
  app.register_required_components<flow::UiFlow, Dimension>();
  app.register_required_components<flow::UiFlow, UiDepth>();
  app.register_required_components<flow::UiFlow, ComputedUiDepth>();
  // Requirements follow on from each other: a UiFlow brings a Dimension, which in turn brings
  // these two, while a lone Dimension gets none of the flow parts.
  app.register_required_components<Dimension, presentation::UiVisualSize>();
  app.register_required_components<Dimension, clip::ComputedUiClips>();

  app.init_resource<flow::FlowPlacements>();
  app.add_systems(ecs::PostUpdate,
                  ecs::chain(ecs::system<&flow::system_flow_recompute_on_flow_change>(),
                             ecs::system<&flow::system_flow_recompute_on_change<flow::UiFlowMeasure>>(),
                             ecs::system<&flow::system_flow_recompute_on_change<flow::UiFlowBaseline>>(),
                             ecs::system<&flow::system_flow_recompute_on_change<flow::UiFlowIntrinsic>>(),
                             ecs::system<&flow::system_flow_recompute_on_change<flow::UiFlowFit>>(),
                             ecs::system<&flow::system_flow_recompute_on_hierarchy_change>(),
                             ecs::system<&flow::system_flow_recompute_on_component_removal>())
                      .in_set(S::Invalidate));
  // The same pass runs twice a frame. TargetPolicy and PreCompute lie between the two, so the
  // second pass can take up what they change.
  app.add_systems(ecs::PostUpdate, compute_pass(S::ConstraintCompute));
  app.add_systems(ecs::PostUpdate, compute_pass(S::Compute));
  app.add_systems(ecs::PostUpdate, ecs::system<&propagate_ui_depth>().in_set(S::PostCompute));
  // The order of this pair matters: the first system skips fitted nodes that have no presented
  // size, and the second reads parent visual sizes the first may just have written.
  app.add_systems(ecs::PostUpdate, ecs::chain(ecs::system<&presentation::resolve_visual_sizes>(),
                                              ecs::system<&presentation::resolve_fitted_visual_sizes>())
                                       .after(S::Presentation)
                                       .before(S::PresentationGeometry));
  app.add_systems(ecs::PostUpdate, ecs::system<&clip::propagate_ui_clips>().in_set(S::Clip));
  app.add_systems(ecs::PostUpdate, ecs::system<&accessibility::project_accessibility_bounds>()
                                       .after(S::Clip)
                                       .after(sp::CameraSystems::Update)
                                       .before(sp::AccessibilitySystems::Update));

  app.add_observer<&flow::observer_recompute_flow>();
  app.add_observer<&observer_relayout_all>();
}

void UiLayoutWorldPlugin::build(ecs::App& app) {
  // PresentationGeometry gets its place before transform propagation from UiLayoutPlugin, so this
  // system relies on that plugin for its order.
  app.add_systems(ecs::PostUpdate, ecs::system<&scale_unit_planes>().in_set(S::PresentationGeometry));
}

}  // namespace vorla_framework::world::ui_layout
