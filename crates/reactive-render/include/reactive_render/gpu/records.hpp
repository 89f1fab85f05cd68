#pragma once
// Byte layouts of the per-instance and decorated-surface records the shaders
// read from storage buffers (WGSL storage-buffer layout, little-endian). One
// definition shared by the write planner, the packers and the frame encoder;
// every size and field offset is checked at compile time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace reactive_render::gpu {

using F32x4 = std::array<float, 4>;
using U32x4 = std::array<uint32_t, 4>;

// -------------------------------------------------------- per-instance records

struct InstanceProperties {
  std::array<F32x4, 4> world_from_local{};  // by columns
  F32x4 color{};
  U32x4 metadata{};                          // kind, first clip, clip count, 0
  F32x4 shader_effect{-1.0f, 0, 0, 0};       // progress, has effect, seed, 0
  std::array<F32x4, 4> shader_parameters{};
};
static_assert(sizeof(InstanceProperties) == 176);
static_assert(offsetof(InstanceProperties, color) == 64);
static_assert(offsetof(InstanceProperties, metadata) == 80);
static_assert(offsetof(InstanceProperties, shader_effect) == 96);
static_assert(offsetof(InstanceProperties, shader_parameters) == 112);

struct LitInstanceProperties {
  float perceptual_roughness = 0;
  float metallic = 0;
  float reflectance = 0;
  float emissive_exposure_weight = 0;
  float clearcoat = 0;
  float clearcoat_perceptual_roughness = 0;
  float diffuse_transmission = 0;
  float thickness = 0;
  F32x4 emissive{};  // w: lightmap exposure
  F32x4 specular_tint{};
  F32x4 anisotropy{};  // strength, cos, sin, texture enabled
  F32x4 lightmap_uv_rect{0, 0, 1, 1};
};
static_assert(sizeof(LitInstanceProperties) == 96);
static_assert(offsetof(LitInstanceProperties, emissive_exposure_weight) == 12);
static_assert(offsetof(LitInstanceProperties, thickness) == 28);
static_assert(offsetof(LitInstanceProperties, emissive) == 32);
static_assert(offsetof(LitInstanceProperties, specular_tint) == 48);
static_assert(offsetof(LitInstanceProperties, anisotropy) == 64);
static_assert(offsetof(LitInstanceProperties, lightmap_uv_rect) == 80);

struct SurfaceInstanceProperties {
  float alpha_cutoff = 0;
  float alpha_mode = 0;
  float flip_normal_map_y = 0;
  float double_sided = 0;
  F32x4 uv_transform_x{1, 0, 0, 0};
  F32x4 uv_transform_y{0, 1, 0, 0};
  F32x4 parallax{};  // depth scale, layer count, steps, flags
};
static_assert(sizeof(SurfaceInstanceProperties) == 64);
static_assert(offsetof(SurfaceInstanceProperties, double_sided) == 12);
static_assert(offsetof(SurfaceInstanceProperties, uv_transform_x) == 16);
static_assert(offsetof(SurfaceInstanceProperties, uv_transform_y) == 32);
static_assert(offsetof(SurfaceInstanceProperties, parallax) == 48);

struct TransmissionInstanceProperties {
  float specular_transmission = 0;
  float ior = 0;
  float attenuation_distance = 0;
  float attenuation_enabled = 0;
  F32x4 attenuation_color{};
};
static_assert(sizeof(TransmissionInstanceProperties) == 32);
static_assert(offsetof(TransmissionInstanceProperties, attenuation_enabled) == 12);
static_assert(offsetof(TransmissionInstanceProperties, attenuation_color) == 16);

struct ClipRegion {
  std::array<F32x4, 4> world_to_local{};
  std::array<float, 2> half_size{};
  std::array<float, 2> padding{};  // x: corner profile, clamped to -1..1 by the shader
  F32x4 corners{};
};
static_assert(sizeof(ClipRegion) == 96);
static_assert(offsetof(ClipRegion, half_size) == 64);
static_assert(offsetof(ClipRegion, padding) == 72);
static_assert(offsetof(ClipRegion, corners) == 80);

// ---------------------------------------------------- decorated-surface records

// Bit 31 of `SurfaceHeader::counts.w`: the shadows are drawn outside the
// surface's clip regions.
inline constexpr uint32_t SHADOWS_IGNORE_CLIP = 1u << 31;

// Paint kinds as the surface shader reads them (`SurfacePaint::metadata.x`).
enum GpuPaintKind : uint32_t {
  GPU_PAINT_SOLID = 0,
  GPU_PAINT_LINEAR = 1,
  GPU_PAINT_RADIAL = 2,
  GPU_PAINT_CONIC = 3,
  GPU_PAINT_IMAGE = 4,
};

struct SurfaceHeader {
  F32x4 size_antialias{};  // width, height, antialias (1/0), pointer length
  F32x4 corners_top{};
  F32x4 corners_bottom{};
  F32x4 border{};   // top, right, bottom, left
  U32x4 ranges{};   // first paint, fill count, border paint, first shadow
  U32x4 counts{};   // shadow count, first cutout, cutout count, pointer side + 1 | SHADOWS_IGNORE_CLIP
  F32x4 outer{};    // quad extension: left, top, right, bottom
  F32x4 reserved{}; // corner smoothing, style scale, pointer centre, pointer width
};
static_assert(sizeof(SurfaceHeader) == 128);
static_assert(offsetof(SurfaceHeader, corners_top) == 16);
static_assert(offsetof(SurfaceHeader, corners_bottom) == 32);
static_assert(offsetof(SurfaceHeader, border) == 48);
static_assert(offsetof(SurfaceHeader, ranges) == 64);
static_assert(offsetof(SurfaceHeader, counts) == 80);
static_assert(offsetof(SurfaceHeader, outer) == 96);
static_assert(offsetof(SurfaceHeader, reserved) == 112);

struct SurfacePaint {
  U32x4 metadata{};  // GPU kind, first stop, stop count, 0
  F32x4 parameters_0{};
  F32x4 parameters_1{};
  F32x4 color{};
};
static_assert(sizeof(SurfacePaint) == 64);
static_assert(offsetof(SurfacePaint, parameters_0) == 16);
static_assert(offsetof(SurfacePaint, parameters_1) == 32);
static_assert(offsetof(SurfacePaint, color) == 48);

struct GradientStop {
  F32x4 color{};
  F32x4 offset{};  // x: offset
};
static_assert(sizeof(GradientStop) == 32);
static_assert(offsetof(GradientStop, offset) == 16);

struct SurfaceShadow {
  F32x4 geometry{};  // offset x, offset y, blur, spread
  F32x4 color{};
  U32x4 metadata{};  // inset flag, 0, 0, 0
};
static_assert(sizeof(SurfaceShadow) == 48);
static_assert(offsetof(SurfaceShadow, color) == 16);
static_assert(offsetof(SurfaceShadow, metadata) == 32);

struct SurfaceCutout {
  F32x4 geometry{};  // origin x, origin y, width, height
  F32x4 corners_top{};
  F32x4 corners_bottom{};
};
static_assert(sizeof(SurfaceCutout) == 48);
static_assert(offsetof(SurfaceCutout, corners_top) == 16);
static_assert(offsetof(SurfaceCutout, corners_bottom) == 32);

// ------------------------------------------------------------- view records

// One 256-byte slot of "reactive-view-uniforms". The first 112 bytes are the
// shaders' `ViewUniform`; the skybox shader reads 208.
struct ViewUniform {
  std::array<F32x4, 4> clip_from_world{};
  F32x4 camera_world_position{};
  F32x4 view_from_world_z{};
  F32x4 viewport{};
  F32x4 skybox_rotation{0, 0, 0, 1};
  float skybox_brightness = 0;
  std::array<float, 3> skybox_padding{};
  std::array<F32x4, 4> world_from_clip{};
  std::array<uint8_t, 48> reserved{};
};
static_assert(sizeof(ViewUniform) == 256);
static_assert(offsetof(ViewUniform, camera_world_position) == 64);
static_assert(offsetof(ViewUniform, viewport) == 96);
static_assert(offsetof(ViewUniform, skybox_rotation) == 112);
static_assert(offsetof(ViewUniform, skybox_brightness) == 128);
static_assert(offsetof(ViewUniform, world_from_clip) == 144);
static_assert(offsetof(ViewUniform, reserved) == 208);

struct DirectionalLightRecord {
  F32x4 direction_to_light{};  // w: lights lightmapped meshes
  F32x4 color{};               // a: cascades as base + count × 65536
};
static_assert(sizeof(DirectionalLightRecord) == 32);

struct FogRecord {
  F32x4 base_color{};
  F32x4 directional_light_color{};
  std::array<float, 3> be{};
  float directional_light_exponent = 0;
  std::array<float, 3> bi{};
  uint32_t mode = 0;
};
static_assert(sizeof(FogRecord) == 64);
static_assert(offsetof(FogRecord, directional_light_exponent) == 44);
static_assert(offsetof(FogRecord, mode) == 60);

// One 256-byte slot of "reactive-view-lighting".
struct LightingUniform {
  F32x4 ambient{};
  F32x4 camera_world_position{};
  float exposure = 0;
  uint32_t directional_count = 0;
  uint32_t local_light_count = 0;
  uint32_t shadow_filter_and_frame = 0;
  std::array<DirectionalLightRecord, 4> directionals{};
  FogRecord fog;
  float environment_intensity = 0;
  uint32_t environment_rotation_xy = 0;
  uint32_t environment_rotation_zw = 0;
  uint32_t environment_metadata = 0;
};
static_assert(sizeof(LightingUniform) == 256);
static_assert(offsetof(LightingUniform, exposure) == 32);
static_assert(offsetof(LightingUniform, shadow_filter_and_frame) == 44);
static_assert(offsetof(LightingUniform, directionals) == 48);
static_assert(offsetof(LightingUniform, fog) == 176);
static_assert(offsetof(LightingUniform, environment_intensity) == 240);
static_assert(offsetof(LightingUniform, environment_metadata) == 252);

template <class T>
inline constexpr bool is_gpu_record_v = std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>;
static_assert(is_gpu_record_v<InstanceProperties> && is_gpu_record_v<SurfaceHeader> && is_gpu_record_v<ClipRegion>);

}  // namespace reactive_render::gpu
