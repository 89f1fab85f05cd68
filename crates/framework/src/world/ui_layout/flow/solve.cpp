// Running one tree and working out what to write back.

#include <algorithm>
#include <cmath>

#include "flow_math.hpp"
#include "vorla_framework/world/ui_layout/flow/solver.hpp"

namespace vorla_framework::world::ui_layout::flow {
namespace {

using detail::nan_to_zero;

// The size of a fitted leaf: its measure scaled to the parent's laid-out
// size, keeping its aspect. Zero whenever the result would be meaningless.
FlowVec2 fit_size(const FlowNode& node, FlowVec2 parent) {
  if (detail::is_hidden(node.flow)) return {};
  const FlowVec2 measure = node.measure.value_or(FlowVec2{});
  if (!std::isfinite(measure.x) || !std::isfinite(measure.y) || !std::isfinite(parent.x) ||
      !std::isfinite(parent.y)) {
    return {};
  }
  if (!(std::min(measure.x, measure.y) > 0.0F) || !(std::min(parent.x, parent.y) > 0.0F)) return {};
  // Double precision keeps the ratio exact enough that a side which should
  // match the parent does.
  const double rw = double{parent.x} / double{measure.x};
  const double rh = double{parent.y} / double{measure.y};
  const double r = *node.fit == FlowFitMode::Cover ? std::max(rw, rh) : std::min(rw, rh);
  const auto w = static_cast<float>(double{measure.x} * r);
  const auto h = static_cast<float>(double{measure.y} * r);
  if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0.0F) || !(h > 0.0F)) return {};
  return {w, h};
}

// The writes that bring every node's translation and size up to the solved
// boxes; the root sits in a parent of `root_parent`.
void collect_writes(std::span<const FlowNode> nodes, FlowSolution& solution, FlowVec2 root_parent, float scale) {
  // At most one write per node: growing the list as it fills would copy
  // it several times over on a first layout.
  solution.writes.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const FlowNode& node = nodes[i];
    const FlowBox& box = solution.boxes[i];
    // Children sit in their parent's laid-out box, not in a size replaced
    // by intrinsic presentation or fitting.
    FlowVec2 parent = root_parent;
    if (node.parent) parent = {solution.boxes[*node.parent].width, solution.boxes[*node.parent].height};

    FlowVec2 translation;
    FlowVec2 size;
    if (node.fit) {
      size = fit_size(node, parent);  // centred: translation stays (0, 0)
    } else {
      FlowVec2 position{box.x, box.y};
      size = {box.width, box.height};
      if (node.intrinsic && node.measure) {
        const FlowVec2 measured{nan_to_zero(node.measure->x), nan_to_zero(node.measure->y)};
        position.x += (size.x - measured.x) * nan_to_zero(node.intrinsic->x);
        position.y += (size.y - measured.y) * nan_to_zero(node.intrinsic->y);
        size = measured;
      }
      translation.x = (position.x + size.x * 0.5F - parent.x * 0.5F) * scale;
      translation.y = -(position.y + size.y * 0.5F - parent.y * 0.5F) * scale;
    }

    FlowWrite write{i, std::nullopt, std::nullopt};
    // `!=` is true for NaN, so a NaN on either side always writes.
    if (node.transform.has_nan || node.transform.x != translation.x ||
        node.transform.y != translation.y) {
      write.translation = translation;
    }
    const FlowVec2 node_size{size.x * scale, size.y * scale};
    if (node.size.x != node_size.x || node.size.y != node_size.y) write.size = node_size;
    if (write.translation || write.size) solution.writes.push_back(write);
  }
}

}  // namespace

FlowSolution solve_flow_tree(std::span<const FlowNode> nodes, float width, float height,
                             float scale, FlowMemo memo) {
  FlowSolution solution;
  if (nodes.empty()) return solution;
  FlowSolver solver(nodes, memo);
  solver.layout_flow_node(0, width, height, 0.0F, 0.0F, FlowVec2{width, height});
  solution.boxes = solver.take_boxes();
  collect_writes(nodes, solution, FlowVec2{width, height}, scale);
  return solution;
}

FlowSolution solve_placed_subtree(std::span<const FlowNode> nodes, const FlowParentBox& parent, float scale) {
  FlowSolution solution;
  if (nodes.empty()) return solution;
  FlowSolver solver(nodes);
  // As the parent's layout places its absolute children.
  const float iw = detail::max_of(parent.width - parent.padding_left - parent.padding_right, 0.0F);
  const float ih = detail::max_of(parent.height - parent.padding_top - parent.padding_bottom, 0.0F);
  solver.place_absolute(0, iw, ih, parent.padding_left, parent.padding_top);
  solution.boxes = solver.take_boxes();
  collect_writes(nodes, solution, FlowVec2{parent.width, parent.height}, scale);
  return solution;
}

std::vector<FlowPlacement> placed_nodes(std::span<const FlowNode> nodes, std::span<const FlowBox> boxes,
                                        std::size_t from) {
  std::vector<FlowPlacement> out;
  // Whether each node was laid out: a hidden node places no children.
  std::vector<bool> shown(nodes.size(), false);
  for (std::size_t i = 0; i < nodes.size() && i < boxes.size(); ++i) {
    const FlowNode& node = nodes[i];
    const bool parent_shown = !node.parent || shown[*node.parent];
    shown[i] = parent_shown && !detail::is_hidden(node.flow);
    if (i < from || !node.parent || !shown[i] || !detail::is_absolute(node.flow)) continue;
    const FlowNode& up = nodes[*node.parent];
    const FlowBox& box = boxes[*node.parent];
    out.push_back({i,
                   {box.width, box.height, up.flow.padding_left.resolve_or_zero(box.width),
                    up.flow.padding_right.resolve_or_zero(box.width), up.flow.padding_top.resolve_or_zero(box.height),
                    up.flow.padding_bottom.resolve_or_zero(box.height)}});
  }
  return out;
}

}  // namespace vorla_framework::world::ui_layout::flow
