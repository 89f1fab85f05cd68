#pragma once
// The anchored-menu item model: entries, submenus, rules and titles grouped
// into definitions (one per top-level menu), the selection event menus
// raise, the indicator state entries may follow, and the row-navigation
// functions the keyboard handling uses.
//
// Rows are the `Entry` and `Submenu` items of one item list; they take
// consecutive indices from 0 in item order, rules and titles take none. A
// row key (layer entity, row index) names one row of one built menu.
//
// The navigation functions are pure; everything else is plain data.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ecs/event.hpp"
#include "ecs/std_plugins/input.hpp"
#include "vorla_framework/widgets/menu/anchored.hpp"
#include "vorla_framework/widgets/theme/color.hpp"

namespace vorla_framework::widgets::menu {

// An icon-font code point; all bits set means "no glyph".
inline constexpr uint32_t NO_GLYPH = 0xFFFFFFFFu;

struct MenuActionNone {};
struct MenuActionSelect {
  std::optional<ecs::Entity> target;  // none: the menu's owner
};
using MenuAction = std::variant<MenuActionNone, MenuActionSelect>;

struct MenuEntry {
  MenuAction action = MenuActionNone{};
  std::string label;
  std::optional<std::string> supporting_text;
  // The entity whose `MenuIndicatorState` shows or hides the trailing icon;
  // none: the trailing icon always shows.
  std::optional<ecs::Entity> indicator;
  std::optional<theme::ThemeColor> icon_tint;
  uint32_t leading_icon = NO_GLYPH;
  uint32_t trailing_icon = NO_GLYPH;
  bool enabled = true;
  bool alternate_tone = false;
};

struct MenuItem;
struct MenuSubmenu {
  std::string label;
  std::vector<MenuItem> items;
  std::optional<theme::ThemeColor> icon_tint;
  uint32_t leading_icon = NO_GLYPH;
};
struct MenuRule {};
struct MenuTitle {
  std::string text;
};

struct MenuItem {
  std::variant<MenuEntry, MenuSubmenu, MenuRule, MenuTitle> value;
  bool is_row() const { return value.index() <= 1; }
};

// How a definition is presented; each maps to a placement code.
struct PresentVertical {
  uint32_t side = 0;  // low byte: 0 automatic, 1 below, 2 and above: above
};
struct PresentAutomatic {
  std::optional<uint32_t> current_row;
};
struct PresentDropdown {};
struct PresentBelowWithGap {};
using MenuPresentation = std::variant<PresentVertical, PresentAutomatic, PresentDropdown, PresentBelowWithGap>;

// Placement codes (the layer placement of the projection).
inline constexpr uint32_t PLACE_AUTOMATIC = 0;
inline constexpr uint32_t PLACE_OVER_ANCHOR = 1;
inline constexpr uint32_t PLACE_VERTICAL = 2;
inline constexpr uint32_t PLACE_DROPDOWN = 4;
inline constexpr uint32_t PLACE_BELOW_WITH_GAP = 5;
inline constexpr uint32_t PLACE_SUBMENU = 6;

struct PlacementCode {
  uint32_t code = PLACE_AUTOMATIC;
  uint32_t payload = 0;
};
PlacementCode placement_code(const MenuPresentation& presentation);

// The placement kind `place_menu` takes for a code and its payload (for
// code 1 the payload holds the bits of a float offset). Unknown codes act
// as automatic.
anchored::MenuPlacement placement_kind(uint32_t code, uint32_t payload);

struct MenuDefinition {
  std::optional<uint32_t> initial_row;
  bool check_column = false;
  bool dropdown_look = false;
  MenuPresentation presentation = PresentAutomatic{};
  std::vector<MenuItem> items;
  ecs::Entity trigger = ecs::Entity::PLACEHOLDER;
};

// Raised on an entry's target (or the owner) when an entry whose action is
// `Select` is activated.
struct MenuItemSelected : ecs::EntityEvent {
  ecs::Entity menu = ecs::Entity::PLACEHOLDER;
  size_t index = 0;
};

// On any entity an entry names as its indicator.
struct MenuIndicatorState {
  static constexpr bool tracks_column_changes = true;
  bool on = false;
};

struct MenuRowKey {
  ecs::Entity layer = ecs::Entity::PLACEHOLDER;
  uint32_t index = 0;
  friend constexpr bool operator==(const MenuRowKey&, const MenuRowKey&) = default;
};

// The next enabled row `step` rows away from `current`, wrapping; with no
// current row a forward step lands on the first enabled row and a backward
// (or zero) step on the last. No rows, or none enabled: `current`.
std::optional<uint32_t> step_row(std::span<const bool> enabled, std::optional<uint32_t> current, int32_t step);

// The type-ahead character of the first digit or letter key in `keys`
// ("0"-"9", "a"-"z"); keypad digits count as digits.
std::optional<char> typed_character(std::span<const ecs::std_plugins::KeyCode> keys);

// The first enabled row whose lower-cased label starts with `prefix` (which
// is lower-case already). An empty prefix or label list: none.
std::optional<uint32_t> type_ahead_match(std::span<const std::string> labels, std::span<const bool> enabled,
                                         std::string_view prefix);

}  // namespace vorla_framework::widgets::menu
