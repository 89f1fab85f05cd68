#pragma once
// Overlay nodes: childless layout nodes ("vorla_world_overlay") that callers
// position over other content through their flow settings (absolute
// position, size, insets). The node neither blocks nor hovers; its depth is
// relative to its parent's.

#include "ecs/commands.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::world::overlay {

struct OverlayNode {
  ui_layout::flow::UiFlow flow;
  float depth = 0.0F;

  static OverlayNode new_node() { return OverlayNode{}; }
  // Px sizes; a NaN, an infinity or a negative value stops the program with
  // "native overlay width must be finite and non-negative" (or "height").
  OverlayNode& width(float px);
  OverlayNode& height(float px);
  // Any length kind; the value is checked as above.
  OverlayNode& width(ui_layout::flow::FlowLength length);
  OverlayNode& height(ui_layout::flow::FlowLength length);
};

// Queues the node in one command and returns the reserved entity.
ecs::Entity spawn_overlay_node(OverlayNode builder, ecs::Commands& commands);

}  // namespace vorla_framework::world::overlay
