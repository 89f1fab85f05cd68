#pragma once
// Overlay layers: flow nodes placed absolutely inside their parent by insets
// from its edges. Besides the four physical edges an inset may name the
// logical `start` and `end` edges, which follow the application's layout
// direction and are resolved again whenever `Directionality` changes.
//
// Also here: attaching an overlay root to the world surface of its anchor
// (`PendingSurfaceOverlay` becomes `SurfaceOverlay` once the anchor's parent
// chain reaches a `Surface`).
//
// Resolving writes the flow only when one of its five fields differs (a
// NaN always differs), so resolving the same insets twice signals nothing.
// A physical inset and a logical one that land on the same edge are a
// programming error: "native overlay layer cannot set both left/start" (or
// "right/end"), raised at spawn and whenever the insets or the direction
// change. Main thread only.

#include <array>
#include <cstdint>
#include <optional>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "vorla_framework/direction/directionality.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::world::overlay {

// One optional inset: `present` 0 or 1, then the value.
struct OverlayInset {
  uint32_t present = 0;
  float value = 0.0F;
  static constexpr OverlayInset some(float v) { return {1, v}; }
  constexpr bool is_some() const { return present != 0; }
  friend constexpr bool operator==(const OverlayInset&, const OverlayInset&) = default;
};

// Component. `start_end[0]` is `start`, `[1]` is `end`; the element at the
// direction's index (0 left-to-right, 1 right-to-left) lands on the left.
struct OverlayInsets {
  static constexpr bool tracks_column_changes = true;
  OverlayInset left, right, top, bottom;
  std::array<OverlayInset, 2> start_end{};
  friend constexpr bool operator==(const OverlayInsets&, const OverlayInsets&) = default;
};

// Resolves `insets` into `flow` for `direction`; true when it wrote.
bool resolve_insets(const OverlayInsets& insets, direction::LayoutDirection direction,
                    ui_layout::flow::UiFlow& flow);
// The same through a change-detecting handle: marks changed only on a write.
void resolve_insets(const OverlayInsets& insets, direction::LayoutDirection direction,
                    ecs::Mut<ui_layout::flow::UiFlow>& flow);

// Builder of an overlay layer. The physical setters stop the program with
// "native overlay {} must be finite" ({} = "left inset", ...) for a NaN or
// an infinity; negative values are allowed.
struct OverlayLayer {
  std::optional<float> depth;
  OverlayInsets insets;
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;

  explicit OverlayLayer(ecs::Entity e) : entity(e) {}
  OverlayLayer& left(float v);
  OverlayLayer& right(float v);
  OverlayLayer& top(float v);
  OverlayLayer& bottom(float v);
  OverlayLayer& start(float v);
  OverlayLayer& end(float v);
  OverlayLayer& with_depth(float v);

  // Queues, in this order: the resolution of the insets into the entity's
  // `UiFlow` (when it has one when applied), the insertion of
  // `OverlayInsets`, and the relative depth when `depth` is set.
  void spawn(ecs::Commands& commands, direction::LayoutDirection direction) const;
};

// On an overlay root: the entity whose world surface the overlay belongs to.
struct PendingSurfaceOverlay {
  ecs::Entity anchor = ecs::Entity::PLACEHOLDER;
};
// Replaces `PendingSurfaceOverlay` once the surface is found.
struct SurfaceOverlay {
  ecs::Entity anchor = ecs::Entity::PLACEHOLDER;
  ecs::Entity surface = ecs::Entity::PLACEHOLDER;
};

void resolve_changed_insets(
    ecs::Query<ecs::Entity, ecs::Or<ecs::Added<OverlayInsets>, ecs::Changed<OverlayInsets>>> changed,
    ecs::Query<const OverlayInsets&, ecs::Mut<ui_layout::flow::UiFlow>> layers,
    ecs::Option<ecs::Res<direction::Directionality>> directionality);
void resolve_direction_change(ecs::Query<const OverlayInsets&, ecs::Mut<ui_layout::flow::UiFlow>> layers,
                              ecs::Option<ecs::Res<direction::Directionality>> directionality);
void resolve_pending_overlays(ecs::Query<ecs::Entity, const PendingSurfaceOverlay&> pending,
                              ecs::Query<const ecs::ChildOf&> parents,
                              ecs::Query<ecs::Entity, ecs::With<surface::Surface>> surfaces, ecs::Commands commands);

// The first entity from `from` upwards (itself included) that carries
// `Surface`; none when the chain ends first. Shared by the popover and the
// scroll areas.
std::optional<ecs::Entity> surface_at_or_above(ecs::Entity from, const ecs::Query<const ecs::ChildOf&>& parents,
                                               const ecs::Query<ecs::Entity, ecs::With<surface::Surface>>& surfaces);

class OverlayLayoutPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::world::overlay
