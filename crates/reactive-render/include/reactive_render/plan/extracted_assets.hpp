#pragma once
// The renderer's copies of mesh and image assets (render world).
//
// Each resource keeps one copy per asset id the renderer can use and a
// change set of the ids whose copy was stored anew or dropped. `update`
// converts an asset and stores the copy only when it differs from the one
// held (floats compare as numbers: a NaN makes every conversion a change),
// raising a revision counter shared by all assets of the kind, so revisions
// never repeat. `remove` drops a copy and says whether one was held.
// `initialized` is false until the first extraction has taken its snapshot
// of the store.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "reactive_render/plan/change_set.hpp"

namespace reactive_render::plan {

using AssetKey = ecs::std_plugins::UntypedAssetId;

// One mesh reduced to the vertex layout the shaders read. Every attribute
// list has exactly one entry per position; the flags say whether the mesh
// supplied the attribute for every vertex itself.
struct ExtractedMesh {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 2>> uv0;
  std::vector<std::array<float, 2>> uv1;
  std::vector<std::array<float, 4>> colors;
  std::vector<std::array<float, 3>> normals;
  std::vector<std::array<float, 4>> tangents;
  std::vector<uint32_t> indices;
  uint32_t topology = 3;
  bool has_uv0 = false;
  bool has_uv1 = false;
  bool has_tangents = false;
  friend bool operator==(const ExtractedMesh&, const ExtractedMesh&) = default;

  static ExtractedMesh from_mesh(const ecs::std_plugins::Mesh& mesh);
  // The same conversion into this copy, reusing its vectors' storage.
  void assign_from(const ecs::std_plugins::Mesh& mesh);
};

struct ExtractedMeshAssets {
  AssetChangeSet changes;
  std::map<AssetKey, ExtractedMesh> meshes;
  std::map<AssetKey, uint64_t> revisions;  // same keys as `meshes`
  uint64_t revision_counter = 0;
  bool initialized = false;
  // The last conversion that was not kept, or the copy it replaced: its
  // vectors take the next conversion, so a mesh changed on every update
  // (a text being typed) allocates nothing.
  ExtractedMesh spare;

  bool update(AssetKey id, const ecs::std_plugins::Mesh& mesh);
  bool remove(AssetKey id);
};

// One usable image: two-dimensional (one layer) or a cube (six layers), in
// a format the renderer samples, with its pixels held in the main world.
struct ExtractedImage {
  std::vector<uint8_t> data;
  ecs::std_plugins::ImageSampler sampler;
  uint64_t revision = 0;
  uint32_t view_dimension = 1;  // 1 two-dimensional, 3 cube
  ecs::std_plugins::TextureFormat format = ecs::std_plugins::TextureFormat::Rgba8UnormSrgb;
  ecs::std_plugins::AstcBlock astc_block = ecs::std_plugins::AstcBlock::B4x4;
  ecs::std_plugins::AstcChannel astc_channel = ecs::std_plugins::AstcChannel::Unorm;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t layer_count = 1;
  uint32_t mip_level_count = 1;
  uint8_t data_order = 0;  // 0 layer-major, 1 mip-major
};

struct ExtractedImageAssets {
  AssetChangeSet changes;
  std::map<AssetKey, ExtractedImage> images;
  uint64_t revision_counter = 0;
  bool initialized = false;

  // An image the renderer cannot use is removed instead.
  bool update(AssetKey id, const ecs::std_plugins::Image& image);
  bool remove(AssetKey id);
};

// Whether the renderer samples textures of this format.
bool is_sampleable_format(ecs::std_plugins::TextureFormat format);

}  // namespace reactive_render::plan
