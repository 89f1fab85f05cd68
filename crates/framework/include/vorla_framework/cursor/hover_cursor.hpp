#pragma once
// `HoverCursor`: the pointer a widget wants while it is hovered; it applies
// to the entity and to its descendants without one of their own. Showing it
// on the window belongs to the cursor plugin.

#include "ecs/std_plugins/window.hpp"

namespace vorla_framework::cursor {

struct HoverCursor {
  static constexpr bool tracks_column_changes = true;
  ecs::std_plugins::CursorIcon icon;
  friend bool operator==(const HoverCursor&, const HoverCursor&) = default;
};

}  // namespace vorla_framework::cursor
