// Packing of the view uniform and view lighting slots.

#include <gtest/gtest.h>

#include <cmath>

#include "reactive_render/gpu/view_records.hpp"

namespace reactive_render::gpu {
namespace {

using ecs::std_plugins::Mat4;
using ecs::std_plugins::Vec4;

TEST(ViewRecordsTest, ViewUniformSlot) {
  plan::PreparedViewUniform v;
  // Given by columns: a scale of 2, 4 and 1 with a translation of 1, 2, 3, so the matrix can be
  // inverted and differs from its transpose.
  v.clip_from_world.cols = {Vec4{2, 0, 0, 0}, Vec4{0, 4, 0, 0}, Vec4{0, 0, 1, 0}, Vec4{1, 2, 3, 1}};
  v.viewport_origin = {10, 20};
  v.camera_world_position = {1, 2, 3};
  ViewUniform u = pack_view_uniform(v);
  // No viewport size is set yet, so the last two components are zero; without a skybox the
  // rotation is the identity quaternion and the brightness 0.
  EXPECT_EQ(u.viewport, (F32x4{10, 20, 0, 0}));
  EXPECT_EQ(u.skybox_rotation, (F32x4{0, 0, 0, 1}));
  EXPECT_EQ(u.skybox_brightness, 0.0f);
  EXPECT_EQ(u.camera_world_position, (F32x4{1, 2, 3, 1}));
  // world_from_clip × clip_from_world is the identity.
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0;
      // The first index is the column, so this multiplies row r of the inverse by column c of the
      // original.
      for (int k = 0; k < 4; ++k) sum += u.world_from_clip[k][r] * u.clip_from_world[c][k];
      EXPECT_NEAR(sum, r == c ? 1.0f : 0.0f, 1e-6f) << r << "," << c;
    }
  }
  v.viewport_size = ecs::std_plugins::UVec2{640, 480};
  v.skybox = plan::PreparedViewUniform::Skybox{{0, 0.6f, 0, 0.8f}, 2.5f};
  u = pack_view_uniform(v);
  EXPECT_EQ(u.viewport, (F32x4{10, 20, 640, 480}));
  EXPECT_EQ(u.skybox_rotation, (F32x4{0, 0.6f, 0, 0.8f}));
  EXPECT_EQ(u.skybox_brightness, 2.5f);
}

TEST(ViewRecordsTest, LightingSlot) {
  const ecs::Entity view = ecs::Entity::from_bits(7), other = ecs::Entity::from_bits(9);
  plan::PreparedViewLighting l;
  l.shadow_filtering = 2;
  l.directional_lights = {{{0, 1, 0}, {1, 1, 1, 1}, 1}, {{1, 0, 0}, {0.5f, 0.5f, 0.5f, 1}, 0}};
  l.local_light_count = 3;
  l.environment_map = plan::PreparedViewLighting::EnvironmentMap{{1.5f, -1, 0, 0.5f}, 2, 9, 1};
  // Cascades 0 and 5 belong to the other view and must not be counted, even though 5 names light
  // 1. That leaves 1 and 2 for light 0, and 3 and 4 for light 1.
  std::vector<plan::DirectionalShadowPass> cascades(6);
  for (size_t i = 0; i < cascades.size(); ++i) cascades[i].view = view;
  cascades[0].view = other;
  cascades[1].light_index = 0;
  cascades[2].light_index = 0;
  cascades[3].light_index = 1;
  cascades[4].light_index = 1;
  cascades[5].view = other;
  cascades[5].light_index = 1;
  LightingUniform u = pack_lighting_uniform(l, cascades, view, 70);
  // 26 is 2 + 6 × 4: the filter in the low two bits, and above them the frame number 70 wrapped to
  // 6.
  EXPECT_EQ(u.shadow_filter_and_frame, 26u);
  EXPECT_EQ(u.directional_count, 2u);
  EXPECT_EQ(u.local_light_count, 3u);
  // The first cascade's index plus 65536 times the count: 1 + 2 × 65536 here, 3 + 2 × 65536 =
  // 131075 for the next light. A float holds integers of this size exactly, so equality is fine.
  EXPECT_EQ(u.directionals[0].color[3], 1.0f + 2 * 65536.0f);
  EXPECT_EQ(u.directionals[1].color[3], 131075.0f);  // cascades 3 and 4
  EXPECT_EQ(u.directionals[0].direction_to_light[3], 1.0f);
  // Slots past the two lights stay zero.
  EXPECT_EQ(u.directionals[2].color, (F32x4{}));
  // Two signed 16-bit values, the first in the low half; 1.5 is clamped to 1 before scaling by
  // 32767.
  EXPECT_EQ(u.environment_rotation_xy, 0x8001'7fffu);  // x saturates to 32767, y = -32767
  // 0.5 × 32767 is 16383.5, which rounds up to 16384, or 0x4000.
  EXPECT_EQ(u.environment_rotation_zw, 0x4000'0000u);  // z = 0, w = 16384
  // The map's 9 sits in the low bits and its 1 at bit 16, with bit 31 set on top.
  EXPECT_EQ(u.environment_metadata, (1u << 31) | (1u << 16) | 9u);
  EXPECT_EQ(u.environment_intensity, 2.0f);
}

}  // namespace
}  // namespace reactive_render::gpu
