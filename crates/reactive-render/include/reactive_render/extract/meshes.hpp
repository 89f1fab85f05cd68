#pragma once
// Mesh instance extraction: an `ExtractedMeshInstance` on the render twin of
// every mesh entity, rebuilt whole when an input changed or an optional
// input was removed since the previous run.
//
// An entity takes part only with all of: its twin link, `Mesh3d`, a global
// transform, `ReactiveRenderOrder`, `ComputedUiOpacity` and
// `ComputedReactiveClips`. The extracted material is the entity's
// `ReactiveMaterial` (the default, unlit, when it has none) with
//  - the base colour's alpha multiplied by the computed opacity (unclamped),
//  - `Blend` forced when the opacity is below 1 (a NaN opacity keeps the mode),
//  - `depth_bias` raised by the render order.
// `visible` is true without a view-visibility component; `receives_shadows`
// is false with `NotShadowReceiver`. The clip list is shared, not copied.
//
// Removed optional inputs (material, view visibility, shader effect,
// lightmap, shadow-receiver marker) are read from their removal streams,
// sorted, de-duplicated and re-extracted after the changed entities; an
// entity in both walks is written twice with the same content. Texture sets
// are copied when they were added or changed, or when the mesh or twin link
// was added. All writes are queued inserts; an idle scene queues nothing.

#include <vector>

#include "ecs/app/sub_app.hpp"
#include "ecs/commands.hpp"
#include "ecs/param_set.hpp"
#include "ecs/query.hpp"
#include "ecs/removed.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/scene.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "reactive_render/plan/records.hpp"

namespace reactive_render::extract {

// The five removal streams that re-extract a mesh.
struct RemovedMeshInputs {
  ecs::Extract<ecs::RemovedComponents<plan::ReactiveMaterial>> material;
  ecs::Extract<ecs::RemovedComponents<ecs::std_plugins::ViewVisibility>> visibility;
  ecs::Extract<ecs::RemovedComponents<plan::ReactiveShaderEffect>> effect;
  ecs::Extract<ecs::RemovedComponents<plan::ReactiveLightmap>> lightmap;
  ecs::Extract<ecs::RemovedComponents<ecs::std_plugins::NotShadowReceiver>> shadow_receiver;
  ECS_PARAM_BUNDLE(material, visibility, effect, lightmap, shadow_receiver)
};

namespace detail {
using MeshItem = ecs::TypeList<const ecs::RenderEntity&, const ecs::std_plugins::Mesh3d&,
                               const ecs::std_plugins::GlobalTransform&,
                               ecs::Opt<const ecs::std_plugins::ViewVisibility&>,
                               ecs::Opt<const plan::ReactiveMaterial&>, const plan::ReactiveRenderOrder&,
                               const ecs::std_plugins::ComputedUiOpacity&, ecs::Opt<const plan::ReactiveLightmap&>,
                               ecs::Has<ecs::std_plugins::NotShadowReceiver>, const clip::ComputedReactiveClips&,
                               ecs::Opt<const plan::ReactiveShaderEffect&>>;
template <class Items, class... Filter>
struct MeshQueryOf;
template <class... Items, class... Filter>
struct MeshQueryOf<ecs::TypeList<Items...>, Filter...> {
  using type = ecs::Query<Items..., Filter...>;
};
}  // namespace detail

using MeshChangeFilter =
    ecs::Or<ecs::Changed<ecs::std_plugins::Mesh3d>, ecs::Changed<ecs::std_plugins::GlobalTransform>,
            ecs::Changed<ecs::std_plugins::ViewVisibility>, ecs::Changed<plan::ReactiveMaterial>,
            ecs::Changed<plan::ReactiveRenderOrder>, ecs::Changed<plan::ReactiveLightmap>,
            ecs::Added<ecs::std_plugins::NotShadowReceiver>, ecs::Changed<clip::ComputedReactiveClips>,
            ecs::Changed<ecs::std_plugins::ComputedUiOpacity>, ecs::Changed<plan::ReactiveShaderEffect>>;
using ChangedMeshes = detail::MeshQueryOf<detail::MeshItem, MeshChangeFilter>::type;
using AllMeshes = detail::MeshQueryOf<detail::MeshItem>::type;

template <class Set>
using ChangedTextureSets =
    ecs::Query<const ecs::RenderEntity&, const Set&,
               ecs::Or<ecs::Changed<Set>, ecs::Added<ecs::std_plugins::Mesh3d>, ecs::Added<ecs::RenderEntity>>>;

// The material an instance draws with, from the entity's material (or the
// default), its computed opacity and its render order.
plan::ReactiveMaterial extracted_material(const plan::ReactiveMaterial* material, float opacity, float render_order);

void extract_meshes(ecs::Commands commands, ecs::Extract<ChangedMeshes> changed, ecs::Extract<AllMeshes> all,
                    RemovedMeshInputs removed,
                    ecs::Extract<ChangedTextureSets<plan::ReactiveTransmissionTextures>> transmission,
                    ecs::Extract<ChangedTextureSets<plan::ReactiveSpecularTextures>> specular);

}  // namespace reactive_render::extract
