#include "vorla_framework/world/overlay/overlay_node.hpp"

#include "vorla_framework/world/node/layout_components.hpp"

namespace vorla_framework::world::overlay {

using C = node::SceneComponents;

ecs::Entity spawn_overlay_node(OverlayNode builder, ecs::Commands& commands) {
  return commands
      .spawn(C::name("vorla_world_overlay"), node::LayoutNode{}, std::move(builder.flow), C::depth(builder.depth),
             C::picking_ignore())
      .id();
}

}  // namespace vorla_framework::world::overlay
