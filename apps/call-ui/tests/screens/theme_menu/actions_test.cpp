// The theme menu's observers: the button opens and closes the menu; an
// entry installs its preset before the close, reskins the widgets and marks
// the theme changed once; activations without their component do nothing.

#include "screens/theme_menu/view.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "menu_world.hpp"
#include "screens/theme_menu/presets.hpp"
#include "vorla_framework/world/panel/skin_slices.hpp"

namespace quon_call_ui::theme_menu {
namespace {

namespace vf = vorla_framework;
namespace popover = vf::world::popover;
using testing::MenuWorld;
using testing::ThemeSeen;

// A fresh MenuWorld has logged no open or close event, so the two activations must leave exactly
// {true, false}: one event each, in that order.
TEST(ThemeMenu, TheButtonOpensAndThenClosesTheMenu) {
  MenuWorld m;
  m.activate(m.button);
  m.update();
  EXPECT_TRUE(m.open());
  m.activate(m.button);
  m.update();
  EXPECT_FALSE(m.open());
  EXPECT_EQ(m.closes().open_flags, (std::vector<bool>{true, false}));
}

TEST(ThemeMenu, ChoosingAPresetInstallsItBeforeTheClose) {
  struct Row {
    uint32_t index;
    th::Theme expected;
  };
  // Each row pairs an index into PRESETS with the theme it must install; index 0 is held to a
  // default-constructed Theme.
  const Row rows[] = {{0, th::Theme{}}, {5, quon_theme()}, {9, minecraft_theme()}, {2, material_dark_theme()}};
  for (const Row& r : rows) {
    MenuWorld m;
    m.activate(m.button);
    m.update();
    ASSERT_TRUE(m.open());
    // Drops the entry logged when the menu opened, so that index 0 below belongs to the close
    // caused by the pick.
    m.closes() = {};
    m.activate(m.entries()[r.index]);
    // Read before any update: activate() triggers and flushes, so the new theme must be in place
    // when it returns.
    EXPECT_TRUE(m.world().resource<th::Theme>() == r.expected) << PRESETS[r.index].name;
    ASSERT_EQ(m.closes().open_flags, (std::vector<bool>{false})) << PRESETS[r.index].name;
    EXPECT_TRUE(m.closes().theme_at_event[0] == r.expected) << "theme first, then the close";
    m.update();
    EXPECT_FALSE(m.open());
    // watch_theme runs in update() alone, so the pick is counted by the update just above; the one
    // that opened the menu must have counted nothing.
    EXPECT_EQ(m.world().resource<ThemeSeen>().changes, 1) << PRESETS[r.index].name;
  }
}

TEST(ThemeMenu, ChoosingTheActiveQuonStillMarksTheThemeChanged) {
  MenuWorld m;
  ASSERT_TRUE(m.world().resource<th::Theme>() == quon_theme());
  // The menu stays closed here; the entries exist from the start and activate() reaches them
  // directly.
  m.activate(m.entries()[5]);
  m.update();
  // The theme is equal before and after, so the count comes from the resource being marked, not
  // from a difference in value.
  EXPECT_EQ(m.world().resource<ThemeSeen>().changes, 1);
  EXPECT_TRUE(m.world().resource<th::Theme>() == quon_theme());
  m.update();
  EXPECT_EQ(m.world().resource<ThemeSeen>().changes, 1) << "one change per pick";
}

TEST(ThemeMenu, TheBlockyPresetSkinsTheButtonsAndQuonTakesTheSkinAway) {
  namespace panel = vf::world::panel;
  MenuWorld m;
  EXPECT_EQ(m.world().get<panel::SkinSliceSet>(m.button), nullptr);
  m.activate(m.entries()[9]);
  m.update();
  const auto* set = m.world().get<panel::SkinSliceSet>(m.button);
  ASSERT_NE(set, nullptr) << "native buttons draw the button sheet";
  EXPECT_EQ(m.world().get<panel::SkinnedSurface>(m.button)->kind, 4);
  // Copied out because the component behind `set` is gone after Quon is picked, while the entity
  // ids are still needed.
  const std::array<ecs::Entity, 9> slices = set->slices;
  EXPECT_NE(m.world().get<panel::SkinSliceSet>(m.entries()[0]), nullptr) << "the entries are native buttons too";
  const ecs::Entity menu_panel = m.world().get<popover::AnchoredPanel>(m.button)->panel;
  EXPECT_NE(m.world().get<panel::SkinSliceSet>(menu_panel), nullptr) << "the menu is an anchored panel";
  EXPECT_EQ(m.entries().size(), 10u);
  m.activate(m.entries()[5]);
  m.update();
  EXPECT_EQ(m.world().get<panel::SkinSliceSet>(m.button), nullptr);
  // The slices must be despawned, not just dropped from the button's component.
  for (ecs::Entity slice : slices) EXPECT_FALSE(m.world().contains(slice));
}

TEST(ThemeMenu, ActivationsWithoutTheirComponentAreIgnored) {
  MenuWorld m;
  const ecs::Entity stray = m.world().spawn();
  {
    ecs::CommandQueue queue;
    ecs::Commands c(queue, m.world());
    // The stray entity gets both of the menu's observers but no component, so an activation
    // reaches handlers that find nothing to act on.
    c.entity(stray).observe<&select>().observe<&toggle>();
    queue.apply(m.world());
    m.world().flush();
  }
  m.activate(stray);
  m.update();
  EXPECT_TRUE(m.closes().open_flags.empty());
  EXPECT_EQ(m.world().resource<ThemeSeen>().changes, 0);
}

}  // namespace
}  // namespace quon_call_ui::theme_menu
