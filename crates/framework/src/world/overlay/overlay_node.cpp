/*
 * Builds and spawns an overlay entity: the size setters check their lengths and fill the builder's
 * flow, and spawn_overlay_node moves that flow into a new entity with a name, a depth and picking
 * switched off. The float setters forward to the FlowLength ones, so both pass the same check.
 */
#include "vorla_framework/world/overlay/overlay_node.hpp"

#include <cmath>

#include "base/check.hpp"
#include "vorla_framework/world/node/layout_components.hpp"

namespace vorla_framework::world::overlay {

using C = node::SceneComponents;
using ui_layout::flow::FlowLength;

namespace {
// Tests the stored number whatever the length's kind is. Zero is accepted; negative, infinite and
// NaN values are not.
FlowLength checked(FlowLength length, const char* name) {
  QUON_CHECK(std::isfinite(length.value) && length.value >= 0.0F, "native overlay {} must be finite and non-negative",
             name);
  return length;
}
}  // namespace

OverlayNode& OverlayNode::width(float px) { return width(FlowLength::px(px)); }
OverlayNode& OverlayNode::height(float px) { return height(FlowLength::px(px)); }
OverlayNode& OverlayNode::width(FlowLength length) {
  flow.width = checked(length, "width");
  return *this;
}
OverlayNode& OverlayNode::height(FlowLength length) {
  flow.height = checked(length, "height");
  return *this;
}

ecs::Entity spawn_overlay_node(OverlayNode builder, ecs::Commands& commands) {
  return commands
      .spawn(C::name("vorla_world_overlay"), node::LayoutNode{}, std::move(builder.flow), C::depth(builder.depth),
             C::picking_ignore())
      .id();
}

}  // namespace vorla_framework::world::overlay
