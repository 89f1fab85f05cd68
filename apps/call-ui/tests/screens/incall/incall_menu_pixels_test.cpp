// The in-call screen's anchored menus drawn by the whole renderer into its
// offscreen target on lavapipe, at 1280 x 720 under the start theme without
// its surface pattern: an opened menu shows its panel behind its rows; and
// the focus ring of each control Tab reaches.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "screens/incall/menu.hpp"
#include "screens/incall/view.hpp"
#include "screens/theme_menu/view.hpp"
#include "screens/theme_menu/quon.hpp"
#include "../stage_capture.hpp"
#include "vorla_framework/world/popover/popover.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace call {
namespace {

namespace cs = ::fenk_protocol::entity::state::app::call::session;
namespace active = ::quon_call_ui::active;
namespace popover = ::vorla_framework::world::popover;
namespace sp = ::ecs::std_plugins;
namespace th = ::vorla_framework::widgets::theme;
using testing::distance;
using testing::Frame;
using testing::H;
using testing::opaque;
using testing::Box;
using testing::plain_start_theme;
using testing::Rgb;
using testing::W;

std::string describe(const Rgb& c) {
  return std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]);
}

// An in-call screen with no tiles: the stage shows the background.
struct InCallMenus : testing::StageCapture {
  InCallMenus()
      : StageCapture(
            plain_start_theme(),
            [](ecs::World& world, ecs::Entity shell) {
              auto session = cs::CallSessionState::default_();
              session.set_status(fenk_protocol::entity::state::app::call::CallStatus::InCall);
              session.set_call_id(7);
              world.insert(shell, session);
            },
            [](ecs::Commands& commands, ecs::World&) {
              const ecs::Entity node = testing::full_size_node(commands);
              commands.entity(node).add_child(active::spawn_incall_root(commands));
              return node;
            }) {}

  void open(ecs::Entity owner, bool open) {
    popover::SetAnchoredPanelOpen event;
    event.target = owner;
    event.open = open;
    world().trigger(event);
    for (int i = 0; i < 6; ++i) update();
  }
};

// An opened menu draws its panel (the theme's raised surface) behind its
// rows: 2 pixels inside the panel's edges, beside and between the rows.
TEST(InCallMenuPixels, TheLayoutMicrophoneAndThemeMenusDrawTheirPanels) {
  InCallMenus stage;
  const th::Theme t = plain_start_theme();
  const Rgb fill = opaque(t.raised_surface);
  ASSERT_GT(distance(fill, opaque(t.screens.surface_variant)), 8) << "the panel would not show on the background";
  std::vector<std::pair<std::string, ecs::Entity>> owners;
  for (ecs::Entity e : stage.world().query<ecs::Entity, ecs::With<active::LayoutMenu>>()) owners.emplace_back("layout", e);
  for (const active::QuickDeviceMenu& m : stage.world().query<const active::QuickDeviceMenu&>()) {
    if (m.kind == 1) owners.emplace_back("microphone", m.panel);
  }
  for (const quon_call_ui::theme_menu::ThemeChoice& c : stage.world().query<const quon_call_ui::theme_menu::ThemeChoice&>()) {
    owners.emplace_back("theme", c.menu_button);
    break;
  }
  ASSERT_EQ(owners.size(), 3u);
  for (const auto& [what, owner] : owners) {
    stage.open(owner, true);
    const ecs::Entity panel = stage.world().get<popover::AnchoredPanel>(owner)->panel;
    const Box box = stage.box_of(panel);
    ASSERT_GT(box.right - box.left, 40) << what;
    ASSERT_GT(box.bottom - box.top, 20) << what;
    const Frame f = stage.capture();
    ASSERT_EQ(f.f.pixels.size(), size_t{W} * H * 4);
    const int middle_y = (box.top + box.bottom) / 2, middle_x = (box.left + box.right) / 2;
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{
             {box.left + 2, middle_y}, {box.right - 3, middle_y}, {middle_x, box.top + 2}, {middle_x, box.bottom - 3}}) {
      EXPECT_LE(distance(f.at(x, y), fill), 2) << what << " menu at " << x << "," << y << ": " << describe(f.at(x, y));
    }
    stage.open(owner, false);
  }
}

// Opened, the Layout menu's rows join the Tab order together (after the
// bar: the panel lives on the surface); closed again, they leave it.
TEST(InCallMenuFocus, AnOpenedMenusRowsTakeTabFocus) {
  InCallMenus stage;
  ecs::World& world = stage.world();
  const auto tab = [&] {
    stage.press_tab();
    const auto* node = world.get<sp::AccessibilityNode>(*world.resource<sp::InputFocus>().focus);
    return node && node->label ? *node->label : std::string("<unnamed>");
  };
  std::optional<ecs::Entity> layout;
  for (ecs::Entity e : world.query<ecs::Entity, ecs::With<active::LayoutMenu>>()) layout = e;
  ASSERT_TRUE(layout);
  std::optional<ecs::Entity> button;
  for (auto [e, tab_index] : world.query<ecs::Entity, const sp::TabIndex&>()) {
    const auto* node = world.get<sp::AccessibilityNode>(e);
    if (node && node->label == std::optional<std::string>("Layout")) button = e;
  }
  ASSERT_TRUE(button);

  stage.open(*layout, true);
  ASSERT_TRUE(world.get<popover::AnchoredPanel>(*layout)->open);
  world.resource_mut<sp::InputFocus>()->set(*button, sp::focus_cause::NAVIGATION);
  stage.update();
  const auto round = [&] {
    std::vector<std::string> seen;
    for (int i = 0; i < 16; ++i) seen.push_back(tab());
    return seen;
  };
  const std::vector<std::string> rows{"Auto", "Grid", "Focus"};
  const std::vector<std::string> open_round = round();
  EXPECT_NE(std::search(open_round.begin(), open_round.end(), rows.begin(), rows.end()), open_round.end())
      << ::testing::PrintToString(open_round);

  stage.open(*layout, false);
  world.resource_mut<sp::InputFocus>()->set(*button, sp::focus_cause::NAVIGATION);
  stage.update();
  const std::vector<std::string> closed_round = round();
  EXPECT_EQ(std::find(closed_round.begin(), closed_round.end(), "Grid"), closed_round.end())
      << ::testing::PrintToString(closed_round);
  EXPECT_EQ(closed_round.front(), "Theme");
}


// Tabbed to, each control of the bar and the top bar's copy button shows
// its focus ring: a combo's halves lie above the combo's own fill, which at
// their depth could be drawn over them (the camera's halves were).
TEST(InCallFocusRings, EachControlTabbedToShowsItsRing) {
  InCallMenus stage;
  ecs::World& world = stage.world();
  const Frame unfocused = stage.capture();
  std::set<std::string> seen;
  for (int i = 0; i < 12; ++i) {
    stage.press_tab();
    stage.update();
    ASSERT_TRUE(world.resource<sp::InputFocusVisible>().visible);
    const ecs::Entity focused = *world.resource<sp::InputFocus>().focus;
    const auto* node = world.get<sp::AccessibilityNode>(focused);
    const std::string name = node && node->label ? *node->label : std::string("<unnamed>");
    seen.insert(name);
    const Box b = stage.box_of(focused);
    // A ring 2 wide around a 36 x 36 control changes some 250 pixels.
    EXPECT_GE(stage.capture().changed_from(unfocused, b), 150) << name;
  }
  EXPECT_EQ(seen.size(), 12u) << "the copy button and the bar's eleven stops";
}

}  // namespace
}  // namespace call
