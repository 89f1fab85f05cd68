#pragma once
// The tile layout modes: the stage's tile list, its mode and its size
// turned into one target rectangle per tile.
//
//  - `Grid`: every tile in the grid search (grid.hpp), `gap` between tiles;
//  - `Focus`: tile number `focus` fitted into the upper area, every other
//    tile in one row in a band `strip` high at the bottom;
//  - `ShareFocus`: as `Focus`, and tile number `pip`, when present, inside
//    the list and not the focus, floats over the top-right corner of the
//    upper area as a picture-in-picture (16 % of the stage width, clamped
//    to 96..220, 16 from the edges, moved by `pip_offset` and clamped back).
//
// A focus outside the list falls back to the grid with the mode's gap. A
// ratio that is not above 0 counts as 16/9. The result holds exactly one
// rectangle per tile in tile-list order; a tile no step places keeps the
// zero rectangle. Strip tiles shrink to fit the width, never grow, and
// have no minimum size. Pure functions: no state, any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "quon_call_ui/tile/grid.hpp"

namespace quon_call_ui::tile::layout {

using grid::TileRect;

inline constexpr float DEFAULT_ASPECT = 16.0F / 9.0F;
inline constexpr float PIP_WIDTH_FACTOR = 0.16F;
inline constexpr float PIP_MIN_WIDTH = 96.0F;
inline constexpr float PIP_MAX_WIDTH = 220.0F;
inline constexpr float PIP_MARGIN = 16.0F;

struct Grid {
  float gap = 8.0F;
  friend constexpr bool operator==(const Grid&, const Grid&) = default;
};

struct Focus {
  std::uint64_t focus = 0;
  float strip = 112.0F;
  float gap = 8.0F;
  friend constexpr bool operator==(const Focus&, const Focus&) = default;
};

struct ShareFocus {
  std::optional<std::uint64_t> pip;
  std::uint64_t focus = 0;
  std::array<float, 2> pip_offset{0.0F, 0.0F};  // (dx, dy)
  float strip = 112.0F;
  float gap = 8.0F;
  friend constexpr bool operator==(const ShareFocus&, const ShareFocus&) = default;
};

// Equal when the variant and every field are equal (floats by value).
using TileLayout = std::variant<Grid, Focus, ShareFocus>;

// One rectangle per tile (tile-list order); no tiles give an empty list.
std::vector<TileRect> layout_tiles(const TileLayout& mode, std::span<const float> aspects, float width, float height);

// The grid search over the whole stage, each placement stored at its tile
// index; no placements leave every rectangle zero.
std::vector<TileRect> layout_grid(std::span<const float> aspects, float width, float height, float gap);

// The largest rectangle of ratio `aspect` centred in the box; a negative
// box side counts as 0.
TileRect fit_aspect(float x0, float y0, float box_width, float box_height, float aspect);

// Writes the rectangles of the strip tiles (`strip_tiles` ascending, at
// least one) into `out`: one row centred in the bottom band.
void layout_strip(std::vector<TileRect>& out, std::span<const std::size_t> strip_tiles, std::span<const float> aspects,
                  float width, float height, float strip, float gap);

// Each strip tile's width at `height`: height x ratio (16/9 when the ratio
// is not above 0).
std::vector<float> strip_widths(std::span<const std::size_t> strip_tiles, std::span<const float> aspects, float height);

}  // namespace quon_call_ui::tile::layout
