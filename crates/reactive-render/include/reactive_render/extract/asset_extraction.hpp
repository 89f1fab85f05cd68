#pragma once
// Mesh and image asset extraction.
//
// The first run snapshots every asset of the store (index ids in index
// order, then UUID ids). Later runs follow the store's asset messages in
// arrival order: added, modified and loaded-with-dependencies convert the
// asset when the store still holds it (an index id of an older generation
// finds nothing); removed drops the copy; unused is ignored. For images an
// id is converted at most once per run (a removed message makes a later
// added message of the same run count again). The ids whose copy was stored
// anew or dropped are appended to the resource's change set as one entry.
// The resource is marked changed only when a run handled something.

#include "ecs/param_set.hpp"
#include "ecs/params.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "reactive_render/plan/extracted_assets.hpp"

namespace reactive_render::extract {

template <class T>
using AssetMessages = ecs::Extract<ecs::Option<ecs::MessageReader<ecs::std_plugins::AssetEvent<T>>>>;
template <class T>
using AssetStore = ecs::Extract<ecs::Option<ecs::Res<ecs::std_plugins::Assets<T>>>>;

void extract_mesh_assets(AssetMessages<ecs::std_plugins::Mesh> messages, AssetStore<ecs::std_plugins::Mesh> store,
                         ecs::ResMut<plan::ExtractedMeshAssets> extracted);
void extract_images(AssetMessages<ecs::std_plugins::Image> messages, AssetStore<ecs::std_plugins::Image> store,
                    ecs::ResMut<plan::ExtractedImageAssets> extracted);

}  // namespace reactive_render::extract
