#pragma once
// The runtime components of an anchored menu, on its owner entity (the
// layer component on each layer). Built closed; the input observers change
// `AnchoredMenuState`, the projection reads it. Header only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ecs/entity.hpp"
#include "ecs/std_plugins/math.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "vorla_framework/widgets/menu/model.hpp"

namespace vorla_framework::widgets::menu::anchored {

// The trigger press that opened a menu.
struct TriggerPress {
  ecs::std_plugins::PointerId pointer;
  ecs::std_plugins::Vec2 position;  // logical window pixels
  double at = 0;                    // engine clock, seconds
};

struct RowPress {
  ecs::std_plugins::PointerId pointer;
  MenuRowKey row;
  ecs::std_plugins::Vec2 position;
};

struct AnchoredMenuState {
  static constexpr bool tracks_column_changes = true;
  std::optional<uint32_t> active_definition;  // open definition of a menu bar
  std::optional<double> type_ahead_at;       // engine clock of the last type-ahead key
  std::string type_ahead;                     // lower-case prefix
  std::vector<MenuRowKey> path;               // the open submenu chain
  std::optional<RowPress> pressed_row;
  std::optional<TriggerPress> press_origin;
  std::optional<ecs::Entity> trigger;
  std::optional<MenuRowKey> highlighted;
  std::optional<MenuRowKey> hovered;
  bool open = false;
  // The engine frame in which the menu opened: keys of that update opened
  // it (Enter on a focused trigger) and are not keys for the menu.
  std::optional<uint32_t> opened_frame;
};

// On every layer entity.
struct AnchoredMenuLayer {
  std::vector<MenuRowKey> path;  // empty for a root layer
  ecs::Entity owner = ecs::Entity::PLACEHOLDER;
  uint32_t definition = 0;
};

struct AnchoredMenuParts {
  std::vector<ecs::Entity> layers;  // every layer of every definition, once, in build order
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  ecs::Entity barrier = ecs::Entity::PLACEHOLDER;
};

// What the projection last applied.
struct AppliedMenuProjection {
  std::optional<uint32_t> active_definition;
  std::vector<MenuRowKey> path;
  std::optional<MenuRowKey> highlighted;
  std::optional<MenuRowKey> hovered;
  std::optional<MenuRowKey> pressed;
  bool open = false;
  friend bool operator==(const AppliedMenuProjection&, const AppliedMenuProjection&) = default;
};

struct AnchoredMenuProjectionConfig {
  uint32_t placement = PLACE_AUTOMATIC;
  uint32_t payload = 0;
  std::optional<MenuRowKey> selected_row;
  float depth = 80.0F;
  bool right_to_left = false;
};

// On the owner while an opened menu waits to be revealed.
struct PendingMenuPreparation {
  bool ready_seen = false;
};

// Key of the menus' wake-up requests.
struct PendingMenuReveal {};

// On a dropdown's owner: the trigger's surface and its radii to restore.
struct DropdownShape {
  ecs::Entity surface = ecs::Entity::PLACEHOLDER;
  std::array<float, 8> radii{};
};

}  // namespace vorla_framework::widgets::menu::anchored
