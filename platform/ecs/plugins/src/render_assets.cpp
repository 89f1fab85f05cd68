/*
 * Fills solid-colour images, checks and looks up mesh vertex attributes, and registers the image,
 * font, mesh, material and shader asset types. Attributes are stored by id, and insertion compares
 * the variant held by the values with the declared format.
 */
#include <algorithm>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/render_assets.hpp"

namespace ecs::std_plugins {

Image Image::solid(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba) {
  Image img;
  img.texture.size = Extent3d{width, height, 1};
  img.texture.format = TextureFormat::Rgba8UnormSrgb;
  // Widening to size_t first matters: 65536 by 65536 would wrap to 0 in 32-bit arithmetic.
  std::vector<uint8_t> px(size_t(width) * height * 4);
  for (size_t i = 0; i < px.size(); i += 4) std::copy(rgba.begin(), rgba.end(), px.begin() + std::ptrdiff_t(i));
  img.data = std::move(px);
  return img;
}

void ImagePlugin::build(App& app) {
  init_asset<Image>(app);
  init_asset<Font>(app);
}

VertexFormat format_of(const VertexValues& v) {
  // The order must match the alternatives of VertexValues, since the variant's index picks the
  // entry.
  static constexpr VertexFormat BY_INDEX[] = {VertexFormat::Float32,  VertexFormat::Float32x2, VertexFormat::Float32x3,
                                              VertexFormat::Float32x4, VertexFormat::Uint32,   VertexFormat::Uint16x4,
                                              VertexFormat::Unorm8x4};
  return BY_INDEX[v.index()];
}

size_t vertex_count(const VertexValues& v) {
  return std::visit([](const auto& list) { return list.size(); }, v);
}

bool Mesh::insert_attribute(const MeshVertexAttribute& a, VertexValues values) {
  // A mismatch leaves any attribute already stored under this id untouched.
  if (format_of(values) != a.format) return false;
  attributes.insert_or_assign(a.id, Attribute{a, std::move(values)});
  return true;
}

const Mesh::Attribute* Mesh::attribute(const MeshVertexAttribute& a) const {
  auto it = attributes.find(a.id);
  return it == attributes.end() ? nullptr : &it->second;
}

size_t Mesh::count_vertices() const {
  const Attribute* p = attribute(mesh_attribute::POSITION);
  // A mesh without positions counts as having 0 vertices, whatever other attributes it holds.
  return p ? vertex_count(p->values) : 0;
}

void MeshPlugin::build(App& app) {
  init_asset<Mesh>(app);
  init_asset<StandardMaterial>(app);
  init_asset<Shader>(app);
}

}  // namespace ecs::std_plugins
