/*
 * Checks that the source grid drops unusable items, that a cell's frame, title and focus ring
 * follow the theme and the selection, and that the picker's chrome stacks its rows in order. The
 * tests share a fixture that adds the scroll and masonry plugins and gives the theme an outline
 * colour before anything is spawned. Widgets are spawned through commands and their components
 * read back from the world. The cell and chrome tests walk the child lists by position, so the
 * order of children is part of what they check.
 */
#include "vorla_framework/widgets/source_picker/source_picker.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../common/widget_scene.hpp"
#include "base/log.hpp"
#include "base/testing/log_capture.hpp"
#include "base/testing/expect_panic.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/scroll/scroll.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/text/text3d.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::widgets::source_picker {
namespace {

namespace rs = reactive_render::surface;
namespace sp = ecs::std_plugins;
using world::masonry::MasonryItem;
using world::masonry::MasonryState;
using world::ui_layout::Dimension;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

// Theme colours go through linear_color first, since surfaces are painted with linear values;
// comparing the raw theme colour would not match.
rs::ReactivePaint solid(const theme::ThemeColor& c) {
  const auto l = world::panel::linear_color(c);
  return rs::paint::Solid{{l.r, l.g, l.b, l.a}};
}

// The test framework builds a new fixture for each test, so a theme changed in one does not carry
// over to the next.
struct PickerScene : ::testing::Test {
  vorla_framework::testing::WidgetScene s;
  void SetUp() override {
    s.app.add_plugins(world::scroll::ScrollPlugin{}).add_plugins(world::masonry::MasonryPlugin{});
    s.update();
    // The outline is optional in the theme, and the cell test dereferences it, so it is filled in
    // here.
    s.theme().outline = theme::ThemeColor::srgb(0.4f, 0.4f, 0.4f);
  }
  // Returns a copy, empty if the entity has no children. Callers index it with at(), which throws
  // on a missing child instead of reading past the end.
  std::vector<ecs::Entity> kids(ecs::Entity e) {
    const auto* c = s.world().get<ecs::Children>(e);
    return c ? std::vector<ecs::Entity>(c->begin(), c->end()) : std::vector<ecs::Entity>{};
  }
};

TEST_F(PickerScene, GridLeavesOutBadCapturedItemsAndLaysOutTheRest) {
  MasonryItem ok{1, 0, 16.0F / 9.0F, 40.0F};
  MasonryItem minimised{2, 0, INFINITY, 40.0F};  // a window 0 high
  // Repeats key 1 with another ratio; a key may be placed only once.
  MasonryItem repeated{1, 0, 1.0F, 40.0F};
  MasonryItem negative{3, 0, 1.0F, -4.0F};
  MasonryItem other{4, 0, 4.0F / 3.0F, 40.0F};
  // Capture has to start before the grid is spawned, or errors logged while the items are sorted
  // out would be missed.
  base::testing::LogCapture log({"world"});
  const ecs::Entity area =
      s.with_commands([&](ecs::Commands& c) { return spawn_source_grid(c, {ok, minimised, repeated, negative, other}); });
  const ecs::Entity content = s.get<world::scroll::ScrollAreaParts>(area).content;
  EXPECT_EQ(s.get<UiFlow>(area).width, FlowLength::percent(1.0F));
  EXPECT_EQ(s.get<UiFlow>(area).min_height, FlowLength::px(0.0F));
  // Sizes by hand: no surface lays this scene out.
  s.world().insert(area, Dimension{600, 400}, sp::Transform{});
  s.world().insert(content, Dimension{600, 400}, sp::Transform{});
  s.update();
  const MasonryState& state = s.get<MasonryState>(area);
  EXPECT_EQ(state.max_cell_width, 280.0F);
  EXPECT_EQ(state.horizontal_gap, 12.0F);
  EXPECT_EQ(state.vertical_gap, 12.0F);
  EXPECT_EQ(state.overscan, 400.0F);
  EXPECT_FALSE(state.row_height);
  std::vector<uint64_t> placed;
  for (const auto& p : state.placements) placed.push_back(p.key);
  // Keys 2 and 3 are gone, key 1 appears once, and the survivors keep the order they were passed
  // in.
  EXPECT_EQ(placed, (std::vector<uint64_t>{1, 4}));
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  // rfind with position 0 matches only at the start of the line, so this checks that the first
  // captured line is an error.
  EXPECT_EQ(lines[0].rfind("error ", 0), 0u) << lines[0];
}

TEST_F(PickerScene, CellFrameShowsThumbnailOrVariantAndTheSelection) {
  auto images = s.world().resource_mut<sp::Assets<sp::Image>>();
  const auto thumb = images.get_mut().add(sp::Image::solid(4, 4, {9, 9, 9, 255}));
  // A light theme's dark content: the title is inked with it (white
  // vanished on the light presets' dialogs).
  s.theme().content = theme::ThemeColor::srgb(0.1F, 0.1F, 0.12F);
  const theme::Theme& theme = s.theme();
  struct Row {
    bool thumbnail, selected;
  } rows[] = {{false, false}, {true, true}};
  for (const Row& r : rows) {
    const SourceCellParts p = s.with_commands([&](ecs::Commands& c) {
      return spawn_source_cell(c, theme, "A window title far longer than any cell", r.thumbnail ? std::optional(thumb) : std::nullopt,
                               r.selected);
    });
    const auto& frame = s.get<rs::ReactiveSurface>(p.preview);
    // Selection changes the border's colour only; its width stays 2 in both rows, so selecting a
    // cell does not shift its content.
    EXPECT_EQ(frame.border.paint, solid(r.selected ? theme.accent : *theme.outline));
    EXPECT_EQ(frame.border.left, 2.0F);
    // One fill in either case: the thumbnail replaces the variant colour and is not laid over it.
    ASSERT_EQ(frame.fills.size(), 1u);
    if (r.thumbnail) {
      // A tint of all ones leaves the picture's own colours unchanged.
      EXPECT_EQ(frame.fills[0], rs::ReactivePaint(rs::paint::ImageFill{thumb, {1, 1, 1, 1}}));
    } else {
      EXPECT_EQ(frame.fills[0], solid(theme.screens.surface_variant));
    }
    // The preview grows while the title bar is fixed at 34 and may not shrink, so a change in the
    // cell's height is taken up by the preview.
    EXPECT_EQ(s.get<UiFlow>(p.preview).grow, 1.0F);
    // The tree walked here is cell to column and ring, column to preview and bar, and bar to
    // title.
    const ecs::Entity column = kids(p.cell).at(0);
    EXPECT_EQ(kids(column).at(0), p.preview);
    const ecs::Entity bar = kids(column).at(1);
    EXPECT_EQ(s.get<UiFlow>(bar).height, FlowLength::px(34));
    EXPECT_EQ(s.get<UiFlow>(bar).shrink, 0.0F);
    const ecs::Entity title = kids(bar).at(0);
    EXPECT_EQ(s.get<world::text::Text3dStyle>(title).color, world::panel::linear_color(theme.content));
    EXPECT_TRUE(s.world().get<world::text::ParentTextWidth>(title));
    EXPECT_TRUE(s.world().get<world::button::WorldButton>(p.cell));
    // A Tab stop shows where the focus is: the cell's ring layer lies over
    // it, in front of the preview and the title.
    const auto cell_kids = kids(p.cell);
    ASSERT_EQ(cell_kids.size(), 2u);
    const auto* ring = s.world().get<world::button::FocusRing>(cell_kids[1]);
    ASSERT_NE(ring, nullptr);
    // The ring is a separate child, so it has to name the cell whose focus it shows.
    EXPECT_EQ(ring->of, std::optional(p.cell));
    EXPECT_EQ(ring->ring, interaction::focus_ring_shadow(theme));
  }
}

TEST_F(PickerScene, ChromeStacksTitleSelectorGridAndActions) {
  icon::IconFamily family{std::make_shared<const std::string>("Vorla Symbols")};
  // A bare entity is enough, as only its identity is compared with the cancel button's target.
  const ecs::Entity cancel_target = s.world().spawn();
  const auto parts = s.with_commands([&](ecs::Commands& c) {
    // The caller spawns the selector, grid and confirm button itself and hands them over; the
    // chrome must place these same entities among its rows, not copies.
    const ecs::Entity selector = world::panel::new_panel().set_height(30).spawn(c);
    const ecs::Entity grid = world::panel::new_panel().spawn(c);
    const ecs::Entity confirm = world::panel::new_panel().spawn(c);
    const ecs::Entity body =
        spawn_picker_chrome(c, s.theme(), family, "Share your screen", "Cancel", selector, grid, cancel_target, confirm);
    // The order matters below: 0 is the body, 1 the selector, 2 the grid and 3 the confirm button.
    return std::array<ecs::Entity, 4>{body, selector, grid, confirm};
  });
  const ecs::Entity column = kids(parts[0]).at(0);
  const auto rows = kids(column);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(s.get<world::text::LabelValue>(rows[0]).text, "Share your screen");
  EXPECT_EQ(rows[1], parts[1]);
  // The selector must keep its height of 30 when space runs short, so it may not shrink.
  EXPECT_EQ(s.get<UiFlow>(parts[1]).shrink, 0.0F);
  EXPECT_EQ(rows[2], parts[2]);
  const auto actions = kids(rows[3]);
  ASSERT_EQ(actions.size(), 2u);
  // The chrome makes the cancel button itself and points it at the given target, whereas the
  // confirm button arrives ready-made and is only placed after it.
  EXPECT_EQ(s.get<button::ButtonAction>(actions[0]).target, cancel_target);
  EXPECT_EQ(actions[1], parts[3]);
}

}  // namespace
}  // namespace vorla_framework::widgets::source_picker
