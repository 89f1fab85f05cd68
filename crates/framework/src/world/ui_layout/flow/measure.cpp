// Measuring: a node's size from its content, its first baseline, and the
// size resolution shared with layout. Also the solver's set-up (node list
// checks, in-flow children, memo).

#include <algorithm>

#include "base/check.hpp"
#include "flow_math.hpp"
#include "solver_state.hpp"
#include "vorla_framework/world/ui_layout/flow/solver.hpp"

namespace vorla_framework::world::ui_layout::flow {

using detail::is_absolute;
using detail::is_column;
using detail::is_hidden;
using detail::Largest;
using detail::max_of;
using detail::min_of;
using detail::nan_to_zero;

FlowVec2 resolve_flow_size(const UiFlow& flow, float aw, float ah, float cw, float ch) {
  float w = flow.width.resolve(aw).value_or(cw);
  float h = flow.height.resolve(ah).value_or(ch);
  detail::clamp_to_bounds(flow, aw, ah, w, h);
  w = max_of(w, 0.0F);
  h = max_of(h, 0.0F);
  // A positive subnormal ratio is used; 0, negatives, NaN and infinities
  // are ignored.
  if (flow.aspect_ratio && std::isfinite(*flow.aspect_ratio) && *flow.aspect_ratio > 0.0F) {
    const float ratio = *flow.aspect_ratio;
    const bool definite_w = flow.width.is_definite();
    const bool definite_h = flow.height.is_definite();
    if (definite_w && !definite_h) {
      h = w / ratio;
    } else if (definite_h && !definite_w) {
      w = ratio * h;
    }
  }
  detail::clamp_to_bounds(flow, aw, ah, w, h);
  return {w, h};
}

FlowSolver::FlowSolver(std::span<const FlowNode> nodes, FlowMemo memo)
    : nodes_(nodes), boxes_(nodes.size()), state_(std::make_unique<State>()) {
  // The layout recursion follows child lists; indices that only ever grow
  // from parent to child guarantee it ends and stays in range. One pass,
  // children before parents, checks that, gathers the in-flow children and
  // works out what each node's measurement reads.
  state_->memo = memo == FlowMemo::On;
  if (state_->memo) state_->dependence.resize(nodes.size());
  // Edges below each node on its longest downward path: no node lies deeper
  // than the limit exactly when no height exceeds it.
  std::vector<std::uint16_t> height(nodes.size(), 0);
  std::vector<std::size_t> kids;
  // Filled back to front, each node's children reversed; turned round below.
  in_flow_start_.resize(nodes.size() + 1);
  in_flow_start_[nodes.size()] = 0;
  in_flow_.reserve(nodes.size());
  for (std::size_t i = nodes.size(); i-- > 0;) {
    const FlowNode& node = nodes[i];
    QUON_CHECK(!node.parent || *node.parent < i, "flow tree nodes must be in pre-order");
    kids.clear();
    for (std::size_t child : node.children) {
      QUON_CHECK(child > i && child < nodes.size(), "flow tree nodes must be in pre-order");
      QUON_CHECK(height[child] < MAX_FLOW_TREE_DEPTH, "flow tree nodes must be in pre-order");
      height[i] = std::max<std::uint16_t>(height[i], static_cast<std::uint16_t>(height[child] + 1));
      const UiFlow& flow = nodes[child].flow;
      if (!is_hidden(flow) && !is_absolute(flow)) kids.push_back(child);
    }
    if (state_->memo) flow_node_dependence(nodes, i, kids, state_->dependence);
    in_flow_.insert(in_flow_.end(), kids.rbegin(), kids.rend());
    in_flow_start_[i] = in_flow_.size();
  }
  std::reverse(in_flow_.begin(), in_flow_.end());
  for (std::size_t& start : in_flow_start_) start = in_flow_.size() - start;
  if (state_->memo) state_->table.emplace(nodes.size());
}

FlowSolver::~FlowSolver() = default;

std::span<const std::size_t> FlowSolver::collect_in_flow_children(std::size_t node) const {
  return std::span<const std::size_t>(in_flow_)
      .subspan(in_flow_start_[node], in_flow_start_[node + 1] - in_flow_start_[node]);
}

FlowVec2 FlowSolver::measure_flow_node(std::size_t node, float aw, float ah,
                                       std::optional<float> width_override) {
  if (!state_->memo) return measure_uncached(node, aw, ah, width_override);
  // Inputs the node provably never reads are left out of the key.
  const FlowDependence& d = state_->dependence[node];
  const bool with_override = width_override.has_value() && d.width_override;
  const bool reads_aw = with_override ? d.aw_with_override : d.aw;
  const FlowMemoTable::Key key = FlowMemoTable::key(
      with_override ? MemoKind::MeasureWithOverride : MemoKind::Measure,
      reads_aw ? std::optional<float>(aw) : std::nullopt,
      d.ah ? std::optional<float>(ah) : std::nullopt,
      with_override ? width_override : std::nullopt);
  if (const FlowVec2* hit = state_->table->find(node, key)) return *hit;
  const FlowVec2 value = measure_uncached(node, aw, ah, width_override);
  state_->table->insert(node, key, value);
  return value;
}

FlowVec2 FlowSolver::measure_uncached(std::size_t node, float aw, float ah,
                                      std::optional<float> width_override) {
  const FlowNode& record = nodes_[node];
  const UiFlow& flow = record.flow;
  if (is_hidden(flow)) return {};
  const float ph = flow.padding_left.resolve_or_zero(aw) + flow.padding_right.resolve_or_zero(aw);
  const float pv = flow.padding_top.resolve_or_zero(ah) + flow.padding_bottom.resolve_or_zero(ah);
  const bool has_definite_width = width_override.has_value() || flow.width.is_definite();
  const float definite_width =
      width_override ? *width_override : flow.width.resolve(aw).value_or(aw);

  FlowVec2 content;
  if (record.measure) content = {nan_to_zero(record.measure->x), nan_to_zero(record.measure->y)};
  const std::span<const std::size_t> kids = collect_in_flow_children(node);
  if (!kids.empty()) {
    if (detail::is_grid(flow)) {
      content = measure_grid(node, kids, aw, ah);
    } else if (detail::is_wrapped(flow)) {
      content = measure_wrapped(node, kids, aw, ah, definite_width, ph, pv);
    } else {
      content = measure_line(node, kids, aw, ah, definite_width, has_definite_width, ph);
    }
  }
  return resolve_flow_size(flow, aw, ah, ph + content.x, pv + content.y);
}

FlowVec2 FlowSolver::measure_line(std::size_t node, std::span<const std::size_t> kids, float aw,
                                  float ah, float definite_width, bool has_definite_width,
                                  float ph) {
  const UiFlow& flow = nodes_[node].flow;
  const float iw = max_of(definite_width - ph, 0.0F);
  const auto gaps = static_cast<float>(kids.size() - 1);

  if (is_column(flow)) {
    // A column neither flexes nor counts margins when it measures.
    Largest widest;
    float total = 0.0F;
    for (std::size_t child : kids) {
      const FlowVec2 s = measure_flow_node(child, iw, ah);
      widest.add(s.x);
      total += s.y;
    }
    return {widest.value, total + flow.row_gap.resolve_or_zero(ah) * gaps};
  }

  // This call's sizes live at sizes[base, base + n) of the shared stack.
  std::vector<FlowVec2>& sizes = state_->sizes;
  const std::size_t base = sizes.size();
  float sum = 0.0F;
  float grow_total = 0.0F;
  float shrink_total = 0.0F;
  for (std::size_t child : kids) {
    const UiFlow& item = nodes_[child].flow;
    const FlowVec2 s = measure_flow_node(child, iw, ah);
    sizes.push_back(s);
    sum += item.margin_left.resolve_or_zero(iw) + s.x + item.margin_right.resolve_or_zero(iw);
    grow_total += max_of(item.grow, 0.0F);
    shrink_total += max_of(item.shrink, 0.0F) * s.x;
  }
  sum += flow.column_gap.resolve_or_zero(iw) * gaps;
  const float line = has_definite_width ? iw : min_of(sum, iw);
  const float free = line - sum;

  float main = 0.0F;
  Largest cross;
  Largest ascent;
  Largest descent;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    const std::size_t child = kids[i];
    const UiFlow& item = nodes_[child].flow;
    FlowVec2 s = sizes[base + i];
    float flexed = s.x;
    if (free > 0.0F && grow_total > 0.0F) {
      flexed = s.x + max_of(item.grow, 0.0F) * free / grow_total;
    } else if (free < 0.0F && shrink_total > 0.0F) {
      flexed = s.x + max_of(item.shrink, 0.0F) * free * s.x / shrink_total;
    }
    flexed = max_of(flexed, 0.0F);
    if (auto v = item.min_width.resolve(iw)) flexed = max_of(flexed, *v);
    if (auto v = item.max_width.resolve(iw)) flexed = min_of(flexed, *v);
    flexed = max_of(flexed, 0.0F);
    if (flexed != s.x) s.y = measure_flow_node(child, iw, ah, flexed).y;

    // The content main size adds the widths from before flexing with their
    // margins, so a row laid out at its measured width fits its items
    // exactly and shrinks none of them.
    main += item.margin_left.resolve_or_zero(iw) + sizes[base + i].x + item.margin_right.resolve_or_zero(iw);
    cross.add(s.y);
    if (detail::item_alignment(item, flow) == FlowAlign::Baseline) {
      const float b = flow_first_baseline(child, aw, ah);
      ascent.add(b);
      descent.add(max_of(s.y - b, 0.0F));
    }
  }
  sizes.resize(base);
  float c = cross.value;
  if (ascent.any) c = max_of(c, ascent.value + descent.value);
  return {main + flow.column_gap.resolve_or_zero(aw) * gaps, c};
}

FlowVec2 FlowSolver::measure_wrapped(std::size_t node, std::span<const std::size_t> kids,
                                     float aw, float ah, float definite_width, float ph,
                                     float pv) {
  const UiFlow& flow = nodes_[node].flow;
  const bool column = is_column(flow);
  float limit = 0.0F;
  float main_gap = 0.0F;
  float cross_gap = 0.0F;
  if (column) {
    const float height = flow.height.resolve(ah).value_or(ah);
    limit = max_of(height - pv, 0.0F);
    main_gap = flow.row_gap.resolve_or_zero(ah);
    cross_gap = flow.column_gap.resolve_or_zero(aw);
  } else {
    limit = max_of(definite_width - ph, 0.0F);
    main_gap = flow.column_gap.resolve_or_zero(aw);
    cross_gap = flow.row_gap.resolve_or_zero(ah);
  }

  float run = 0.0F;         // main size of the current line
  float line_cross = 0.0F;  // cross size of the current line
  float total_cross = 0.0F;
  float longest = 0.0F;
  bool first = true;
  for (std::size_t child : kids) {
    const UiFlow& item = nodes_[child].flow;
    const FlowVec2 s = measure_flow_node(child, aw, ah);
    const float horizontal = item.margin_left.resolve_or_zero(aw) + item.margin_right.resolve_or_zero(aw);
    const float vertical = item.margin_top.resolve_or_zero(ah) + item.margin_bottom.resolve_or_zero(ah);
    const float w = item.width.resolve(aw).value_or(s.x);
    const float h = item.height.resolve(ah).value_or(s.y);
    const float item_main = column ? h + vertical : w + horizontal;
    const float item_cross = column ? w + horizontal : h + vertical;
    if (!first) {
      if (limit < main_gap + item_main + run) {
        total_cross += line_cross + cross_gap;
        line_cross = 0.0F;
        longest = max_of(longest, run);
        run = 0.0F;
      } else {
        run += main_gap;
      }
    }
    first = false;
    run += item_main;
    line_cross = max_of(line_cross, item_cross);
  }
  total_cross += line_cross;
  longest = max_of(longest, run);
  return column ? FlowVec2{total_cross, longest} : FlowVec2{longest, total_cross};
}

float FlowSolver::flow_first_baseline(std::size_t node, float aw, float ah) {
  if (!state_->memo || nodes_[node].baseline) return baseline_uncached(node, aw, ah, false);
  // The baseline follows from the node's measured size, so it reads the
  // same inputs as measuring, or none at all when it never reads the size.
  const FlowDependence& d = state_->dependence[node];
  const bool reads = d.baseline_reads_size;
  const FlowMemoTable::Key key = FlowMemoTable::key(
      MemoKind::Baseline, reads && d.aw ? std::optional<float>(aw) : std::nullopt,
      reads && d.ah ? std::optional<float>(ah) : std::nullopt, std::nullopt);
  if (const FlowVec2* hit = state_->table->find(node, key)) return hit->x;
  const float value = baseline_uncached(node, aw, ah, !reads);
  state_->table->insert(node, key, FlowVec2{value, 0.0F});
  return value;
}

float FlowSolver::baseline_uncached(std::size_t node, float aw, float ah, bool size_unread) {
  const FlowNode& record = nodes_[node];
  if (record.baseline) return nan_to_zero(*record.baseline);
  // Measuring has no effect besides its result, so it is skipped when the
  // result would go unread (only ever with the memo's dependence known).
  const FlowVec2 size = size_unread ? FlowVec2{} : measure_flow_node(node, aw, ah);
  if (record.children.empty()) return size.y;
  const UiFlow& flow = record.flow;
  const float left = flow.padding_left.resolve_or_zero(size.x);
  const float right = flow.padding_right.resolve_or_zero(size.x);
  const float top = flow.padding_top.resolve_or_zero(size.y);
  const float bottom = flow.padding_bottom.resolve_or_zero(size.y);
  const float iw = max_of(size.x - left - right, 0.0F);
  const float ih = max_of(size.y - top - bottom, 0.0F);
  for (std::size_t child : record.children) {
    const UiFlow& item = nodes_[child].flow;
    if (is_hidden(item) || is_absolute(item)) continue;
    return top + item.margin_top.resolve_or_zero(ih) + flow_first_baseline(child, iw, ih);
  }
  return size.y;
}

}  // namespace vorla_framework::world::ui_layout::flow
