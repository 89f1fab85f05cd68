#pragma once
// Grid tracks as widgets describe them, and their conversion to
// the flow layout's track lists (`UiFlow::columns` and `UiFlow::rows`).

#include <cstdint>
#include <span>
#include <vector>

#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::world::grid {

enum class GridTrackKind : std::uint8_t {
  Auto = 0,      // sized by its content; the value is ignored
  Fixed = 1,     // a length in layout units
  Fraction = 2,  // a share of the free space
};

struct GridTrack {
  GridTrackKind kind = GridTrackKind::Auto;
  float value = 0.0F;

  static constexpr GridTrack automatic() { return {}; }
  static constexpr GridTrack fixed(float v) { return {GridTrackKind::Fixed, v}; }
  static constexpr GridTrack fraction(float v) { return {GridTrackKind::Fraction, v}; }
};

// One flow track per described track, in order: `Auto` -> `Auto`, `Fixed` v ->
// `Px` v, `Fraction` v -> `Fr` v. A fixed length must be +0, -0 or positive
// and finite, else it panics with "native grid track must be finite
// and non-negative"; a fraction must be finite and above zero (positive
// subnormals pass), else it panics with "native grid fractions must be finite
// and positive". An unknown kind is read as `Auto`.
std::vector<ui_layout::flow::FlowLength> grid_tracks(std::span<const GridTrack> tracks);

}  // namespace vorla_framework::world::grid
