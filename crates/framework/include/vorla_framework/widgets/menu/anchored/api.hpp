#pragma once
// Building an anchored menu: `spawn_anchored_menu` queues the whole entity
// tree of a closed, hidden menu for an owner entity: a transparent barrier
// and a layer host under an overlay root at depth 80, and one panel per
// layer (a definition's root list and each submenu, depth-first). The owner
// receives the runtime components of state.hpp. Also the components a
// trigger, the barrier and a single-choice menu (the dropdown) carry.
//
// Builder misuse stops the program: "an anchored menu owner requires a
// definition", "menu view and retained layer plan must have identical
// traversal", and `PopupSelection::select` past its keys "pop-up row index
// is out of bounds". Everything else is queued as commands. Main thread.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ecs/commands.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/menu/anchored/state.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::menu::anchored {

// On the root layer of every definition.
struct AnchoredMenuRoot {
  MenuPresentation presentation;
  ecs::Entity owner = ecs::Entity::PLACEHOLDER;
  ecs::Entity trigger = ecs::Entity::PLACEHOLDER;
  uint32_t definition = 0;
};

// On a trigger. A bar trigger opens or switches to its own definition; a
// plain one opens the menu with no definition chosen.
struct AnchoredMenuTrigger {
  ecs::Entity menu = ecs::Entity::PLACEHOLDER;
  uint32_t definition = 0;
  bool in_bar = false;
};

struct AnchoredMenuBarrier {
  ecs::Entity owner = ecs::Entity::PLACEHOLDER;
};

// On the owner of a menu that chooses one value: one key per root row.
struct PopupSelection {
  static constexpr bool tracks_column_changes = true;
  std::optional<uint32_t> selected;
  std::vector<std::string> keys;
  // False when `index` is already selected; stops past the keys.
  bool select(size_t index);
};

struct PopupSelectionBinding {
  std::vector<std::string> labels;  // row labels in row order
  ecs::Entity label = ecs::Entity::PLACEHOLDER;  // the trigger's label entity
};

// The layer plan: (parent plan index, row index in the parent) per layer,
// depth-first, the root first.
struct PlannedLayer {
  std::optional<size_t> parent;
  uint32_t row = 0;
};
std::vector<PlannedLayer> plan_layers(const std::vector<MenuItem>& items);

// The paths are read off the plan by position, so the layers the view built
// must match it one for one: as many, the root layer first. Anything else
// stops with "menu view and retained layer plan must have identical
// traversal".
void check_layer_traversal(std::span<const PlannedLayer> plan, std::span<const ecs::Entity> layers,
                           ecs::Entity root_layer);

struct MenuBuildContext {
  const theme::Theme& theme;
  const icon::IconFamily* icon_family = nullptr;
  // The themed surface's pattern for the menu look; none: a plain fill.
  const theme::ThemeSurfacePattern* pattern = nullptr;
};

void spawn_anchored_menu(ecs::Commands& commands, const MenuBuildContext& context, ecs::Entity owner,
                         bool right_to_left, std::vector<MenuDefinition> definitions);

}  // namespace vorla_framework::widgets::menu::anchored
