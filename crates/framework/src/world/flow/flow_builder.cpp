/*
 * Builds row and column flow containers through chained calls, and changes how an existing entity
 * grows and shrinks. A chain starts at new_row or new_column, and the setters consume the builder
 * as an rvalue, edit its flow and hand it back moved. FlowItem takes another path: it queues a
 * command that edits the target's UiFlow once the queue is applied.
 */
#include "vorla_framework/world/flow/flow_builder.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "base/check.hpp"
#include "ecs/world.hpp"

namespace vorla_framework::world::flow {

using ui_layout::flow::FlowLength;
using ui_layout::flow::FlowLengthKind;

namespace {

// -0.0 >= 0.0 holds, so negative zero passes.
bool is_flow_number(float v) { return std::isfinite(v) && v >= 0.0F; }

}  // namespace

void require_flow_length(float value, const char* name) {
  // NaN and infinity fail here as well as negative numbers, while 0 passes. The name goes into the
  // message, so a bad value is reported by its property.
  QUON_CHECK(is_flow_number(value), "native flow {} must be finite and non-negative", name);
}

FlowBuilder FlowBuilder::set_gap(float v) && {
  require_flow_length(v, "gap");
  flow.column_gap = FlowLength::px(v);
  flow.row_gap = FlowLength::px(v);
  return std::move(*this);
}

FlowBuilder FlowBuilder::set_width(float v) && {
  require_flow_length(v, "width");
  flow.width = FlowLength::px(v);
  return std::move(*this);
}

FlowBuilder FlowBuilder::set_height(float v) && {
  require_flow_length(v, "height");
  flow.height = FlowLength::px(v);
  return std::move(*this);
}

FlowBuilder FlowBuilder::set_padding(float v) && {
  require_flow_length(v, "padding");
  flow.padding_left = flow.padding_right = flow.padding_top = flow.padding_bottom =
      FlowLength::px(v);
  return std::move(*this);
}

// Both values are checked before either is written, so the four sides are set together or not at
// all.
FlowBuilder FlowBuilder::set_axis_padding(float h, float v) && {
  require_flow_length(h, "horizontal padding");
  require_flow_length(v, "vertical padding");
  flow.padding_left = flow.padding_right = FlowLength::px(h);
  flow.padding_top = flow.padding_bottom = FlowLength::px(v);
  return std::move(*this);
}

FlowBuilder FlowBuilder::set_growth(float v) && {
  QUON_CHECK(is_flow_number(v), "native flow growth must be finite and non-negative");
  flow.grow = v;
  // Only the kind of the two minimums changes here; the number already stored in each is kept.
  flow.min_width.kind = FlowLengthKind::Px;
  flow.min_height.kind = FlowLengthKind::Px;
  return std::move(*this);
}

FlowBuilder FlowBuilder::push_child(ecs::Entity child) && {
  children.push_back(child);
  return std::move(*this);
}

FlowBuilder new_row(SourceLocation at) {
  return FlowBuilder{UiFlow::row(), {}, at, 0.0F};
}

FlowBuilder new_column(SourceLocation at) {
  return FlowBuilder{UiFlow::column(), {}, at, 0.0F};
}

// The fields are copied into the command because it can run after this temporary is gone. The
// returned id is the existing target, handed back before the change is applied.
ecs::Entity FlowItem::spawn(ecs::Commands& commands) && {
  commands.queue(
      [target = target, grow = grow, shrink = shrink](ecs::World& world) {
        // The target may have been despawned between queueing and running, so it is looked up now
        // and a missing one gives a warning.
        if (!world.contains(target)) {
          world.report(ecs::Error("entity " + std::to_string(target.index) + "v" +
                                      std::to_string(target.generation) + " does not exist",
                                  ecs::Severity::Warning),
                       ecs::ErrorContext{ecs::ErrorContext::Kind::Command, "FlowItem", 0, {}, false});
          return;
        }
        ecs::Mut<UiFlow> flow = world.get_mut<UiFlow>(target);
        if (!flow) return;
        flow->grow = grow;
        // An empty shrink leaves the target's current value alone, whereas grow is overwritten
        // every time.
        if (shrink) flow->shrink = *shrink;
        // As in CSS flexbox, a zero minimum lets an item become smaller than its content.
        flow->min_width = FlowLength::px(0.0F);
        flow->min_height = FlowLength::px(0.0F);
      },
      "FlowItem");
  return target;
}

}  // namespace vorla_framework::world::flow
