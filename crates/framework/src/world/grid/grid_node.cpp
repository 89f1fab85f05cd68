/*
 * Spawns a grid container from a builder and places existing entities into grid cells. Both paths
 * work through deferred commands: the container is spawned first and its children are attached by
 * a later command, while GridItem rewrites the placement fields of its target's UiFlow. Each
 * returns an entity id immediately, before the queued work has run.
 */
#include "vorla_framework/world/grid/grid_node.hpp"

#include <string>

#include "ecs/world.hpp"
#include "vorla_framework/world/node/layout_components.hpp"

namespace vorla_framework::world::grid {

using C = node::SceneComponents;
using ui_layout::flow::GridEnd;
using ui_layout::flow::GridLine;
using ui_layout::flow::UiFlow;

ecs::Entity spawn_grid_node(GridNode builder, ecs::Commands& commands) {
  ecs::EntityCommands entity = commands.spawn(C::name("vorla_world_grid"), node::LayoutNode{},
                                              std::move(builder.flow), C::depth(builder.depth), C::picking_ignore());
  if (!builder.children.empty()) {
    // Queued after the spawn so that the parent exists when the links are made. Children are
    // attached in the order they were added.
    commands.queue(
        [parent = entity.id(), children = std::move(builder.children)](ecs::World& world) {
          for (const ecs::Entity child : children) {
            // A child despawned in the meantime is skipped without a report.
            if (world.contains(child)) world.insert(child, ecs::ChildOf(parent));
          }
        },
        "spawn_grid_node children");
  }
  return entity.id();
}

ecs::Entity GridItem::spawn(ecs::Commands& commands) && {
  commands.queue(
      [item = *this](ecs::World& world) {
        if (!world.contains(item.target)) {
          world.report(ecs::Error("entity " + std::to_string(item.target.index) + "v" +
                                      std::to_string(item.target.generation) + " does not exist",
                                  ecs::Severity::Warning),
                       ecs::ErrorContext{ecs::ErrorContext::Kind::Command, "GridItem", 0, {}, false});
          return;
        }
        ecs::Mut<UiFlow> flow = world.get_mut<UiFlow>(item.target);
        if (!flow) return;
        UiFlow& f = flow.get_mut();
        f.grid_row_start = item.row_start ? GridLine::line(*item.row_start) : GridLine::automatic();
        f.grid_row_end = GridEnd::span(item.row_span == 0 ? 1 : item.row_span);
        f.grid_column_start = item.column_start ? GridLine::line(*item.column_start) : GridLine::automatic();
        f.grid_column_end = GridEnd::span(item.column_span == 0 ? 1 : item.column_span);
        f.align_self = ui_layout::flow::FlowAlign{item.align_self};
        f.justify_self = ui_layout::flow::FlowAlign{item.justify_self};
      },
      "GridItem");
  return target;
}

}  // namespace vorla_framework::world::grid
