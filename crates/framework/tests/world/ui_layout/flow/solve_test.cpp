/*
 * Solves whole scenes and checks the boxes and the writes that come out. The write-back tests
 * compare translations and sizes, in scaled units centred on the parent with y up, against what
 * the scene's nodes already hold; apply stores a result in the scene so that a later solve has
 * something to compare with. The remaining tests run the solver with its memo on and off and
 * demand the same answer, first on hand-made trees where a stale result would show, then on random
 * trees.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "flow_scene.hpp"
#include "vorla_framework/world/ui_layout/flow/solver.hpp"

namespace vorla_framework::world::ui_layout::flow {
namespace {

using testing::FlowScene;
using testing::fixed;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// An empty optional here means that the write must leave that part out, not that it is ignored.
// The ASSERT leaves only this helper, so the calling test carries on. For a node that should have
// no write at all, test r.write(key) against nullptr instead.
void expect_write(const FlowScene::Result& r, int key, std::optional<FlowVec2> translation,
                  std::optional<FlowVec2> size) {
  const FlowWrite* w = r.write(key);
  ASSERT_NE(w, nullptr) << "no write for node " << key;
  EXPECT_EQ(w->translation, translation) << "node " << key;
  EXPECT_EQ(w->size, size) << "node " << key;
}

TEST(FlowWriteBack, TranslationsAreCentredOnTheParentWithYUp) {
  FlowScene scene;
  UiFlow row = UiFlow::row();
  row.padding_left = row.padding_top = FlowLength::px(10);
  const int root = scene.add(std::nullopt, row);
  const int child = scene.add(root, fixed(50, 20));
  // Layout runs in 200 x 100 units and the last argument scales what is written: the child's
  // centre (35, 20) lies (-65, -30) from the parent's (100, 50), which becomes (-32.5, 15) with y
  // flipped and halved.
  const auto r = scene.solve(200, 100, 0.5F);
  expect_write(r, root, std::nullopt, FlowVec2{100, 50});  // already at (0, 0)
  // Box (10, 10, 50, 20) in a 200 x 100 parent.
  expect_write(r, child, FlowVec2{(10 + 25 - 100) * 0.5F, -(10 + 10 - 50) * 0.5F},
               FlowVec2{25, 10});
}

TEST(FlowWriteBack, HiddenRootZeroesTheWholeTree) {
  FlowScene scene;
  const int root = scene.add(std::nullopt, UiFlow::row());
  const int child = scene.add(root, fixed(50, 20));
  scene.flow(root).display = FlowDisplay::None;
  // Stale values are put in so that the zeros expected below count as changes and are written.
  scene.node(child).transform = {3, 4, false};
  scene.node(child).size = {7, 7};
  const auto r = scene.solve(200, 100, 2.0F);
  EXPECT_EQ(r.box(root), (FlowBox{0, 0, 0, 0}));
  // The empty box has its centre at (0, 0), which is (-100, -50) from the centre of the 200 x 100
  // area; flipping y and scaling by 2 gives (-200, 100). The size was already zero, so it is left
  // out.
  expect_write(r, root, FlowVec2{-200, 100}, std::nullopt);
  // The child is centred on its parent's box, which is now empty too, so the offset is zero.
  expect_write(r, child, FlowVec2{0, 0}, FlowVec2{0, 0});
}

TEST(FlowWriteBack, HiddenChildSitsAtItsContainersTopLeft) {
  FlowScene scene;
  const int root = scene.add(std::nullopt, UiFlow::row());
  const int hidden = scene.add(root, fixed(50, 20));
  scene.flow(hidden).display = FlowDisplay::None;
  // The empty box stays at the container's corner (0, 0), 100 left of and 50 above its centre. Its
  // size was zero before, so only the translation is written.
  expect_write(scene.solve(200, 100), hidden, FlowVec2{-100, 50}, std::nullopt);
}

TEST(FlowWriteBack, IntrinsicPresentsTheMeasuredSizeInsideTheBox) {
  FlowScene scene;
  const int label = scene.add(std::nullopt, UiFlow::row());
  scene.measure(label, 80, 20);
  // The fractions share out the space left over: (200 - 80) * 1 = 120 across and (40 - 20) * 0.5 =
  // 10 down.
  scene.node(label).intrinsic = FlowVec2{1.0F, 0.5F};
  const int child = scene.add(label, fixed(10, 10));
  const auto r = scene.solve(200, 40);
  // Presented at (120, 10) with 80 x 20: centre (160, 20) against (100, 20).
  expect_write(r, label, FlowVec2{60, 0}, FlowVec2{80, 20});
  // Children still lay out in the 200 x 40 box.
  expect_write(r, child, FlowVec2{5 - 100, -(5 - 20)}, FlowVec2{10, 10});

  scene.node(label).measure.reset();  // intrinsic needs a measure
  // Without a measure the whole box is presented, centred on the parent, so there is no
  // translation to write.
  expect_write(scene.solve(200, 40), label, std::nullopt, FlowVec2{200, 40});
}

TEST(FlowWriteBack, FitScalesAnAbsoluteLeafToItsParent) {
  struct Case {
    const char* name;
    FlowFitMode mode;
    std::optional<FlowVec2> measure;
    FlowVec2 parent;
    bool hidden;
    FlowVec2 expected;  // node size at scale 2
  };
  // Contain takes the smaller of 100/200 and 100/100, so 200 x 100 becomes 100 x 50 and doubles to
  // 200 x 100. Cover takes the larger, 1, and doubles to 400 x 200. In the last case 1e10 / 1e-30
  // exceeds the float range, and the node ends at size zero instead of carrying an infinity
  // onward.
  const Case cases[] = {
      {"contain", FlowFitMode::Contain, FlowVec2{200, 100}, {100, 100}, false, {200, 100}},
      {"cover", FlowFitMode::Cover, FlowVec2{200, 100}, {100, 100}, false, {400, 200}},
      {"no measure", FlowFitMode::Contain, std::nullopt, {100, 100}, false, {0, 0}},
      {"zero measure", FlowFitMode::Cover, FlowVec2{0, 100}, {100, 100}, false, {0, 0}},
      {"nan measure", FlowFitMode::Cover, FlowVec2{NaN, 100}, {100, 100}, false, {0, 0}},
      {"infinite measure", FlowFitMode::Contain, FlowVec2{INF, 100}, {100, 100}, false, {0, 0}},
      {"empty parent", FlowFitMode::Contain, FlowVec2{200, 100}, {0, 100}, false, {0, 0}},
      {"hidden", FlowFitMode::Contain, FlowVec2{200, 100}, {100, 100}, true, {0, 0}},
      {"overflowing cover", FlowFitMode::Cover, FlowVec2{1e-30F, 1}, {1e10F, 1}, false, {0, 0}},
  };
  for (const Case& c : cases) {
    FlowScene scene;
    const int root = scene.add(std::nullopt, UiFlow::row());
    UiFlow leaf = UiFlow::row();
    leaf.position = FlowPosition::Absolute;
    if (c.hidden) leaf.display = FlowDisplay::None;
    const int key = scene.add(root, leaf);
    scene.node(key).fit = c.mode;
    scene.node(key).measure = c.measure;
    // Starting away from the centre forces a translation into every case's write, so the pointer
    // checked below is not null.
    scene.node(key).transform = {1, 1, false};
    const auto r = scene.solve(c.parent.x, c.parent.y, 2.0F);
    const FlowWrite* w = r.write(key);
    ASSERT_NE(w, nullptr) << c.name;
    // A fitted node is centred on its parent even when it is hidden, unlike the ordinary hidden
    // child above, which sits at the corner.
    EXPECT_EQ(w->translation, (FlowVec2{0, 0})) << c.name;
    // Nodes that stay at size zero have no size in their write, so a missing size is read as zero.
    EXPECT_EQ(w->size.value_or(FlowVec2{0, 0}), c.expected) << c.name;
  }
}

// A small scene with flexing, wrapping, a grid, baselines and an absolute
// child, so that a second solve has many chances to differ.
FlowScene mixed_scene() {
  FlowScene scene;
  UiFlow root_flow = UiFlow::column();
  root_flow.padding_left = root_flow.padding_top = FlowLength::px(8);
  const int root = scene.add(std::nullopt, root_flow);
  UiFlow bar = UiFlow::row();
  bar.align_items = FlowAlign::Baseline;
  bar.column_gap = FlowLength::px(3);
  const int row = scene.add(root, bar);
  const int label = scene.add(row, UiFlow::row());
  // Sizes such as 61.3 have no exact float form, so a repeat solve has to reproduce the same
  // roundings to count as unchanged.
  scene.measure(label, 61.3F, 17.1F);
  scene.node(label).baseline = 13.7F;
  UiFlow grow = UiFlow::row();
  grow.grow = 1;
  scene.add(row, grow);
  UiFlow wrapping = UiFlow::row();
  wrapping.wrap = 1;
  wrapping.row_gap = FlowLength::px(2);
  const int wrap = scene.add(root, wrapping);
  for (int i = 0; i < 7; ++i) scene.measure(scene.add(wrap, UiFlow::row()), 33.3F + i, 11.1F);
  UiFlow cells = UiFlow::row();
  cells.display = FlowDisplay::Grid;
  cells.columns = {FlowLength::fr(1), FlowLength::fr(2), FlowLength::auto_length()};
  const int grid = scene.add(root, cells);
  for (int i = 0; i < 5; ++i) scene.measure(scene.add(grid, UiFlow::row()), 10.0F + i, 7.0F);
  UiFlow overlay = UiFlow::row();
  overlay.position = FlowPosition::Absolute;
  // Only right and bottom are set, so the overlay's place depends on its own measured size as well
  // as on the parent's.
  overlay.right = overlay.bottom = FlowLength::percent(0.1F);
  const int badge = scene.add(root, overlay);
  scene.measure(badge, 9, 9);
  return scene;
}

TEST(FlowWriteBack, SecondSolveOfAnUnchangedTreeWritesNothing) {
  FlowScene scene = mixed_scene();
  const auto first = scene.solve(320.5F, 240.25F, 0.001F);
  // On the first solve every node differs from its initial state, so there is one write per node.
  EXPECT_EQ(first.solution.writes.size(), first.tree.nodes.size());
  // The next solve compares against the stored state; without this step it would write everything
  // again.
  scene.apply(first);
  EXPECT_TRUE(scene.solve(320.5F, 240.25F, 0.001F).solution.writes.empty());

  // A NaN elsewhere in a transform forces that node's translation out again.
  scene.node(2).transform.has_nan = true;
  const auto forced = scene.solve(320.5F, 240.25F, 0.001F);
  ASSERT_EQ(forced.solution.writes.size(), 1U);
  EXPECT_TRUE(forced.solution.writes[0].translation.has_value());
  // The size is still right, so the forced write carries the translation alone.
  EXPECT_FALSE(forced.solution.writes[0].size.has_value());
}

TEST(FlowWriteBack, OnlyNodesThatMovedOrResizedAreWritten) {
  FlowScene scene;
  const int root = scene.add(std::nullopt, UiFlow::column());
  const int a = scene.add(root, fixed(50, 10));
  const int b = scene.add(root, UiFlow::row());
  const int c = scene.add(root, fixed(50, 10));
  scene.measure(b, 30, 10);
  // Brings the scene up to date, so that the writes below stem from the edits that follow.
  scene.apply(scene.solve(100, 100));

  scene.measure(b, 40, 10);  // stretched across anyway: nothing moves
  EXPECT_TRUE(scene.solve(100, 100).solution.writes.empty());

  scene.measure(b, 40, 20);
  // b now spans y 10 to 30, so its centre moves to 20 and its height changes. c is pushed from y
  // 20 to 30 at the same size, so it gets a translation only: -(35 - 50) = 15. a lies before the
  // change and gets nothing.
  const auto r = scene.solve(100, 100);
  EXPECT_EQ(r.write(a), nullptr);
  expect_write(r, b, FlowVec2{0, -(10 + 10 - 50)}, FlowVec2{100, 20});
  expect_write(r, c, FlowVec2{-25, -(30 + 5 - 50)}, std::nullopt);
  EXPECT_EQ(r.solution.writes.size(), 2U);
}

// Nodes measured twice in one solve with different available sizes, where
// only a rarely used rule makes the result differ; a memo that left that
// input out of its key would hand back the first result.
TEST(FlowSolve, MemoTellsApartSizesThatOnlyRareRulesRead) {
  {
    // A wrapped column of Auto height breaks at the available height: 100
    // while its parent is measured (one column of 10), 80 inside the
    // parent's padding (two columns, 20, overflowing the parent's 10).
    FlowScene scene;
    const int root = scene.add(std::nullopt, UiFlow::row());
    UiFlow padded = UiFlow::row();
    padded.padding_top = FlowLength::px(20);
    const int parent = scene.add(root, padded);
    UiFlow wrapped = UiFlow::column();
    wrapped.wrap = 1;
    // Without shrinking, the two columns keep their width of 20 and overflow; otherwise they would
    // be squeezed into the parent's 10 and the extra column would not show in the box.
    wrapped.shrink = 0.0F;
    const int columns = scene.add(parent, wrapped);
    for (int i = 0; i < 3; ++i) scene.add(columns, fixed(10, 30));
    // Both modes are held to a literal box, so a mistake they had in common would not pass as
    // agreement.
    for (FlowMemo memo : {FlowMemo::On, FlowMemo::Off}) {
      EXPECT_EQ(scene.solve(200, 100, 1, root, memo).box(columns), (FlowBox{0, 20, 20, 80}));
    }
  }
  {
    // A fixed-width row whose baseline item sizes itself from the space the
    // row is measured in: 200 first, then 100 inside its parent's padding.
    FlowScene scene;
    const int root = scene.add(std::nullopt, UiFlow::row());
    UiFlow padded = UiFlow::row();
    padded.padding_left = FlowLength::px(100);
    // Start keeps the row at its measured height. Stretching would replace that height and hide a
    // stale one.
    padded.align_items = FlowAlign::Start;
    const int parent = scene.add(root, padded);
    UiFlow line = UiFlow::row();
    line.width = FlowLength::px(100);
    line.align_items = FlowAlign::Baseline;
    const int row = scene.add(parent, line);
    UiFlow square = UiFlow::row();
    // Half of 200 makes a 100 x 100 square and half of 100 a 50 x 50 one, so a result reused from
    // the first measure would leave the row 100 high instead of 50.
    square.width = FlowLength::percent(0.5F);
    square.aspect_ratio = 1.0F;
    scene.add(row, square);
    for (FlowMemo memo : {FlowMemo::On, FlowMemo::Off}) {
      EXPECT_EQ(scene.solve(300, 300, 1, root, memo).box(row), (FlowBox{100, 0, 100, 50}));
    }
  }
  for (bool through_margin : {false, true}) {
    // A baseline item whose baseline scales with its height (a percentage
    // padding, or a percentage margin on its first child): 100 high while
    // the row is measured, 80 inside the row's padding when it is laid out.
    FlowScene scene;
    const int root = scene.add(std::nullopt, UiFlow::row());
    UiFlow line = UiFlow::row();
    line.align_items = FlowAlign::Baseline;
    line.padding_top = FlowLength::px(20);
    const int row = scene.add(root, line);
    UiFlow scaled = UiFlow::column();
    // Full height ties the item to the space it is given, and the 10% padding or margin turns that
    // into a baseline: 10 + 5 at 100 high, 8 + 5 at 80 high. Reusing the first would put the item
    // at y 35 instead of 37.
    scaled.height = FlowLength::percent(1.0F);
    if (!through_margin) scaled.padding_top = FlowLength::percent(0.1F);
    const int item = scene.add(row, scaled);
    UiFlow label = fixed(10, 10);
    if (through_margin) label.margin_top = FlowLength::percent(0.1F);
    scene.node(scene.add(item, label)).baseline = 5.0F;
    // This sibling's baseline of 30 is the lower one and sets the line, so the scaled item is the
    // one that gets shifted.
    scene.node(scene.add(row, fixed(10, 40))).baseline = 30.0F;
    // Line baseline 30; the item's own is 8 + 5 at 80 high.
    for (FlowMemo memo : {FlowMemo::On, FlowMemo::Off}) {
      EXPECT_EQ(scene.solve(300, 100, 1, root, memo).box(item).y, 20 + 30 - 13)
          << (through_margin ? "margin" : "padding");
    }
  }
  {
    // Wrapped lines spaced by a percentage of the available height.
    FlowScene scene;
    UiFlow wrapped = UiFlow::row();
    wrapped.wrap = 1;
    wrapped.width = FlowLength::px(50);
    wrapped.row_gap = FlowLength::percent(0.1F);
    const int root = scene.add(std::nullopt, wrapped);
    scene.add(root, fixed(40, 10));
    scene.add(root, fixed(40, 10));
    const auto tree = collect_flow_tree(scene, root);
    // One solver answers both calls below, which differ in available height alone. The gap is 10
    // and then 20 between two lines of 10, so a repeated first answer would give 30 where 40 is
    // due.
    FlowSolver solver(tree.nodes);
    EXPECT_EQ(solver.measure_flow_node(0, 100, 100), (FlowVec2{50, 30}));
    EXPECT_EQ(solver.measure_flow_node(0, 100, 200), (FlowVec2{50, 40}));
  }
}

// Random trees, hostile numbers included, for the properties that must
// hold on any input: memoising changes no bit of the result, and nothing
// crashes.
class RandomFlows {
 public:
  // `sparse` makes percentages rare, so that a single one decides whether a
  // node reads its available size.
  explicit RandomFlows(std::uint32_t seed, bool sparse = false) : rng_(seed), sparse_(sparse) {}

  // Each level adds at most three children per node, so depth 3 yields up to 1 + 3 + 9 + 27 = 40
  // nodes and depth 4 up to 121.
  FlowScene scene(int max_depth) {
    FlowScene s;
    const int root = s.add(std::nullopt, flow());
    fill(s, root, max_depth);
    return s;
  }

  float extent() { return number(); }

  // A few sizes, so that calls repeat some inputs and change others.
  float pooled() {
    // The pick below must match the number of entries here.
    static constexpr float pool[] = {0.0F, 50.0F, 80.0F, 100.0F, 120.0F, 333.25F, NaN};
    return pool[pick(7)];
  }
  std::uint32_t below(std::uint32_t n) { return pick(n); }

 private:
  // Plain remainder of the generator's output, so n must not be zero. The slight bias does not
  // matter for these tests.
  std::uint32_t pick(std::uint32_t n) { return rng_() % n; }

  float number() {
    // One draw in twelve is a hostile value. The rest run from 0 to 249.875 in steps of 1/8, which
    // floats hold exactly.
    static constexpr float special[] = {0.0F, -0.0F, -5.0F, NaN, INF, -INF, 1e30F};
    if (pick(12) == 0) return special[pick(7)];
    return static_cast<float>(pick(2000)) / 8.0F;
  }

  FlowLength length() {
    // Out of 40 draws, 28 are Auto, 9 pixels, 2 percentages and 1 a fraction. The dense mix below
    // makes one length in five a percentage, and in both mixes a percentage can reach 1.19, beyond
    // the whole reference.
    if (sparse_) {
      const std::uint32_t p = pick(40);
      if (p < 28) return FlowLength::auto_length();
      if (p < 37) return FlowLength::px(number());
      if (p < 39) return FlowLength::percent(static_cast<float>(pick(120)) / 100.0F);
      return FlowLength::fr(number());
    }
    switch (pick(5)) {
      case 0:
      case 1: return FlowLength::auto_length();
      case 2: return FlowLength::px(number());
      case 3: return FlowLength::percent(static_cast<float>(pick(120)) / 100.0F);
      default: return FlowLength::fr(number());
    }
  }

  std::vector<FlowLength> tracks() {
    // Zero to three tracks, so grids without any explicit track come up as well.
    std::vector<FlowLength> t(pick(4));
    for (FlowLength& l : t) l = length();
    return t;
  }

  UiFlow flow() {
    UiFlow f = pick(2) ? UiFlow::row() : UiFlow::column();
    // Repeating an entry weights it: 0 turns up in half the draws. The byte type lets the value go
    // into the enum's braces without a cast.
    const std::uint8_t displays[] = {0, 0, 0, 1, 2, 3};
    f.display = FlowDisplay{displays[pick(6)]};
    f.position = pick(6) == 0 ? FlowPosition::Absolute : FlowPosition::Relative;
    f.wrap = pick(3) == 0 ? 1 : 0;
    f.layout_direction = FlowDirection{static_cast<std::uint8_t>(pick(3))};
    // Every length field, so that each one is seen as a percentage by the
    // memo's dependence rules somewhere.
    for (FlowLength* field :
         {&f.width, &f.height, &f.min_width, &f.min_height, &f.max_width, &f.max_height,
          &f.margin_left, &f.margin_right, &f.margin_top, &f.margin_bottom, &f.padding_left,
          &f.padding_right, &f.padding_top, &f.padding_bottom, &f.left, &f.right, &f.top,
          &f.bottom}) {
      if (pick(3) == 0) *field = length();
    }
    // The gaps are drawn for every node, unlike the fields above, which keep their preset two
    // times in three.
    f.column_gap = length();
    f.row_gap = length();
    f.grow = pick(3) == 0 ? number() : 0.0F;
    f.shrink = pick(4) == 0 ? number() : 1.0F;
    if (pick(5) == 0) f.aspect_ratio = number();
    // 255, the value an unset alignment holds by default, is listed twice so that falling back to
    // the default stays common.
    const std::uint8_t aligns[] = {0, 1, 4, 5, 6, 255, 255};
    f.align_items = FlowAlign{aligns[pick(7)]};
    f.align_self = FlowAlign{aligns[pick(7)]};
    f.justify_self = FlowAlign{aligns[pick(7)]};
    // The raw values 0 to 8, or the default of 255 in one draw out of three.
    f.justify_content = FlowJustify{static_cast<std::uint8_t>(pick(3) == 0 ? 255 : pick(9))};
    f.columns = tracks();
    f.rows = tracks();
    // Lines from -1 to 4, zero and negative ones included. The span below can likewise be zero.
    if (pick(4) == 0) f.grid_column_start = GridLine::line(static_cast<std::int16_t>(pick(6)) - 1);
    if (pick(4) == 0) f.grid_column_end = GridEnd::span(static_cast<std::uint16_t>(pick(4)));
    if (pick(4) == 0) f.grid_row_end = GridEnd::line(static_cast<std::int16_t>(pick(5)));
    return f;
  }

  // Gives a node its optional measure, baseline and intrinsic fractions, then adds children and
  // recurses with one level less. Inner nodes can get a measure too, so trees also cover
  // containers whose own measure competes with their children.
  void fill(FlowScene& s, int parent, int depth) {
    if (pick(4) == 0) s.measure(parent, number(), number());
    if (pick(4) == 0) s.node(parent).baseline = number();
    if (pick(6) == 0) s.node(parent).intrinsic = FlowVec2{0.5F, 1.0F};
    if (depth == 0) return;
    const std::uint32_t kids = pick(4);
    for (std::uint32_t i = 0; i < kids; ++i) {
      const int child = s.add(parent, flow());
      if (pick(10) == 0) {
        s.flow(child).position = FlowPosition::Absolute;
        s.node(child).fit = pick(2) ? FlowFitMode::Contain : FlowFitMode::Cover;
        s.measure(child, number(), number());
        continue;  // a fitted node stays a leaf
      }
      fill(s, child, depth - 1);
    }
  }

  std::mt19937 rng_;
  bool sparse_;
};

// Declared early because the next test uses it ahead of its definition.
bool same_bits(float a, float b);

TEST(FlowSolve, MemoisedCallsMatchFreshCallsInAnyOrder) {
  // Direct calls with inputs drawn from a small pool reach every node under
  // many mixes of equal and different inputs, which is where a memo key
  // that leaves out an input the node reads would show.
  RandomFlows random(7, true);
  for (int round = 0; round < 600; ++round) {
    const FlowScene scene = random.scene(3);
    const auto tree = collect_flow_tree(scene, 0);
    // The memo solver lives through all 40 calls, so later calls can meet what earlier ones
    // stored, while the other solver works everything out again and serves as the reference.
    FlowSolver memo(tree.nodes, FlowMemo::On);
    FlowSolver naive(tree.nodes, FlowMemo::Off);
    for (int call = 0; call < 40; ++call) {
      const std::size_t node = random.below(static_cast<std::uint32_t>(tree.nodes.size()));
      const float aw = random.pooled();
      const float ah = random.pooled();
      switch (random.below(3)) {
        case 0: {
          const FlowVec2 m = memo.measure_flow_node(node, aw, ah);
          const FlowVec2 n = naive.measure_flow_node(node, aw, ah);
          ASSERT_TRUE(same_bits(m.x, n.x) && same_bits(m.y, n.y)) << round << " " << call;
          break;
        }
        case 1: {
          // The override comes from the same pool as the available sizes and may be NaN. Calls
          // with and without one hit the same nodes, so mixing up their results would show.
          const float ov = random.pooled();
          const FlowVec2 m = memo.measure_flow_node(node, aw, ah, ov);
          const FlowVec2 n = naive.measure_flow_node(node, aw, ah, ov);
          ASSERT_TRUE(same_bits(m.x, n.x) && same_bits(m.y, n.y)) << round << " " << call;
          break;
        }
        default:
          ASSERT_TRUE(same_bits(memo.flow_first_baseline(node, aw, ah),
                                naive.flow_first_baseline(node, aw, ah)))
              << round << " " << call;
          break;
      }
    }
  }
}

// Compares bit patterns because == is wrong here in both directions: it calls NaN different from
// itself, and it calls 0.0 and -0.0 equal.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

bool same_bits(const std::optional<FlowVec2>& a, const std::optional<FlowVec2>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Both agree on having a value at this point, so an empty a means that b is empty too and the
  // two match.
  return !a || (same_bits(a->x, b->x) && same_bits(a->y, b->y));
}

TEST(FlowSolve, MemoisedRunMatchesMeasuringAgainBitForBit) {
  // The fixed seed repeats the same draws on each run, so the round number in a failure message
  // leads back to its tree.
  RandomFlows random(20261217);
  for (int round = 0; round < 600; ++round) {
    const FlowScene scene = random.scene(4);
    // The outer size comes from the same source as the style numbers, so it can be negative, NaN
    // or infinite too.
    const float w = random.extent();
    const float h = random.extent();
    const auto memo = scene.solve(w, h, 0.01F, 0, FlowMemo::On);
    const auto naive = scene.solve(w, h, 0.01F, 0, FlowMemo::Off);
    // The loop indexes both lists with one counter, so unequal lengths have to stop the test
    // first. The same holds for the writes below.
    ASSERT_EQ(memo.solution.boxes.size(), naive.solution.boxes.size());
    for (std::size_t i = 0; i < memo.solution.boxes.size(); ++i) {
      const FlowBox& m = memo.solution.boxes[i];
      const FlowBox& n = naive.solution.boxes[i];
      ASSERT_TRUE(same_bits(m.x, n.x) && same_bits(m.y, n.y) && same_bits(m.width, n.width) &&
                  same_bits(m.height, n.height))
          << "round " << round << " node " << i;
      // Phrased as not below zero, so a NaN extent passes; asking for at least zero would reject
      // it.
      EXPECT_FALSE(m.width < 0.0F || m.height < 0.0F) << "round " << round << " node " << i;
    }
    ASSERT_EQ(memo.solution.writes.size(), naive.solution.writes.size()) << "round " << round;
    for (std::size_t i = 0; i < memo.solution.writes.size(); ++i) {
      const FlowWrite& m = memo.solution.writes[i];
      const FlowWrite& n = naive.solution.writes[i];
      // Writes are paired by position, so both runs must also list the nodes in the same order.
      ASSERT_EQ(m.node, n.node);
      ASSERT_TRUE(same_bits(m.translation, n.translation) && same_bits(m.size, n.size))
          << "round " << round << " write " << i;
    }
  }
}

}  // namespace
}  // namespace vorla_framework::world::ui_layout::flow
