#pragma once
// The shape a surface presents while a shape transition runs: its corner
// radii and corner smoothing replace the surface's own. A plain value,
// copied bit for bit by extraction.

#include "ecs/schedule.hpp"
#include "reactive_render/surface.hpp"

namespace reactive_render::shape {

struct ReactivePresentedShape {
  static constexpr bool tracks_column_changes = true;
  surface::ReactiveCornerRadii corners;
  float corner_smoothing = 0;
  friend constexpr bool operator==(const ReactivePresentedShape&, const ReactivePresentedShape&) = default;
};

// The PostUpdate set of the systems that move a surface's presented shape
// (write `ReactivePresentedShape`), a label without fields. It holds no
// system of its own yet; readers of the presented shape order themselves
// after it, so a shape written there is final before they derive from it.
struct ShapeMotionSystemsLabel {
  operator ecs::SetLabel() const;  // NOLINT(implicit): used directly as a set label
};
inline constexpr ShapeMotionSystemsLabel ShapeMotionSystems{};

}  // namespace reactive_render::shape
