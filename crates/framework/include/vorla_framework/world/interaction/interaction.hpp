#pragma once
// Pointer state of scene entities and the pointer geometry widgets use.
//
// `Interactive` opts an entity in: it brings the engine's `Pickable`
// (blocks, hovers) and `InteractionState`. The scene's `InteractionPlugin`
// (not the widgets' plugin of that name) keeps the state with five global
// observers of the engine's pointer events, which bubble from the entity
// hit through its ancestors: over sets `hovered`; out clears both flags;
// press (any button) sets `pressed`; release and cancel clear it. Every
// event writes, even an unchanged value, so watchers of the state run again.

#include <optional>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/observer.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/math.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/transform.hpp"

namespace vorla_framework::world::interaction {

namespace sp = ecs::std_plugins;

struct InteractionState {
  static constexpr bool tracks_column_changes = true;
  bool hovered = false;
  bool pressed = false;
  friend constexpr bool operator==(InteractionState, InteractionState) = default;
};

struct Interactive {
  using Required = ecs::Requires<sp::Pickable, InteractionState>;
};

// The enlarged hit size of a hit-target panel, layout units.
struct NativeHitExpander {
  float width = 0.0F;
  float height = 0.0F;
};

void pointer_over(ecs::On<sp::Over> event, ecs::Query<ecs::Mut<InteractionState>> states);
void pointer_out(ecs::On<sp::Out> event, ecs::Query<ecs::Mut<InteractionState>> states);
void pointer_pressed(ecs::On<sp::Press> event, ecs::Query<ecs::Mut<InteractionState>> states);
void pointer_released(ecs::On<sp::Release> event, ecs::Query<ecs::Mut<InteractionState>> states);
void pointer_cancelled(ecs::On<sp::Cancel> event, ecs::Query<ecs::Mut<InteractionState>> states);

// Finish: "world::InteractionPlugin requires CorePlugin".
struct InteractionPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

// Enlarges the hit area of a control whose visual (width x height, layout
// units) is smaller than `floor`: queues a transparent, pickable panel of
// max(visual, floor) per axis centred on the visual, at depth -0.1, as a
// child of `control`, and returns it; none when the visual already reaches
// the floor or the floor is 0. Stops the program with "native hit-target
// visual width must be finite and non-negative" (then "... visual height
// ...", "... floor ...") on a negative or non-finite value.
std::optional<ecs::Entity> spawn_hit_target(ecs::Commands& commands, ecs::Entity control, float width, float height,
                                            float floor);

// Where the ray meets the node's plane (local z = 0), in world space; none
// when the ray is parallel to it or the plane lies behind the origin.
std::optional<sp::Vec3> pointer_ray_to_plane(const sp::Ray3d& ray, const sp::GlobalTransform& node);

struct SurfaceView {
  sp::Affine3 transform;  // the surface's global transform
  float logical_width = 0.0F;
  float logical_height = 0.0F;
  float scale = 0.0F;  // world units per logical pixel
};

struct PixelRect {
  float min_x = 0.0F, min_y = 0.0F, max_x = 0.0F, max_y = 0.0F;
  friend constexpr bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The node's rectangle (width x height, world units, centred on its origin)
// in the logical pixels of the surface (origin top-left, y down),
// projected orthographically onto the surface plane; none for an empty size
// or any non-finite value.
std::optional<PixelRect> project_node_rect(float width, float height, const sp::GlobalTransform& node,
                                           const SurfaceView& surface);

}  // namespace vorla_framework::world::interaction
