#pragma once
// Surface extraction: one `ExtractedReactiveSurface` on the render twin of
// every decorated surface.
//
// Visited: surfaces for which, since the previous run, the surface was added
// or any of its inputs changed (surface, presented shape, global transform,
// view visibility, clips, render order, computed opacity, shader effect),
// then the entities that lost their shader effect or presented shape (that
// is no change a filter sees). A surface without every required input is not
// visited.
//
// A new surface, or a twin without a record, gets a whole record through a
// queued insert. Otherwise the record is updated in place (marked changed):
// the decoration, the one costly part, is copied only when the surface
// itself changed; the small fields are always rewritten.

#include "ecs/app/sub_app.hpp"
#include "ecs/commands.hpp"
#include "ecs/param_set.hpp"
#include "ecs/query.hpp"
#include "ecs/removed.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "reactive_render/plan/records.hpp"

namespace reactive_render::extract {

namespace detail {
template <class... Filter>
using SurfaceQuery =
    ecs::Query<const ecs::RenderEntity&, ecs::Ref<surface::ReactiveSurface>,
               ecs::Opt<const shape::ReactivePresentedShape&>, const ecs::std_plugins::GlobalTransform&,
               const plan::ReactiveRenderOrder&, const ecs::std_plugins::ComputedUiOpacity&,
               const ecs::std_plugins::ViewVisibility&, const clip::ComputedReactiveClips&,
               ecs::Opt<const plan::ReactiveShaderEffect&>, Filter...>;
}  // namespace detail

using ChangedSurfaces = detail::SurfaceQuery<
    ecs::Or<ecs::Changed<surface::ReactiveSurface>, ecs::Changed<shape::ReactivePresentedShape>,
            ecs::Changed<ecs::std_plugins::GlobalTransform>, ecs::Changed<ecs::std_plugins::ViewVisibility>,
            ecs::Changed<clip::ComputedReactiveClips>, ecs::Changed<plan::ReactiveRenderOrder>,
            ecs::Changed<ecs::std_plugins::ComputedUiOpacity>, ecs::Changed<plan::ReactiveShaderEffect>>>;
using AllSurfaces = detail::SurfaceQuery<>;

void extract_surfaces(ecs::Query<ecs::Mut<plan::ExtractedReactiveSurface>> records,
                      ecs::Extract<ChangedSurfaces> changed, ecs::Extract<AllSurfaces> all,
                      ecs::Extract<ecs::RemovedComponents<plan::ReactiveShaderEffect>> removed_effects,
                      ecs::Extract<ecs::RemovedComponents<shape::ReactivePresentedShape>> removed_shapes,
                      ecs::Commands commands);

}  // namespace reactive_render::extract
