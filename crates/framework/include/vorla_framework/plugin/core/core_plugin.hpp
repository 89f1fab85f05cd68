#pragma once
// The framework's core plugin: where the UI work runs in every update, and
// the joint between the main world and the on-demand renderer.
//
// Build:
//  - PostUpdate sets: `VorlaUiProjection` (state projected into the retained
//    scene) before `VorlaUiStructure` (scene structure), both before the
//    engine's visibility propagation, and the structure before the text
//    facility's layout and the layout's invalidation and pre-compute steps;
//  - the layout package's plugins and, between its world and picking
//    plugins, the 3D text facility (`Text3dPlugin`); the label systems
//    (`sync_label_values`, `sync_rich_label_values`, `sync_parent_text_width`
//    after the layout's target policy) before the text layout, and
//    `sync_text_atlas_material` after it and before the layout's
//    post-compute step; `project_ui_render_order` in that post-compute step;
//  - with the event-loop bridge plugin and the renderer's sub-application:
//    the render-side `PresentationPending` source (which puts `RenderOnly`
//    after Update) and its writer cloned into the render world;
//  - with the renderer's sub-application: `ForwardedRedraws` with
//    `extract_redraws`, `wake_pending` after `Submit`,
//    `RenderOnlyUpdate` running `render_only_update` in the main world, and
//    the render animations (`extract_uv_animations`, `advance_uv_animations`
//    before `PrepareInstances`, `pace_uv_animations` in the main world's
//    Last, with their shared `RenderAnimationClock`);
//  - the bridge's on-demand loop: a window-move wake filter that never
//    wakes, `ReactiveUpdatePacer`, `ReactiveExecutorDiagnostics`, and
//    `BridgeSettings` reactive with no timed wake while focused or not
//    (device events never wake; user and window events do).
// Finish: every main schedule gets a multi-threaded executor that applies
// deferred commands at the end of each run.
//
// Added after the bridge and renderer plugins, before other framework
// plugins. The plugin lives in its own library above the core services and
// the text facility (vorla_framework_core_plugin).

#include <string>

#include "ecs/app/external.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/core/plugin_names.hpp"

namespace vorla_framework::plugin::core {

ECS_LABEL_ENUM(VorlaUiProjection, Systems)
ECS_LABEL_ENUM(VorlaUiStructure, Systems)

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
