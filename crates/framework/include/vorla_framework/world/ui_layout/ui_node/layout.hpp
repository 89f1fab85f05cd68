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
// The pass runs in PostUpdate in `UiNodeLayoutSystems::Layout` when something
// that layout reads changed: a node's style, transform or scroll position,
// a child list, a removed node, the window's size or scale, or `UiScale`.
// Without a primary window nothing is laid out. Main thread.

#include <optional>
#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "ecs/std_plugins/window.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"
#include "vorla_framework/world/ui_layout/flow/tree.hpp"

namespace vorla_framework::world::ui_layout::ui_node {

namespace sp = ecs::std_plugins;

ECS_LABEL_ENUM(UiNodeLayoutSystems, Layout)

// The flow settings of one node's style; viewport lengths resolve against
// `viewport` (logical pixels), percentages stay relative to the parent.
flow::UiFlow flow_settings(const sp::Node& node, sp::Vec2 viewport);

// What the pass reads of every node, and what it writes.
using UiNodeQuery = ecs::Query<ecs::Entity, ecs::Ref<sp::Node>, ecs::Opt<const ecs::Children&>,
                               ecs::Opt<const ecs::ChildOf&>, ecs::Opt<const sp::UiTransform&>,
                               ecs::Opt<const sp::ScrollPosition&>>;
using UiNodeOutputQuery =
    ecs::Query<ecs::Entity, ecs::Mut<sp::ComputedNode>, ecs::Mut<sp::UiGlobalTransform>, ecs::With<sp::Node>>;
// Something that layout reads changed.
using UiLayoutTriggerQuery =
    ecs::Query<ecs::Entity, ecs::And<ecs::With<sp::Node>,
                                     ecs::Or<ecs::Changed<sp::Node>, ecs::Changed<ecs::Children>, ecs::Changed<ecs::ChildOf>,
                                             ecs::Changed<sp::UiTransform>, ecs::Changed<sp::ScrollPosition>>>>;
// The trees themselves changed: a node appeared, or a child list or parent
// link changed.
using UiLayoutStructureQuery =
    ecs::Query<ecs::Entity, ecs::Or<ecs::Added<sp::Node>, ecs::Changed<ecs::Children>, ecs::Changed<ecs::ChildOf>>>;

namespace detail {
// Per entity index: what was read this run (in table order) and what was
// computed. The node's flow settings are kept while its style and the
// viewport stay.
struct UiLayoutSlot {
  const sp::Node* style = nullptr;
  const std::vector<ecs::Entity>* children = nullptr;
  const sp::UiTransform* transform = nullptr;
  const sp::ScrollPosition* scroll = nullptr;
  ecs::Entity entity;
  std::optional<ecs::Entity> parent;
  uint64_t present = 0;   // the run that saw the node (runs count from 1)
  uint64_t laid_out = 0;  // the run that laid it out
  bool restyled = false;
  sp::ComputedNode computed;
  sp::UiGlobalTransform global;
};
// One tree's node list (pre-order) and the entity of each node.
struct UiLayoutTree {
  std::vector<flow::FlowNode> nodes;
  std::vector<ecs::Entity> keys;
};
// Kept between runs: a steady tree is not collected again.
struct UiLayoutScratch {
  std::vector<UiLayoutSlot> slots;
  std::vector<UiLayoutTree> trees;
  std::vector<sp::Vec2> corners;
  bool built = false;
  uint64_t run = 0;
  sp::Vec2 viewport;
};
}  // namespace detail

void ui_layout_system(ecs::Query<const sp::Window&, ecs::Changed<sp::Window>, ecs::With<sp::PrimaryWindow>> resized,
                      ecs::Query<const sp::Window&, ecs::With<sp::PrimaryWindow>> windows,
                      ecs::Option<ecs::Res<sp::UiScale>> ui_scale, UiLayoutTriggerQuery changed,
                      UiLayoutStructureQuery restructured, ecs::RemovedComponents<sp::Node> removed,
                      UiNodeQuery nodes, UiNodeOutputQuery outputs, ecs::Local<detail::UiLayoutScratch> scratch);

// Adds `ui_layout_system` to PostUpdate in `UiNodeLayoutSystems::Layout`.
class UiNodeLayoutPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
};

}  // namespace vorla_framework::world::ui_layout::ui_node
