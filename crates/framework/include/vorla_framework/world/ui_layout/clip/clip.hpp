#pragma once
// Clip propagation: every entity carrying `ComputedUiClips` gets the clip
// regions of its clipping ancestors, outermost first.
//
// A clip source is an entity with `UiClipRect`, a `Dimension`, a
// `UiVisualSize` and a `GlobalTransform`; it clips its descendants, never
// itself, to its visual box centred on its origin, with the corners of
// `UiPresentedClipShape` if present, else of `UiClipCorners` (each clamped
// to [0, min(w, h) / 2]), and the smoothing likewise. A source whose global
// transform cannot be inverted gives the region that contains nothing
// (identity matrix, half size (-1, -1)).
//
// `propagate_ui_clips` (`UiLayoutSystems::Clip`, after transform
// propagation) rebuilds the lists of the subtrees of changed inputs only and
// stores a list only when it differs field by field (a NaN never equals), so
// an unchanged scene changes nothing. Lists are shared and immutable:
// readers may keep an old one while a new one is stored.

#include <array>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/param_set.hpp"
#include "ecs/params.hpp"
#include "ecs/relationship.hpp"
#include "ecs/removed.hpp"
#include "ecs/std_plugins/math.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"
#include "vorla_framework/world/ui_layout/presentation/visual_size.hpp"

namespace vorla_framework::world::ui_layout::clip {

using ecs::std_plugins::Mat4;
using ecs::std_plugins::Vec2;
using ecs::std_plugins::Vec3;

// Corner radii in the units of the visual size: top-left, top-right,
// bottom-right, bottom-left.
struct UiClipCorners {
  static constexpr bool tracks_column_changes = true;
  std::array<float, 4> radii{};
  friend constexpr bool operator==(const UiClipCorners&, const UiClipCorners&) = default;
};

struct UiClipSmoothing {
  static constexpr bool tracks_column_changes = true;
  float value = 0.0F;
  friend constexpr bool operator==(const UiClipSmoothing&, const UiClipSmoothing&) = default;
};

// Replaces both `UiClipCorners` and `UiClipSmoothing` of its entity.
struct UiPresentedClipShape {
  static constexpr bool tracks_column_changes = true;
  std::array<float, 4> radii{};
  float smoothing = 0.0F;
  friend constexpr bool operator==(const UiPresentedClipShape&, const UiPresentedClipShape&) = default;
};

// The entity clips its descendants.
struct UiClipRect {
  static constexpr bool tracks_column_changes = true;
  friend constexpr bool operator==(UiClipRect, UiClipRect) = default;
};

struct UiClipRegion {
  Mat4 world_to_clip;  // column-major; world space into the source's centred local space
  std::array<float, 4> corner_radii{};
  Vec2 half_size;
  float smoothing = 0.0F;

  // Whether the world-space point lies inside the region (edges included).
  // Only the local x and y count: the region reaches without limit along
  // the source's local z. A region with a non-positive half size contains
  // nothing. Corners are superellipse arcs whose exponent follows the
  // smoothing (-1 -> 0.2, 0 -> 2, circular, 1 -> 3.8), scaled so that they
  // cross the corner's diagonal where a circular arc would; a square region
  // whose four radii equal its half side is a circle whatever its smoothing.
  bool contains_point(Vec3 point) const;

  // Field by field as f32: 0 == -0, a NaN is unequal to everything.
  friend bool operator==(const UiClipRegion&, const UiClipRegion&) = default;
};

class ComputedUiClips {
 public:
  static constexpr bool tracks_column_changes = true;
  // The shared empty list.
  ComputedUiClips();
  explicit ComputedUiClips(std::vector<UiClipRegion> regions);

  std::span<const UiClipRegion> regions() const { return {list_->data(), list_->size()}; }
  size_t size() const { return list_->size(); }
  bool empty() const { return list_->empty(); }
  // Identity of the shared list.
  const void* list_id() const { return list_.get(); }

 private:
  std::shared_ptr<const std::vector<UiClipRegion>> list_;
};

// The region a source with this global transform, visual size and shape
// gives its descendants.
UiClipRegion clip_region_for(const ecs::std_plugins::GlobalTransform& transform, presentation::UiVisualSize size,
                             std::array<float, 4> radii, float smoothing);

struct ClipScratch {
  // Entities whose subtree must be visited again, sorted; the roots among
  // them (no seed above) are visited.
  std::vector<ecs::Entity> seeds;
  std::vector<ecs::Entity> roots;
  // Per run: whether a seed lies at or above an entity that a walk up from
  // a seed passed, so that shared ancestors are walked once.
  std::unordered_map<ecs::Entity, bool> seeded;
  std::vector<ecs::Entity> chain;
  // The regions of the sources above the entity being visited, outermost
  // first, each with its source's number of ancestors.
  std::vector<UiClipRegion> path;
  std::vector<uint32_t> path_depth;
  struct Visit {
    ecs::Entity entity;
    uint32_t regions = 0;  // entries of `path` that lie above it
    uint32_t depth = 0;    // its number of ancestors
  };
  std::vector<Visit> stack;
};

struct ClipRemovals {
  ecs::RemovedComponents<Dimension> sizes;
  ecs::RemovedComponents<ecs::ChildOf> parents;
  ecs::RemovedComponents<UiClipRect> rects;
  ecs::RemovedComponents<UiClipCorners> corners;
  ecs::RemovedComponents<UiClipSmoothing> smoothing;
  ecs::RemovedComponents<UiPresentedClipShape> shapes;
  ECS_PARAM_BUNDLE(sizes, parents, rects, corners, smoothing, shapes)
};

using ChangedClipSources = ecs::Query<
    ecs::Entity, ecs::With<UiClipRect>,
    ecs::Or<ecs::Added<UiClipRect>, ecs::Changed<Dimension>, ecs::Changed<presentation::UiVisualSize>,
            ecs::Changed<ecs::std_plugins::GlobalTransform>, ecs::Changed<UiClipCorners>,
            ecs::Changed<UiClipSmoothing>, ecs::Changed<UiPresentedClipShape>>>;
using ClipSources =
    ecs::Query<const presentation::UiVisualSize&, const ecs::std_plugins::GlobalTransform&,
               ecs::Opt<const UiClipCorners&>, ecs::Opt<const UiClipSmoothing&>,
               ecs::Opt<const UiPresentedClipShape&>, ecs::With<UiClipRect>, ecs::With<Dimension>>;
using ClipReceivers = ecs::ParamSet<ecs::Query<ecs::Entity, ecs::Added<ComputedUiClips>>,
                                    ecs::Query<ecs::Mut<ComputedUiClips>>>;

void propagate_ui_clips(ChangedClipSources changed_sources,
                        ecs::Query<ecs::Entity, ecs::Changed<ecs::ChildOf>> changed_parents,
                        ClipReceivers receivers, ClipRemovals removed, ecs::Query<const ecs::Children&> children,
                        ecs::Query<const ecs::ChildOf&> parents, ClipSources sources,
                        ecs::Local<ClipScratch> scratch);

}  // namespace vorla_framework::world::ui_layout::clip
