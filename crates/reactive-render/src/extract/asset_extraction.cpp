#include "reactive_render/extract/asset_extraction.hpp"

#include <set>
#include <vector>

namespace reactive_render::extract {

using namespace ecs::std_plugins;
using plan::AssetKey;

void extract_mesh_assets(AssetMessages<Mesh> messages, AssetStore<Mesh> store,
                         ecs::ResMut<plan::ExtractedMeshAssets> extracted) {
  const Assets<Mesh>* meshes = *store ? &(*store)->get() : nullptr;
  auto* reader = *messages ? &**messages : nullptr;
  const bool snapshot = !extracted.get().initialized;
  if (!snapshot && (!reader || reader->is_empty())) return;
  plan::ExtractedMeshAssets& out = extracted.get_mut();
  std::vector<AssetKey> changed;
  if (snapshot) {
    if (meshes) {
      meshes->for_each([&](AssetId<Mesh> id, const Mesh& mesh) {
        if (out.update(id.untyped(), mesh)) changed.push_back(id.untyped());
      });
    }
    out.initialized = true;
  }
  if (reader) {
    reader->for_each([&](const AssetEvent<Mesh>& event) {
      using Kind = AssetEvent<Mesh>::Kind;
      switch (event.kind) {
        case Kind::Added:
        case Kind::Modified:
        case Kind::LoadedWithDependencies:
          if (const Mesh* mesh = meshes ? meshes->get(event.id) : nullptr) {
            if (out.update(event.id.untyped(), *mesh)) changed.push_back(event.id.untyped());
          }
          break;
        case Kind::Removed:
          if (out.remove(event.id.untyped())) changed.push_back(event.id.untyped());
          break;
        case Kind::Unused:
          break;
      }
    });
  }
  out.changes.append(std::move(changed));
}

void extract_images(AssetMessages<Image> messages, AssetStore<Image> store,
                    ecs::ResMut<plan::ExtractedImageAssets> extracted) {
  const Assets<Image>* images = *store ? &(*store)->get() : nullptr;
  auto* reader = *messages ? &**messages : nullptr;
  const bool snapshot = !extracted.get().initialized;
  if (!snapshot && (!reader || reader->is_empty())) return;
  plan::ExtractedImageAssets& out = extracted.get_mut();
  std::vector<AssetKey> changed;
  // Ids converted in this run; an image named by several messages is
  // converted once.
  std::set<AssetKey> handled;
  if (snapshot) {
    if (images) {
      images->for_each([&](AssetId<Image> id, const Image& image) {
        handled.insert(id.untyped());
        if (out.update(id.untyped(), image)) changed.push_back(id.untyped());
      });
    }
    out.initialized = true;
  }
  if (reader) {
    reader->for_each([&](const AssetEvent<Image>& event) {
      using Kind = AssetEvent<Image>::Kind;
      const AssetKey id = event.id.untyped();
      switch (event.kind) {
        case Kind::Added:
        case Kind::Modified:
        case Kind::LoadedWithDependencies: {
          const Image* image = images ? images->get(event.id) : nullptr;
          if (!image || !handled.insert(id).second) break;
          if (out.update(id, *image)) changed.push_back(id);
          break;
        }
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

}  // namespace reactive_render::extract
