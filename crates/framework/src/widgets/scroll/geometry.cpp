/*
 * Turns a node's computed size and global transform into a logical rectangle, given as its minimum
 * corner and size, or into nothing when a component or the size is missing.
 */
#include "vorla_framework/widgets/scroll/geometry.hpp"

#include "ecs/world.hpp"

namespace vorla_framework::widgets::scroll {

std::optional<NodeRect> node_logical_rect(const sp::ComputedNode& computed, const sp::UiGlobalTransform& global) {
  // Only a node that is zero on both axes is refused.
  if (computed.size.x == 0.0F && computed.size.y == 0.0F) return std::nullopt;
  const float s = computed.inverse_scale_factor;
  const sp::Vec2 size{computed.size.x * s, computed.size.y * s};
  // The translation is the node's centre: with a scale of 0.5, a centre at 300 and a size of 200
  // give a minimum of 150 - 50 = 100.
  const sp::Vec2 min{global.translation.x * s + -0.5F * size.x, global.translation.y * s + -0.5F * size.y};
  return NodeRect{min, size};
}

std::optional<NodeRect> node_logical_rect(const ecs::World& world, ecs::Entity entity) {
  if (!world.contains(entity)) return std::nullopt;
  const auto* computed = world.get<sp::ComputedNode>(entity);
  const auto* global = world.get<sp::UiGlobalTransform>(entity);
  if (!computed || !global) return std::nullopt;
  return node_logical_rect(*computed, *global);
}

}  // namespace vorla_framework::widgets::scroll
