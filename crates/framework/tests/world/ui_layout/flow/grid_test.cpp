/*
 * Tests grid layout in three stages: assigning items to cells, sizing tracks, and the boxes that
 * result from a whole solve. The first two call the placement and track functions directly with
 * bare inputs, so their rules can be checked without a tree. The layout tests build a small scene,
 * solve it and compare boxes, which are relative to the grid container. Grid lines are counted
 * from 1 in the settings, while the resulting columns and rows count from 0.
 */
#include "vorla_framework/world/ui_layout/flow/grid.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "flow_scene.hpp"
#include "vorla_framework/world/ui_layout/flow/solver.hpp"

namespace vorla_framework::world::ui_layout::flow {
namespace {

using testing::FlowScene;
using testing::fixed;

// Starting from the row preset leaves the other settings as in the flex tests. Empty lists leave
// the grid without explicit tracks.
UiFlow grid(std::vector<FlowLength> columns = {}, std::vector<FlowLength> rows = {}) {
  UiFlow flow = UiFlow::row();
  flow.display = FlowDisplay::Grid;
  flow.columns = std::move(columns);
  flow.rows = std::move(rows);
  return flow;
}

// Makes each item a participant, in list order, with nothing but its flow settings filled in. The
// column count is passed on unchanged, so 0 reaches the placement code as it is.
std::vector<GridPlacement> place(const std::vector<UiFlow>& items, std::uint64_t columns) {
  std::vector<FlowNode> nodes(items.size());
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < items.size(); ++i) {
    nodes[i].flow = items[i];
    indices.push_back(i);
  }
  return place_grid_items(nodes, indices, columns);
}

TEST(GridPlacement, AutomaticPlacementFillsRowMajor) {
  const std::vector<GridPlacement> p = place(std::vector<UiFlow>(5, UiFlow::row()), 2);
  // Pairs are row first, then column. With two columns, item 4 lands in row 4 / 2 = 2, column 0.
  const std::pair<std::uint64_t, std::uint64_t> expected[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}};
  ASSERT_EQ(p.size(), 5U);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(p[i].row, expected[i].first) << i;
    EXPECT_EQ(p[i].column, expected[i].second) << i;
    EXPECT_EQ(p[i].column_span, 1U);
    EXPECT_EQ(p[i].row_span, 1U);
  }
  // Without column tracks there is one column: one item per row.
  const std::vector<GridPlacement> single = place(std::vector<UiFlow>(3, UiFlow::row()), 0);
  EXPECT_EQ(single[2].column, 0U);
  EXPECT_EQ(single[2].row, 2U);
}

TEST(GridPlacement, ExplicitLinesAndSpans) {
  struct Case {
    const char* name;
    void (*edit)(UiFlow&);
    // The values are the item's index, column, column span, row and row span.
    GridPlacement expected;  // second item (automatic column 1, row 0) of a two-column grid
  };
  const Case cases[] = {
      {"start line", [](UiFlow& f) { f.grid_column_start = GridLine::line(3); }, {1, 2, 1, 0, 1}},
      {"line below one", [](UiFlow& f) { f.grid_column_start = GridLine::line(-4); }, {1, 0, 1, 0, 1}},
      {"row line", [](UiFlow& f) { f.grid_row_start = GridLine::line(2); }, {1, 1, 1, 1, 1}},
      {"end line", [](UiFlow& f) { f.grid_column_end = GridEnd::line(4); }, {1, 1, 2, 0, 1}},
      {"end line before start", [](UiFlow& f) { f.grid_column_end = GridEnd::line(1); }, {1, 1, 1, 0, 1}},
      {"negative end line", [](UiFlow& f) { f.grid_row_end = GridEnd::line(-2); }, {1, 1, 1, 0, 1}},
      {"span count", [](UiFlow& f) { f.grid_row_end = GridEnd::span(3); }, {1, 1, 1, 0, 3}},
      {"span zero", [](UiFlow& f) { f.grid_column_end = GridEnd::span(0); }, {1, 1, 0, 0, 1}},
      {"unknown tags", [](UiFlow& f) { f.grid_column_start = {GridLineKind{7}, 5}; f.grid_column_end = {GridEndKind{9}, 5}; }, {1, 1, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    UiFlow item = UiFlow::row();
    c.edit(item);
    // A plain item goes first so that the tested one has automatic column 1, which differs from
    // the column 0 that a clamped line gives.
    EXPECT_EQ(place({UiFlow::row(), item}, 2)[1], c.expected) << c.name;
  }
}

TEST(GridTracks, SizesFromTrackListsAndContents) {
  struct Case {
    const char* name;
    std::vector<FlowLength> tracks;
    // May exceed the length of the track list; the extra tracks are automatic.
    std::uint64_t total;
    float available;
    float gap;
    std::vector<float> contents;
    std::vector<float> expected;
  };
  const auto fr = FlowLength::fr;
  const auto px = FlowLength::px;
  const FlowLength a = FlowLength::auto_length();
  // Gaps come off first: 320 - 2 x 10 leaves 300 for three equal shares. Automatic tracks start at
  // their content and split the rest evenly, so 200 - 40 - 60 = 100 adds 50 to each, but any fr
  // track with a positive share takes the rest instead: 240 - 40 = 200, split 1 to 3. When the
  // content already overflows, the fr track gets 0 and the automatic one is not shrunk.
  const Case cases[] = {
      {"three fr with gaps", {fr(1), fr(1), fr(1)}, 3, 320, 10, {0, 0, 0}, {100, 100, 100}},
      {"autos share free space", {a, a}, 2, 200, 0, {40, 60}, {90, 110}},
      {"fr takes all free space", {a, fr(1), fr(3)}, 3, 240, 0, {40, 0, 0}, {40, 50, 150}},
      {"px and percent", {px(30), FlowLength::percent(0.5F), a}, 3, 200, 0, {0, 0, 10}, {30, 100, 70}},
      {"implicit tracks are automatic", {px(50)}, 3, 100, 5, {0, 10, 20}, {50, 15, 25}},
      {"no room left", {a, fr(1)}, 2, 50, 0, {80, 0}, {80, 0}},
      {"zero shares give nothing", {fr(0), fr(-2)}, 2, 100, 0, {5, 5}, {0, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<float> sizes = size_grid_tracks(c.tracks, c.total, c.available, c.gap, c.contents);
    // Stops here on a wrong count, since the loop below indexes the expectation by the result's
    // length.
    ASSERT_EQ(sizes.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_FLOAT_EQ(sizes[i], c.expected[i]) << c.name << " track " << i;
    }
  }
}

TEST(GridLayout, PlacesItemsInCells) {
  FlowScene scene;
  UiFlow flow = grid({FlowLength::fr(1), FlowLength::fr(1), FlowLength::fr(1)});
  flow.column_gap = FlowLength::px(10);
  flow.padding_left = FlowLength::px(7);
  flow.padding_right = FlowLength::px(3);
  const int root = scene.add(std::nullopt, flow);
  const int a = scene.add(root, fixed(20, 20));
  // Without a width or height of its own this item can stretch, while its sibling of fixed size
  // keeps 20 x 20 in an equally large cell.
  const int b = scene.add(root, UiFlow::row());
  scene.measure(b, 20, 20);
  const auto r = scene.solve(330, 50);
  // Inner width 320: free 300, columns of 100 each.
  EXPECT_EQ(r.box(a), (FlowBox{7, 0, 20, 20}));
  // The second column starts one column and one gap after the padding, 100 + 10. The single
  // automatic row takes the full height of 50.
  EXPECT_EQ(r.box(b), (FlowBox{7 + 110, 0, 100, 50}));  // stretched into its cell
}

TEST(GridLayout, CellAlignment) {
  struct Case {
    const char* name;
    // Moves the item along the columns; align_self does the same along the rows. End leaves 100 -
    // 30 = 70 and 50 - 20 = 30 before the item, Center half of each.
    FlowAlign justify_self;
    FlowAlign align_self;
    FlowBox expected;  // item measured 30 x 20 in a cell of 100 x 50
  };
  const Case cases[] = {
      {"stretch", FLOW_ALIGN_UNSET, FLOW_ALIGN_UNSET, {0, 0, 100, 50}},
      {"center", FlowAlign::Center, FlowAlign::Center, {35, 15, 30, 20}},
      {"end", FlowAlign::End, FlowAlign::FlexEnd, {70, 30, 30, 20}},
      {"start", FlowAlign::Start, FlowAlign::FlexStart, {0, 0, 30, 20}},
      {"baseline acts like start", FlowAlign::Baseline, FlowAlign::Baseline, {0, 0, 30, 20}},
  };
  for (const Case& c : cases) {
    FlowScene scene;
    // The container is solved at 300 x 300, much larger than the cell, so aligning against the
    // container instead of the cell would give other numbers.
    const int root = scene.add(std::nullopt, grid({FlowLength::px(100)}, {FlowLength::px(50)}));
    UiFlow item = UiFlow::row();
    item.justify_self = c.justify_self;
    item.align_self = c.align_self;
    const int key = scene.add(root, item);
    scene.measure(key, 30, 20);
    EXPECT_EQ(scene.solve(300, 300).box(key), c.expected) << c.name;
  }
}

TEST(GridLayout, ExplicitLineWidensTheGridWithAnAutomaticColumn) {
  FlowScene scene;
  const int root = scene.add(std::nullopt, grid({FlowLength::px(50), FlowLength::px(50)}));
  UiFlow third = fixed(30, 10);
  third.grid_column_start = GridLine::line(3);
  third.justify_self = FlowAlign::Start;
  const int key = scene.add(root, third);
  const auto r = scene.solve(300, 100);
  // Third column: content 30 plus the free 170 (the only automatic track).
  EXPECT_EQ(r.box(key), (FlowBox{100, 0, 30, 10}));
}

TEST(GridLayout, SpansCoverSeveralTracksAndGaps) {
  FlowScene scene;
  UiFlow flow = grid({FlowLength::px(40), FlowLength::px(60), FlowLength::px(20)},
                     {FlowLength::px(10), FlowLength::px(10)});
  flow.column_gap = FlowLength::px(5);
  flow.row_gap = FlowLength::px(2);
  const int root = scene.add(std::nullopt, flow);
  UiFlow wide = UiFlow::row();
  wide.grid_column_start = GridLine::line(2);
  wide.grid_column_end = GridEnd::span(2);
  wide.grid_row_start = GridLine::line(1);
  wide.grid_row_end = GridEnd::line(3);
  const int key = scene.add(root, wide);
  UiFlow beyond = UiFlow::row();
  beyond.grid_column_start = GridLine::line(3);
  beyond.grid_column_end = GridEnd::span(9);  // reaches past the grid
  beyond.grid_row_start = GridLine::line(2);
  const int clipped = scene.add(root, beyond);
  const auto r = scene.solve(300, 100);
  // Inner gaps belong to a spanning item: it starts at 40 + 5, is 60 + 5 + 20 = 85 wide and 10 + 2
  // + 10 = 22 high.
  EXPECT_EQ(r.box(key), (FlowBox{45, 0, 85, 22}));
  // The grid widened to 11 columns; the item starts at the third.
  EXPECT_EQ(r.box(clipped).x, 40 + 60 + 2 * 5);
  EXPECT_EQ(r.box(clipped).y, 12);
}

TEST(GridLayout, MeasuresFromItemContents) {
  FlowScene scene;
  // Measuring takes column widths from the items and disregards the track list; counting the 999
  // would show at once in the result.
  UiFlow flow = grid({FlowLength::fr(1), FlowLength::px(999)});
  flow.column_gap = FlowLength::px(4);
  flow.row_gap = FlowLength::px(6);
  const int root = scene.add(std::nullopt, flow);
  scene.add(root, fixed(10, 20));
  scene.add(root, fixed(30, 5));
  scene.add(root, fixed(15, 7));
  UiFlow spanning = fixed(500, 500);
  spanning.grid_column_start = GridLine::line(1);
  spanning.grid_column_end = GridEnd::span(2);
  spanning.grid_row_start = GridLine::line(3);
  scene.add(root, spanning);  // spans two columns: sizes no column
  const auto tree = collect_flow_tree(scene, root);
  // Node 0 is the root. It is measured directly because a solve would simply give it the size
  // passed in. The first column holds the items 10 and 15 wide, the second the one of 30; the 500
  // wide item adds nothing to the width, yet its height counts since it spans a single row.
  FlowSolver solver(tree.nodes);
  // Columns 15 and 30 (+4 gap), rows 20, 7 and 500 (+2 gaps of 6).
  EXPECT_EQ(solver.measure_flow_node(0, 1000, 1000), (FlowVec2{49, 539}));
}

}  // namespace
}  // namespace vorla_framework::world::ui_layout::flow
