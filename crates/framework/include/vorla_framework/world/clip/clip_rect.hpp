#pragma once
// Clip rectangles: the framework's side of clipping.
//
// `ClipRect` makes an entity a clip source of the layout package (it
// brings `UiClipRect`, `UiClipCorners` and `UiClipSmoothing`).
// `project_clip_corners` gives a clip source that is also a decorated
// surface the rounded shape of its paint: per corner the smaller of the
// horizontal and vertical radius times the surface's pixel scale, and the
// smoothing, taken from `ReactivePresentedShape` while one exists; it owns
// the `UiPresentedClipShape` it inserts (marked `SurfaceClipShape`) and
// removes both when the entity stops qualifying. `project_clips` copies
// `ComputedUiClips` into the renderer's `ComputedReactiveClips` field by
// field, storing a new list only when a field differs.

#include <vector>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/removed.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "reactive_render/clip.hpp"
#include "reactive_render/shape.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/world/ui_layout/clip/clip.hpp"

namespace vorla_framework::world::clip {

using reactive_render::clip::ComputedReactiveClips;
using reactive_render::shape::ReactivePresentedShape;
using reactive_render::surface::ReactiveSurface;
using ui_layout::clip::ComputedUiClips;
using ui_layout::clip::UiPresentedClipShape;

struct ClipRect {
  static constexpr bool tracks_column_changes = true;
  using Required = ecs::Requires<ui_layout::clip::UiClipRect, ui_layout::clip::UiClipCorners,
                                 ui_layout::clip::UiClipSmoothing>;
};

// The entity's `UiPresentedClipShape` belongs to `project_clip_corners`.
struct SurfaceClipShape {};

// The clip shape of a surface: radii in world units, its smoothing.
UiPresentedClipShape surface_clip_shape(const ReactiveSurface& surface, const ReactivePresentedShape* presented);

struct ClipScratch {
  std::vector<ecs::Entity> pending;
};

struct ClipCornerRemovals {
  ecs::RemovedComponents<ReactiveSurface> surfaces;
  ecs::RemovedComponents<ClipRect> rects;
  ecs::RemovedComponents<ReactivePresentedShape> presented;
  ecs::RemovedComponents<UiPresentedClipShape> shapes;
  ECS_PARAM_BUNDLE(surfaces, rects, presented, shapes)
};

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
    ecs::Local<ClipScratch> scratch);

using DrawableFilter =
    ecs::Or<ecs::With<ecs::std_plugins::Mesh3d>, ecs::With<ReactiveSurface>>;

void project_clips(ecs::Query<const ComputedUiClips&, ecs::Mut<ComputedReactiveClips>, DrawableFilter,
                              ecs::Or<ecs::Changed<ComputedUiClips>, ecs::Changed<ComputedReactiveClips>>>
                       drawables);

// Finish: "ClipPlugin requires CorePlugin", then "ClipPlugin requires
// ReactiveRenderPlugin".
struct ClipPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::world::clip
