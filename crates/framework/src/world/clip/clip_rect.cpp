/*
 * Carries clip shapes between the UI layout and the reactive renderer in two PostUpdate steps.
 * Before the UI clip stage, a clip rect that also has a reactive surface gets a
 * UiPresentedClipShape made from the corners of that surface. After that stage, the computed UI
 * clip regions are copied to drawables as reactive clip regions. The SurfaceClipShape marker
 * records that the shape was put there by this code, so it can be taken away again once the
 * surface or the clip rect is lost. Both steps compare before they write, because their own writes
 * would otherwise count as changes and start the work again.
 */
#include "vorla_framework/world/clip/clip_rect.hpp"

#include <algorithm>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "reactive_render/plugin.hpp"
#include "reactive_render/shape.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world::clip {

using ui_layout::UiLayoutSystems;
using ui_layout::clip::UiClipRegion;

// A presented shape, if there is one, replaces the corners and smoothing of the surface together.
// The scale comes from the surface in both cases.
UiPresentedClipShape surface_clip_shape(const ReactiveSurface& surface, const ReactivePresentedShape* presented) {
  const auto& corners = presented ? presented->corners : surface.corners;
  const float smoothing = presented ? presented->corner_smoothing : surface.corner_smoothing;
  const float scale = surface.style_scale;
  // (x, y) pairs: top-left, top-right in `top`; bottom-right, bottom-left in `bottom`.
  UiPresentedClipShape shape;
  // Each corner becomes one radius, the smaller of its x and y, times the scale: a top-left of (8,
  // 12) at scale 2 gives 16. Smoothing is passed on unscaled.
  shape.radii = {std::min(corners.top.x, corners.top.y) * scale, std::min(corners.top.z, corners.top.w) * scale,
                 std::min(corners.bottom.x, corners.bottom.y) * scale,
                 std::min(corners.bottom.z, corners.bottom.w) * scale};
  shape.smoothing = smoothing;
  return shape;
}

void project_clip_corners(
    ecs::Query<ecs::Entity, ecs::With<ClipRect>, ecs::With<ReactiveSurface>,
               ecs::Or<ecs::Changed<ClipRect>, ecs::Changed<ReactiveSurface>, ecs::Changed<ReactivePresentedShape>,
                       ecs::Changed<UiPresentedClipShape>>>
        changed,
    ClipCornerRemovals removed,
    ecs::Query<const ReactiveSurface&, ecs::Opt<const ReactivePresentedShape&>,
               ecs::Opt<const UiPresentedClipShape&>, ecs::Has<SurfaceClipShape>, ecs::With<ClipRect>>
        sources,
    ecs::Query<ecs::Entity, ecs::With<SurfaceClipShape>> owned, ecs::Commands commands,
    ecs::Local<ClipScratch> scratch) {
  auto& pending = scratch->pending;
  pending.clear();
  // A removed component may be back by the time this runs. An entity that still matches `sources`
  // is therefore reshaped, and the shape is stripped from one that doesn't match but carries the
  // marker.
  const auto lost = [&](auto& reader) {
    if (reader.is_empty()) return;
    for (const ecs::Entity e : reader.read()) {
      if (sources.contains(e)) {
        pending.push_back(e);
      } else if (owned.contains(e)) {
        // Gone by then: nothing to remove, nothing to report.
        commands.queue(
            [e](ecs::World& world) {
              if (world.contains(e)) world.remove<UiPresentedClipShape, SurfaceClipShape>(e);
            },
            "remove surface clip shape");
      }
    }
  };
  lost(removed.surfaces);
  lost(removed.rects);
  changed.for_each([&](ecs::Entity e) { pending.push_back(e); });
  const auto reshape = [&](auto& reader) {
    if (reader.is_empty()) return;
    for (const ecs::Entity e : reader.read()) pending.push_back(e);
  };
  // Losing the presented shape means falling back to the surface's own corners, and losing the
  // clip shape means writing it again. Entities that are no longer sources drop out at the lookup
  // below.
  reshape(removed.presented);
  reshape(removed.shapes);
  if (pending.empty()) return;
  // One entity can arrive by several routes, such as a changed rect and a lost presented shape.
  // std::unique drops adjacent duplicates, so the sort has to come first.
  std::sort(pending.begin(), pending.end());
  pending.erase(std::unique(pending.begin(), pending.end()), pending.end());

  for (const ecs::Entity e : pending) {
    const auto item = sources.get(e);
    if (!item) continue;
    const auto& [surface, presented, current, marked] = *item;
    const UiPresentedClipShape shape = surface_clip_shape(surface, presented ? &*presented : nullptr);
    // Field by field: a NaN never equals, so it is always rewritten.
    bool same = current && current->smoothing == shape.smoothing;
    for (size_t i = 0; same && i < 4; ++i) same = current->radii[i] == shape.radii[i];
    if (!same) commands.entity(e).insert(shape);
    if (!marked) commands.entity(e).insert(SurfaceClipShape{});
  }
  pending.clear();
}

namespace {

reactive_render::clip::ReactiveClipRegion copy_region(const UiClipRegion& r) {
  reactive_render::clip::ReactiveClipRegion out;
  out.world_to_local = r.world_to_clip;
  out.corners = r.corner_radii;
  out.half_size = r.half_size;
  out.corner_smoothing = r.smoothing;
  return out;
}

}  // namespace

// A change to the stored clips also selects a drawable, so a list written from elsewhere is
// brought back in line with the UI clips.
void project_clips(ecs::Query<const ComputedUiClips&, ecs::Mut<ComputedReactiveClips>, DrawableFilter,
                              ecs::Or<ecs::Changed<ComputedUiClips>, ecs::Changed<ComputedReactiveClips>>>
                       drawables) {
  drawables.for_each([](const ComputedUiClips& ui, ecs::Mut<ComputedReactiveClips> stored) {
    std::vector<reactive_render::clip::ReactiveClipRegion> regions;
    regions.reserve(ui.size());
    for (const UiClipRegion& r : ui.regions()) regions.push_back(copy_region(r));
    const auto now = stored.get().regions();
    // With both ends given, std::equal also compares lengths, so a shorter or longer list counts
    // as different.
    if (std::equal(now.begin(), now.end(), regions.begin(), regions.end())) return;
    stored.get_mut() = ComputedReactiveClips(std::move(regions));
  });
}

void ClipPlugin::build(ecs::App& app) {
  // Runs after shape motion so that the corners read here are the ones already moved in this pass.
  app.add_systems(ecs::PostUpdate, ecs::system<&project_clip_corners>()
                                       .after(UiLayoutSystems::PresentationGeometry)
                                       .after(reactive_render::shape::ShapeMotionSystems)
                                       .before(UiLayoutSystems::Clip));
  app.add_systems(ecs::PostUpdate, ecs::system<&project_clips>()
                                       .after(UiLayoutSystems::Clip)
                                       .after(reactive_render::clip::ReactiveClipSystems));
}

void ClipPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("ClipPlugin requires CorePlugin");
  if (!app.is_plugin_added<reactive_render::ReactiveRenderPlugin>()) {
    base::fatal("ClipPlugin requires ReactiveRenderPlugin");
  }
}

}  // namespace vorla_framework::world::clip
