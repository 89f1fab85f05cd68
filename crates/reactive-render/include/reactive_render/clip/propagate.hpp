#pragma once
// Clip propagation in the main world.
//
// Every drawable (mesh or decorated surface) carries `ComputedReactiveClips`:
// one region per ancestor that carries `ReactiveClipRect` (and a global
// transform), outermost first. An entity's own rectangle clips its
// descendants, never itself. A region maps world space into the clipping
// ancestor's local space (the inverse of its global transform) and keeps
// |x|, |y| <= size / 2; a singular ancestor transform gives the region that
// keeps nothing (identity, half size (-1, -1)). Sizes are not validated.
//
// `propagate_reactive_clips` (PostUpdate, set `ReactiveClipSystems`, after
// transform propagation) gathers the roots of clip changes since its last
// run: clip rectangles added or changed or whose global transform changed,
// parent links added or changed, rectangles or parent links removed, and
// drawables whose computed list was just added. Each root's subtree is
// collected (`collect_subtree`), the list is sorted and de-duplicated, and
// every drawable in it gets its list rebuilt from its ancestors. A list
// equal to the stored one (regions compared field by field as f32) is not
// written, so no change is recorded.

#include <span>
#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/param_set.hpp"
#include "ecs/params.hpp"
#include "ecs/relationship.hpp"
#include "ecs/removed.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "reactive_render/clip.hpp"
#include "reactive_render/surface.hpp"

namespace reactive_render::clip {

// The region a clipping ancestor with this global transform and rectangle
// size contributes.
ClipRegion clip_region_for(const ecs::std_plugins::GlobalTransform& transform, const ReactiveClipRect& rect);
// Field-by-field f32 equality of two region lists (0 == -0, NaN unequal).
bool same_regions(std::span<const ClipRegion> a, std::span<const ClipRegion> b);

struct ClipScratch {
  std::vector<ecs::Entity> work;
  std::vector<ecs::Entity> stack;
  std::vector<ClipRegion> regions;
};

using DrawableFilter = ecs::Or<ecs::With<ecs::std_plugins::Mesh3d>, ecs::With<surface::ReactiveSurface>>;
using ChangedClipRects =
    ecs::Query<ecs::Entity, ecs::With<ReactiveClipRect>,
               ecs::Or<ecs::Changed<ReactiveClipRect>, ecs::Changed<ecs::std_plugins::GlobalTransform>>>;
using ChangedParents = ecs::Query<ecs::Entity, ecs::Changed<ecs::ChildOf>>;
// New drawables and the write access to every drawable's list, used one at
// a time (both touch `ComputedReactiveClips`).
using ClipReceivers = ecs::ParamSet<ecs::Query<ecs::Entity, ecs::Added<ComputedReactiveClips>, DrawableFilter>,
                                    ecs::Query<ecs::Mut<ComputedReactiveClips>, DrawableFilter>>;

void propagate_reactive_clips(ChangedClipRects changed_rects, ChangedParents changed_parents, ClipReceivers receivers,
                              ecs::RemovedComponents<ReactiveClipRect> removed_rects,
                              ecs::RemovedComponents<ecs::ChildOf> removed_parents,
                              ecs::Query<const ecs::Children&> children, ecs::Query<const ecs::ChildOf&> parents,
                              ecs::Query<const ReactiveClipRect&, const ecs::std_plugins::GlobalTransform&> clippers,
                              ecs::Local<ClipScratch> scratch);

}  // namespace reactive_render::clip
