#pragma once
// Where a laid-out UI node sits on screen, in logical pixels: its top-left
// corner and size from the layout's computed size (physical pixels), the
// inverse scale factor and the global transform (the node's centre). Read
// only; constant time. Main thread (it reads the world).

#include <optional>

#include "ecs/entity.hpp"
#include "ecs/std_plugins/math.hpp"
#include "ecs/std_plugins/ui.hpp"

namespace ecs {
class World;
}

namespace vorla_framework::widgets::scroll {

namespace sp = ecs::std_plugins;

struct NodeRect {
  sp::Vec2 min;  // top-left, y down
  sp::Vec2 size;
  friend constexpr bool operator==(NodeRect, NodeRect) = default;
};

// None for a size of exactly (0, 0) (a NaN or any non-zero component counts
// as laid out).
std::optional<NodeRect> node_logical_rect(const sp::ComputedNode& computed, const sp::UiGlobalTransform& global);
// None when the entity is gone or lacks `ComputedNode` or `UiGlobalTransform`.
std::optional<NodeRect> node_logical_rect(const ecs::World& world, ecs::Entity entity);

}  // namespace vorla_framework::widgets::scroll
