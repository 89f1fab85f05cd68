#pragma once
// Meshes as data: typed vertex attributes, u16 or u32 indices and a
// primitive topology (0 point list, 1 line list, 2 line strip, 3 triangle
// list, 4 triangle strip). Attributes are kept in attribute-id order.
// `MeshPlugin` registers the `Mesh`, `StandardMaterial` and `Shader` stores.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/asset.hpp"

namespace ecs::std_plugins {

enum class PrimitiveTopology : uint8_t { PointList = 0, LineList = 1, LineStrip = 2, TriangleList = 3, TriangleStrip = 4 };

enum class VertexFormat : uint8_t { Float32, Float32x2, Float32x3, Float32x4, Uint32, Uint16x4, Unorm8x4 };

struct MeshVertexAttribute {
  uint32_t id = 0;
  std::string_view name;
  VertexFormat format = VertexFormat::Float32x3;
  friend constexpr bool operator==(const MeshVertexAttribute& a, const MeshVertexAttribute& b) {
    return a.id == b.id && a.format == b.format;
  }
};

namespace mesh_attribute {
inline constexpr MeshVertexAttribute POSITION{0, "Vertex_Position", VertexFormat::Float32x3};
inline constexpr MeshVertexAttribute NORMAL{1, "Vertex_Normal", VertexFormat::Float32x3};
inline constexpr MeshVertexAttribute UV_0{2, "Vertex_Uv", VertexFormat::Float32x2};
inline constexpr MeshVertexAttribute UV_1{3, "Vertex_Uv_1", VertexFormat::Float32x2};
inline constexpr MeshVertexAttribute TANGENT{4, "Vertex_Tangent", VertexFormat::Float32x4};
inline constexpr MeshVertexAttribute COLOR{5, "Vertex_Color", VertexFormat::Float32x4};
}  // namespace mesh_attribute

using VertexValues = std::variant<std::vector<float>, std::vector<std::array<float, 2>>, std::vector<std::array<float, 3>>,
                                  std::vector<std::array<float, 4>>, std::vector<uint32_t>,
                                  std::vector<std::array<uint16_t, 4>>, std::vector<std::array<uint8_t, 4>>>;

// The format a value list has.
VertexFormat format_of(const VertexValues& v);
size_t vertex_count(const VertexValues& v);

using Indices = std::variant<std::vector<uint16_t>, std::vector<uint32_t>>;

struct Mesh {
  struct Attribute {
    MeshVertexAttribute attribute;
    VertexValues values;
  };
  PrimitiveTopology topology = PrimitiveTopology::TriangleList;
  std::map<uint32_t, Attribute> attributes;
  std::optional<Indices> indices;

  explicit Mesh(PrimitiveTopology t = PrimitiveTopology::TriangleList) : topology(t) {}
  // Inserts (or replaces) an attribute. False when the values' format is
  // not the attribute's format; nothing is stored then.
  bool insert_attribute(const MeshVertexAttribute& a, VertexValues values);
  const Attribute* attribute(const MeshVertexAttribute& a) const;
  // The number of vertices: the length of the position attribute, else 0.
  size_t count_vertices() const;
};

// The mesh an entity draws.
struct Mesh3d {
  static constexpr bool tracks_column_changes = true;
  Handle<Mesh> mesh;
};

// The material an entity draws with.
template <class M>
struct MeshMaterial3d {
  Handle<M> material;
};

struct MeshPlugin : Plugin {
  void build(App& app) override;
};

}  // namespace ecs::std_plugins
