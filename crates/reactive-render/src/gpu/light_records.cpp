/*
 * Turns lighting data into the packed records the shaders read, and works out shadow map sizes,
 * array layers and view offsets. The functions keep no state and depend on their arguments alone.
 * Counts are handled in 64 bits and then clamped or rejected before they are narrowed to 32.
 */
#include "reactive_render/gpu/light_records.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "base/log.hpp"

namespace reactive_render::gpu {

namespace {

QUON_LOG_TARGET("reactive_render::gpu")

constexpr uint32_t U32_MAX = std::numeric_limits<uint32_t>::max();
constexpr uint32_t CUBE_FACES = 6;

std::array<F32x4, 4> columns(const plan::Mat4& m) {
  std::array<F32x4, 4> out{};
  for (size_t c = 0; c < 4; ++c) out[c] = {m.cols[c].x, m.cols[c].y, m.cols[c].z, m.cols[c].w};
  return out;
}

uint32_t saturate_u32(uint64_t v) { return v > U32_MAX ? U32_MAX : static_cast<uint32_t>(v); }

}  // namespace

LocalLightRecord pack_local_light(const plan::ExtractedLighting::Local& light) {
  LocalLightRecord r;
  r.position_radius = {light.position.x, light.position.y, light.position.z, light.radius};
  r.color_inverse_square_range = {light.color.x, light.color.y, light.color.z, light.inverse_range_squared};
  r.direction_spot_scale = {light.spot_direction.x, light.spot_direction.y, light.spot_direction.z,
                            light.spot_scale};
  // The lightmapped flag travels as a float, 1 or 0, in the second component.
  r.spot_offset_padding = {light.spot_offset, light.affects_lightmapped ? 1.0f : 0.0f, 0, 0};
  return r;
}

ShadowCascadeRecord pack_shadow_cascade(const ShadowCascadeInput& c) {
  ShadowCascadeRecord r;
  r.clip_from_world = columns(c.clip_from_world);
  r.params = {c.far_bound, c.texel_size, c.depth_bias, c.normal_bias};
  r.metadata = {c.blend_fraction, 0, 0, 0};
  return r;
}

LocalShadowLightRecord pack_local_shadow_light(const LocalShadowInput& s) {
  LocalShadowLightRecord r;
  r.clip_from_world = columns(s.clip_from_world);
  // The first component tells the light kind: 2 for a spot light, 1 otherwise.
  r.params = {s.spot ? 2.0f : 1.0f, static_cast<float>(s.layer), s.depth_bias, s.normal_bias};
  r.metadata = {s.depth_scale, 0, 0, 0};
  return r;
}

uint64_t grown_capacity(uint64_t needed) {
  if (needed < 2) return 1;
  // Above 2^63 no 64-bit power of two is large enough and std::bit_ceil would be undefined, so the
  // exact count is returned. Otherwise 5 becomes 8.
  if (needed > (uint64_t{1} << 63)) return needed;
  return std::bit_ceil(needed);
}

uint32_t point_lights_within_limit(uint64_t count, uint32_t layer_limit) {
  // A light needs all six faces, so a remainder is wasted: 20 layers fit 3 lights, and a count of
  // 5 is cut to 3.
  const uint64_t fit = layer_limit / CUBE_FACES;
  if (count <= fit) return static_cast<uint32_t>(count);
  log().warn("Point-light shadows beyond the cube array's {} layers are skipped lights={} kept={}", layer_limit,
             count, fit);
  return static_cast<uint32_t>(fit);
}

ShadowMapSizes wanted_shadow_maps(const ShadowMapCounts& n) {
  const uint32_t limit = std::max<uint32_t>(n.layer_limit, 1);
  ShadowMapSizes out;
  if (n.cascades != 0) {
    out.directional = {std::max<uint32_t>(n.directional_size, 1), std::clamp<uint32_t>(saturate_u32(n.cascades), 1, limit)};
  }
  // Even without point lights the map has six layers, since a cube array view needs whole cubes.
  out.point = {1, CUBE_FACES};
  if (n.point_lights != 0) {
    const uint32_t kept = point_lights_within_limit(n.point_lights, limit);
    out.point = {std::max<uint32_t>(n.point_size, 1), std::max(kept * CUBE_FACES, CUBE_FACES)};
  }
  if (n.spot_lights != 0) {
    out.spot = {std::max<uint32_t>(n.spot_size, 1), std::clamp<uint32_t>(saturate_u32(n.spot_lights), 1, limit)};
  }
  return out;
}

// Slot 2, face 3 is layer 15, which is valid with a limit of 16 but not with 15.
std::optional<uint32_t> point_face_layer(uint32_t slot, uint32_t face, uint32_t layer_limit) {
  if (face >= CUBE_FACES) return std::nullopt;
  const uint64_t layer = uint64_t{slot} * CUBE_FACES + face;  // cannot wrap in 64 bits
  if (layer >= layer_limit) return std::nullopt;
  return static_cast<uint32_t>(layer);
}

std::optional<std::array<uint32_t, 2>> shadow_view_offsets(uint32_t camera_views, uint64_t index) {
  const uint64_t offset = (uint64_t{camera_views} + index) * VIEW_UNIFORM_STRIDE;
  // The index is tested as well because a huge one could wrap the 64-bit product into a small
  // offset.
  if (index > U32_MAX || offset > U32_MAX) return std::nullopt;
  return std::array<uint32_t, 2>{static_cast<uint32_t>(offset), 0};
}

}  // namespace reactive_render::gpu
