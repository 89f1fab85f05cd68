#pragma once
// Grid nodes and grid items.
//
// `spawn_grid_node` makes a layout container ("vorla_world_grid") holding
// the given children in order; `GridItem` places an entity that already
// exists in its parent's grid by editing its flow settings. Both leave the
// pointer to the children: the container neither blocks nor hovers.

#include <cstdint>
#include <optional>
#include <vector>

#include "ecs/commands.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::world::grid {

struct GridNode {
  ui_layout::flow::UiFlow flow;
  std::vector<ecs::Entity> children;
  // Added to the parent's depth.
  float depth = 0.0F;
};

// Queues the node (name, `LayoutNode`, `flow`, relative depth, picking
// ignore) in one command, then the attachment of the children in one
// command, and returns the reserved entity.
ecs::Entity spawn_grid_node(GridNode builder, ecs::Commands& commands);

// Grid placement of an existing entity. A start line of none places the
// item automatically; a span of 0 counts as 1. The self-alignment codes are
// `FlowAlign` values, 255 for none (the parent's alignment).
struct GridItem {
  ecs::Entity target;
  std::optional<int16_t> row_start;
  uint16_t row_span = 1;
  std::optional<int16_t> column_start;
  uint16_t column_span = 1;
  uint8_t align_self = 255;
  uint8_t justify_self = 255;

  // Queues the edit and returns `target`. Applied with the commands: a
  // target with `UiFlow` gets the placement; one without is left alone; a
  // target that no longer exists goes to the world's error handler.
  ecs::Entity spawn(ecs::Commands& commands) &&;
};

}  // namespace vorla_framework::world::grid
