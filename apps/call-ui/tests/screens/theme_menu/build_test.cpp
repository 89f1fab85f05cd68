// The theme menu's layout: ten entries in table order, each with its
// choice, in a closed anchored panel on the "Theme" button.

#include "screens/theme_menu/view.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "menu_world.hpp"

namespace quon_call_ui::theme_menu {
namespace {

namespace popover = vorla_framework::world::popover;
using testing::MenuWorld;

TEST(ThemeMenu, TenEntriesInTableOrderEachWithItsChoice) {
  MenuWorld m;
  const std::vector<ecs::Entity> entries = m.entries();
  ASSERT_EQ(entries.size(), 10u);
  for (uint32_t i = 0; i < entries.size(); ++i) {
    const ThemeChoice* c = m.world().get<ThemeChoice>(entries[i]);
    ASSERT_NE(c, nullptr) << i;
    EXPECT_EQ(c->index, i);
    EXPECT_EQ(c->menu_button, m.button);
  }
  const auto* panel = m.world().get<popover::AnchoredPanel>(m.button);
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->open) << "the menu starts closed";
  EXPECT_EQ(panel->config.side, popover::AnchorSide::Above);
  EXPECT_TRUE(panel->config.modal && panel->config.dismissible);
}

}  // namespace
}  // namespace quon_call_ui::theme_menu
