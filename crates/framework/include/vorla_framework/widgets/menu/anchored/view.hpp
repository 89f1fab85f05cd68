#pragma once
// The scene entities of a menu layer: the panel, its column of rows, each
// row's background (a world button) and content (check slot, icons, label,
// supporting text), rules, titles and, recursively, submenu layers. Built
// hidden and unplaced; the projection shows, places and recolours them.
//
// Theme values that are negative or not finite where a size is needed stop
// the program with the panel and flow builders' messages.

#include <optional>
#include <vector>

#include "ecs/commands.hpp"
#include "vorla_framework/widgets/menu/anchored/api.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::menu::anchored {

struct AnchoredMenuLayerView {
  ecs::Entity owner = ecs::Entity::PLACEHOLDER;
  ecs::Entity rows = ecs::Entity::PLACEHOLDER;  // the column that holds the rows
  std::optional<MenuRowKey> parent_row;         // none for a root layer
};

// On the root layer of a definition drawn in the dropdown look.
struct DropdownMenuLayer {};

struct AnchoredMenuRowView {
  ecs::Entity layer = ecs::Entity::PLACEHOLDER;
  uint32_t index = 0;
  ecs::Entity owner = ecs::Entity::PLACEHOLDER;
  bool enabled = true;
  bool alternate_tone = false;
  MenuRowKey key() const { return {layer, index}; }
};

struct AnchoredMenuActionView {
  MenuAction action;
};

struct AnchoredMenuSubmenuView {
  ecs::Entity layer = ecs::Entity::PLACEHOLDER;
};

struct AnchoredMenuRowParts {
  ecs::Entity content = ecs::Entity::PLACEHOLDER;
  ecs::Entity label = ecs::Entity::PLACEHOLDER;
  std::optional<ecs::Entity> supporting_label;
  std::optional<ecs::Entity> check;
  std::optional<ecs::Entity> trailing;
};

struct AnchoredMenuCheckView {
  MenuRowKey row;
};

struct AnchoredMenuIndicatorView {
  ecs::Entity indicator = ecs::Entity::PLACEHOLDER;
};

struct AnchoredMenuRuleView {
  ecs::Entity owner = ecs::Entity::PLACEHOLDER;
  ecs::Entity layer = ecs::Entity::PLACEHOLDER;
};

struct AnchoredMenuTitleView {
  ecs::Entity owner = ecs::Entity::PLACEHOLDER;
  ecs::Entity layer = ecs::Entity::PLACEHOLDER;
};

// The theme's menu roles, gathered in one place.
struct MenuLook {
  float padding, gap, menu_radius, dropdown_radius, width, border_width, row_radius, corner_smoothing;
  theme::ThemeColor menu_border, dropdown_border, menu_surface, dropdown_fill;
  theme::ThemeColor normal_text, alternate_text, disabled_text, secondary_text, selection;
  float hover_opacity, press_opacity, selected_opacity;
  theme::TypeStep label, secondary_label;
};
MenuLook menu_look(const theme::Theme& theme);

// The colour of an entry's label, icons and check mark.
theme::ThemeColor row_color(const MenuLook& look, bool enabled, bool alternate_tone);

inline constexpr uint32_t CHECK_GLYPH = 0xE5CA;
inline constexpr uint32_t CHEVRON_END = 0xE5CC;
inline constexpr uint32_t CHEVRON_START = 0xE5CB;

struct MenuLayerBuild {
  ecs::Commands& commands;
  const MenuBuildContext& context;
  ecs::Entity owner;
  bool right_to_left;
  ecs::Entity layer_host;
  const MenuDefinition& definition;
  std::vector<ecs::Entity>& layers;
  std::vector<ecs::Entity>& rows;
};

// Builds one layer for `items` and, depth-first, its submenus; appends the
// layers and rows it builds; returns this layer's entity.
ecs::Entity build_menu_layer(MenuLayerBuild& build, std::optional<MenuRowKey> parent_row,
                             const std::vector<MenuItem>& items);

}  // namespace vorla_framework::widgets::menu::anchored
