#pragma once
// The shape a surface presents while a shape transition runs: its corner
// radii and corner smoothing replace the surface's own. A plain value,
// copied bit for bit by extraction.

#include "reactive_render/surface.hpp"

namespace reactive_render::shape {

struct ReactivePresentedShape {
  static constexpr bool tracks_column_changes = true;
  surface::ReactiveCornerRadii corners;
  float corner_smoothing = 0;
  friend constexpr bool operator==(const ReactivePresentedShape&, const ReactivePresentedShape&) = default;
};

}  // namespace reactive_render::shape
