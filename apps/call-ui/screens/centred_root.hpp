#pragma once
// The root the connect and pre-call screens build in: a full-size column
// that centres its content along and across.

#include <utility>

#include "ecs/commands.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"

namespace call::views {

inline ecs::Entity spawn_centred_root(ecs::Commands& commands) {
  namespace flow = vorla_framework::world::flow;
  using vorla_framework::world::ui_layout::flow::FlowAlign;
  using vorla_framework::world::ui_layout::flow::FlowJustify;
  using vorla_framework::world::ui_layout::flow::FlowLength;
  flow::FlowBuilder column = flow::new_column();
  column.flow.width = FlowLength::percent(1.0F);
  column.flow.height = FlowLength::percent(1.0F);
  column.flow.justify_content = FlowJustify::Center;
  column.flow.align_items = FlowAlign::Center;
  return flow::spawn_flow_node<vorla_framework::world::node::SceneComponents>(std::move(column), commands);
}

}  // namespace call::views
