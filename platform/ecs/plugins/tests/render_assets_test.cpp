/*
 * Checks that a mesh takes attribute data only in the attribute's own format and that a solid
 * image repeats its colour for each pixel.
 */
#include <gtest/gtest.h>

#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/name.hpp"
#include "ecs/std_plugins/render_assets.hpp"
#include "ecs/std_plugins/scene.hpp"

namespace ecs::std_plugins {
namespace {

// The scene and name headers are data only; including them here keeps them
// compiling.
static_assert(sizeof(DirectionalLight) > 0 && sizeof(Name) > 0);

TEST(MeshData, AttributesMustMatchTheirFormat) {
  Mesh m;
  using V3 = std::vector<std::array<float, 3>>;
  using V2 = std::vector<std::array<float, 2>>;
  EXPECT_TRUE(m.insert_attribute(mesh_attribute::POSITION, V3{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_FALSE(m.insert_attribute(mesh_attribute::UV_0, V3{{0, 0, 0}})) << "uv0 is two floats";
  // The refused insert leaves no trace, so the attribute is still absent.
  EXPECT_EQ(m.attribute(mesh_attribute::UV_0), nullptr);
  EXPECT_TRUE(m.insert_attribute(mesh_attribute::UV_0, V2{{0, 0}}));
  // UV_0 holds one entry and POSITION three; the vertex count is 3.
  EXPECT_EQ(m.count_vertices(), 3u);
  m.indices = std::vector<uint16_t>{0, 1, 2};
  EXPECT_EQ(static_cast<int>(m.topology), 3);
  const Image img = Image::solid(2, 1, {1, 2, 3, 4});
  ASSERT_TRUE(img.data.has_value());
  // 2 x 1 pixels of 4 bytes each make 8 bytes.
  EXPECT_EQ(*img.data, (std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace ecs::std_plugins
