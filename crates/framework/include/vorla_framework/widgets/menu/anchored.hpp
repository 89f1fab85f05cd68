#pragma once
// Placement of anchored menus (menu bars, dropdowns, selects, context menus,
// submenus) next to an anchor rectangle inside the viewport.
//
// `place_menu` is pure: no side effects, no failure. All values are logical
// viewport units, x to the right, y downwards. The menu keeps 8 units from
// every viewport edge when it can and 4 units from its anchor where a gap
// applies. Whatever the input (zero, negative, infinite or NaN sizes) the
// returned origin is finite: a coordinate that cannot be computed is pinned
// at the margin.

#include <cstdint>
#include <optional>
#include <variant>

namespace vorla_framework::widgets::menu::anchored {

inline constexpr float MENU_MARGIN = 8.0f;
inline constexpr float MENU_GAP = 4.0f;
// The anchor counts as central when it lies within this band of half the
// viewport width.
inline constexpr float CENTRE_BAND_LOW = 0.7256f;
inline constexpr float CENTRE_BAND_HIGH = 1.2744f;

// 0 automatic, 1 below, any other value above.
enum class VerticalPreference : uint8_t { Automatic = 0, Below = 1, Above = 2 };

struct Vertical {
  VerticalPreference preference = VerticalPreference::Automatic;
};
// With an offset: the point `offset` below the menu's top lies on the
// anchor's vertical centre. Without: `Vertical` with `Automatic`.
struct OverAnchor {
  std::optional<float> offset;
};
struct Flush {};
struct Below {};
struct Beside {};

using MenuPlacement = std::variant<Vertical, OverAnchor, Flush, Below, Beside>;

enum class MenuSide : uint8_t { Above = 0, Below = 1, StartSide = 2, EndSide = 3, OverAnchor = 4 };

struct MenuPlacementRequest {
  MenuPlacement kind;
  float anchor_left = 0, anchor_top = 0, anchor_right = 0, anchor_bottom = 0;
  float menu_width = 0, menu_height = 0;
  float viewport_width = 0, viewport_height = 0;
  // 0 left-to-right, 1 right-to-left.
  uint8_t direction = 0;
};

struct PlacedMenu {
  float x = 0, y = 0;
  MenuSide side = MenuSide::Below;
};

PlacedMenu place_menu(const MenuPlacementRequest& request);
// The below-or-above rule (`Vertical`, and `OverAnchor` without offset).
PlacedMenu place_menu_vertically(const MenuPlacementRequest& request, VerticalPreference preference);

}  // namespace vorla_framework::widgets::menu::anchored
