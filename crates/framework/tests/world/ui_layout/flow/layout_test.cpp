/*
 * Tests flex lines, wrapping, absolute children and hidden nodes by solving small scenes and
 * comparing the resulting boxes. A scene is built parent first, optionally edited through its
 * keys, and solved at a given root size; it keeps no result, so the same scene can be changed and
 * solved again. Box positions are relative to the parent's box, not to the root. Most cases use
 * round numbers so that the free space and its distribution can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "flow_scene.hpp"
#include "vorla_framework/world/ui_layout/flow/solver.hpp"

namespace vorla_framework::world::ui_layout::flow {
namespace {

using testing::FlowScene;
using testing::fixed;

// Compares with a few units of rounding tolerance, since shares of free space come from divisions.
// The key must belong to a collected node: looking up another one throws.
void expect_box(const FlowScene::Result& r, int key, FlowBox expected) {
  const FlowBox b = r.box(key);
  EXPECT_FLOAT_EQ(b.x, expected.x) << "node " << key;
  EXPECT_FLOAT_EQ(b.y, expected.y) << "node " << key;
  EXPECT_FLOAT_EQ(b.width, expected.width) << "node " << key;
  EXPECT_FLOAT_EQ(b.height, expected.height) << "node " << key;
}

// Takes the flow by value, so it can wrap a temporary such as the result of fixed.
UiFlow with_grow(UiFlow flow, float grow) {
  flow.grow = grow;
  return flow;
}

TEST(FlowLine, GrowAndShrinkShareTheFreeSpace) {
  FlowScene grow;
  const int root = grow.add(std::nullopt, UiFlow::row());
  const int a = grow.add(root, with_grow(fixed(100, 20), 1));
  const int b = grow.add(root, with_grow(fixed(100, 20), 1));
  const int c = grow.add(root, with_grow(fixed(100, 20), 2));
  // Three bases of 100 leave 200 free. Divided by the grow sum of 4 that is 50 per unit, so the
  // items gain 50, 50 and 100. The heights stay at 20 because they are definite.
  const auto r = grow.solve(500, 100);
  expect_box(r, root, {0, 0, 500, 100});
  expect_box(r, a, {0, 0, 150, 20});
  expect_box(r, b, {150, 0, 150, 20});
  expect_box(r, c, {300, 0, 200, 20});

  // free -60 shared by shrink x base: 100 - 20, 200 - 40.
  FlowScene shrink;
  // The root does not matter for the numbers beyond its width: 300 of content in 240 has to lose
  // 60.
  const int sroot = shrink.add(std::nullopt, UiFlow::row());
  const int s1 = shrink.add(sroot, fixed(100, 20));
  const int s2 = shrink.add(sroot, fixed(200, 20));
  expect_box(shrink.solve(240, 100), s1, {0, 0, 80, 20});
  expect_box(shrink.solve(240, 100), s2, {80, 0, 160, 20});
  shrink.flow(s1).shrink = -3;  // counts as 0: the other item takes it all
  expect_box(shrink.solve(240, 100), s1, {0, 0, 100, 20});
  // With the first item's weight at 0, the second gives up the full 60: 200 - 60 = 140.
  expect_box(shrink.solve(240, 100), s2, {100, 0, 140, 20});
}

TEST(FlowLine, ARowSizedByItsMarginedItemsShrinksNone) {
  // A panel (padding 3) holds a content-sized row of three 30-wide items
  // with margins 6 on each side; the row's measure counts the margins, so
  // the items keep their size when the panel is exactly as wide as they
  // are (3 + 3 x (6 + 30 + 6) + 3 = 132) or wider.
  for (const float panel_width : {132.0F, 400.0F}) {
    // Adds the width to failure messages, as both passes run the same checks.
    SCOPED_TRACE(panel_width);
    FlowScene scene;
    UiFlow panel = fixed(panel_width, 40);
    panel.padding_left = panel.padding_right = FlowLength::px(3);
    const int root = scene.add(std::nullopt, panel);
    // No width is set, so the row's size has to come from its measured children.
    const int row = scene.add(root, UiFlow::row());
    int items[3];
    for (int& item : items) {
      UiFlow f = fixed(30, 20);
      f.margin_left = f.margin_right = FlowLength::px(6);
      item = scene.add(row, f);
    }
    const auto r = scene.solve(panel_width, 40);
    // Three items of 42 including margins. The value is the same in the wide panel because the row
    // does not grow.
    EXPECT_FLOAT_EQ(r.box(row).width, 126.0F);
    // Positions count from the row's own edge, so the panel's padding of 3 does not appear; only
    // the item's left margin of 6 does.
    for (int i = 0; i < 3; ++i) expect_box(r, items[i], {6.0F + 42.0F * static_cast<float>(i), 0, 30, 20});
  }
}

TEST(FlowLine, JustificationOfASingleItem) {
  struct Case {
    FlowJustify justify;
    float x;  // one item of 10 in 100: free 90
  };
  // With one item the two outer gaps share the 90, giving 45 for both SpaceEvenly and SpaceAround.
  // SpaceBetween has no inner gap to fill and leaves the item at the start, as does an unknown
  // value.
  const Case cases[] = {
      {FLOW_JUSTIFY_UNSET, 0},         {FlowJustify::Start, 0},
      {FlowJustify::FlexStart, 0},     {FlowJustify::Stretch, 0},
      {FlowJustify::End, 90},          {FlowJustify::FlexEnd, 90},
      {FlowJustify::Center, 45},       {FlowJustify::SpaceBetween, 0},
      {FlowJustify::SpaceEvenly, 45},  {FlowJustify::SpaceAround, 45},
      {FlowJustify{200}, 0},
  };
  for (const Case& c : cases) {
    FlowScene scene;
    UiFlow row = UiFlow::row();
    row.justify_content = c.justify;
    const int root = scene.add(std::nullopt, row);
    const int item = scene.add(root, fixed(10, 10));
    EXPECT_FLOAT_EQ(scene.solve(100, 50).box(item).x, c.x) << static_cast<int>(c.justify);
  }
}

TEST(FlowLine, JustificationSpacesSeveralItems) {
  struct Case {
    FlowJustify justify;
    std::vector<float> xs;  // three items of 10 in 100: free 70
  };
  // SpaceBetween makes two gaps of 70 / 2 = 35, SpaceEvenly four of 70 / 4 = 17.5. SpaceAround
  // gives each item 70 / 3, half on either side, so the first starts at 70 / 6 and the last ends
  // the same distance from the right edge.
  const Case cases[] = {
      {FlowJustify::SpaceBetween, {0, 45, 90}},
      {FlowJustify::SpaceEvenly, {17.5F, 45, 72.5F}},
      {FlowJustify::SpaceAround, {70.0F / 6, 45, 90 - 70.0F / 6}},
      {FlowJustify::Center, {35, 45, 55}},
  };
  for (const Case& c : cases) {
    FlowScene scene;
    UiFlow row = UiFlow::row();
    row.justify_content = c.justify;
    const int root = scene.add(std::nullopt, row);
    std::vector<int> items;
    for (int i = 0; i < 3; ++i) items.push_back(scene.add(root, fixed(10, 10)));
    const auto r = scene.solve(100, 50);
    for (std::size_t i = 0; i < 3; ++i) {
      // 70 / 6 has no exact float value, hence the explicit tolerance.
      EXPECT_NEAR(r.box(items[i]).x, c.xs[i], 1e-4) << static_cast<int>(c.justify) << " " << i;
    }
  }
}

TEST(FlowLine, AnyGrowingItemCancelsJustification) {
  // The first item may grow but is capped at 60, so 140 stays free; still
  // nothing is handed to End justification because an item grows.
  FlowScene scene;
  UiFlow row = UiFlow::row();
  row.justify_content = FlowJustify::End;
  const int root = scene.add(std::nullopt, row);
  UiFlow capped = with_grow(fixed(50, 10), 1);
  // The cap stops the growth at 60, which keeps free space on the line even though an item can
  // grow.
  capped.max_width = FlowLength::px(60);
  const int a = scene.add(root, capped);
  const int b = scene.add(root, fixed(50, 10));
  const auto r = scene.solve(300, 50);
  expect_box(r, a, {0, 0, 60, 10});
  // End justification would have put this item's right edge at 300, so at x = 250; it directly
  // follows the first one instead.
  expect_box(r, b, {60, 0, 50, 10});
}

TEST(FlowLine, GapsMarginsPaddingAndRelativeOffsets) {
  FlowScene scene;
  UiFlow row = UiFlow::row();
  row.column_gap = FlowLength::px(10);
  // A tenth of the 200 wide root: 20, which is the first summand in the x positions below.
  row.padding_left = FlowLength::percent(0.1F);  // of the node's own width
  row.padding_top = FlowLength::px(2);
  const int root = scene.add(std::nullopt, row);
  UiFlow spaced = fixed(20, 10);
  spaced.margin_left = FlowLength::px(5);
  spaced.margin_right = FlowLength::px(3);
  const int a = scene.add(root, spaced);
  UiFlow nudged = fixed(20, 10);
  // On an item in the normal flow, opposite insets do not stretch it: they add up to a shift of
  // left minus right.
  nudged.left = FlowLength::px(7);
  nudged.right = FlowLength::px(2);
  nudged.top = FlowLength::px(3);
  const int b = scene.add(root, nudged);
  const auto r = scene.solve(200, 50);
  expect_box(r, a, {20 + 5, 2, 20, 10});
  // cursor: 5 + 20 + 3 + 10 = 38, then offset (7 - 2, 3).
  expect_box(r, b, {20 + 38 + 5, 2 + 3, 20, 10});
}

TEST(FlowLine, CrossAxisAlignment) {
  struct Case {
    const char* name;
    FlowAlign align_items;
    FlowAlign align_self;
    float y;
    float h;  // item 10 wide, measured 20 high, margins 4 top and 6 bottom, row 100 high
  };
  // Between the margins there are 100 - 4 - 6 = 90. Stretch fills them, End puts the item at 100 -
  // 6 - 20 = 74, and Center at 4 + (90 - 20) / 2 = 39. An align_self that is set takes precedence
  // over the container's align_items.
  const Case cases[] = {
      {"both unset stretch", FLOW_ALIGN_UNSET, FLOW_ALIGN_UNSET, 4, 90},
      {"stretch", FlowAlign::Stretch, FLOW_ALIGN_UNSET, 4, 90},
      {"start", FlowAlign::Start, FLOW_ALIGN_UNSET, 4, 20},
      {"flex start", FlowAlign::FlexStart, FLOW_ALIGN_UNSET, 4, 20},
      {"end", FlowAlign::End, FLOW_ALIGN_UNSET, 74, 20},
      {"flex end", FlowAlign::FlexEnd, FLOW_ALIGN_UNSET, 74, 20},
      {"center", FlowAlign::Center, FLOW_ALIGN_UNSET, 39, 20},
      {"self overrides items", FlowAlign::End, FlowAlign::Start, 4, 20},
      {"self stretch over items", FlowAlign::Start, FlowAlign::Stretch, 4, 90},
  };
  for (const Case& c : cases) {
    FlowScene scene;
    UiFlow row = UiFlow::row();
    row.align_items = c.align_items;
    const int root = scene.add(std::nullopt, row);
    // The height is left unset on purpose; with a definite one the stretch cases could not show.
    UiFlow item = UiFlow::row();
    item.width = FlowLength::px(10);
    item.margin_top = FlowLength::px(4);
    item.margin_bottom = FlowLength::px(6);
    item.align_self = c.align_self;
    const int key = scene.add(root, item);
    scene.measure(key, 10, 20);
    const FlowBox b = scene.solve(200, 100).box(key);
    EXPECT_FLOAT_EQ(b.y, c.y) << c.name;
    EXPECT_FLOAT_EQ(b.height, c.h) << c.name;
  }

  // A definite cross size is never stretched.
  FlowScene definite;
  const int root = definite.add(std::nullopt, UiFlow::row());
  const int item = definite.add(root, fixed(10, 20));
  expect_box(definite.solve(200, 100), item, {0, 0, 10, 20});
}

TEST(FlowLine, BaselineAlignsRowItemsButActsLikeStartInAColumn) {
  FlowScene scene;
  UiFlow row = UiFlow::row();
  row.align_items = FlowAlign::Baseline;
  const int root = scene.add(std::nullopt, row);
  UiFlow tall = fixed(10, 40);
  tall.margin_top = FlowLength::px(5);
  const int a = scene.add(root, tall);
  const int b = scene.add(root, fixed(10, 20));
  // The baselines are set directly on the nodes, measured from the top of each item.
  scene.node(a).baseline = 30.0F;
  scene.node(b).baseline = 10.0F;
  // Line baseline max(5 + 30, 10) = 35; each item's top sits at 35 minus
  // its own baseline (the margin is already in the line baseline).
  auto r = scene.solve(200, 100);
  expect_box(r, a, {0, 5, 10, 40});
  expect_box(r, b, {10, 25, 10, 20});

  // The same scene is solved again as a column, where the baselines are ignored: the items stack
  // by height, and the second starts at 5 + 40 = 45.
  scene.flow(root).axis = FlowAxis::Column;
  // Gives the first item an x that differs from its sibling's, which shows that each one starts at
  // its own margin.
  scene.flow(a).margin_left = FlowLength::px(3);
  r = scene.solve(200, 100);
  expect_box(r, a, {3, 5, 10, 40});
  expect_box(r, b, {0, 45, 10, 20});
}

TEST(FlowLine, ColumnStacksAndStretchesAcross) {
  FlowScene scene;
  UiFlow column = UiFlow::column();
  column.row_gap = FlowLength::px(5);
  const int root = scene.add(std::nullopt, column);
  const int a = scene.add(root, fixed(30, 40));
  const int b = scene.add(root, UiFlow::row());
  // Measured at 10 wide, but the column stretches it to 100; the measured height of 60 is kept as
  // its main size. It starts after 40 plus the gap of 5.
  scene.measure(b, 10, 60);
  const auto r = scene.solve(100, 300);
  expect_box(r, a, {0, 0, 30, 40});
  expect_box(r, b, {0, 45, 100, 60});
}

TEST(FlowLine, RightToLeftRowReversesButJustifiesFromTheLeft) {
  FlowScene scene;
  UiFlow row = UiFlow::row();
  // The last child comes first from the left, so the order reads c, b, a at 0, 70 and 130. The
  // unused 120 stays on the right, because default justification still packs towards the left.
  row.layout_direction = FlowDirection::RightToLeft;
  const int root = scene.add(std::nullopt, row);
  const int a = scene.add(root, fixed(50, 10));
  const int b = scene.add(root, fixed(60, 10));
  const int c = scene.add(root, fixed(70, 10));
  auto r = scene.solve(300, 50);
  expect_box(r, c, {0, 0, 70, 10});
  expect_box(r, b, {70, 0, 60, 10});
  expect_box(r, a, {130, 0, 50, 10});

  // Setting the direction back and forth on one scene shows that only the row case depends on it.
  scene.flow(root).layout_direction = FlowDirection::LeftToRight;
  EXPECT_FLOAT_EQ(scene.solve(300, 50).box(a).x, 0);
  scene.flow(root).layout_direction = FlowDirection::RightToLeft;
  scene.flow(root).axis = FlowAxis::Column;  // columns are not reversed
  EXPECT_FLOAT_EQ(scene.solve(300, 50).box(a).y, 0);
}

TEST(FlowWrap, BreaksLinesAndStacksThemWithoutCrossSpacing) {
  FlowScene scene;
  UiFlow row = UiFlow::row();
  row.wrap = 1;
  const int root = scene.add(std::nullopt, row);
  const int wide = scene.add(root, fixed(150, 10));
  const int b = scene.add(root, fixed(30, 20));
  const int c = scene.add(root, UiFlow::row());
  scene.measure(c, 30, 5);
  // The over-wide first item stays alone on its line (and shrinks into it);
  // the next starts a new line. The 500 high container does not spread the
  // lines out.
  auto r = scene.solve(100, 500);
  expect_box(r, wide, {0, 0, 100, 10});
  expect_box(r, b, {0, 10, 30, 20});
  expect_box(r, c, {30, 10, 30, 20});  // stretched to the line's 20

  scene.flow(root).row_gap = FlowLength::px(4);
  scene.flow(root).column_gap = FlowLength::px(2);
  // End alignment is taken within the line, not the container: the line is 20 high, so the 5 high
  // item sits 15 below its top.
  scene.flow(c).align_self = FlowAlign::End;
  r = scene.solve(100, 500);
  // The row gap lies between lines, 10 + 4 = 14, and the column gap between items on one line, 30
  // + 2 = 32.
  expect_box(r, b, {0, 14, 30, 20});
  expect_box(r, c, {32, 14 + 15, 30, 5});
}

TEST(FlowWrap, EachLineFlexesItsOwnItemsAndCarriesTheOneThatDidNotFit) {
  // Four lines: two items; a growing item beside a nested wrapped row (its
  // own two lines); an over-wide item alone; and the last item. Each line
  // shares out only its own free space, and the nested row lays out its
  // lines while the outer line is still being placed.
  FlowScene scene;
  UiFlow row = UiFlow::row();
  row.wrap = 1;
  row.column_gap = FlowLength::px(2);
  row.row_gap = FlowLength::px(4);
  const int root = scene.add(std::nullopt, row);
  // The first line holds 40 + 2 + 40 = 82; a further 2 + 30 would make 114, so the growing item
  // moves on to the second line.
  const int a = scene.add(root, fixed(40, 10));
  const int b = scene.add(root, fixed(40, 20));
  const int c = scene.add(root, with_grow(fixed(30, 10), 1.0F));
  UiFlow nested = UiFlow::row();
  nested.wrap = 1;
  // Two children of 35 do not fit into 60, so this row wraps too and is 5 + 5 = 10 high.
  nested.width = FlowLength::px(60);
  const int d = scene.add(root, nested);
  const int e = scene.add(d, fixed(35, 5));
  const int f = scene.add(d, fixed(35, 5));
  const int g = scene.add(root, fixed(150, 8));
  const int h = scene.add(root, fixed(10, 10));
  // Memoisation must not change a result, so the same boxes are expected with it switched off.
  for (FlowMemo memo : {FlowMemo::On, FlowMemo::Off}) {
    const auto r = scene.solve(100, 500, 1.0F, 0, memo);
    expect_box(r, a, {0, 0, 40, 10});
    expect_box(r, b, {42, 0, 40, 20});
    expect_box(r, c, {0, 24, 38, 10});  // 30 + the line's spare 8
    // The second line uses 30 + 2 + 60 = 92 and its growing item takes the remaining 8, which
    // moves this row to 38 + 2 = 40.
    expect_box(r, d, {40, 24, 60, 10});
    expect_box(r, e, {0, 0, 35, 5});
    expect_box(r, f, {0, 5, 35, 5});
    expect_box(r, g, {0, 38, 100, 8});  // alone, shrunk into its line
    // Line tops add up the heights and gaps so far: 20 + 4 = 24, then 24 + 10 + 4 = 38, then 38 +
    // 8 + 4 = 50.
    expect_box(r, h, {0, 50, 10, 10});
  }
}

TEST(FlowWrap, ColumnsWrapIntoNewColumns) {
  FlowScene scene;
  UiFlow column = UiFlow::column();
  // In a column the height decides the break: 30 + 30 exceeds 50, so the second item opens a new
  // column at 10 + 5 = 15.
  column.wrap = 1;
  column.column_gap = FlowLength::px(5);
  const int root = scene.add(std::nullopt, column);
  const int a = scene.add(root, fixed(10, 30));
  const int b = scene.add(root, fixed(20, 30));
  const auto r = scene.solve(200, 50);
  expect_box(r, a, {0, 0, 10, 30});
  expect_box(r, b, {15, 0, 20, 30});
}

TEST(FlowAbsolute, InsetsPlaceAndStretchAbsoluteChildren) {
  struct Case {
    const char* name;
    // Edits only the fields under test; the absolute position is set beforehand by the loop.
    void (*edit)(UiFlow&);
    FlowBox expected;  // inner box 200 x 90 at padding (5, 5)
  };
  // Opposite insets fix the width at 200 - 10 - 10 = 180 unless a definite width or a maximum
  // overrides it, and the box then stays at the left inset. A lone right inset gives x = 5 + 200 -
  // 10 - 50 = 145. Percentages refer to the inner box, so 10% of 90 is 9: y is 5 + 9 = 14 and the
  // height 90 - 18 = 72.
  const Case cases[] = {
      {"left and right stretch", [](UiFlow& f) { f.left = f.right = FlowLength::px(10); f.height = FlowLength::px(20); }, {15, 5, 180, 20}},
      {"right only", [](UiFlow& f) { f.right = FlowLength::px(10); f.width = FlowLength::px(50); f.height = FlowLength::px(20); }, {145, 5, 50, 20}},
      {"bottom only", [](UiFlow& f) { f.bottom = FlowLength::px(10); f.width = FlowLength::px(50); f.height = FlowLength::px(20); }, {5, 65, 50, 20}},
      {"top and bottom percent", [](UiFlow& f) { f.top = f.bottom = FlowLength::percent(0.1F); f.width = FlowLength::px(50); }, {5, 14, 50, 72}},
      {"definite width wins over insets", [](UiFlow& f) { f.left = f.right = FlowLength::px(10); f.width = FlowLength::px(50); f.height = FlowLength::px(20); }, {15, 5, 50, 20}},
      {"clamped", [](UiFlow& f) { f.left = f.right = FlowLength::px(10); f.max_width = FlowLength::px(100); f.height = FlowLength::px(20); }, {15, 5, 100, 20}},
      {"no insets", [](UiFlow& f) { f.width = FlowLength::px(50); f.height = FlowLength::px(20); }, {5, 5, 50, 20}},
  };
  for (const Case& c : cases) {
    FlowScene scene;
    UiFlow row = UiFlow::row();
    row.padding_left = row.padding_right = row.padding_top = row.padding_bottom = FlowLength::px(5);
    const int root = scene.add(std::nullopt, row);
    // Comes before the absolute child and must end up in the same place in each case, as that
    // child takes no part in the line.
    const int sibling = scene.add(root, fixed(30, 30));
    UiFlow absolute = UiFlow::row();
    absolute.position = FlowPosition::Absolute;
    c.edit(absolute);
    const int key = scene.add(root, absolute);
    const auto r = scene.solve(210, 100);
    const FlowBox b = r.box(key);
    EXPECT_FLOAT_EQ(b.x, c.expected.x) << c.name;
    EXPECT_FLOAT_EQ(b.y, c.expected.y) << c.name;
    EXPECT_FLOAT_EQ(b.width, c.expected.width) << c.name;
    EXPECT_FLOAT_EQ(b.height, c.expected.height) << c.name;
    expect_box(r, sibling, {5, 5, 30, 30});  // not displaced by the absolute child
  }
}

TEST(FlowLayout, HiddenChildrenAreSkippedAndKeepZeroBoxes) {
  FlowScene scene;
  const int root = scene.add(std::nullopt, UiFlow::row());
  const int a = scene.add(root, fixed(10, 10));
  const int hidden = scene.add(root, fixed(50, 50));
  const int below = scene.add(hidden, fixed(5, 5));
  const int b = scene.add(root, fixed(10, 10));
  // Hidden nodes stay in the collected tree, so their boxes can be looked up. The child below is
  // not hidden itself but gets a zero box through its parent.
  scene.flow(hidden).display = FlowDisplay::None;
  const auto r = scene.solve(100, 100);
  expect_box(r, a, {0, 0, 10, 10});
  expect_box(r, b, {10, 0, 10, 10});
  expect_box(r, hidden, {0, 0, 0, 0});
  expect_box(r, below, {0, 0, 0, 0});

  // Grid cells and absolute placement skip hidden children too.
  FlowScene grid;
  UiFlow cells = UiFlow::row();
  cells.display = FlowDisplay::Grid;
  cells.columns = {FlowLength::px(30), FlowLength::px(30)};
  const int groot = grid.add(std::nullopt, cells);
  const int first = grid.add(groot, fixed(10, 10));
  const int skipped = grid.add(groot, fixed(10, 10));
  const int second = grid.add(groot, fixed(10, 10));
  UiFlow overlay = fixed(10, 10);
  overlay.position = FlowPosition::Absolute;
  // Laid out, this overlay would be at x = 40, so the zero box checked at the end proves it was
  // skipped.
  overlay.left = FlowLength::px(40);
  overlay.display = FlowDisplay::None;
  const int hidden_overlay = grid.add(groot, overlay);
  grid.flow(skipped).display = FlowDisplay::None;
  const auto g = grid.solve(100, 100);
  EXPECT_EQ(g.box(first).x, 0);
  // If the hidden item had used up the second cell, this one would have wrapped to the next row at
  // x = 0.
  EXPECT_EQ(g.box(second).x, 30);  // takes the second cell
  expect_box(g, skipped, {0, 0, 0, 0});
  expect_box(g, hidden_overlay, {0, 0, 0, 0});
}

TEST(FlowLayout, EquivalentSettingsLayOutAlike) {
  // Each variant is compared with the plain row built from the same items.
  const auto build = [](UiFlow container, FlowLength width) {
    FlowScene scene;
    const int root = scene.add(std::nullopt, std::move(container));
    // The growing item takes the 200 - 40 - 30 = 130 left over, so a variant that sizes its
    // sibling differently changes this box as well.
    UiFlow grow = fixed(40, 10);
    grow.grow = 1;
    scene.add(root, grow);
    UiFlow item = UiFlow::row();
    item.width = width;
    const int measured = scene.add(root, item);
    scene.measure(measured, 30, 15);
    return scene.solve(200, 50).solution.boxes;
  };
  const std::vector<FlowBox> reference = build(UiFlow::row(), FlowLength::auto_length());
  UiFlow display_two = UiFlow::row();
  // A display value that is neither None nor Grid lays its children out as a flex line.
  display_two.display = FlowDisplay{2};
  EXPECT_EQ(build(display_two, FlowLength::auto_length()), reference) << "display 2";
  EXPECT_EQ(build(UiFlow{}, FlowLength::auto_length()), reference) << "default preset";
  // Outside a grid there are no tracks to share, so an fr width counts as automatic and the
  // measured 30 is used.
  EXPECT_EQ(build(UiFlow::row(), FlowLength::fr(4)), reference) << "fr width";
}

}  // namespace
}  // namespace vorla_framework::world::ui_layout::flow
