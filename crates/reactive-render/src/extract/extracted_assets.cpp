/*
 * Copies mesh and image assets into plain records keyed by asset id and reports whether anything
 * changed. Both stores build the new record first, compare it with the stored one, and draw a new
 * number from their revision counter only on a real difference, so sending equal content again
 * leaves the revision alone. Mesh attributes are brought to one entry per position on the way in.
 * An image that cannot be converted is removed from its store instead of leaving an old record
 * behind.
 */
#include "reactive_render/plan/extracted_assets.hpp"

#include <algorithm>
#include <variant>

namespace reactive_render::plan {

using namespace ecs::std_plugins;

namespace {

// The attribute's values when present with exactly this element type.
template <class T>
const std::vector<T>* values_of(const Mesh& mesh, const MeshVertexAttribute& attribute) {
  const Mesh::Attribute* a = mesh.attribute(attribute);
  // get_if gives null for any other element type, so an attribute stored in a different format is
  // treated like a missing one.
  return a ? std::get_if<std::vector<T>>(&a->values) : nullptr;
}

// Copies an attribute cut or padded to `n` entries; true when the mesh
// supplied exactly one non-empty entry per vertex.
template <class T>
bool take(const std::vector<T>* source, size_t n, T fill, std::vector<T>& out) {
  if (source) {
    // The min keeps the end iterator inside a short source. With n = 4 and 3 source values, 3 are
    // copied, the resize below adds one fill value, and the result is false.
    out.assign(source->begin(), source->begin() + static_cast<std::ptrdiff_t>(std::min(n, source->size())));
  } else {
    out.clear();
  }
  out.resize(n, fill);
  // Tests the source, because out has n entries by now whatever was supplied. The empty test
  // matters when n is 0, where an empty source would otherwise match.
  return source && !source->empty() && source->size() == n;
}

}  // namespace

ExtractedMesh ExtractedMesh::from_mesh(const Mesh& mesh) {
  ExtractedMesh out;
  out.assign_from(mesh);
  return out;
}

// Refills the record in place so that its vectors can reuse their storage. Positions go first
// because their count n sets the length of the other vertex arrays.
void ExtractedMesh::assign_from(const Mesh& mesh) {
  ExtractedMesh& out = *this;
  if (const auto* p = values_of<std::array<float, 3>>(mesh, mesh_attribute::POSITION)) {
    out.positions = *p;
  } else {
    out.positions.clear();
  }
  const size_t n = out.positions.size();
  out.has_uv0 = take(values_of<std::array<float, 2>>(mesh, mesh_attribute::UV_0), n, {0, 0}, out.uv0);
  out.has_uv1 = take(values_of<std::array<float, 2>>(mesh, mesh_attribute::UV_1), n, {0, 0}, out.uv1);
  take(values_of<std::array<float, 4>>(mesh, mesh_attribute::COLOR), n, {1, 1, 1, 1}, out.colors);
  take(values_of<std::array<float, 3>>(mesh, mesh_attribute::NORMAL), n, {0, 0, 1}, out.normals);
  out.has_tangents = take(values_of<std::array<float, 4>>(mesh, mesh_attribute::TANGENT), n, {0, 0, 0, 0}, out.tangents);
  // A mesh without indices gets the sequence 0 to n - 1, so the record carries an index list
  // either way; 3 vertices give 0, 1, 2.
  if (!mesh.indices) {
    out.indices.resize(n);
    for (size_t i = 0; i < n; ++i) out.indices[i] = static_cast<uint32_t>(i);
  } else if (const auto* small = std::get_if<std::vector<uint16_t>>(&*mesh.indices)) {
    out.indices.assign(small->begin(), small->end());
  } else {
    // std::get throws if the variant holds anything but 32-bit indices here, so a further index
    // type needs its own branch.
    out.indices = std::get<std::vector<uint32_t>>(*mesh.indices);
  }
  out.topology = static_cast<uint32_t>(mesh.topology);
}

namespace {

// What a kept spare may hold; a larger one (a big model replaced once) is
// given back rather than held for the rest of the run.
constexpr size_t SPARE_BYTES = size_t{8} << 20;

// Counts reserved storage, not used entries, since a cleared vector still holds its allocation.
// The factors are bytes per entry: 12 for three floats, 8 for two, 16 for four, 4 for an index. A
// new array in the record needs a term here, or it escapes the limit.
size_t capacity_bytes(const ExtractedMesh& m) {
  return 12 * m.positions.capacity() + 8 * (m.uv0.capacity() + m.uv1.capacity()) + 16 * m.colors.capacity() +
         12 * m.normals.capacity() + 16 * m.tangents.capacity() + 4 * m.indices.capacity();
}

}  // namespace

bool ExtractedMeshAssets::update(AssetKey id, const Mesh& mesh) {
  spare.assign_from(mesh);
  auto it = meshes.find(id);
  bool changed = true;
  if (it == meshes.end()) {
    meshes.emplace(id, std::move(spare));
    // Moved-from vectors have unspecified contents and plain fields keep their old values, so the
    // spare starts over.
    spare = ExtractedMesh{};
  } else if (it->second == spare) {
    changed = false;
  } else {
    // The replaced record becomes the spare, and its buffers serve the next update.
    std::swap(it->second, spare);
  }
  // Must follow the swap, when the spare holds the old record. A million reserved positions take
  // 12,000,000 bytes, above the limit of 8,388,608, and are freed.
  if (capacity_bytes(spare) > SPARE_BYTES) spare = ExtractedMesh{};
  // One counter serves all ids and remove does not reset it, so an id that is removed and added
  // again gets a higher number than before.
  if (changed) revisions[id] = ++revision_counter;
  return changed;
}

bool ExtractedMeshAssets::remove(AssetKey id) {
  revisions.erase(id);
  return meshes.erase(id) > 0;
}

// There is no default case, so a compiler that warns about unhandled enumerators points out a new
// format. Until it is listed, the last return counts it as not sampleable.
bool is_sampleable_format(TextureFormat f) {
  using F = TextureFormat;
  switch (f) {
    case F::R8Unorm: case F::R8Snorm: case F::R16Unorm: case F::R16Snorm: case F::R16Float:
    case F::Rg8Unorm: case F::Rg8Snorm: case F::Rg16Unorm: case F::Rg16Snorm: case F::Rg16Float:
    case F::Rgba8Unorm: case F::Rgba8UnormSrgb: case F::Rgba8Snorm: case F::Bgra8Unorm: case F::Bgra8UnormSrgb:
    case F::Rgb9e5Ufloat: case F::Rgb10a2Unorm: case F::Rg11b10Ufloat: case F::Rgba16Unorm: case F::Rgba16Snorm:
    case F::Rgba16Float:
    case F::Bc1RgbaUnorm: case F::Bc1RgbaUnormSrgb: case F::Bc2RgbaUnorm: case F::Bc2RgbaUnormSrgb:
    case F::Bc3RgbaUnorm: case F::Bc3RgbaUnormSrgb: case F::Bc4RUnorm: case F::Bc4RSnorm: case F::Bc5RgUnorm:
    case F::Bc5RgSnorm: case F::Bc6hRgbUfloat: case F::Bc6hRgbFloat: case F::Bc7RgbaUnorm: case F::Bc7RgbaUnormSrgb:
    case F::Etc2Rgb8Unorm: case F::Etc2Rgb8UnormSrgb: case F::Etc2Rgb8A1Unorm: case F::Etc2Rgb8A1UnormSrgb:
    case F::Etc2Rgba8Unorm: case F::Etc2Rgba8UnormSrgb: case F::EacR11Unorm: case F::EacR11Snorm:
    case F::EacRg11Unorm: case F::EacRg11Snorm: case F::Astc:
      return true;
    // Integer, 32-bit float, depth and stencil, and two-plane video formats.
    case F::R8Uint: case F::R8Sint: case F::R16Uint: case F::R16Sint: case F::Rg8Uint: case F::Rg8Sint:
    case F::R32Uint: case F::R32Sint: case F::R32Float: case F::Rg16Uint: case F::Rg16Sint: case F::Rgba8Uint:
    case F::Rgba8Sint: case F::Rgb10a2Uint: case F::R64Uint: case F::Rg32Uint: case F::Rg32Sint: case F::Rg32Float:
    case F::Rgba16Uint: case F::Rgba16Sint: case F::Rgba32Uint: case F::Rgba32Sint: case F::Rgba32Float:
    case F::Stencil8: case F::Depth16Unorm: case F::Depth24Plus: case F::Depth24PlusStencil8: case F::Depth32Float:
    case F::Depth32FloatStencil8: case F::NV12: case F::P010:
      return false;
  }
  return false;
}

namespace {

// The copy of a usable image, or nothing.
std::optional<ExtractedImage> convert(const Image& image) {
  // A missing view, or a view without a dimension, means a plain 2D view.
  const TextureViewDimension dim =
      image.view && image.view->dimension ? *image.view->dimension : TextureViewDimension::D2;
  uint32_t layers = 0;
  if (dim == TextureViewDimension::D2) layers = 1;
  else if (dim == TextureViewDimension::Cube) layers = 6;
  else return std::nullopt;
  const TextureDescriptor& t = image.texture;
  // The layer count must match exactly: a six-layer texture without a cube view is refused, and so
  // is a cube view over one layer.
  if (t.size.depth_or_array_layers != layers || t.dimension != TextureDimension::D2) return std::nullopt;
  if (!is_sampleable_format(t.format) || !image.data) return std::nullopt;
  ExtractedImage out;
  out.data = *image.data;
  out.sampler = image.sampler;
  out.view_dimension = static_cast<uint32_t>(dim);
  out.format = t.format;
  // Other formats leave these fields at their defaults, so leftover block settings in the source
  // cannot make equal images compare as different.
  if (t.format == TextureFormat::Astc) {
    out.astc_block = t.astc_block;
    out.astc_channel = t.astc_channel;
  }
  out.width = t.size.width;
  out.height = t.size.height;
  out.layer_count = layers;
  out.mip_level_count = t.mip_level_count;
  out.data_order = static_cast<uint8_t>(image.data_order);
  return out;
}

// Leaves out the revision: a freshly converted image has none yet, so comparing it would make
// unchanged images look new.
bool same_content(const ExtractedImage& a, const ExtractedImage& b) {
  return a.width == b.width && a.height == b.height && a.layer_count == b.layer_count &&
         a.mip_level_count == b.mip_level_count && a.view_dimension == b.view_dimension &&
         a.data_order == b.data_order && a.format == b.format && a.astc_block == b.astc_block &&
         a.astc_channel == b.astc_channel && a.data == b.data && a.sampler == b.sampler;
}

}  // namespace

bool ExtractedImageAssets::update(AssetKey id, const Image& image) {
  std::optional<ExtractedImage> next = convert(image);
  // Here true means that an earlier record was dropped; an unusable image that was never stored
  // reports no change.
  if (!next) return remove(id);
  auto it = images.find(id);
  if (it != images.end() && same_content(it->second, *next)) return false;
  next->revision = ++revision_counter;
  images.insert_or_assign(id, std::move(*next));
  return true;
}

bool ExtractedImageAssets::remove(AssetKey id) { return images.erase(id) > 0; }

}  // namespace reactive_render::plan
