#pragma once
// The framework's core plugin: where the UI work runs in every update, and
// the joint between the main world and the on-demand renderer.
//
// Build:
//  - PostUpdate sets: `VorlaUiProjection` (state projected into the retained
//    scene) before `VorlaUiStructure` (scene structure), both before the
//    engine's visibility propagation;
//  - the update pacer handle (the bridge's, or the NotAvailable stand-in);
//  - with the event-loop bridge plugin and the render sub-application: the
//    render-side `PresentationPending` channel, which puts `RenderOnly`
//    after Update, and its writer cloned into the render world;
//  - with the render sub-application: `ForwardedRedraws` and
//    `ActiveRenderAnimations` in the render world.
// Finish: every main schedule gets a multi-threaded executor that applies
// deferred commands at the end of each run.
//
// Not connected here yet (they belong to the bridge, the renderer and the
// layout and text layers): the bridge's on-demand loop settings and window
// move filter, the render systems (`extract_redraws`, `wake_pending`,
// `extract_uv_animations`, `advance_uv_animations`), the layout, text,
// picking and index plugins, and `project_ui_render_order` with its
// ordering against the layout's post-compute step.

#include <string>

#include "ecs/app/app.hpp"
#include "ecs/app/external.hpp"
#include "ecs/params.hpp"
#include "vorla_framework/core/seams.hpp"

namespace vorla_framework::plugin::core {

ECS_LABEL_ENUM(VorlaUiProjection, Systems)
ECS_LABEL_ENUM(VorlaUiStructure, Systems)

// The renderer's sub-application label.
inline constexpr ecs::ScheduleLabel REACTIVE_RENDER_APP{"ReactiveRenderApp"};

class CorePlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
  std::string name() const override { return vorla_framework::core::CORE_PLUGIN; }
};

// Carries the layout depth into the renderer's draw order: written only when
// it differs as a float (+0 equals -0; a NaN is always written). Returns
// whether it wrote.
inline bool project_render_order(float depth, float& order) {
  if (order == depth) return false;
  order = depth;
  return true;
}

// The system over the layout's depth component and the renderer's order
// component (each with a float `value`): visits entities whose depth
// changed or whose order component was added.
template <class Depth, class Order>
void project_ui_render_order(
    ecs::Query<const Depth&, ecs::Mut<Order>, ecs::Or<ecs::Changed<Depth>, ecs::Added<Order>>> nodes) {
  for (auto [depth, order] : nodes) {
    if (order.get().value == depth.value) continue;  // untouched, not marked changed
    order->value = depth.value;
  }
}

}  // namespace vorla_framework::plugin::core
