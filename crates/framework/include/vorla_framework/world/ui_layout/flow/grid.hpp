#pragma once
// The grid mode of the flow layout: placement of in-flow items on column and
// row tracks, and track sizing. A node with `display` `Grid` is laid out
// through these by the solver; they are public so that the placement and
// track rules can be used and checked on their own.

#include <cstdint>
#include <span>
#include <vector>

#include "vorla_framework/world/ui_layout/flow/model.hpp"
#include "vorla_framework/world/ui_layout/flow/tree.hpp"

namespace vorla_framework::world::ui_layout::flow {

// Where one in-flow item goes: 0-based column and row, and the number of
// tracks it spans (a span of 0 gives an empty cell).
struct GridPlacement {
  std::uint64_t node = 0;
  std::uint64_t column = 0;
  std::uint64_t column_span = 1;
  std::uint64_t row = 0;
  std::uint64_t row_span = 1;
  friend constexpr bool operator==(const GridPlacement&, const GridPlacement&) = default;
};

// Places the items (node indices into `nodes`, in child order) on a grid of
// `column_count` columns (at least 1). An explicit start line l gives track
// l - 1 (0 below line 1); otherwise the k-th item goes to column k mod
// column_count, row k / column_count. Rows and columns are chosen apart, and
// automatic placement does not skip cells taken by explicit items. An end
// line at or before the start gives a span of 1.
std::vector<GridPlacement> place_grid_items(std::span<const FlowNode> nodes,
                                            std::span<const std::size_t> items,
                                            std::uint64_t column_count);

// Sizes `total` tracks, the first `tracks.size()` defined by `tracks`, the
// rest automatic. `Auto` tracks take their content size, `Px` its value,
// `Percent` a share of `available`, `Fr` a share of the free space left
// after the gaps and the other tracks. With no `Fr` share at all, the free
// space is split equally among the automatic tracks. `contents` holds
// `total` content sizes.
std::vector<float> size_grid_tracks(std::span<const FlowLength> tracks, std::uint64_t total,
                                    float available, float gap, std::span<const float> contents);

// The number of columns and rows of a grid: the defined tracks, widened to
// hold every placement; at least one each.
struct GridExtent {
  std::uint64_t columns = 1;
  std::uint64_t rows = 1;
};
GridExtent grid_extent(const UiFlow& grid, std::span<const GridPlacement> placements);

}  // namespace vorla_framework::world::ui_layout::flow
