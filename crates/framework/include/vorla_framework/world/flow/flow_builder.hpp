#pragma once
// The flow builder: one way for widgets and screens to make flow
// containers. A builder starts as a row or a column and takes validated
// settings through chained setters:
//
//   auto builder = flow::new_row().set_gap(8.0F).set_padding(12.0F).set_growth(1.0F);
//
// Setters check their numbers at once. A number passes when it is +0, -0 or
// positive and finite; anything else is a programming error in the widget
// and stops the program with "native flow {} must be finite and
// non-negative" (the setter's field name in place of {}) or, for
// `set_growth`, "native flow growth must be finite and non-negative".
// `flow` may also be edited directly before the node is made (a screen root
// sets `width` and `height` to `Percent` 1.0, for instance).

#include <source_location>

#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::world::flow {

using ui_layout::flow::UiFlow;

// Stops the program with "native flow <name> must be finite and
// non-negative" unless `value` is +0, -0 or positive and finite.
void require_flow_length(float value, const char* name);

struct FlowBuilder {
  UiFlow flow;
  // Where the code that made the builder stands; kept for diagnostics only.
  std::source_location created_at;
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
};

// A builder with `UiFlow::row()` (or `column()`), no children and depth 0,
// recording the caller's source location.
FlowBuilder new_row(std::source_location at = std::source_location::current());
FlowBuilder new_column(std::source_location at = std::source_location::current());

}  // namespace vorla_framework::world::flow
