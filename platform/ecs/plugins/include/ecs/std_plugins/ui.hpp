#pragma once
// UI opacity: `UiOpacity` is the factor an entity contributes to itself and
// its descendants; `ComputedUiOpacity` is the product of the factors on the
// path from the hierarchy's root to the entity (1 when there are none). The
// engine defines the data; whoever draws keeps the computed value current.

namespace ecs::std_plugins {

struct UiOpacity {
  float value = 1;
  friend constexpr bool operator==(UiOpacity, UiOpacity) = default;
};

struct ComputedUiOpacity {
  static constexpr bool tracks_column_changes = true;
  float value = 1;
  friend constexpr bool operator==(ComputedUiOpacity, ComputedUiOpacity) = default;
};

}  // namespace ecs::std_plugins
