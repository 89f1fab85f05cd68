/*
 * Recomputes the clip regions of drawables whose ancestry or clip rectangles may have changed.
 * Changed and removed components give a set of root entities, whose subtrees form the work list;
 * each drawable in it then gathers regions from its own ancestors. The result is written only when
 * it differs from the stored list.
 */
#include "reactive_render/clip/propagate.hpp"

#include <algorithm>
#include <cmath>

#include "reactive_render/clip/collect_subtree.hpp"

namespace reactive_render::clip {

using ecs::std_plugins::GlobalTransform;
using ecs::std_plugins::Mat4;

ClipRegion clip_region_for(const GlobalTransform& transform, const ReactiveClipRect& rect) {
  const Mat4 inverse = transform.affine.to_mat4().inverse();
  bool finite = true;
  // Inverting a singular matrix divides by zero, so one infinite or NaN entry is enough to reject
  // the whole inverse.
  for (const auto& c : inverse.cols) {
    finite = finite && std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z) && std::isfinite(c.w);
  }
  ClipRegion region;
  if (finite) {
    region.world_to_local = inverse;
    region.half_size = {rect.size.x * 0.5f, rect.size.y * 0.5f};
  } else {
    // A singular transform (a zero scale): the region keeps nothing rather
    // than letting the drawable show unclipped.
    region.world_to_local = Mat4{};
    region.half_size = {-1.0f, -1.0f};
  }
  region.corners = {0, 0, 0, 0};
  region.corner_smoothing = 0;
  return region;
}

bool same_regions(std::span<const ClipRegion> a, std::span<const ClipRegion> b) {
  // The form of std::equal with both ends compares lengths too, so a list that is a prefix of the
  // other counts as different.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

void propagate_reactive_clips(ChangedClipRects changed_rects, ChangedParents changed_parents, ClipReceivers receivers,
                              ecs::RemovedComponents<ReactiveClipRect> removed_rects,
                              ecs::RemovedComponents<ecs::ChildOf> removed_parents,
                              ecs::Query<const ecs::Children&> children, ecs::Query<const ecs::ChildOf&> parents,
                              ecs::Query<const ReactiveClipRect&, const GlobalTransform&> clippers,
                              ecs::Local<ClipScratch> scratch) {
  auto& work = scratch->work;
  auto& stack = scratch->stack;
  work.clear();
  changed_rects.for_each([&](ecs::Entity e) { collect_subtree(e, children, work, stack); });
  changed_parents.for_each([&](ecs::Entity e) { collect_subtree(e, children, work, stack); });
  for (ecs::Entity e : removed_rects.read()) collect_subtree(e, children, work, stack);
  for (ecs::Entity e : removed_parents.read()) collect_subtree(e, children, work, stack);
  receivers.p<0>().for_each([&](ecs::Entity e) { collect_subtree(e, children, work, stack); });
  if (work.empty()) return;
  // Subtrees overlap when a parent and its child both changed: A, B and B again become A, B.
  // Losing the parent-first order does no harm, because no entity relies on the result of another.
  std::sort(work.begin(), work.end());
  work.erase(std::unique(work.begin(), work.end()), work.end());

  auto drawables = receivers.p<1>();
  auto& regions = scratch->regions;
  for (ecs::Entity e : work) {
    auto clips = drawables.get(e);
    if (!clips) continue;
    // Nearest ancestor first; reversed below.
    regions.clear();
    // The walk starts at the parent, so an entity's own rectangle does not clip itself. An
    // ancestor without a rectangle or transform adds no region but does not end the walk.
    for (auto link = parents.get(e); link;) {
      const ecs::Entity p = link->parent;
      if (auto clipper = clippers.get(p)) {
        const auto& [rect, transform] = *clipper;
        regions.push_back(clip_region_for(transform, rect));
      }
      link = parents.get(p);
    }
    std::reverse(regions.begin(), regions.end());
    // Equal lists are left alone so the drawable records no change.
    if (same_regions(clips->get().regions(), regions)) continue;
    clips->get_mut() = ComputedReactiveClips(regions);
  }
}

}  // namespace reactive_render::clip
