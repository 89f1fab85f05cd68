#pragma once
// The flow builder: one way for widgets and screens to make flow
// containers. A builder starts as a row or a column, takes validated
// settings through chained setters and an ordered list of children, and is
// spawned as one scene node:
//
//   const ecs::Entity row = flow::spawn_flow_node<Components>(
//       flow::new_row().set_gap(8.0F).set_padding(12.0F).push_child(icon).push_child(label),
//       commands);
//
// `Components` describes the engine's name, depth and picking components
// (node/scene_components.hpp).
//
// Setters check their numbers at once. A number passes when it is +0, -0 or
// positive and finite; anything else is a programming error in the widget
// and panics with "native flow {} must be finite and
// non-negative" (the setter's field name in place of {}) or, for
// `set_growth`, "native flow growth must be finite and non-negative".
// `flow` may also be edited directly before the node is made (a screen root
// sets `width` and `height` to `Percent` 1.0, for instance).

#if !defined(__clang__)
#include <source_location>
#endif
#include <optional>
#include <utility>
#include <vector>

#include "ecs/commands.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::world::flow {

using ui_layout::flow::UiFlow;

// A caller's file and line, taken where the default argument is evaluated.
// (The standard <source_location> is missing when clang 14 builds against
// libstdc++ 12.)
// The caller's column: clang 14 has a builtin for it, GCC only
// std::source_location (which clang 14's library cannot use).
#if defined(__clang__)
#define VORLA_CALLER_COLUMN() __builtin_COLUMN()
#else
#define VORLA_CALLER_COLUMN() std::source_location::current().column()
#endif

struct SourceLocation {
  const char* file = "";
  unsigned line_number = 0;
  unsigned column_number = 0;
  static constexpr SourceLocation current(const char* at_file = __builtin_FILE(), unsigned at_line = __builtin_LINE(),
                                          unsigned at_column = VORLA_CALLER_COLUMN()) noexcept {
    return SourceLocation{at_file, at_line, at_column};
  }
  constexpr const char* file_name() const noexcept { return file; }
  constexpr unsigned line() const noexcept { return line_number; }
  constexpr unsigned column() const noexcept { return column_number; }
};

// Panics with "native flow <name> must be finite and
// non-negative" unless `value` is +0, -0 or positive and finite.
void require_flow_length(float value, const char* name);

struct FlowBuilder {
  UiFlow flow;
  // The entities that become the node's children, in push order.
  std::vector<ecs::Entity> children;
  // Where the code that made the builder stands; kept for diagnostics only.
  SourceLocation created_at;
  // Depth offset for the node's depth component.
  float depth = 0.0F;

  // `column_gap` and `row_gap` become `Px` v.
  [[nodiscard]] FlowBuilder set_gap(float v) &&;
  [[nodiscard]] FlowBuilder set_width(float v) &&;
  [[nodiscard]] FlowBuilder set_height(float v) &&;
  // All four paddings become `Px` v.
  [[nodiscard]] FlowBuilder set_padding(float v) &&;
  // Left/right become `Px` h, top/bottom `Px` v; h is checked first.
  [[nodiscard]] FlowBuilder set_axis_padding(float h, float v) &&;
  // `grow` becomes v, and the minimum width and height become definite
  // (`Px`, payloads unchanged: 0 in a fresh builder) so the item may shrink
  // to nothing.
  [[nodiscard]] FlowBuilder set_growth(float v) &&;
  // Appends `child` to `children`.
  [[nodiscard]] FlowBuilder push_child(ecs::Entity child) &&;
};

// A builder with `UiFlow::row()` (or `column()`), no children and depth 0,
// recording the caller's source location.
FlowBuilder new_row(SourceLocation at = SourceLocation::current());
FlowBuilder new_column(SourceLocation at = SourceLocation::current());

// Queues the spawn of the node, named "vorla_world_flow" and carrying, in
// this order, the name, `LayoutNode`, the builder's `flow`, its depth offset
// and the picking marker set to ignore; then queues the attachment of
// `children` to it, in list order (a child that no longer exists then goes
// to the engine's error handling). Returns the reserved entity at once; it
// exists once the commands are applied.
template <node::SceneNodeComponents C>
ecs::Entity spawn_flow_node(FlowBuilder builder, ecs::Commands& commands) {
  ecs::EntityCommands entity =
      commands.spawn(C::name("vorla_world_flow"), node::LayoutNode{}, std::move(builder.flow),
                     C::depth(builder.depth), C::picking_ignore());
  for (const ecs::Entity child : builder.children) entity.add_child(child);
  return entity.id();
}

// Changes the item settings of an entity that already exists. Applied with
// the commands: when the target carries `UiFlow`, `grow` is set, `shrink`
// too when given, and `min_width` and `min_height` become `Px` 0, so the
// item may shrink to nothing; a target without `UiFlow` is left as it is,
// and a target that no longer exists is reported to the world's error
// handler as a failed command.
struct FlowItem {
  ecs::Entity target;
  float grow = 0.0F;
  std::optional<float> shrink;

  // Queues the edit and returns `target`.
  ecs::Entity spawn(ecs::Commands& commands) &&;
};

}  // namespace vorla_framework::world::flow
