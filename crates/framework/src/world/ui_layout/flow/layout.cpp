// Node layout: sizing and placing a node, one flex line, wrapped flex lines
// and absolutely placed children.
//
// This is deliberately not CSS flexbox. Notably: no free space is
// distributed by justification when any item grows, wrapped lines get no
// spacing on the cross axis, and a right-to-left row reverses its children
// but still justifies from the left.

#include <vector>

#include "flow_math.hpp"
#include "solver_state.hpp"
#include "vorla_framework/world/ui_layout/flow/solver.hpp"

namespace vorla_framework::world::ui_layout::flow {

using detail::is_absolute;
using detail::is_column;
using detail::is_hidden;
using detail::max_of;
using detail::min_of;

namespace {

// Main size after growing or shrinking on a line with free space `free`,
// total grow `grow_total` and total weighted shrink `shrink_total`.
float flex_main(const UiFlow& item, float base, float free, float grow_total, float shrink_total) {
  if (free > 0.0F && grow_total > 0.0F) return base + max_of(item.grow, 0.0F) * free / grow_total;
  if (free < 0.0F && shrink_total > 0.0F) {
    return max_of(base + max_of(item.shrink, 0.0F) * base * free / shrink_total, 0.0F);
  }
  return base;
}

// Offset of an item inside its line's cross space `inner`.
struct CrossPlacement {
  FlowAlign align;
  bool row;
  float inner;
  float size;
  float start_margin;
  float end_margin;
  float line_baseline;
};

}  // namespace

FlowSolver::FlexItem FlowSolver::make_item(std::size_t child, float iw, float ih, bool column,
                                           bool wrapped) {
  const UiFlow& item = nodes_[child].flow;
  const FlowVec2 s = measure_flow_node(child, iw, ih);
  FlexItem f;
  f.node = child;
  f.measured_w = s.x;
  f.measured_h = s.y;
  f.margin_left = item.margin_left.resolve_or_zero(iw);
  f.margin_right = item.margin_right.resolve_or_zero(iw);
  f.margin_top = item.margin_top.resolve_or_zero(ih);
  f.margin_bottom = item.margin_bottom.resolve_or_zero(ih);
  if (!wrapped) {
    f.base = column ? s.y : s.x;
  } else {
    // A wrapped line breaks on the item's preferred main size.
    f.base = column ? item.height.resolve(ih).value_or(s.y) : item.width.resolve(iw).value_or(s.x);
  }
  return f;
}

void FlowSolver::layout_flow_node(std::size_t node, float aw, float ah, float x, float y,
                                  std::optional<FlowVec2> known) {
  const UiFlow& flow = nodes_[node].flow;
  if (is_hidden(flow)) {
    boxes_[node] = {x, y, 0.0F, 0.0F};
    return;
  }
  // A node measures itself before taking its size. When the parent already
  // decided the size, that measurement goes unused; the parent measured the
  // node with these very inputs, so with the memo it would be a hit, and
  // the memoised solver leaves it out. Without the memo it runs in full, as
  // the layout was first written.
  FlowVec2 size;
  if (!known || !state_->memo) {
    const FlowVec2 content = measure_flow_node(node, aw, ah);
    size = resolve_flow_size(flow, aw, ah, content.x, content.y);
  }
  if (known) size = *known;
  detail::clamp_to_bounds(flow, aw, ah, size.x, size.y);
  float ox = 0.0F;
  float oy = 0.0F;
  if (!is_absolute(flow)) {
    ox = flow.left.resolve_or_zero(aw) - flow.right.resolve_or_zero(aw);
    oy = flow.top.resolve_or_zero(ah) - flow.bottom.resolve_or_zero(ah);
  }
  const FlowBox box{x + ox, y + oy, max_of(size.x, 0.0F), max_of(size.y, 0.0F)};
  boxes_[node] = box;

  const float pl = flow.padding_left.resolve_or_zero(box.width);
  const float pr = flow.padding_right.resolve_or_zero(box.width);
  const float pt = flow.padding_top.resolve_or_zero(box.height);
  const float pb = flow.padding_bottom.resolve_or_zero(box.height);
  const float iw = max_of(box.width - pl - pr, 0.0F);
  const float ih = max_of(box.height - pt - pb, 0.0F);

  const std::span<const std::size_t> kids = collect_in_flow_children(node);
  if (detail::is_grid(flow)) {
    if (!kids.empty()) layout_grid(node, kids, iw, ih, pl, pt);
  } else if (!kids.empty()) {
    if (!is_column(flow) && detail::is_right_to_left(flow)) {
      const std::vector<std::size_t> reversed(kids.rbegin(), kids.rend());
      if (detail::is_wrapped(flow)) {
        layout_wrapped(node, reversed, iw, ih, pl, pt);
      } else {
        layout_line(node, reversed, iw, ih, pl, pt);
      }
    } else if (detail::is_wrapped(flow)) {
      layout_wrapped(node, kids, iw, ih, pl, pt);
    } else {
      layout_line(node, kids, iw, ih, pl, pt);
    }
  }
  if (!nodes_[node].children.empty()) layout_absolute(node, iw, ih, pl, pt);
}

namespace {

float cross_offset(const CrossPlacement& p, float item_baseline) {
  if (detail::is_end(p.align)) return p.inner - p.size - p.end_margin;
  if (p.align == FlowAlign::Center) return (p.start_margin + p.inner - p.size - p.end_margin) * 0.5F;
  if (p.align == FlowAlign::Baseline && p.row) return p.line_baseline - item_baseline;
  return p.start_margin;
}

}  // namespace

void FlowSolver::layout_line(std::size_t node, std::span<const std::size_t> kids, float iw,
                             float ih, float pl, float pt) {
  const UiFlow& flow = nodes_[node].flow;
  const bool column = is_column(flow);
  const bool row = !column;
  const float main_inner = column ? ih : iw;
  const float cross_inner = column ? iw : ih;
  const float gap = column ? flow.row_gap.resolve_or_zero(ih) : flow.column_gap.resolve_or_zero(iw);
  const std::size_t n = kids.size();

  // This call's items live at items[base, base + n) of the shared stack;
  // deeper calls push above them and may reallocate, so items are copied
  // out by index.
  std::vector<FlexItem>& items = state_->items;
  const std::size_t base = items.size();
  float grow_total = 0.0F;
  float shrink_total = 0.0F;
  float used = gap * static_cast<float>(n - 1);
  for (std::size_t child : kids) {
    const FlexItem item = make_item(child, iw, ih, column, false);
    const UiFlow& settings = nodes_[child].flow;
    grow_total += max_of(settings.grow, 0.0F);
    shrink_total += max_of(settings.shrink, 0.0F) * item.base;
    used += item.outer(column);
    items.push_back(item);
  }
  const float free = main_inner - used;
  // Justification hands out nothing when any item grows.
  const float distributable = grow_total > 0.0F ? 0.0F : max_of(free, 0.0F);
  const detail::Justification justification =
      detail::justify(flow.justify_content, distributable, n);

  detail::Largest line_baseline;
  if (row) {
    for (std::size_t i = 0; i < n; ++i) {
      const FlexItem item = items[base + i];
      if (detail::item_alignment(nodes_[item.node].flow, flow) != FlowAlign::Baseline) continue;
      line_baseline.add(item.margin_top + flow_first_baseline(item.node, iw, ih));
    }
  }

  float cursor = justification.start;
  for (std::size_t i = 0; i < n; ++i) {
    const FlexItem item = items[base + i];
    const UiFlow& settings = nodes_[item.node].flow;
    float main = flex_main(settings, item.base, free, grow_total, shrink_total);
    const FlowAlign align = detail::item_alignment(settings, flow);
    const float cs = item.cross_start(column);
    const float ce = item.cross_end(column);

    float cross_content = item.measured_w;
    if (row) {
      cross_content = item.measured_h;
      if (!settings.height.is_definite() && main != item.measured_w) {
        cross_content = measure_flow_node(item.node, iw, ih, main).y;
      }
    }
    const FlowLength& cross_length = column ? settings.width : settings.height;
    const float cross = detail::is_stretch(align) && !cross_length.is_definite()
                            ? max_of(cross_inner - cs - ce, 0.0F)
                            : min_of(cross_content, cross_inner);

    float w = row ? main : cross;
    float h = row ? cross : main;
    detail::clamp_to_bounds(settings, iw, ih, w, h);
    w = max_of(w, 0.0F);
    h = max_of(h, 0.0F);
    main = row ? w : h;

    // The offset works from the cross size before the item's min/max
    // clamps, as the line decided it.
    const CrossPlacement placement{align, row, cross_inner, cross, cs, ce, line_baseline.value};
    const bool needs_baseline = row && align == FlowAlign::Baseline;
    const float offset = cross_offset(
        placement, needs_baseline ? flow_first_baseline(item.node, iw, ih) : 0.0F);

    cursor += item.main_start(column);
    const float x = row ? pl + cursor : pl + offset;
    const float y = row ? pt + offset : pt + cursor;
    layout_flow_node(item.node, iw, ih, x, y, FlowVec2{w, h});
    cursor += main + item.main_end(column) + gap + justification.between;
  }
  items.resize(base);
}

void FlowSolver::layout_wrapped(std::size_t node, std::span<const std::size_t> kids, float iw,
                                float ih, float pl, float pt) {
  const UiFlow& flow = nodes_[node].flow;
  const bool column = is_column(flow);
  const float limit = column ? ih : iw;
  const float main_gap =
      column ? flow.row_gap.resolve_or_zero(ih) : flow.column_gap.resolve_or_zero(iw);
  const float cross_gap =
      column ? flow.column_gap.resolve_or_zero(iw) : flow.row_gap.resolve_or_zero(ih);

  // Breaks one line and places it before measuring the items of the next,
  // so that a line's subtrees are still in the caches when they are laid
  // out. A line's items live at items[base, ...) of the shared stack. The
  // first item always joins its line, however large; the item that does not
  // fit is carried to the next.
  std::vector<FlexItem>& items = state_->items;
  const std::size_t base = items.size();
  const WrappedLine line{node, iw, ih, pl, pt, main_gap};
  std::optional<FlexItem> carried;
  std::size_t next = 0;
  float cross_cursor = 0.0F;
  while (carried || next < kids.size()) {
    float used = 0.0F;
    if (carried) {
      items.push_back(*carried);
      used = carried->outer(column);
      carried.reset();
    }
    for (; next < kids.size(); ++next) {
      const FlexItem item = make_item(kids[next], iw, ih, column, true);
      const float outer = item.outer(column);
      if (items.size() > base) {
        if (used + main_gap + outer > limit) {
          carried = item;
          ++next;
          break;
        }
        used += main_gap;
      }
      items.push_back(item);
      used += outer;
    }
    // Lines stack from the cross start; spare cross space is not shared out.
    cross_cursor += place_wrapped_line(line, base, limit, cross_cursor) + cross_gap;
    items.resize(base);
  }
}

float FlowSolver::place_wrapped_line(const WrappedLine& line, std::size_t begin, float limit,
                                     float cross_cursor) {
  const UiFlow& flow = nodes_[line.node].flow;
  const bool column = is_column(flow);
  const bool row = !column;
  const float iw = line.iw;
  const float ih = line.ih;
  std::vector<FlexItem>& items = state_->items;
  const std::size_t end = items.size();
  const std::size_t count = end - begin;

  // The preferred cross size of an item: its cross length, else measured.
  auto preferred_cross = [&](const FlexItem& item) {
    const UiFlow& settings = nodes_[item.node].flow;
    return column ? settings.width.resolve(iw).value_or(item.measured_w)
                  : settings.height.resolve(ih).value_or(item.measured_h);
  };

  detail::Largest line_cross;
  float line_used = 0.0F;
  float grow_total = 0.0F;
  float shrink_total = 0.0F;
  for (std::size_t i = begin; i < end; ++i) {
    const FlexItem& item = items[i];
    const UiFlow& settings = nodes_[item.node].flow;
    line_cross.add(preferred_cross(item) + item.cross_start(column) + item.cross_end(column));
    line_used += item.outer(column);
    grow_total += max_of(settings.grow, 0.0F);
    shrink_total += max_of(settings.shrink, 0.0F) * item.base;
  }
  line_used += line.main_gap * static_cast<float>(count - 1);
  const float free = limit - line_used;
  const float distributable = grow_total > 0.0F ? 0.0F : max_of(free, 0.0F);
  const detail::Justification justification =
      detail::justify(flow.justify_content, distributable, count);

  detail::Largest line_baseline;
  if (row) {
    for (std::size_t i = begin; i < end; ++i) {
      const FlexItem item = items[i];
      if (detail::item_alignment(nodes_[item.node].flow, flow) != FlowAlign::Baseline) continue;
      line_baseline.add(item.margin_top + flow_first_baseline(item.node, iw, ih));
    }
  }

  float cursor = justification.start;
  for (std::size_t i = begin; i < end; ++i) {
    // By value: laying out the item may grow the stack.
    const FlexItem item = items[i];
    const UiFlow& settings = nodes_[item.node].flow;
    const float main = flex_main(settings, item.base, free, grow_total, shrink_total);
    const FlowAlign align = detail::item_alignment(settings, flow);
    const float cs = item.cross_start(column);
    const float ce = item.cross_end(column);
    const FlowLength& cross_length = column ? settings.width : settings.height;
    const float cross = detail::is_stretch(align) && !cross_length.is_definite()
                            ? max_of(line_cross.value - cs - ce, 0.0F)
                            : min_of(preferred_cross(item), line_cross.value);
    // Not clamped here: the child's own layout clamps its size.
    const FlowVec2 size = row ? FlowVec2{main, cross} : FlowVec2{cross, main};

    const CrossPlacement placement{align, row, line_cross.value, cross, cs, ce, line_baseline.value};
    const bool needs_baseline = row && align == FlowAlign::Baseline;
    const float offset =
        cross_offset(placement, needs_baseline ? flow_first_baseline(item.node, iw, ih) : 0.0F) +
        cross_cursor;

    cursor += item.main_start(column);
    const float x = row ? line.pl + cursor : line.pl + offset;
    const float y = row ? line.pt + offset : line.pt + cursor;
    layout_flow_node(item.node, iw, ih, x, y, size);
    cursor += main + item.main_end(column) + line.main_gap + justification.between;
  }
  return line_cross.value;
}

void FlowSolver::layout_absolute(std::size_t node, float iw, float ih, float pl, float pt) {
  for (std::size_t child : nodes_[node].children) {
    const UiFlow& settings = nodes_[child].flow;
    if (!is_absolute(settings) || is_hidden(settings)) continue;
    place_absolute(child, iw, ih, pl, pt);
  }
}

void FlowSolver::place_absolute(std::size_t child, float iw, float ih, float pl, float pt) {
  const UiFlow& settings = nodes_[child].flow;
  const FlowVec2 measured = measure_flow_node(child, iw, ih);
  FlowVec2 size = resolve_flow_size(settings, iw, ih, measured.x, measured.y);
  const std::optional<float> left = settings.left.resolve(iw);
  const std::optional<float> right = settings.right.resolve(iw);
  const std::optional<float> top = settings.top.resolve(ih);
  const std::optional<float> bottom = settings.bottom.resolve(ih);
  if (!settings.width.is_definite() && left && right) size.x = max_of(iw - *left - *right, 0.0F);
  if (!settings.height.is_definite() && top && bottom) size.y = max_of(ih - *top - *bottom, 0.0F);
  detail::clamp_to_bounds(settings, iw, ih, size.x, size.y);
  size.x = max_of(size.x, 0.0F);
  size.y = max_of(size.y, 0.0F);
  float x = left ? *left : right ? iw - *right - size.x : 0.0F;
  float y = top ? *top : bottom ? ih - *bottom - size.y : 0.0F;
  layout_flow_node(child, iw, ih, x + pl, y + pt, size);
}

}  // namespace vorla_framework::world::ui_layout::flow
