#pragma once
// Clipping of drawables by the clip rectangles of their ancestors.
//
// `ReactiveClipRect` on any entity clips its descendants (never the entity
// itself). Every drawable (mesh or decorated surface) carries
// `ComputedReactiveClips`: an immutable list of regions, outermost clipping
// ancestor first, shared through a reference count. A new list replaces the
// old one whole; copying the component shares the list. The default is one
// process-wide empty list, so a default costs a reference, not an allocation.

#include <array>
#include <memory>
#include <span>
#include <vector>

#include "ecs/schedule.hpp"
#include "ecs/std_plugins/math.hpp"

namespace reactive_render::clip {

using ecs::std_plugins::Mat4;
using ecs::std_plugins::Vec2;

// A rectangle of full width and height `size`, centred on the entity's
// origin in its local x-y plane. The size is not validated.
struct ReactiveClipRect {
  static constexpr bool tracks_column_changes = true;
  Vec2 size;
  friend constexpr bool operator==(const ReactiveClipRect&, const ReactiveClipRect&) = default;
};

// One clip region: keeps the points whose local x and y (after
// `world_to_local`) lie within +-`half_size`, inside the rounded outline when
// corner radii are set. A negative `half_size` keeps nothing. Equality is
// field by field as f32 (0 == -0; a NaN is unequal to everything).
struct ReactiveClipRegion {
  Mat4 world_to_local;
  Vec2 half_size;
  std::array<float, 4> corners{};  // top-left, top-right, bottom-right, bottom-left
  float corner_smoothing = 0;      // -1 to 1
  friend bool operator==(const ReactiveClipRegion&, const ReactiveClipRegion&) = default;
};
using ClipRegion = ReactiveClipRegion;

class ComputedReactiveClips {
 public:
  static constexpr bool tracks_column_changes = true;

  // The shared empty list.
  ComputedReactiveClips();
  explicit ComputedReactiveClips(std::vector<ReactiveClipRegion> regions);

  std::span<const ReactiveClipRegion> regions() const { return {list_->data(), list_->size()}; }
  size_t size() const { return list_->size(); }
  bool empty() const { return list_->empty(); }
  // Identity of the shared list (two components share it when equal).
  const void* list_id() const { return list_.get(); }
  long use_count() const { return list_.use_count(); }
  // Content equality, region by region.
  friend bool operator==(const ComputedReactiveClips& a, const ComputedReactiveClips& b) {
    return a.list_ == b.list_ || *a.list_ == *b.list_;
  }

 private:
  std::shared_ptr<const std::vector<ReactiveClipRegion>> list_;
};

// The set of `propagate_reactive_clips` in PostUpdate, a label without
// fields. Other writers of `ComputedReactiveClips` order themselves after it.
struct ReactiveClipSystemsLabel {
  operator ecs::SetLabel() const;  // NOLINT(implicit): used directly as a set label
};
inline constexpr ReactiveClipSystemsLabel ReactiveClipSystems{};

}  // namespace reactive_render::clip
