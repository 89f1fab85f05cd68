#include "reactive_render/extract/asset_extraction.hpp"

#include <set>
#include <vector>

namespace reactive_render::extract {

using namespace ecs::std_plugins;
using plan::AssetKey;

namespace {

// One run of an asset extraction. With `convert_once`, an id is converted at
// most once per run (a removed message makes a later added message count
// again); without, every added or modified message converts.
template <class T, class Copies>
void extract_assets(AssetMessages<T>& messages, AssetStore<T>& store, ecs::ResMut<Copies>& extracted,
                    bool convert_once) {
  const Assets<T>* assets = *store ? &(*store)->get() : nullptr;
  auto* reader = *messages ? &**messages : nullptr;
  const bool snapshot = !extracted.get().initialized;
  // Untouched unless there is something to handle.
  if (!snapshot && (!reader || reader->is_empty())) return;
  Copies& out = extracted.get_mut();
  std::vector<AssetKey> changed;
  std::set<AssetKey> handled;
  const auto update = [&](AssetKey id, const T& asset) {
    if (convert_once && !handled.insert(id).second) return;
    if (out.update(id, asset)) changed.push_back(id);
  };
  if (snapshot) {
    if (assets) assets->for_each([&](AssetId<T> id, const T& asset) { update(id.untyped(), asset); });
    out.initialized = true;
  }
  if (reader) {
    reader->for_each([&](const AssetEvent<T>& event) {
      using Kind = typename AssetEvent<T>::Kind;
      const AssetKey id = event.id.untyped();
      switch (event.kind) {
        case Kind::Added:
        case Kind::Modified:
        case Kind::LoadedWithDependencies:
          // An index id of an older generation finds nothing.
          if (const T* asset = assets ? assets->get(event.id) : nullptr) update(id, *asset);
          break;
        case Kind::Removed:
          handled.erase(id);
          if (out.remove(id)) changed.push_back(id);
          break;
        case Kind::Unused:
          break;
      }
    });
  }
  out.changes.append(std::move(changed));
}

}  // namespace

void extract_mesh_assets(AssetMessages<Mesh> messages, AssetStore<Mesh> store,
                         ecs::ResMut<plan::ExtractedMeshAssets> extracted) {
  extract_assets(messages, store, extracted, /*convert_once=*/false);
}

void extract_images(AssetMessages<Image> messages, AssetStore<Image> store,
                    ecs::ResMut<plan::ExtractedImageAssets> extracted) {
  extract_assets(messages, store, extracted, /*convert_once=*/true);
}

}  // namespace reactive_render::extract
