#pragma once
// The grid search: participant tiles arranged in rows so that the smallest
// tile is as large as possible.
//
// Tiles are ordered by aspect ratio (narrowest first, stable under the
// IEEE total order), and for every row count from 1 to min(n, 6) the
// sorted order is split into contiguous rows by a linear partition that
// minimises the largest row sum of ratios. Each candidate is fitted to the
// width, a short last row is not drawn taller than the row above it, the
// rows are scaled down together to fit the height and centred one by one.
// Candidates that overflow the height by more than 1 unit are dropped; the
// one whose smallest tile area is largest wins, fewer rows on a tie.
//
// Contract: the caller passes positive finite ratios (the stage substitutes
// 16/9 for anything else). All arithmetic is in 32-bit floats in a fixed
// order, so with equal ratios the partition is decided by the rounding of
// the prefix sums. Every placed tile is at least 1 x 1; a NaN size passes
// through unclamped. Pure functions: no state, any thread; working lists
// are allocated per call.

#include <cstdint>
#include <span>
#include <vector>

namespace quon_call_ui::tile::grid {

// A tile's rectangle: top-left corner, width and height, stage units,
// relative to the top-left corner of the area.
struct TileRect {
  float x = 0.0F;
  float y = 0.0F;
  float width = 0.0F;
  float height = 0.0F;
  friend constexpr bool operator==(const TileRect&, const TileRect&) = default;
};

struct GridPlacement {
  std::uint64_t index = 0;  // the tile's position in the input list
  TileRect rect;
  friend constexpr bool operator==(const GridPlacement&, const GridPlacement&) = default;
};

// A row: tile indices laid side by side at one common height.
using Row = std::vector<std::size_t>;

// One placement per tile in row order (first row first, left to right); the
// indices are a permutation of 0..n-1. Empty input, or no candidate that
// fits (two tiles with gap 8 in a 1 x 1 area), gives an empty list.
std::vector<GridPlacement> search_grid(std::span<const float> aspects, float width, float height, float gap);

// Per row: (width - (tiles - 1) x gap) / (sum of the row's ratios in row
// order); an empty row gives 0.
std::vector<float> row_heights(std::span<const Row> rows, std::span<const float> aspects, float width, float gap);

// The width of each tile of `row` at `height`: height x ratio.
std::vector<float> row_widths(const Row& row, float height, std::span<const float> aspects);

namespace detail {
// The rows of the candidate with `rows` rows over `order` (tile indices in
// sorted order), given the prefix sums of their ratios (`prefix[0]` = 0),
// top to bottom. Exposed for tests.
std::vector<Row> partition_rows(std::span<const std::size_t> order, std::span<const float> prefix, std::size_t rows);
}  // namespace detail

}  // namespace quon_call_ui::tile::grid
