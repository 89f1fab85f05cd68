/*
 * Describes a column that fills the full width and height, queues its spawn, then queues the
 * marker on the same entity; `mount_incall_views` looks for that marker when it builds the rest of
 * the screen.
 */
#include "screens/incall/root.hpp"

#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"

namespace quon_call_ui::active {

ecs::Entity spawn_incall_root(ecs::Commands& commands) {
  namespace flow = vorla_framework::world::flow;
  using vorla_framework::world::ui_layout::flow::FlowLength;
  flow::FlowBuilder column = flow::new_column();
  column.flow.width = FlowLength::percent(1.0F);
  column.flow.height = FlowLength::percent(1.0F);
  const ecs::Entity root = flow::spawn_flow_node<vorla_framework::world::node::SceneComponents>(std::move(column), commands);
  commands.entity(root).insert(InCallRoot{});
  return root;
}

}  // namespace quon_call_ui::active
