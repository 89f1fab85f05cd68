// The share picker's layout: the dialog it mounts over a headless world
// surface, its grids per kind and its cells, and a cell listed later laid
// out by the updates it wakes.

#include "screens/picker/view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "event_loop_bridge/config.hpp"
#include "picker_world.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/world/owner/owner.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"
#include "ecs/std_plugins/focus.hpp"

namespace quon_call_ui::picker {
namespace {

namespace sp = ecs::std_plugins;
namespace vf = vorla_framework;
namespace scr = ::fenk_protocol::entity::state::app::call::screen;
using testing::listing;
using testing::PickerWorld;
using vf::world::masonry::MasonryItem;

TEST(Picker, MountsTheDialogWithGridsPerKindAndAnnouncesItself) {
  PickerWorld p;
  ASSERT_NE(p.world().get<PickerState>(p.root), nullptr);
  const PickerState& s = p.state();
  EXPECT_EQ(s.revision, 1u);
  EXPECT_EQ(s.thumbnails_revision, 0u);
  ASSERT_EQ(s.sources.size(), 3u);
  EXPECT_EQ(s.sources[2].name.as_str(), "Display");
  EXPECT_EQ(p.keys(s.screens_grid), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(p.keys(s.windows_grid), (std::vector<std::uint64_t>{7}));
  const MasonryItem& first = p.items(s.screens_grid)[0];
  EXPECT_EQ(first.revision, 1u);
  EXPECT_FLOAT_EQ(first.aspect_ratio, 1920.0F / 1080.0F);
  EXPECT_EQ(first.additional_height, 40.0F);
  EXPECT_EQ(s.card_size, (std::pair<float, float>{904, 704}));
  EXPECT_EQ(p.world().get<ecs::ChildOf>(s.dialog)->parent, p.root);
  EXPECT_EQ(p.world().get<PickerDialogCancel>(s.dialog)->cancel_action, p.cancel);
  EXPECT_EQ(p.world().get<vf::world::owner::OwnedBy>(p.share)->owner, p.root);
  EXPECT_EQ(p.world().get<vf::world::owner::OwnedBy>(p.cancel)->owner, p.root);
  EXPECT_FALSE(p.world().get<vf::widgets::button::NativeButtonEnabled>(s.share_button)->value) << "nothing chosen";
  EXPECT_EQ(p.take_log(), std::vector<std::string>{"picker on"}) << "once per mount, not per update";
  p.update();
  EXPECT_TRUE(p.take_log().empty());
  // The Screens tab is shown: its cells are built, with their titles.
  EXPECT_NE(p.cell(1), ecs::Entity::PLACEHOLDER);
  EXPECT_NE(p.cell(2), ecs::Entity::PLACEHOLDER);
  // Each cell is a Tab stop and a named button of the accessibility tree.
  for (const ecs::Entity cell : {p.cell(1), p.cell(2)}) {
    EXPECT_NE(p.world().get<sp::TabIndex>(cell), nullptr);
    const auto* node = p.world().get<sp::AccessibilityNode>(cell);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role, sp::Role::Button);
    EXPECT_TRUE(node->label.has_value());
  }
}

// A source listed while no input comes: the update that takes the list
// requests the cell after its layout, and only the updates the pacer asks
// for follow. The cell must still be laid out at its placement.
TEST(Picker, ACellListedWithoutInputIsLaidOutByTheUpdatesItWakes) {
  PickerWorld p(false);
  for (int i = 0; i < 8 && p.world().resource<event_loop_bridge::config::ReactiveUpdatePacer>().any_full_update(); ++i) {
    p.update();
  }
  p.world().insert(p.shell, listing({scr::ScreenSourceRecord::new_(4, 0, 1920, 1080, 0, "Desk")}));
  p.update();
  int woken = 0;
  while (woken < 8 && p.world().resource<event_loop_bridge::config::ReactiveUpdatePacer>().any_full_update()) {
    p.update();
    ++woken;
  }
  const ecs::Entity cell = p.cell(4);
  ASSERT_NE(cell, ecs::Entity::PLACEHOLDER);
  const auto& placements = p.world().get<vf::world::masonry::MasonryState>(p.state().screens_grid)->placements;
  ASSERT_EQ(placements.size(), 1u);
  const auto* size = p.world().get<vf::world::ui_layout::Dimension>(cell);
  ASSERT_NE(size, nullptr) << "the cell was never laid out";
  EXPECT_GT(size->width, 0.0F);
  EXPECT_GT(size->height, 0.0F);
  EXPECT_LT(woken, 8) << "the wake is dropped once the cell is laid out";
}

}  // namespace
}  // namespace quon_call_ui::picker
