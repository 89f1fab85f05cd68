#pragma once
// The layout pass of the engine's UI nodes, on the flow solver.
//
// Every tree of UI nodes (entities with `Node`, linked by `ChildOf`; a root
// is a node whose parent is not a node) is laid out by the same solver as
// the scene's flow nodes: each node's style becomes flow settings
// (`flow_settings`), the solver places the tree in the primary window's
// logical size, and the pass writes `ComputedNode` (size, content size,
// inverse scale factor; physical pixels) and `UiGlobalTransform` (the
// centre, physical pixels, y down, with `UiTransform` and the parent's
// `ScrollPosition` applied). Only values that changed are written, so an
// unchanged tree wakes nothing downstream.
//
// The pass runs in PostUpdate in `UiLayoutSystems::Layout` when something
// that layout reads changed: a node's style, transform or scroll position,
// a child list, a removed node, the window's size or scale, or `UiScale`.
// Without a primary window nothing is laid out. Main thread.

#include "ecs/app/app.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "ecs/std_plugins/window.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::world::ui_layout::ui_node {

namespace sp = ecs::std_plugins;

ECS_LABEL_ENUM(UiLayoutSystems, Layout)

// The flow settings of one node's style; viewport lengths resolve against
// `viewport` (logical pixels), percentages stay relative to the parent.
flow::UiFlow flow_settings(const sp::Node& node, sp::Vec2 viewport);

using UiNodeQuery = ecs::Query<ecs::Entity, const sp::Node&, ecs::Mut<sp::ComputedNode>, ecs::Mut<sp::UiGlobalTransform>,
                               ecs::Opt<const ecs::ChildOf&>, ecs::Opt<const ecs::Children&>,
                               ecs::Opt<const sp::UiTransform&>, ecs::Opt<const sp::ScrollPosition&>>;
using UiLayoutTriggerQuery =
    ecs::Query<ecs::Entity, ecs::And<ecs::With<sp::Node>,
                                     ecs::Or<ecs::Changed<sp::Node>, ecs::Changed<ecs::Children>, ecs::Changed<ecs::ChildOf>,
                                             ecs::Changed<sp::UiTransform>, ecs::Changed<sp::ScrollPosition>>>>;

void ui_layout_system(ecs::Query<const sp::Window&, ecs::Changed<sp::Window>, ecs::With<sp::PrimaryWindow>> resized,
                      ecs::Query<const sp::Window&, ecs::With<sp::PrimaryWindow>> windows,
                      ecs::Option<ecs::Res<sp::UiScale>> ui_scale, UiLayoutTriggerQuery changed,
                      ecs::RemovedComponents<sp::Node> removed, UiNodeQuery nodes);

// Adds `ui_layout_system` to PostUpdate in `UiLayoutSystems::Layout`.
class UiLayoutPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
};

}  // namespace vorla_framework::world::ui_layout::ui_node
