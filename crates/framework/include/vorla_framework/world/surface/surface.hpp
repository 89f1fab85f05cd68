#pragma once
// The world surface: the root of one retained scene, a grid of logical
// pixels mapped onto a rectangle of world units.
//
// The root is a layout root whose absolute scale is the pixel scale
// (`world_width / logical_width`) and whose `Dimension` is the world extent,
// so a flow tree below it is laid out in the surface's logical pixels.
//
// Both operations check the surface first; a failed check is a programming
// error and stops the program, in this order:
//  - "a world surface requires a non-zero logical size" (a logical side 0);
//  - "a world surface requires a finite, positive world extent";
//  - "a world surface must preserve its logical aspect ratio" (the pixel
//    scales of the two axes differ by more than 1e-4 of the larger one).

#include <cstdint>

#include "ecs/commands.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world::surface {

struct Surface {
  static constexpr bool tracks_column_changes = true;
  uint32_t logical_width = 0;
  uint32_t logical_height = 0;
  float world_width = 0.0F;
  float world_height = 0.0F;

  // World units per logical pixel.
  float pixel_scale() const { return world_width / static_cast<float>(logical_width); }
  friend constexpr bool operator==(const Surface&, const Surface&) = default;
};

// Stops the program with one of the three messages above.
void require_valid_surface(const Surface& surface);

// Queues the surface root: "vorla_world_surface", the 3D layout-root marker,
// the layout root with the pixel scale, the `Dimension` of the world extent,
// `transform`, a picking setting that neither blocks nor hovers, and the
// `Surface`. Returns the reserved entity.
ecs::Entity spawn_world_surface(ecs::Commands& commands, const ecs::std_plugins::Transform& transform,
                                const Surface& surface);

// Validates `next`; writes nothing when it equals `surface`, else stores it
// and sets the `Dimension` and the root's absolute scale.
void resize_world_surface(ecs::Mut<Surface>& surface, ecs::Mut<ui_layout::Dimension>& size,
                          ecs::Mut<ui_layout::UiLayoutRoot>& root, const Surface& next);

}  // namespace vorla_framework::world::surface
