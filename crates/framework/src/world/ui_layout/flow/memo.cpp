// Input dependence of measurement and the memo table.

#include "flow_math.hpp"
#include "solver_state.hpp"

namespace vorla_framework::world::ui_layout::flow {
namespace {

bool percent(const FlowLength& length) { return length.kind == FlowLengthKind::Percent; }

}  // namespace

// Mirrors what measure_uncached, measure_line, measure_wrapped,
// measure_grid and resolve_flow_size read. `D` below is the line width: the
// override, else `width` (Px value, Percent of aw), else aw itself.
void flow_node_dependence(std::span<const FlowNode> nodes, std::size_t i, std::span<const std::size_t> kids,
                          std::span<FlowDependence> deps) {
  const UiFlow& f = nodes[i].flow;
  // Mirrors baseline_uncached: the first in-flow child's baseline, offset
  // by the top padding and that child's top margin.
  if (nodes[i].baseline) {
    deps[i].baseline_reads_size = false;
  } else if (!kids.empty()) {
    const std::size_t first = kids.front();
    deps[i].baseline_reads_size = percent(f.padding_top) ||
                                  percent(nodes[first].flow.margin_top) ||
                                  deps[first].baseline_reads_size;
  }
  if (detail::is_hidden(f)) return;  // measures (0, 0) whatever it is given
  const bool own_aw = percent(f.padding_left) || percent(f.padding_right) ||
                      percent(f.width) || percent(f.min_width) || percent(f.max_width);
  const bool own_ah = percent(f.padding_top) || percent(f.padding_bottom) ||
                      percent(f.height) || percent(f.min_height) || percent(f.max_height);
  bool content_aw = false;
  bool content_ah = false;
  bool uses_line_width = false;
  if (!kids.empty()) {
    bool kid_aw = false;
    bool kid_ah = false;
    bool kid_horizontal_percent = false;
    bool kid_vertical_percent = false;
    bool baseline_kid_aw = false;
    for (std::size_t k : kids) {
      const UiFlow& item = nodes[k].flow;
      kid_aw = kid_aw || deps[k].aw;
      kid_ah = kid_ah || deps[k].ah;
      kid_horizontal_percent = kid_horizontal_percent || percent(item.margin_left) ||
                               percent(item.margin_right) || percent(item.width);
      kid_vertical_percent = kid_vertical_percent || percent(item.margin_top) ||
                             percent(item.margin_bottom) || percent(item.height);
      if (detail::item_alignment(item, f) == FlowAlign::Baseline) {
        baseline_kid_aw = baseline_kid_aw || deps[k].aw;
      }
    }
    if (detail::is_grid(f)) {
      // Items are measured in (aw, ah); the line width is not used.
      content_aw = kid_aw || percent(f.column_gap);
      content_ah = kid_ah || percent(f.row_gap);
    } else if (detail::is_wrapped(f)) {
      content_aw = kid_aw || percent(f.column_gap) || kid_horizontal_percent;
      content_ah = kid_ah || percent(f.row_gap) || kid_vertical_percent;
      if (detail::is_column(f)) {
        // The limit is the node's height: Px, else read from ah.
        content_ah = content_ah || f.height.kind != FlowLengthKind::Px;
      } else {
        uses_line_width = true;  // the limit
      }
    } else if (detail::is_column(f)) {
      // Children are measured in (D - padding, ah).
      uses_line_width = kid_aw;
      content_ah = kid_ah || percent(f.row_gap);
    } else {
      // The free space always follows D; margins, gaps and bounds of the
      // items resolve against it. The content width adds a gap resolved
      // against aw, and baseline items are asked in (aw, ah).
      uses_line_width = true;
      content_aw = percent(f.column_gap) || baseline_kid_aw;
      content_ah = kid_ah;
    }
  }
  FlowDependence& d = deps[i];
  const bool line_width_from_aw = uses_line_width && f.width.kind != FlowLengthKind::Px;
  d.aw = own_aw || content_aw || line_width_from_aw;
  d.aw_with_override = own_aw || content_aw;
  d.ah = own_ah || content_ah;
  d.width_override = uses_line_width;
}

FlowMemoTable::FlowMemoTable(std::size_t node_count)
    : counts_(node_count, 0),
      slots_(new Slot[node_count * SLOTS]),
      heads_(node_count, NONE) {}

}  // namespace vorla_framework::world::ui_layout::flow
