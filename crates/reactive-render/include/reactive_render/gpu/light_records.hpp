#pragma once
// Light and shadow records as the lit shaders read them, and the sizing of
// the light buffers and shadow maps.
//
// Records (little-endian, vec4 fields 16-byte aligned): `LocalLightRecord`
// (64 bytes, one per local light in light order), `ShadowCascadeRecord`
// (96 bytes, one per directional cascade) and `LocalShadowLightRecord`
// (96 bytes, indexed by local light; all zero for a light without shadow).
//
// Point-light shadows live in one cube array, six layers per light. A slot
// whose layers would pass the device's array-layer limit (or 32 bits) has no
// layers: its faces are skipped and the sizing logs one line per call that
// had to leave lights out. Nothing here stops the program.
//
// Pure functions; any thread.

#include <array>
#include <cstdint>
#include <optional>

#include "reactive_render/gpu/records.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::gpu {

struct LocalLightRecord {
  F32x4 position_radius{};
  F32x4 color_inverse_square_range{};
  F32x4 direction_spot_scale{};
  F32x4 spot_offset_padding{};  // x spot offset, y lights lightmapped diffuse
};
static_assert(sizeof(LocalLightRecord) == 64);

struct ShadowCascadeRecord {
  std::array<F32x4, 4> clip_from_world{};
  F32x4 params{};    // far bound, texel size, depth bias, normal bias
  F32x4 metadata{};  // x: the fraction blended into the next cascade
};
static_assert(sizeof(ShadowCascadeRecord) == 96);
static_assert(offsetof(ShadowCascadeRecord, params) == 64);

struct LocalShadowLightRecord {
  std::array<F32x4, 4> clip_from_world{};
  F32x4 params{};    // kind (0 none, 1 point, 2 spot), layer, depth bias, normal bias
  F32x4 metadata{};  // x: the depth scale of a point light's cube projection
};
static_assert(sizeof(LocalShadowLightRecord) == 96);
static_assert(is_gpu_record_v<LocalLightRecord> && is_gpu_record_v<ShadowCascadeRecord> &&
              is_gpu_record_v<LocalShadowLightRecord>);

LocalLightRecord pack_local_light(const plan::ExtractedLighting::Local& light);

struct ShadowCascadeInput {
  plan::Mat4 clip_from_world;
  float far_bound = 0, texel_size = 0, depth_bias = 0, normal_bias = 0, blend_fraction = 0;
};
ShadowCascadeRecord pack_shadow_cascade(const ShadowCascadeInput& cascade);

struct LocalShadowInput {
  plan::Mat4 clip_from_world;
  bool spot = false;
  uint32_t layer = 0;
  float depth_bias = 0, normal_bias = 0, depth_scale = 0;
};
LocalShadowLightRecord pack_local_shadow_light(const LocalShadowInput& shadow);

// Storage-buffer capacity in elements for `needed`: the smallest power of
// two at least `needed`, and at least 1.
uint64_t grown_capacity(uint64_t needed);

struct ShadowMapSize {
  uint32_t size = 1;
  uint32_t layers = 1;
  friend bool operator==(const ShadowMapSize&, const ShadowMapSize&) = default;
};

// The point lights of `count` that fit a cube array of `layer_limit`
// layers (six each); logs once when some do not.
uint32_t point_lights_within_limit(uint64_t count, uint32_t layer_limit);

struct ShadowMapSizes {
  ShadowMapSize directional, point, spot;
  friend bool operator==(const ShadowMapSizes&, const ShadowMapSizes&) = default;
};

struct ShadowMapCounts {
  uint64_t cascades = 0, point_lights = 0, spot_lights = 0;
  uint32_t directional_size = 0, point_size = 0, spot_size = 0;
  uint32_t layer_limit = 256;  // the device's array-layer limit
};

// The maps a frame wants: 1 × 1 with the fewest layers (one, or six for
// the point map) when nothing casts, else the configured size (at least 1)
// with one layer per cascade, six per point light and one per spot light,
// each within `layer_limit`.
ShadowMapSizes wanted_shadow_maps(const ShadowMapCounts& counts);

// The cube-array layer of `face` (0..5) of the point light in `slot`:
// slot × 6 + face, or nothing when the face is out of range or the layer
// does not fit below `layer_limit`.
std::optional<uint32_t> point_face_layer(uint32_t slot, uint32_t face, uint32_t layer_limit);

inline constexpr uint32_t VIEW_UNIFORM_STRIDE = 256;

// Dynamic offsets (view uniform, view lighting) of shadow view `index`
// among the shadow views that follow the `camera_views` camera slots.
std::optional<std::array<uint32_t, 2>> shadow_view_offsets(uint32_t camera_views, uint64_t index);

}  // namespace reactive_render::gpu
