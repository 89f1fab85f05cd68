// Grid mode: placement, track sizing, and laying out and measuring a grid
// node's in-flow children. Margins of grid items are not used, and a
// right-to-left direction does not mirror a grid.

#include "vorla_framework/world/ui_layout/flow/grid.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "flow_math.hpp"
#include "vorla_framework/world/ui_layout/flow/solver.hpp"

namespace vorla_framework::world::ui_layout::flow {

using detail::max_of;
using detail::min_of;

namespace {

std::uint64_t start_track(const GridLine& start, std::uint64_t automatic) {
  if (start.kind != GridLineKind::Line) return automatic;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(std::int64_t{start.value} - 1, 0));
}

std::uint64_t track_span(const GridEnd& end, std::uint64_t start) {
  switch (end.kind) {
    case GridEndKind::Line: {
      const std::int64_t line = std::max<std::int64_t>(end.end_line(), 1);
      const std::int64_t span = line - static_cast<std::int64_t>(start + 1);
      // An end line at or before the start spans one track.
      return span > 0 ? static_cast<std::uint64_t>(span) : 1;
    }
    case GridEndKind::Span:
      return end.span_count();
    default:
      return 1;
  }
}

// Records how a track got its entry in `sizes`. For a Fraction the entry is a share and not a
// length until the free space is divided, so code that sums or grows sizes must check the kind
// first.
enum class TrackKind : std::uint8_t { Automatic, Fixed, Fraction };

// Sum of sizes[begin, end), added front to back.
float track_sum(const std::vector<float>& sizes, std::uint64_t begin, std::uint64_t end) {
  // The caller keeps `end` within `sizes`; an empty range gives 0.
  float sum = 0.0F;
  for (std::uint64_t t = begin; t < end; ++t) sum += sizes[t];
  return sum;
}

}  // namespace

// Automatic positions come from an item's index alone, not from a search for free cells. With 3
// columns, item 4 falls in column 1, row 1. Items with explicit lines still use up their index,
// and two items may share a cell.
std::vector<GridPlacement> place_grid_items(std::span<const FlowNode> nodes,
                                            std::span<const std::size_t> items,
                                            std::uint64_t column_count) {
  // A grid without column tracks places its items in one column; this also keeps the modulo and
  // division below from dividing by zero.
  const std::uint64_t columns = std::max<std::uint64_t>(column_count, 1);
  std::vector<GridPlacement> placements;
  placements.reserve(items.size());
  for (std::uint64_t k = 0; k < items.size(); ++k) {
    const UiFlow& flow = nodes[items[k]].flow;
    GridPlacement p;
    p.node = items[k];
    p.column = start_track(flow.grid_column_start, k % columns);
    p.row = start_track(flow.grid_row_start, k / columns);
    // Spans come after the starts because an end line is measured from the resolved start.
    p.column_span = track_span(flow.grid_column_end, p.column);
    p.row_span = track_span(flow.grid_row_end, p.row);
    placements.push_back(p);
  }
  return placements;
}

// Items may reach past the declared tracks: 2 declared columns and an item at column 2 spanning 2
// give 4. The minimum of one track per axis lets callers subtract 1 from the unsigned counts.
GridExtent grid_extent(const UiFlow& grid, std::span<const GridPlacement> placements) {
  GridExtent extent;
  extent.columns = std::max<std::uint64_t>(grid.columns.size(), 1);
  extent.rows = std::max<std::uint64_t>(grid.rows.size(), 1);
  for (const GridPlacement& p : placements) {
    extent.columns = std::max(extent.columns, p.column + p.column_span);
    extent.rows = std::max(extent.rows, p.row + p.row_span);
  }
  return extent;
}

// `contents` needs `total` entries. Fixed and automatic tracks are sized first, then fractions
// share what is left. For 300 available, gap 10 and tracks of 100px, 1fr and 2fr, the free space
// is 300 - 20 - 100 = 180, giving 60 and 120.
std::vector<float> size_grid_tracks(std::span<const FlowLength> tracks, std::uint64_t total,
                                    float available, float gap, std::span<const float> contents) {
  std::vector<float> sizes(total, 0.0F);
  std::vector<TrackKind> kinds(total, TrackKind::Automatic);
  float share_total = 0.0F;
  std::uint64_t automatic = 0;
  for (std::uint64_t t = 0; t < total; ++t) {
    // Tracks beyond the declared list behave as automatic ones.
    const FlowLength track = t < tracks.size() ? tracks[t] : FlowLength::auto_length();
    switch (track.kind) {
      case FlowLengthKind::Px:
        sizes[t] = track.value;
        kinds[t] = TrackKind::Fixed;
        break;
      case FlowLengthKind::Percent:
        // Percent values are fractions of the whole available length, gaps included: 0.5 of 300 is
        // 150.
        sizes[t] = track.value * available;
        kinds[t] = TrackKind::Fixed;
        break;
      case FlowLengthKind::Fr:
        // The share waits in `sizes` until the free space is known.
        sizes[t] = max_of(track.value, 0.0F);
        share_total += sizes[t];
        kinds[t] = TrackKind::Fraction;
        break;
      default:
        sizes[t] = contents[t];
        ++automatic;
        break;
    }
  }
  float used = 0.0F;
  for (std::uint64_t t = 0; t < total; ++t) {
    // Negative and NaN sizes fail this test, so they neither enlarge nor poison the free space.
    if (kinds[t] != TrackKind::Fraction && sizes[t] > 0.0F) used += sizes[t];
  }
  const float gaps = total > 0 ? static_cast<float>(total - 1) : 0.0F;
  // When the tracks overflow, free space is zero: fractions collapse and automatic tracks keep
  // their content size.
  const float free = max_of(available - gap * gaps - used, 0.0F);
  for (std::uint64_t t = 0; t < total; ++t) {
    if (kinds[t] != TrackKind::Fraction) continue;
    // Shares that are all zero would divide 0 by 0; such tracks get nothing.
    sizes[t] = share_total > 0.0F ? sizes[t] * free / share_total : 0.0F;
  }
  // Automatic tracks grow only when no fraction claims the space, by equal amounts on top of their
  // content. With 200 available, no gap and contents of 30 and 50, each gains 60, giving 90 and
  // 110.
  if (share_total == 0.0F && automatic > 0) {
    const float extra = free / static_cast<float>(automatic);
    for (std::uint64_t t = 0; t < total; ++t) {
      if (kinds[t] == TrackKind::Automatic) sizes[t] += extra;
    }
  }
  return sizes;
}

// Items are measured twice: against the whole inner box to size the tracks, then against their own
// cell to settle their final size.
void FlowSolver::layout_grid(std::size_t node, std::span<const std::size_t> kids, float iw,
                             float ih, float pl, float pt) {
  const UiFlow& flow = nodes_[node].flow;
  const std::vector<GridPlacement> placements = place_grid_items(nodes_, kids, flow.columns.size());
  const GridExtent extent = grid_extent(flow, placements);
  const float column_gap = flow.column_gap.resolve_or_zero(iw);
  const float row_gap = flow.row_gap.resolve_or_zero(ih);

  // Only items that span a single track size it.
  std::vector<float> column_contents(extent.columns, 0.0F);
  std::vector<float> row_contents(extent.rows, 0.0F);
  for (const GridPlacement& p : placements) {
    const UiFlow& item = nodes_[p.node].flow;
    const FlowVec2 s = measure_flow_node(p.node, iw, ih);
    if (p.column_span == 1) {
      // A definite width takes precedence over the measured one, with percentages taken from the
      // inner box because cells do not exist yet. The index is in range because the extent covers
      // each placement.
      column_contents[p.column] =
          max_of(column_contents[p.column], item.width.resolve(iw).value_or(s.x));
    }
    if (p.row_span == 1) {
      row_contents[p.row] = max_of(row_contents[p.row], item.height.resolve(ih).value_or(s.y));
    }
  }
  const std::vector<float> columns =
      size_grid_tracks(flow.columns, extent.columns, iw, column_gap, column_contents);
  const std::vector<float> rows = size_grid_tracks(flow.rows, extent.rows, ih, row_gap, row_contents);
  // Offsets of each track from the first, so that placing many items stays
  // linear; the sums run front to back as a direct sum would.
  std::vector<float> column_offsets(extent.columns + 1, 0.0F);
  for (std::uint64_t t = 0; t < extent.columns; ++t) column_offsets[t + 1] = column_offsets[t] + columns[t];
  std::vector<float> row_offsets(extent.rows + 1, 0.0F);
  for (std::uint64_t t = 0; t < extent.rows; ++t) row_offsets[t + 1] = row_offsets[t] + rows[t];

  for (const GridPlacement& p : placements) {
    const UiFlow& item = nodes_[p.node].flow;
    // These bounds keep the reads of the track and offset arrays in range.
    const std::uint64_t c = std::min(p.column, extent.columns - 1);
    const std::uint64_t r = std::min(p.row, extent.rows - 1);
    const std::uint64_t column_end = std::min(c + p.column_span, extent.columns);
    const std::uint64_t row_end = std::min(r + p.row_span, extent.rows);
    // A span also covers the gaps between its tracks: two tracks of 50 and 60 with gap 10 make a
    // 120 cell. The test keeps the unsigned subtraction from wrapping on an empty range.
    const auto inner_gaps = [](std::uint64_t begin, std::uint64_t end) {
      return end > begin + 1 ? static_cast<float>(end - begin - 1) : 0.0F;
    };
    const float cell_w = track_sum(columns, c, column_end) + column_gap * inner_gaps(c, column_end);
    const float cell_h = track_sum(rows, r, row_end) + row_gap * inner_gaps(r, row_end);

    const FlowVec2 s = measure_flow_node(p.node, cell_w, cell_h);
    const FlowAlign align = detail::item_alignment(item, flow);
    // A definite size wins, then stretch fills the cell, else the measured size is capped at the
    // cell. Unset `justify_self` counts as stretch, with no container fallback, unlike `align`.
    float w = item.width.resolve(cell_w).value_or(
        detail::is_stretch(item.justify_self) ? cell_w : min_of(s.x, cell_w));
    float h = item.height.resolve(cell_h).value_or(
        detail::is_stretch(align) ? cell_h : min_of(s.y, cell_h));
    // Clamping precedes alignment so that the offsets below use the final size.
    detail::clamp_to_bounds(item, cell_w, cell_h, w, h);
    w = max_of(w, 0.0F);
    h = max_of(h, 0.0F);

    float dx = 0.0F;
    if (detail::is_end(item.justify_self)) dx = cell_w - w;
    // An item larger than its cell gets a negative offset: width 140 centred in 100 starts at -20,
    // overflowing both sides equally.
    if (item.justify_self == FlowAlign::Center) dx = (cell_w - w) * 0.5F;
    // Baseline acts like Start in a grid.
    float dy = 0.0F;
    if (detail::is_end(align)) dy = cell_h - h;
    if (align == FlowAlign::Center) dy = (cell_h - h) * 0.5F;

    // The offsets hold track sizes only, so the gaps before the track are added here: columns of
    // 50 and 60 with gap 10 put column 2 at 110 + 20, before padding and alignment.
    const float x = static_cast<float>(c) * column_gap + column_offsets[c] + pl + dx;
    const float y = static_cast<float>(r) * row_gap + row_offsets[r] + pt + dy;
    // The cell is passed as the available space, so the child's percentages refer to it, and the
    // decided size is passed as known.
    layout_flow_node(p.node, cell_w, cell_h, x, y, FlowVec2{w, h});
  }
}

// Uses the same placement and extent as `layout_grid`, so both agree on the number of tracks.
// Padding is not added here.
FlowVec2 FlowSolver::measure_grid(std::size_t node, std::span<const std::size_t> kids, float aw,
                                  float ah) {
  const UiFlow& flow = nodes_[node].flow;
  const std::vector<GridPlacement> placements = place_grid_items(nodes_, kids, flow.columns.size());
  const GridExtent extent = grid_extent(flow, placements);
  // The track kinds play no part here: every track is as wide as its
  // widest single-span item.
  std::vector<float> column_contents(extent.columns, 0.0F);
  std::vector<float> row_contents(extent.rows, 0.0F);
  for (const GridPlacement& p : placements) {
    const FlowVec2 s = measure_flow_node(p.node, aw, ah);
    // An item spanning several tracks adds no content size, but the tracks it brings into the
    // extent still add gaps.
    if (p.column_span == 1) column_contents[p.column] = max_of(column_contents[p.column], s.x);
    if (p.row_span == 1) row_contents[p.row] = max_of(row_contents[p.row], s.y);
  }
  // Gaps count even between empty tracks: three declared columns with no items and gap 10 measure
  // 20 wide.
  const float width = track_sum(column_contents, 0, extent.columns) +
                      flow.column_gap.resolve_or_zero(aw) * static_cast<float>(extent.columns - 1);
  const float height = track_sum(row_contents, 0, extent.rows) +
                       flow.row_gap.resolve_or_zero(ah) * static_cast<float>(extent.rows - 1);
  return {width, height};
}

}  // namespace vorla_framework::world::ui_layout::flow
