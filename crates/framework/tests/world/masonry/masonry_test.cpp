// Masonry: columns, placement, setting checks, items left out, the cell
// window with requests, mounts and releases.

#include "vorla_framework/world/masonry/masonry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "../scene_app.hpp"
#include "base/log.hpp"
#include "base/testing/expect_panic.hpp"
#include "base/testing/log_capture.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/name.hpp"
#include "ecs/std_plugins/ui.hpp"

namespace vorla_framework::world::masonry {
namespace {

namespace sp = ecs::std_plugins;
using ui_layout::Dimension;
using ui_layout::flow::FlowLength;
using ui_layout::flow::UiFlow;

// The counts match (width + gap) / (max + gap) rounded up: 812 / 292 is 2.78 and gives 3, 584 /
// 292 is exactly 2, and 112 / 292 gives 1. The cells then share what the gaps leave, so 800 wide
// gives (800 - 24) / 3, about 258.67, and a cell stays within the maximum.
TEST(MasonryLayout, ColumnsAndCellWidths) {
  struct Row {
    float width, max, gap;
    uint64_t columns;
    float cell;
  };
  const Row rows[] = {
      {800, 280, 12, 3, (800.0F - 24.0F) / 3.0F},
      {572, 280, 12, 2, 280},
      {100, 280, 12, 1, 100},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(masonry_columns(r.width, r.max, r.gap), r.columns) << r.width;
    const MasonryItem item = MasonryItem::new_item(1, 1.0F);
    const MasonryGeometry g = layout_masonry({&item, 1}, r.width, {std::nullopt, r.max, r.gap, 0, 0});
    EXPECT_FLOAT_EQ(g.placements.at(0).width, r.cell) << r.width;
  }
}

TEST(MasonryLayout, ShortestColumnAndUniformRows) {
  const std::vector<MasonryItem> items{MasonryItem::new_item(10, 1.0F), MasonryItem::new_item(11, 2.0F),
                                       MasonryItem::new_item(12, 0.5F)};
  // Width 210, gap 10, at most 100 wide: two columns of 100.
  const MasonryGeometry g = layout_masonry(items, 210, {std::nullopt, 100, 10, 10, 0});
  // The height is the width over the aspect ratio: 100, 50 and 200. The third item goes under the
  // shorter second column at 50 + 10 = 60 and ends at 260, which is the content height.
  const std::vector<MasonryPlacement> want{
      {10, 0, 0, 0, 0, 100, 100}, {11, 0, 1, 110, 0, 100, 50}, {12, 0, 2, 110, 60, 100, 200}};
  EXPECT_EQ(g.placements, want);
  EXPECT_EQ(g.content, 260.0F);
  // Equal heights: the leftmost column wins; insets shift everything.
  const std::vector<MasonryItem> two{MasonryItem::new_item(1, 1.0F), MasonryItem::new_item(2, 1.0F),
                                     MasonryItem::new_item(3, 1.0F)};
  const MasonryGeometry inset = layout_masonry(two, 210, {std::nullopt, 100, 10, 10, 5});
  EXPECT_EQ(inset.placements[2].x, 0.0F);
  // Top inset 5, a first row of 100 and a gap of 10 put the third item at 115.
  EXPECT_EQ(inset.placements[2].y, 115.0F);
  // Uniform rows: left to right.
  const MasonryGeometry grid = layout_masonry(items, 210, {30.0F, 100, 10, 4, 2});
  EXPECT_EQ(grid.placements[2].x, 0.0F);
  // The inset 2, one row of 30 and the vertical gap 4 make 36. The aspect ratios play no part in
  // the row height here.
  EXPECT_EQ(grid.placements[2].y, 36.0F);
  EXPECT_EQ(grid.content, 2.0F + 60.0F + 4.0F);
  // Empty: just the top inset.
  EXPECT_EQ(layout_masonry({}, 210, {std::nullopt, 100, 10, 10, 7}).content, 7.0F);
}

TEST(MasonryLayout, ZeroCellWidthAndGapSaturateWithoutExhaustingMemory) {
  // With no cell width and no gap the column count has no finite value, so it stops at the largest
  // integer instead of overflowing.
  EXPECT_EQ(masonry_columns(300, 0, 0), std::numeric_limits<uint64_t>::max());
  const std::vector<MasonryItem> items{MasonryItem::new_item(1, 1.0F), MasonryItem::new_item(2, 2.0F),
                                       MasonryItem::new_item(3, 0.5F)};
  for (const std::optional<float> row : {std::optional<float>{}, std::optional<float>{20.0F}}) {
    // Must work without storage for each column, since that count could not be allocated. Both
    // item-shaped and uniform rows are tried.
    const MasonryGeometry g = layout_masonry(items, 300, {row, 0, 0, 0, 0});
    ASSERT_EQ(g.placements.size(), 3U);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(g.placements[i].y, 0.0F) << "every item starts its own column";
      EXPECT_TRUE(std::isfinite(g.placements[i].x));
      // 300 shared among that many columns is close to nothing, so the width may be tiny or zero
      // but not negative.
      EXPECT_GE(g.placements[i].width, 0.0F);
    }
  }
}

TEST(MasonryLayout, BadItemsAreLeftOutAndKeepTheirIndexes) {
  MasonryItem bad_ratio = MasonryItem::new_item(3, 1.0F);
  // Set on the field directly, because new_item panics on a bad ratio. This is how bad data can
  // still reach the layout.
  bad_ratio.aspect_ratio = NAN;
  MasonryItem bad_height = MasonryItem::new_item(4, 1.0F);
  bad_height.additional_height = -1.0F;
  const std::vector<MasonryItem> items{MasonryItem::new_item(7, 1.0F), MasonryItem::new_item(7, 1.0F), bad_ratio,
                                       bad_height, MasonryItem::new_item(8, 1.0F)};
  const MasonryGeometry g = layout_masonry(items, 100, {std::nullopt, 100, 0, 0, 0});
  // The first item with key 7 stays and the second is left out, as are the NaN ratio and the
  // negative height.
  ASSERT_EQ(g.placements.size(), 2U);
  EXPECT_EQ(g.placements[1].key, 8U);
  // The index is the place in the input list, not among the placements, so it still finds the
  // right item after others were left out.
  EXPECT_EQ(g.placements[1].index, 4U);
  // Three items are bad, but the one problem text names the first of them in list order.
  EXPECT_EQ(g.problem, "masonry item keys must be unique; duplicate key 7");
}

TEST(MasonrySettings, ChecksStop) {
  EXPECT_EQ(set_masonry_gaps(MasonryLayout::new_layout({}, 100), 0.0F, 12.0F).vertical_gap, 12.0F);
  // Negative zero passes the check and keeps its sign; the setter does not normalise it.
  EXPECT_TRUE(std::signbit(set_masonry_gaps(MasonryLayout::new_layout({}, 100), -0.0F, 0).horizontal_gap));
  // The smallest positive float is accepted and stored unchanged.
  EXPECT_EQ(set_masonry_gaps(MasonryLayout::new_layout({}, 0), 1e-45F, 0).horizontal_gap, 1e-45F);
  // Both gaps are bad, so the message shows that the horizontal one is checked first.
  QUON_EXPECT_PANIC(set_masonry_gaps(MasonryLayout::new_layout({}, 1), -1, NAN),
                    "masonry horizontal gap must be finite and non-negative");
  QUON_EXPECT_PANIC(set_masonry_gaps(MasonryLayout::new_layout({}, 1), 0, NAN),
                    "masonry vertical gap must be finite and non-negative");
  QUON_EXPECT_PANIC(set_masonry_gaps(MasonryLayout::new_layout({}, 1), 0, INFINITY),
                    "masonry vertical gap must be finite and non-negative");
  QUON_EXPECT_PANIC(MasonryLayout::new_layout({}, -1), "masonry maximum cell width must be finite and non-negative");
  QUON_EXPECT_PANIC(MasonryItem::new_item(1, 0.0F), "masonry aspect ratio must be finite and positive");
  QUON_EXPECT_PANIC(MasonryItem::new_item(1, INFINITY), "masonry aspect ratio must be finite and positive");
  MasonryItem item = MasonryItem::new_item(1, 1.0F);
  QUON_EXPECT_PANIC(item.with_additional_height(NAN), "masonry additional item height must be finite and non-negative");
}

struct Requests {
  std::vector<MasonryCellRequested> list;
};
// Appends in the order the requests are sent, which the scroll test relies on.
void note_request(ecs::On<MasonryCellRequested> e, ecs::ResMut<Requests> out) { out->list.push_back(e.event()); }

// A 100 × 100 viewport (sizes by hand) over one column of 100-tall items.
struct MasonryApp : testing::SceneApp {
  ecs::Entity viewport, content;
  MasonryApp(size_t count, float overscan) {
    app.add_plugins(scroll::ScrollPlugin{}).add_plugins(MasonryPlugin{});
    app.init_resource<Requests>();
    app.add_observer<&note_request>();
    ecs::World& w = world();
    // The content comes first because the scroll area's builder needs its id.
    content = w.spawn(UiFlow::column(), Dimension{100, 100}, sp::Transform{});
    viewport = with_commands([&](ecs::Commands& c) {
      scroll::CommandScroll b = scroll::CommandScroll::new_area(scroll::ScrollAxis::Vertical);
      b.content = content;
      return std::move(b).spawn(c);
    });
    w.insert(viewport, Dimension{100, 100}, sp::Transform{});
    std::vector<MasonryItem> items;
    // The key equals the index, and aspect 1 in a 100 wide column makes item i span 100 * i to 100
    // * (i + 1).
    for (size_t i = 0; i < count; ++i) items.push_back(MasonryItem::new_item(i, 1.0F));
    MasonryLayout layout = MasonryLayout::new_layout(std::move(items), 100);
    // Has to be set before the layout is moved into the attach call.
    layout.overscan = overscan;
    with_commands([&](ecs::Commands& c) {
      attach_masonry(c, viewport, content, std::move(layout));
      return 0;
    });
    // The first update lays the items out and sends the first requests, so a test can read them
    // straight after construction.
    update();
  }
  // Empties the list as it reads, so each call returns only the requests sent since the last one.
  std::vector<uint64_t> requested_keys() {
    std::vector<uint64_t> keys;
    for (const auto& r : world().resource<Requests>().list) keys.push_back(r.key);
    world().resource<Requests>().list.clear();
    return keys;
  }
  // Offers a new cell for `key` and updates nothing. The returned id may already be dead, since a
  // mount for an unknown key despawns the cell.
  ecs::Entity mount(uint64_t key) {
    const ecs::Entity cell = world().spawn(UiFlow::column());
    with_commands([&](ecs::Commands& c) {
      mount_masonry_cell(c, viewport, key, cell);
      return 0;
    });
    return cell;
  }
  void scroll_to(float y) {
    world().trigger(scroll::SetScrollOffset{{viewport}, 0, y});
    update();
  }
};

TEST(MasonryCells, RequestMountScrollAndRelease) {
  // Overscan 100: the window is [0, 200]; items at 0, 100 and 200 (edges
  // inclusive) are visible, the one at 300 is not.
  MasonryApp app(10, 100);
  // Ten items of 100 without gaps. The whole height is set although only three items are in the
  // window.
  EXPECT_EQ(app.get<UiFlow>(app.content).height, FlowLength::px(1000.0F));
  EXPECT_EQ(app.requested_keys(), (std::vector<uint64_t>{2, 1, 0})) << "reverse visible order";
  app.update();
  EXPECT_TRUE(app.requested_keys().empty()) << "one request per pair";

  const ecs::Entity cell = app.mount(1);
  EXPECT_EQ(app.get<sp::Name>(cell).value, "vorla_masonry_cell_1");
  EXPECT_EQ(app.get<ecs::ChildOf>(cell).parent, app.content);
  // The test spawned a bare column; its name, parent and place all come from the mount.
  EXPECT_EQ(app.get<UiFlow>(cell).top, FlowLength::px(100.0F));
  EXPECT_EQ(app.get<UiFlow>(cell).width, FlowLength::px(100.0F));

  // The content grows with the layout so the area can scroll (by hand here).
  app.edit<Dimension>(app.content) = {100, 1000};
  app.update();
  // The scroll offset 500 less the overscan 100 gives 400, and 500 plus the viewport 100 plus the
  // overscan gives 700.
  app.scroll_to(500);  // window [400, 700], both ends inclusive
  EXPECT_FALSE(app.world().contains(cell)) << "released when it leaves the window";
  // Item 3 ends at 400 and item 7 starts at 700, so both only touch the window and still count.
  // Item 1 ends at 200 and is far outside.
  EXPECT_EQ(app.requested_keys(), (std::vector<uint64_t>{7, 6, 5, 4, 3}));

  // A changed revision replaces the cell with a new request.
  const ecs::Entity five = app.mount(5);
  auto& items = app.edit<MasonryItems>(app.viewport).items;
  // Only the revision changes; the key and the place stay, so the replacement cannot come from a
  // move.
  items[5].revision = 3;
  app.update();
  EXPECT_FALSE(app.world().contains(five));
  // A new layout forgets earlier requests, so the unmounted visible items
  // are asked for again; the replaced one with its new revision.
  const auto& list = app.world().resource<Requests>().list;
  // Looked up by key, because requests for the other visible items are in the list as well.
  const auto five_again = std::find_if(list.begin(), list.end(), [](const auto& r) { return r.key == 5; });
  ASSERT_NE(five_again, list.end());
  EXPECT_EQ(five_again->revision, 3U);
  EXPECT_EQ(five_again->index, 5U);
  app.requested_keys();

  // A mount for a key with no placement despawns the offered cell.
  const ecs::Entity stray = app.mount(999);
  EXPECT_FALSE(app.world().contains(stray));
  // Cells are held only for items in the window, so the mounted ones cannot outnumber the visible
  // ones.
  EXPECT_LE(app.get<MasonryState>(app.viewport).mounted.size(), app.get<MasonryState>(app.viewport).visible.size());
}

TEST(MasonryCells, AttachAndMountChecks) {
  // Overscan 400 keeps both items in the window throughout.
  MasonryApp app(2, 400);
  ecs::World& w = app.world();
  // Applied straight to the world instead of through a queue, so the panic happens inside the
  // expectation.
  QUON_EXPECT_PANIC((AttachMasonry{MasonryLayout::new_layout({}, 10), app.viewport, app.content}.apply(w)),
                    "masonry is already attached to this viewport");
  const ecs::Entity plain = w.spawn();
  QUON_EXPECT_PANIC((AttachMasonry{MasonryLayout::new_layout({}, 10), plain, app.content}.apply(w)),
                    "masonry requires a native scroll viewport");
  QUON_EXPECT_PANIC((MountMasonryCell{app.viewport, plain, 0}.apply(w)), "a masonry cell must carry native UiFlow layout");
  // This cell does carry a UiFlow, so it passes the check above and is refused for its engine node
  // alone.
  const ecs::Entity engine_ui = w.spawn(UiFlow::column(), sp::Node{});
  QUON_EXPECT_PANIC((MountMasonryCell{app.viewport, engine_ui, 0}.apply(w)),
                    "native masonry cannot mount a cell of the engine's user interface");
}

TEST(MasonryCells, BadItemsAreLoggedOncePerLayoutAndMovesNeedNoRequest) {
  // Four items of 100 all fit into the window [0, 500], so scrolling does not matter to which
  // cells are wanted.
  MasonryApp app(4, 400);
  const ecs::Entity cell = app.mount(2);
  // Drops the requests of the setup, so the loop at the end sees only those caused by the edits.
  app.requested_keys();
  {
    base::testing::LogCapture log({"world"});
    auto& items = app.edit<MasonryItems>(app.viewport).items;
    items.push_back(items[1]);  // a duplicate key from outside data
    app.update();
    app.scroll_to(0);  // no new layout: nothing more is logged
    app.update();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "error masonry item keys must be unique; duplicate key 1"}));
  }
  // The duplicate is left out and the four original items keep their placements.
  EXPECT_EQ(app.get<MasonryState>(app.viewport).placements.size(), 4U);
  // Moving item 2 to the front moves its cell without a new request.
  auto& items = app.edit<MasonryItems>(app.viewport).items;
  items.pop_back();
  // Item 2 goes to the front and item 0 to third place, so the mounted cell has to move from 200
  // to 0.
  std::swap(items[0], items[2]);
  app.update();
  EXPECT_EQ(app.get<UiFlow>(cell).top, FlowLength::px(0.0F));
  // A new layout may ask again for visible items without a cell, so other keys are allowed here;
  // only the mounted one must not return.
  for (const uint64_t k : app.requested_keys()) EXPECT_NE(k, 2U);
}

TEST(MasonryCells, FinishChecksInOrder) {
  testing::SceneApp core(false);
  ecs::App bare;
  // Calls finish directly, so each check is tried without building a runner.
  QUON_EXPECT_PANIC(MasonryPlugin{}.finish(bare), "MasonryPlugin requires CorePlugin");
  QUON_EXPECT_PANIC(MasonryPlugin{}.finish(core.app), "MasonryPlugin requires vorla_framework::world::ScrollPlugin");
  QUON_EXPECT_PANIC(scroll::ScrollPlugin{}.finish(bare),
                    "ScrollPlugin requires ecs::std_plugins::TimePlugin: add the default plugin group or TimePlugin");
  // With time present the same app gets past the first check and stops at the next one, which
  // proves their order.
  bare.add_plugins(sp::TimePlugin{});
  QUON_EXPECT_PANIC(scroll::ScrollPlugin{}.finish(bare), "ScrollPlugin requires CorePlugin");
  // The scene app made with false already has time and core, so the scroll plugin gets as far as
  // its clip check.
  QUON_EXPECT_PANIC(scroll::ScrollPlugin{}.finish(core.app), "ScrollPlugin requires ClipPlugin");
}

}  // namespace
}  // namespace vorla_framework::world::masonry
