// Flow solver cost on a nested tree of rows and columns (depth 8, flexing
// items, wrapped rows, baseline-aligned labels) and on a 20 x 20 grid.
//
// Each memoised solve is reported against the same solver run without
// memoisation in the same process (the reference: every node measured
// afresh wherever it is asked for, including by its own layout), and the
// tree is also solved at ten times its size to show that the cost grows
// linearly; the reference's own growth is printed beside it, as the node
// array of the larger tree (about 7 MB) no longer fits the caches that
// hold the smaller one.
// Goals: naive / memoised >= 5 on the 2,000-node tree; 20,000-node time /
// 2,000-node time <= 12. Ratios use CPU time; run with
// --benchmark_repetitions=5 on a quiet machine to compare medians.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "vorla_framework/world/ui_layout/flow/solver.hpp"

namespace {

using namespace vorla_framework::world::ui_layout::flow;

class TreeBuilder {
 public:
  std::size_t add(std::optional<std::size_t> parent, UiFlow flow) {
    FlowNode node;
    node.parent = parent;
    node.flow = std::move(flow);
    nodes_.push_back(std::move(node));
    const std::size_t index = nodes_.size() - 1;
    if (parent) nodes_[*parent].children.push_back(index);
    return index;
  }
  FlowNode& operator[](std::size_t i) { return nodes_[i]; }
  std::vector<FlowNode> take() { return std::move(nodes_); }

 private:
  std::vector<FlowNode> nodes_;
};

// The container of each level below the root, as a screen would nest them:
// flexing panels, full-width toolbars whose first card takes the spare
// room, wrapped chip rows, chips with baseline-aligned text, and labels at
// level 7.
UiFlow level_flow(int level, std::size_t sibling) {
  UiFlow flow;
  const bool first = sibling % 2 == 0;
  switch (level) {
    case 1:  // panel
      flow = UiFlow::column();
      flow.grow = 1.0F;
      flow.padding_left = flow.padding_right = flow.padding_top = FlowLength::px(12);
      flow.row_gap = FlowLength::px(8);
      break;
    case 2:  // full-width toolbar: the first item takes the spare room
      flow = UiFlow::row();
      flow.width = FlowLength::percent(1.0F);
      flow.column_gap = FlowLength::px(6);
      break;
    case 3:  // card: the first one takes the toolbar's spare room
      flow = UiFlow::column();
      flow.grow = first ? 1.0F : 0.0F;
      flow.padding_left = flow.padding_right = FlowLength::px(6);
      break;
    case 4:  // chip row across its card
      flow = UiFlow::row();
      flow.width = FlowLength::percent(1.0F);
      flow.wrap = 1;
      flow.column_gap = flow.row_gap = FlowLength::px(4);
      break;
    case 5:  // chip
      flow = UiFlow::row();
      flow.align_items = FlowAlign::Baseline;
      flow.padding_left = flow.padding_right = FlowLength::px(8);
      break;
    case 6:  // text group
      flow = UiFlow::row();
      flow.grow = first ? 1.0F : 0.0F;
      break;
    default:  // label
      flow = UiFlow::row();
      flow.margin_left = FlowLength::px(2);
      break;
  }
  return flow;
}

void add_subtree(TreeBuilder& tree, std::size_t parent, int level, std::size_t sibling) {
  const std::size_t node = tree.add(parent, level_flow(level, sibling));
  if (level == 7) {
    tree[node].measure = FlowVec2{24.0F + static_cast<float>(sibling % 5) * 7.0F, 14.0F};
    tree[node].baseline = 11.0F;
    return;
  }
  for (std::size_t i = 0; i < 2; ++i) add_subtree(tree, node, level + 1, i);
}

// A root row holding `panels` subtrees of 127 nodes each: depth 8.
std::vector<FlowNode> nested_tree(std::size_t panels) {
  TreeBuilder tree;
  UiFlow root = UiFlow::row();
  root.wrap = 1;
  root.column_gap = root.row_gap = FlowLength::px(8);
  root.padding_left = root.padding_right = root.padding_top = FlowLength::px(8);
  const std::size_t r = tree.add(std::nullopt, root);
  for (std::size_t i = 0; i < panels; ++i) add_subtree(tree, r, 1, i);
  return tree.take();
}

std::vector<FlowNode> grid_tree(std::size_t side) {
  TreeBuilder tree;
  UiFlow grid = UiFlow::row();
  grid.display = FlowDisplay::Grid;
  grid.columns.assign(side, FlowLength::fr(1));
  grid.column_gap = grid.row_gap = FlowLength::px(4);
  const std::size_t r = tree.add(std::nullopt, grid);
  for (std::size_t i = 0; i < side * side; ++i) {
    UiFlow cell = UiFlow::row();
    cell.padding_left = cell.padding_right = FlowLength::px(4);
    cell.align_self = FlowAlign::Center;
    const std::size_t c = tree.add(r, cell);
    const std::size_t label = tree.add(c, UiFlow::row());
    tree[label].measure = FlowVec2{20.0F + static_cast<float>(i % 7), 12.0F};
  }
  return tree.take();
}

void run(benchmark::State& state, const std::vector<FlowNode>& nodes, FlowMemo memo) {
  for (auto _ : state) {
    FlowSolution solution = solve_flow_tree(nodes, 1920.0F, 1080.0F, 0.001F, memo);
    benchmark::DoNotOptimize(solution.boxes.data());
  }
  state.counters["nodes"] = static_cast<double>(nodes.size());
}

void BM_NestedMemo(benchmark::State& state) {
  run(state, nested_tree(static_cast<std::size_t>(state.range(0))), FlowMemo::On);
}
void BM_NestedNaive(benchmark::State& state) {
  run(state, nested_tree(static_cast<std::size_t>(state.range(0))), FlowMemo::Off);
}
void BM_GridMemo(benchmark::State& state) { run(state, grid_tree(20), FlowMemo::On); }
void BM_GridNaive(benchmark::State& state) { run(state, grid_tree(20), FlowMemo::Off); }

BENCHMARK(BM_NestedMemo)->Arg(16)->Arg(160)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NestedNaive)->Arg(16)->Arg(160)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridMemo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridNaive)->Unit(benchmark::kMicrosecond);

// Prints the ratios after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // CPU time, so that other load on the machine weighs less; with
  // --benchmark_repetitions the median is used.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[name] = run.GetAdjustedCPUTime();
      } else if (run.run_type == Run::RT_Iteration) {
        times_[name] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios() const {
    ratio("nested 2,000 nodes: naive / memoised", "BM_NestedNaive/16", "BM_NestedMemo/16", ">= 5");
    ratio("nested growth: 20,000 / 2,000 nodes", "BM_NestedMemo/160", "BM_NestedMemo/16", "<= 12");
    ratio("reference growth: 20,000 / 2,000 nodes", "BM_NestedNaive/160", "BM_NestedNaive/16",
          "context");
    ratio("grid 20 x 20: naive / memoised", "BM_GridNaive", "BM_GridMemo", "none set");
  }

 private:
  void ratio(const char* what, const std::string& num, const std::string& den,
             const char* goal) const {
    const double n = time_of(num);
    const double d = time_of(den);
    if (n <= 0.0 || d <= 0.0) return;
    std::printf("%-40s %8.2f  (goal %s)\n", what, n / d, goal);
  }

  double time_of(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    if (auto it = times_.find(name); it != times_.end()) return it->second;
    return 0.0;
  }

  std::map<std::string, double> times_;
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
