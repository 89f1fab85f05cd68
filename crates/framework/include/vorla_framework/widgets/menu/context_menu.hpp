#pragma once
// The context-menu model, as far as keyboard navigation reads it: while any
// context menu is open, the arrow keys belong to it.

namespace vorla_framework::widgets::menu {

struct ContextMenuState {
  bool open = false;
};

}  // namespace vorla_framework::widgets::menu
