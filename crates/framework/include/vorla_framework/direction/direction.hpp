#pragma once
// Layout direction of every laid-out entity, and the logical (start/end)
// placement components that follow it.
//
// The application-wide direction is `Directionality` (from the locale); a
// subtree can override it with `DirectionOverride`. Every layout entity (a
// UI node, with `Node`, or a flow node, with `UiFlow`) gets a
// `ResolvedDirection`, and propagation hands the direction to its layout
// node (the UI node's inline direction, the flow node's direction byte 1 or
// 2) unless the entity carries `PhysicalInlineAxis`.
//
// Post-update, after `VorlaUiProjection` and before the UI layout, chained:
// `seed_resolved_direction`, `propagate_direction`, then
// `resolve_inline_offsets` and `resolve_directional_layout`. Propagation is
// all or nothing: cheap trigger checks every frame, a depth-first walk from
// every root only when one fires (the application direction changed, a
// layout entity or a parent link appeared or changed, an override was
// added, changed or removed). Every write is compare-then-set, so
// unchanged values wake nothing downstream. Main thread.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/param_set.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/query.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "vorla_framework/direction/directionality.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::direction {

namespace sp = ecs::std_plugins;
using world::ui_layout::flow::UiFlow;

// The direction resolved for a layout entity. Written only by seeding
// (left-to-right) and by propagation.
struct ResolvedDirection {
  static constexpr bool tracks_column_changes = true;
  LayoutDirection value = LayoutDirection::LeftToRight;
  friend constexpr bool operator==(ResolvedDirection, ResolvedDirection) = default;
};

// Replaces the inherited direction for this entity and, by inheritance, its
// subtree. Only the lowest bit is used (0 left-to-right, 1 right-to-left).
struct DirectionOverride {
  static constexpr bool tracks_column_changes = true;
  std::uint8_t value = 0;
  LayoutDirection direction() const {
    return (value & 1u) ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight;
  }
};

// The entity's own layout node keeps whatever direction it was given (a
// control whose horizontal axis is physical); its `ResolvedDirection` and
// its children still follow.
struct PhysicalInlineAxis {};

// Resource: the walk's work list (kept allocated, empty between runs) and
// the application direction of the last full propagation.
struct DirectionState {
  std::vector<std::pair<ecs::Entity, LayoutDirection>> stack;
  LayoutDirection last_applied = LayoutDirection::LeftToRight;

  // Scratch of a full propagation, by entity index, kept allocated: each
  // entity's children and override, gathered in table order, and the
  // direction the walk resolved (0 not reached, else 1 + direction).
  struct Scratch {
    std::vector<const std::vector<ecs::Entity>*> children;
    std::vector<int8_t> overrides;
    std::vector<uint8_t> resolved;
  } scratch;
};

// ------------------------------------------------ logical placement

// Start and end offsets: to the node's position offsets left and right, or
// with `margin`, to its margins.
struct InlineOffset {
  static constexpr bool tracks_column_changes = true;
  sp::Val start;
  sp::Val end;
  bool margin = false;
};

// Flex alignment per direction (the pair at position d).
struct DirectionalFlex {
  static constexpr bool tracks_column_changes = true;
  sp::JustifyContent ltr_justify_content = sp::JustifyContent::Default;
  sp::AlignItems ltr_align_items = sp::AlignItems::Default;
  sp::JustifyContent rtl_justify_content = sp::JustifyContent::Default;
  sp::AlignItems rtl_align_items = sp::AlignItems::Default;
};

struct LogicalRect {
  sp::Val start, end, top, bottom;
};

struct DirectionalInsets {
  static constexpr bool tracks_column_changes = true;
  std::optional<LogicalRect> padding;
  std::optional<LogicalRect> margin;
};

// Logical pixels; a logical side wins over the physical one.
struct DirectionalPosition {
  static constexpr bool tracks_column_changes = true;
  std::optional<float> left, right, start, end;
};

// Text justification per direction.
struct DirectionalJustify {
  static constexpr bool tracks_column_changes = true;
  sp::JustifyText ltr = sp::JustifyText::Left;
  sp::JustifyText rtl = sp::JustifyText::Right;
};

// ------------------------------------------------------------- systems

void seed_resolved_direction(
    ecs::Query<ecs::Entity, ecs::Or<ecs::Added<sp::Node>, ecs::Added<UiFlow>>, ecs::Without<ResolvedDirection>> fresh,
    ecs::Commands commands);

// Layout entities are UI nodes, flow nodes and layout roots (a world
// surface is one): the walk starts at those without a parent, so a flow tree
// on a surface inherits the application's direction.
using DirectionTriggerQuery =
    ecs::Query<ecs::Entity, ecs::Or<ecs::Added<sp::Node>, ecs::Added<UiFlow>, ecs::Added<world::ui_layout::UiLayoutRoot>,
                                    ecs::Changed<ecs::ChildOf>>>;
using DirectionRootQuery =
    ecs::Query<ecs::Entity, ecs::And<ecs::Or<ecs::With<sp::Node>, ecs::With<UiFlow>, ecs::With<world::ui_layout::UiLayoutRoot>>,
                                     ecs::Without<ecs::ChildOf>>>;
using DirectionWriteQuery = ecs::Query<ecs::Entity, ecs::Mut<ResolvedDirection>, ecs::Opt<ecs::Mut<sp::Node>>,
                                       ecs::Opt<ecs::Mut<UiFlow>>, ecs::Has<PhysicalInlineAxis>>;

// The trigger query reads the layout components its walk writes, so the two
// share a parameter set.
void propagate_direction(ecs::Option<ecs::Res<Directionality>> directionality, ecs::ResMut<DirectionState> state,
                         ecs::ParamSet<DirectionTriggerQuery, DirectionWriteQuery> tree,
                         ecs::Query<ecs::Entity, ecs::Changed<DirectionOverride>> changed_overrides,
                         ecs::RemovedComponents<DirectionOverride> removed, DirectionRootQuery roots,
                         ecs::Query<ecs::Entity, const ecs::Children&> children,
                         ecs::Query<ecs::Entity, const DirectionOverride&> overrides);

void resolve_inline_offsets(
    ecs::Query<const InlineOffset&, const ResolvedDirection&, ecs::Mut<sp::Node>,
               ecs::Or<ecs::Changed<InlineOffset>, ecs::Changed<ResolvedDirection>>>
        nodes);

void resolve_directional_layout(
    ecs::Query<const ResolvedDirection&, ecs::Mut<sp::Node>, ecs::Opt<const DirectionalFlex&>,
               ecs::Opt<const DirectionalInsets&>, ecs::Opt<const DirectionalPosition&>,
               ecs::Or<ecs::Changed<ResolvedDirection>, ecs::Changed<DirectionalFlex>,
                       ecs::Changed<DirectionalInsets>, ecs::Changed<DirectionalPosition>>>
        nodes,
    ecs::Query<const ResolvedDirection&, const DirectionalJustify&, ecs::Mut<sp::TextLayout>,
               ecs::Or<ecs::Changed<ResolvedDirection>, ecs::Changed<DirectionalJustify>>>
        texts);

// Initialises `Directionality` and `DirectionState` and adds the chained
// group above. Finish: needs `CorePlugin`.
class DirectionPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::direction
