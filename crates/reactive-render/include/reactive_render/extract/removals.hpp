#pragma once
// Removal application: the first extraction system.
//
// When a main entity that lives on loses a component that gave its render
// twin a role or an input, the records belonging to it are taken off the
// twin, one queued command per group (a record the twin lacks is passed
// over):
//   mesh       -> the mesh group (`ExtractedMeshInstance`, lit and surface
//                 instance properties, both texture sets), plus the instance
//                 group (`PreparedInstance`, `PreparedInstanceProperties`) and
//                 the transparent-sort entry unless it is still a surface; its
//                 texture-set entries go too;
//   surface    -> `ExtractedReactiveSurface`, `PreparedReactiveSurface`, plus
//                 the instance group and sort entry unless it is still a mesh;
//   camera     -> `ExtractedView`, `PreparedView`, `PreparedViewUniform`;
//   window or native handle -> `ReactiveWindow`;
//   transmission / specular textures -> that extracted set and its entry.
// Despawned entities and entities without a twin are passed over (the sync
// step despawns their twins). The two resources are marked changed only
// when an entry was really dropped.

#include "ecs/app/sub_app.hpp"
#include "ecs/commands.hpp"
#include "ecs/param_set.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/removed.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/window.hpp"
#include "reactive_render/plan/resources.hpp"
#include "reactive_render/surface.hpp"

namespace reactive_render::extract {

template <class T>
using MainRemovals = ecs::Extract<ecs::RemovedComponents<T>>;
using TwinLinks = ecs::Query<const ecs::RenderEntity&>;
using DrawableRoles = ecs::Query<ecs::Has<ecs::std_plugins::Mesh3d>, ecs::Has<surface::ReactiveSurface>>;

void apply_removals(ecs::Commands commands, MainRemovals<ecs::std_plugins::Mesh3d> meshes,
                    MainRemovals<surface::ReactiveSurface> surfaces, MainRemovals<ecs::std_plugins::Camera> cameras,
                    MainRemovals<ecs::std_plugins::Window> windows,
                    MainRemovals<ecs::std_plugins::RawHandleWrapper> handles,
                    MainRemovals<plan::ReactiveTransmissionTextures> transmission,
                    MainRemovals<plan::ReactiveSpecularTextures> specular, ecs::Extract<TwinLinks> twins,
                    ecs::Extract<DrawableRoles> roles, ecs::ResMut<plan::TransparentSortData> sort_data,
                    ecs::ResMut<plan::PreparedMaterialTextureSets> texture_sets);

}  // namespace reactive_render::extract
