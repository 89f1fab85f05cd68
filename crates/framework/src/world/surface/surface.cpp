/*
 * Creates and resizes world surfaces while keeping Surface, Dimension and UiLayoutRoot in
 * agreement about extent and scale. Both operations check the new values before they write
 * anything.
 */
#include "vorla_framework/world/surface/surface.hpp"

#include <algorithm>
#include <cmath>

#include "base/check.hpp"
#include "ecs/std_plugins/name.hpp"
#include "ecs/std_plugins/picking.hpp"

namespace vorla_framework::world::surface {

namespace sp = ecs::std_plugins;

void require_valid_surface(const Surface& s) {
  QUON_CHECK(s.logical_width != 0 && s.logical_height != 0, "a world surface requires a non-zero logical size");
  const auto positive = [](float v) { return std::isfinite(v) && v > 0.0F; };
  QUON_CHECK(positive(s.world_width) && positive(s.world_height),
             "a world surface requires a finite, positive world extent");
  const float sx = s.world_width / static_cast<float>(s.logical_width);
  const float sy = s.world_height / static_cast<float>(s.logical_height);
  const float m = std::isnan(std::max(sx, sy)) ? sx : std::max(sx, sy);
  // The tolerance is relative to the larger scale. A logical 1000 x 500 on a world extent of 2 x 1
  // gives 0.002 on both axes; 2 x 1.001 gives 0.002 and 0.002002, and that difference of 2e-6 is
  // above the allowed 2e-7.
  QUON_CHECK(std::fabs(sx - sy) <= m * 1e-4F, "a world surface must preserve its logical aspect ratio");
}

ecs::Entity spawn_world_surface(ecs::Commands& commands, const sp::Transform& transform, const Surface& surface) {
  require_valid_surface(surface);
  return commands
      .spawn(sp::Name{"vorla_world_surface"}, ui_layout::UiLayoutRoot3d{},
             ui_layout::UiLayoutRoot{surface.pixel_scale()},
             ui_layout::Dimension{surface.world_width, surface.world_height}, transform, sp::Pickable{false, false},
             surface)
      .id();
}

void resize_world_surface(ecs::Mut<Surface>& surface, ecs::Mut<ui_layout::Dimension>& size,
                          ecs::Mut<ui_layout::UiLayoutRoot>& root, const Surface& next) {
  require_valid_surface(next);
  // An equal surface marks nothing as changed. Otherwise all three components must change
  // together, since layout reads the size and scale from its own components and not from Surface.
  if (surface.get() == next) return;
  surface.get_mut() = next;
  size.get_mut() = ui_layout::Dimension{next.world_width, next.world_height};
  root.get_mut().absolute_scale = next.pixel_scale();
}

}  // namespace vorla_framework::world::surface
