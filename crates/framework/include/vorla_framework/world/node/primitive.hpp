#pragma once
// Spawning a painted primitive under a parent.
//
//   const ecs::Entity primitive = node::spawn_primitive<Components>(
//       commands, parent, UiFlow::row(), 0.5F, "vorla_world_rect", std::pair{rect, surface});
//
// The primitive carries the name, the depth offset, the picking marker set
// to ignore and a `ChildOf` link to the parent, then the paint pair (the
// painted rectangle and the renderer's surface component) and its
// placement: a `UiFlow` for flow layout or the layout package's plain
// layout. Everything is queued; the entity returned exists once the
// commands are applied.

#include <string_view>
#include <utility>
#include <variant>

#include "ecs/commands.hpp"
#include "ecs/relationship.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::world::node {

// Panics with "native primitive depth must be finite" when
// `depth` is NaN or infinite; any finite depth, negative ones included,
// passes.
void require_primitive_depth(float depth);

template <SceneNodeComponents C>
using PrimitivePlacement = std::variant<ui_layout::flow::UiFlow, typename C::PlainLayout>;

// Checks the depth before anything is queued, then queues the spawn and
// returns the reserved entity.
template <SceneNodeComponents C, class Rect, class Surface>
ecs::Entity spawn_primitive(ecs::Commands& commands, ecs::Entity parent,
                            PrimitivePlacement<C> placement, float depth, std::string_view name,
                            std::pair<Rect, Surface> paint) {
  require_primitive_depth(depth);
  ecs::EntityCommands entity =
      commands.spawn(C::name(name), C::depth(depth), C::picking_ignore(), ecs::ChildOf(parent));
  entity.insert(std::move(paint.first), std::move(paint.second));
  std::visit([&entity](auto& value) { entity.insert(std::move(value)); }, placement);
  return entity.id();
}

}  // namespace vorla_framework::world::node
