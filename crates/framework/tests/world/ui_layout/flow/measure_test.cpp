/*
 * Checks the sizes the flow solver computes, before any box gets a position. The first test calls
 * resolve_flow_size directly with made-up content sizes; the others build a FlowScene, flatten it
 * with collect_flow_tree and query a FlowSolver, mostly through the measure helper. The baseline
 * test at the end edits the collected nodes themselves and builds a new solver after each edit.
 * Results are compared exactly, not within a tolerance.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "flow_scene.hpp"
#include "vorla_framework/world/ui_layout/flow/solver.hpp"

namespace vorla_framework::world::ui_layout::flow {
namespace {

using testing::FlowScene;
using testing::fixed;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

TEST(ResolveFlowSize, AppliesSizeClampsAndAspectRatioInOrder) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*edit)(UiFlow&);
    FlowVec2 expected;  // available 200 x 100, content 50 x 40
  };
  // Each edit isolates one step of the order. Minimum comes before maximum, so min 60 with max 30
  // gives 30. The ratio fills an axis only when the other one alone is definite: width 100 at
  // ratio 2 gives height 50, height 30 gives width 60. Clamping follows the ratio and does not
  // feed back into it: width 100 at ratio 1 gives height 100, cut to 30 while the width stays 100.
  const Case cases[] = {
      {"content", [](UiFlow&) {}, {50, 40}},
      {"px and percent", [](UiFlow& f) { f.width = FlowLength::px(80); f.height = FlowLength::percent(0.5F); }, {80, 50}},
      {"fr is auto", [](UiFlow& f) { f.width = FlowLength::fr(3); }, {50, 40}},
      {"min", [](UiFlow& f) { f.min_width = FlowLength::px(60); f.min_height = FlowLength::percent(0.5F); }, {60, 50}},
      {"max", [](UiFlow& f) { f.max_width = FlowLength::percent(0.1F); }, {20, 40}},
      {"max below min wins", [](UiFlow& f) { f.min_width = FlowLength::px(60); f.max_width = FlowLength::px(30); }, {30, 40}},
      {"negative max stays negative", [](UiFlow& f) { f.max_height = FlowLength::px(-5); }, {50, -5}},
      {"negative size ends at zero", [](UiFlow& f) { f.width = FlowLength::px(-7); }, {0, 40}},
      {"ratio from width", [](UiFlow& f) { f.width = FlowLength::px(100); f.aspect_ratio = 2.0F; }, {100, 50}},
      {"ratio from height", [](UiFlow& f) { f.height = FlowLength::px(30); f.aspect_ratio = 2.0F; }, {60, 30}},
      {"ratio with both definite", [](UiFlow& f) { f.width = FlowLength::px(100); f.height = FlowLength::px(30); f.aspect_ratio = 2.0F; }, {100, 30}},
      {"ratio with neither definite", [](UiFlow& f) { f.aspect_ratio = 2.0F; }, {50, 40}},
      {"ratio clamped again", [](UiFlow& f) { f.width = FlowLength::px(100); f.aspect_ratio = 1.0F; f.max_height = FlowLength::px(30); }, {100, 30}},
      {"zero ratio ignored", [](UiFlow& f) { f.width = FlowLength::px(100); f.aspect_ratio = 0.0F; }, {100, 40}},
      {"negative ratio ignored", [](UiFlow& f) { f.width = FlowLength::px(100); f.aspect_ratio = -2.0F; }, {100, 40}},
      {"nan ratio ignored", [](UiFlow& f) { f.width = FlowLength::px(100); f.aspect_ratio = NaN; }, {100, 40}},
      {"infinite ratio ignored", [](UiFlow& f) { f.width = FlowLength::px(100); f.aspect_ratio = INF; }, {100, 40}},
  };
  for (const Case& c : cases) {
    // A fresh flow per case keeps one edit from leaking into the next.
    UiFlow flow = UiFlow::row();
    c.edit(flow);
    EXPECT_EQ(resolve_flow_size(flow, 200, 100, 50, 40), c.expected) << c.name;
  }

  // The smallest positive float is still a usable ratio: height 1 times the ratio gives that same
  // tiny width. A check that accepted only normal floats would fall back to the content width of
  // 50.
  UiFlow subnormal = UiFlow::row();
  subnormal.height = FlowLength::px(1);
  subnormal.aspect_ratio = std::numeric_limits<float>::denorm_min();
  EXPECT_EQ(resolve_flow_size(subnormal, 200, 100, 50, 40).x,
            std::numeric_limits<float>::denorm_min());

  // NaN equals nothing, itself included, so matching zero proves that the NaN content was replaced
  // and not passed through.
  EXPECT_EQ(resolve_flow_size(UiFlow::row(), 200, 100, NaN, NaN), (FlowVec2{0, 0}));
}

// Measures the node `key` of `scene` after collecting the whole scene.
FlowVec2 measure(const FlowScene& scene, int key, float aw, float ah,
                 std::optional<float> width_override = std::nullopt) {
  // Collection starts at key 0, so the scene's first node has to be its root. Keys and node
  // indices are separate numberings, hence the search below. Every call builds its own solver, so
  // nothing remembered before a scene edit can reach a later expectation.
  const auto tree = collect_flow_tree(scene, 0);
  FlowSolver solver(tree.nodes);
  for (std::size_t i = 0; i < tree.keys.size(); ++i) {
    if (tree.keys[i] == key) return solver.measure_flow_node(i, aw, ah, width_override);
  }
  // FAIL() would not compile in a function that returns a value, so the failure is recorded and a
  // zero size returned.
  ADD_FAILURE() << "no node " << key;
  return {};
}

TEST(MeasureFlowNode, LeafUsesMeasurePlusPadding) {
  FlowScene scene;
  UiFlow flow = UiFlow::row();
  flow.padding_left = FlowLength::px(5);
  flow.padding_right = FlowLength::percent(0.1F);  // of the available width
  flow.padding_top = FlowLength::px(2);
  scene.add(std::nullopt, flow);
  scene.measure(0, 30, 10);
  // Width is 30 + 5 + 10% of 200 = 55, height is 10 + 2 = 12.
  EXPECT_EQ(measure(scene, 0, 200, 100), (FlowVec2{55, 12}));

  scene.measure(0, NaN, 10);  // a broken text measurement counts as zero
  EXPECT_EQ(measure(scene, 0, 200, 100), (FlowVec2{25, 12}));

  scene.flow(0).display = FlowDisplay::None;
  // A node that is not displayed loses its padding as well as its content.
  EXPECT_EQ(measure(scene, 0, 200, 100), (FlowVec2{0, 0}));
}

TEST(MeasureFlowNode, RowContentCountsMarginsAndIgnoresOwnMeasure) {
  FlowScene scene;
  UiFlow row = UiFlow::row();
  row.column_gap = FlowLength::px(5);
  const int root = scene.add(std::nullopt, row);
  scene.measure(root, 999, 999);  // replaced by the children's content
  UiFlow a = fixed(40, 10);
  a.margin_left = FlowLength::px(10);
  UiFlow b = fixed(60, 20);
  b.margin_left = FlowLength::px(10);
  scene.add(root, a);
  scene.add(root, b);
  const int hidden = scene.add(root, fixed(500, 500));
  scene.flow(hidden).display = FlowDisplay::None;
  // Width is 10 + 40 + 5 + 10 + 60 = 125, height the taller child's 20. The hidden child adds
  // neither its size nor a second gap of 5.
  EXPECT_EQ(measure(scene, root, 300, 100), (FlowVec2{125, 20}));
}

TEST(MeasureFlowNode, RowMeasuresAShrunkChildAgainForItsHeight) {
  // A wrapped child of width 80 shrinks to 60 in its parent, wraps onto two
  // lines when measured at that width and so doubles its height; the
  // parent's content width still adds the widths from before shrinking.
  FlowScene scene;
  UiFlow outer = UiFlow::row();
  const int root = scene.add(std::nullopt, outer);
  UiFlow wrapped = UiFlow::row();
  wrapped.wrap = 1;
  wrapped.width = FlowLength::px(80);
  const int child = scene.add(root, wrapped);
  scene.add(child, fixed(40, 10));
  scene.add(child, fixed(40, 10));
  // Both 40 wide items fit the child's 80, so there is one line of height 10.
  EXPECT_EQ(measure(scene, root, 100, 100), (FlowVec2{80, 10}));
  // The override sets the width the children are laid out in but not the width reported: 40 + 40
  // no longer fits in 60, so two lines of 10 give height 20, while the width stays 80.
  EXPECT_EQ(measure(scene, root, 100, 100, 60.0F), (FlowVec2{80, 20}));
  // A definite width does both: it shrinks the child and is also what the node reports.
  scene.flow(root).width = FlowLength::px(60);
  EXPECT_EQ(measure(scene, root, 100, 100), (FlowVec2{60, 20}));
}

TEST(MeasureFlowNode, ColumnStacksWithGapAndWithoutMargins) {
  FlowScene scene;
  UiFlow column = UiFlow::column();
  column.row_gap = FlowLength::percent(0.1F);  // of the available height
  const int root = scene.add(std::nullopt, column);
  UiFlow a = fixed(40, 10);
  a.margin_top = FlowLength::px(50);
  scene.add(root, a);
  scene.add(root, fixed(70, 20));
  scene.add(root, fixed(10, 5));
  // Height is 10 + 20 + 5 plus two gaps of 10, which makes 55. The margin of 50 is left out here,
  // whereas the row test above counts its children's left margins.
  EXPECT_EQ(measure(scene, root, 300, 100), (FlowVec2{70, 55}));
}

TEST(MeasureFlowNode, WrappedLinesStackWithGaps) {
  FlowScene scene;
  UiFlow row = UiFlow::row();
  row.wrap = 1;
  row.width = FlowLength::px(100);
  row.column_gap = FlowLength::px(10);
  row.row_gap = FlowLength::px(4);
  const int root = scene.add(std::nullopt, row);
  scene.add(root, fixed(60, 10));
  scene.add(root, fixed(30, 20));  // exactly fills the line: 60 + 10 + 30
  scene.add(root, fixed(50, 5));
  // The lines are 20 and 5 high, so 20 + 4 + 5 = 29. If an exact fit broke the line, the second
  // item would move down beside the third and the height would become 10 + 4 + 20 = 34.
  EXPECT_EQ(measure(scene, root, 500, 500), (FlowVec2{100, 29}));

  FlowScene columns;
  UiFlow column = UiFlow::column();
  column.wrap = 1;
  column.height = FlowLength::px(50);
  column.column_gap = FlowLength::px(5);
  const int croot = columns.add(std::nullopt, column);
  columns.add(croot, fixed(10, 30));
  columns.add(croot, fixed(20, 30));
  // 30 + 30 exceeds the height of 50, so there are two columns and the width is 10 + 5 + 20 = 35.
  EXPECT_EQ(measure(columns, croot, 500, 500), (FlowVec2{35, 50}));
}

TEST(MeasureFlowNode, BaselineItemsWidenTheRowToAscentPlusDescent) {
  FlowScene scene;
  UiFlow row = UiFlow::row();
  row.align_items = FlowAlign::Baseline;
  const int root = scene.add(std::nullopt, row);
  const int a = scene.add(root, fixed(10, 40));
  const int b = scene.add(root, fixed(10, 40));
  scene.node(a).baseline = 30.0F;
  scene.node(b).baseline = 5.0F;
  // ascent 30 (a) + descent 35 (b) beats the tallest item's 40.
  EXPECT_EQ(measure(scene, root, 300, 300), (FlowVec2{20, 65}));
  // Without baseline alignment the baselines no longer matter and the tallest item's 40 is the
  // height.
  scene.flow(root).align_items = FLOW_ALIGN_UNSET;
  EXPECT_EQ(measure(scene, root, 300, 300), (FlowVec2{20, 40}));
}

TEST(FlowFirstBaseline, FollowsFirstInFlowChild) {
  FlowScene scene;
  UiFlow column = UiFlow::column();
  column.padding_top = FlowLength::px(4);
  const int root = scene.add(std::nullopt, column);
  const int hidden = scene.add(root, fixed(10, 10));
  scene.flow(hidden).display = FlowDisplay::None;
  UiFlow absolute = fixed(10, 10);
  absolute.position = FlowPosition::Absolute;
  scene.add(root, absolute);
  UiFlow label = fixed(10, 20);
  label.margin_top = FlowLength::px(3);
  const int text = scene.add(root, label);
  scene.node(text).baseline = 10.0F;

  // The nodes come out as root 0, hidden 1, absolute 2 and label 3, which the indices below rely
  // on.
  auto tree = collect_flow_tree(scene, root);
  {
    FlowSolver solver(tree.nodes);
    EXPECT_EQ(solver.flow_first_baseline(0, 100, 100), 17.0F);  // 4 + 3 + 10
    // A node's own baseline leaves out its own margin; the parent added that 3 above.
    EXPECT_EQ(solver.flow_first_baseline(3, 100, 100), 10.0F);
  }
  tree.nodes[3].baseline.reset();  // a leaf without one: its height
  {
    FlowSolver solver(tree.nodes);
    EXPECT_EQ(solver.flow_first_baseline(3, 100, 100), 20.0F);
  }
  tree.nodes[3].flow.display = FlowDisplay::None;  // nothing in flow: own height
  {
    FlowSolver solver(tree.nodes);
    // With every child out of flow the root falls back to its height, which is just the top
    // padding of 4.
    EXPECT_EQ(solver.flow_first_baseline(0, 100, 100), 4.0F);
  }
  // A baseline set on the node itself takes precedence over the fallback to its height, even when
  // it is NaN, which then counts as zero and not as 4.
  tree.nodes[0].baseline = NaN;
  {
    FlowSolver solver(tree.nodes);
    EXPECT_EQ(solver.flow_first_baseline(0, 100, 100), 0.0F);
  }
}

}  // namespace
}  // namespace vorla_framework::world::ui_layout::flow
