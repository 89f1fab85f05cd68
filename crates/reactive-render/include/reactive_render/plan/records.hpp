#pragma once
// Render-world records: what extraction copies from the main world
// (`Extracted*`, `ReactiveWindow`) and what preparation derives from it
// (`Prepared*`). Extraction re-inserts a record only when its content
// changed, so a record's change tick is the signal the stages after it read.
//
// Inserting `ExtractedMeshInstance`, `ExtractedReactiveSurface` or
// `ExtractedView` brings its prepared companions in their default state
// (revision 0); preparation fills them.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/window.hpp"
#include "reactive_render/clip.hpp"
#include "reactive_render/plan/components.hpp"
#include "reactive_render/plan/surface_pack.hpp"
#include "reactive_render/shape.hpp"
#include "reactive_render/surface.hpp"

namespace reactive_render::plan {

using ecs::std_plugins::Mat4;
using ecs::std_plugins::Quat;
using ecs::std_plugins::UVec2;
using ecs::std_plugins::Vec3;
using MeshId = ecs::std_plugins::AssetId<ecs::std_plugins::Mesh>;

// ------------------------------------------------------------ prepared records

// Draw-keying state of one drawable instance (mesh or decorated surface).
// Texture order: base colour, normal map, metallic-roughness, emissive,
// occlusion, clearcoat, clearcoat roughness, clearcoat normal, anisotropy,
// depth map.
struct PreparedInstance {
  static constexpr bool tracks_column_changes = true;
  std::array<float, 4> lightmap_uv_rect{0, 0, 1, 1};
  const ReactiveShaderProgram* effect = nullptr;  // not owned; none without an effect
  uint64_t revision = 0;
  float depth_bias = 0;
  std::optional<MeshId> mesh;
  std::array<std::optional<ImageId>, 10> textures{};
  std::optional<ImageId> lightmap_texture;
  uint8_t alpha_mode = 0;
  uint8_t cull_mode = ReactiveMaterial::CULL_BACK;
  uint8_t lightmap_bicubic = 0;
  uint8_t depth_test = 1;
  uint8_t lit = 0;
  uint8_t anisotropic = 0;
  uint8_t transmissive = 0;
  uint8_t receives_shadows = 0;
  uint8_t surface = 0;  // 1: a decorated surface
  uint8_t effect_flag = 0;
  uint8_t effect_variant = 0;
  uint8_t visible = 0;
  // Effect programs compare by content.
  friend bool operator==(const PreparedInstance& a, const PreparedInstance& b);
};

// Source of the GPU record `InstanceProperties`.
//
// The fields every packed record reads come first, in the record's first
// 82 bytes: rewriting 10,000 records reads those two cache lines of each
// and not the third, unless the instance has an effect.
struct PreparedInstanceProperties {
  static constexpr bool tracks_column_changes = true;
  Mat4 world_from_local;
  Vec4 color{1, 1, 1, 1};
  uint8_t kind = 0;  // 0 mesh instance, 1 decorated surface
  uint8_t effect_variant = ReactiveShaderEffect::VARIANT_NONE;  // 2: no effect
  uint8_t effect_flag = 0;
  float effect_progress = 0;
  float effect_seed = 0;
  const ReactiveShaderProgram* effect = nullptr;
  std::array<Vec4, 4> shader_parameters{};
  clip::ComputedReactiveClips clip_regions;
  uint64_t revision = 0;
  friend bool operator==(const PreparedInstanceProperties& a, const PreparedInstanceProperties& b);
};

// Two effect program references name the same program: both none, or equal
// by content.
bool same_program(const ReactiveShaderProgram* a, const ReactiveShaderProgram* b);

// Whether a stored instance-properties record already holds a candidate's
// values: prepared before (revision not 0), same kind, matrix, colour and
// clip regions, and the same effect (parameters and effect values are
// compared only when both have one).
bool same_instance_properties(const PreparedInstanceProperties& stored, const PreparedInstanceProperties& candidate);

// Source of the GPU record `LitInstanceProperties`.
struct PreparedLitInstanceProperties {
  static constexpr bool tracks_column_changes = true;
  Vec4 specular_tint{};
  Vec4 emissive{};
  std::array<float, 4> lightmap_uv_rect{0, 0, 1, 1};
  uint64_t revision = 0;
  float perceptual_roughness = 0;
  float metallic = 0;
  float reflectance = 0;
  float clearcoat = 0;
  float clearcoat_perceptual_roughness = 0;
  float anisotropy_strength = 0;
  float anisotropy_rotation = 0;
  float diffuse_transmission = 0;
  float thickness = 0;
  float emissive_exposure_weight = 0;
  float lightmap_exposure = 0;
  uint8_t anisotropy_texture_enabled = 0;
  friend bool operator==(const PreparedLitInstanceProperties&, const PreparedLitInstanceProperties&) = default;
};

// Source of the GPU record `SurfaceInstanceProperties`.
struct PreparedSurfaceInstanceProperties {
  static constexpr bool tracks_column_changes = true;
  static constexpr uint32_t FLAG_DEPTH_MAP = 1, FLAG_FOG = 2, SURFACE_FLAG_LIGHTMAP = 4,
                            SURFACE_FLAG_LIGHTMAP_BICUBIC = 8, SURFACE_FLAG_RECEIVES_SHADOWS = 16;
  ReactiveUvTransform uv_transform;
  uint64_t revision = 0;
  float alpha_cutoff = 0;
  float alpha_mode = 0;
  float flip_normal_map_y = 0;
  float double_sided = 0;
  float parallax_depth_scale = 0;
  float max_parallax_layer_count = 0;
  uint32_t max_parallax_steps = 0;
  uint32_t flags = 0;
  friend bool operator==(const PreparedSurfaceInstanceProperties&,
                         const PreparedSurfaceInstanceProperties&) = default;
};

// The prepared form of a decorated surface: its world matrix and packed
// decoration (none when its width or height is 0, or its decoration is
// invalid), and whether it is drawn (packed and visible).
struct PreparedReactiveSurface {
  static constexpr bool tracks_column_changes = true;
  Mat4 world_from_local;
  std::optional<PackedReactiveSurface> packed;
  uint64_t revision = 0;
  bool drawn = false;
};

// A view's render target; a window target names the main-world window
// entity (never the primary-window placeholder).
struct ViewTarget {
  enum class Kind : uint8_t { Window, Image, TextureView, Size, None };
  Kind kind = Kind::None;
  ecs::Entity window = ecs::Entity::PLACEHOLDER;
  std::optional<ImageId> image;
  float image_scale_factor = 1;
  uint32_t texture_view = 0;
  UVec2 size;
  // Targets key GPU caches: two NaN scale factors are the same target, so
  // an image target with a NaN scale keeps finding its cached entries.
  friend bool operator==(const ViewTarget& a, const ViewTarget& b) {
    const bool same_scale = a.image_scale_factor == b.image_scale_factor ||
                            (a.image_scale_factor != a.image_scale_factor && b.image_scale_factor != b.image_scale_factor);
    return a.kind == b.kind && a.window == b.window && a.image == b.image && same_scale &&
           a.texture_view == b.texture_view && a.size == b.size;
  }
};

// A view's render properties: what its passes are set up with.
struct PreparedView {
  static constexpr bool tracks_column_changes = true;
  struct EnvironmentMap {
    Quat rotation;
    float intensity = 0;
    uint32_t roughness_mip_multiplier = 0;
    std::optional<ImageId> diffuse;
    std::optional<ImageId> specular;
    bool affects_lightmapped = true;
    friend bool operator==(const EnvironmentMap&, const EnvironmentMap&) = default;
  };
  using Target = ViewTarget;
  Target target;
  uint64_t transmission_steps = 1;
  uint8_t transmission_quality = 1;
  std::optional<EnvironmentMap> environment_map;
  int64_t order = 0;
  uint64_t revision = 0;
  uint32_t msaa_samples = 4;
  std::optional<ImageId> skybox_image;
  std::optional<Vec4> clear_color;
  bool is_active = true;
  bool is_3d = false;
  bool invert_culling = false;
  bool fog_enabled = false;
  friend bool operator==(const PreparedView&, const PreparedView&) = default;
};

struct PreparedViewUniform {
  static constexpr bool tracks_column_changes = true;
  struct Skybox {
    Quat rotation;
    float brightness = 0;
    friend bool operator==(const Skybox&, const Skybox&) = default;
  };
  Mat4 clip_from_world;
  Vec4 view_from_world_z{};
  UVec2 viewport_origin;
  std::optional<UVec2> viewport_size;
  Vec3 camera_world_position;
  std::optional<Skybox> skybox;
  uint64_t revision = 0;
  friend bool operator==(const PreparedViewUniform&, const PreparedViewUniform&) = default;
};

struct PreparedViewLighting {
  static constexpr bool tracks_column_changes = true;
  struct DirectionalLight {
    Vec3 direction;  // towards the light
    Vec4 color{};
    uint8_t affects_lightmapped = 0;
    friend bool operator==(const DirectionalLight&, const DirectionalLight&) = default;
  };
  struct EnvironmentMap {
    Quat rotation;
    float intensity = 0;
    uint32_t roughness_mip_multiplier = 0;
    uint8_t affects_lightmapped = 0;
    friend bool operator==(const EnvironmentMap&, const EnvironmentMap&) = default;
  };
  ReactiveDistanceFog fog;
  Vec4 ambient{};
  uint32_t local_light_count = 0;
  std::optional<EnvironmentMap> environment_map;
  uint64_t lighting_revision = 0;
  uint64_t directional_shadow_revision = 0;
  uint64_t local_light_revision = 0;
  uint64_t revision = 0;
  std::vector<DirectionalLight> directional_lights;  // at most four
  Vec3 camera_world_position;
  float exposure = 1;
  uint8_t shadow_filtering = 1;
  uint8_t ambient_affects_lightmapped = 0;
};

// ----------------------------------------------------------- extracted records

// One mesh instance. `material` is the entity's material (the default when
// it has none) with the base colour's alpha multiplied by the computed
// opacity, `Blend` forced below opacity 1, and `depth_bias` raised by the
// entity's `ReactiveRenderOrder`.
struct ExtractedMeshInstance {
  static constexpr bool tracks_column_changes = true;
  using Required = ecs::Requires<PreparedInstance, PreparedInstanceProperties, PreparedLitInstanceProperties,
                                 PreparedSurfaceInstanceProperties>;
  Mat4 world_from_local;
  ReactiveShaderEffect shader_effect;
  clip::ComputedReactiveClips clips;
  std::optional<ReactiveLightmap> lightmap;
  ReactiveMaterial material;
  std::optional<MeshId> mesh;
  bool visible = true;
  bool receives_shadows = true;
  friend bool operator==(const ExtractedMeshInstance&, const ExtractedMeshInstance&) = default;
};

// Image ids of a material's transmission textures: diffuse transmission,
// specular transmission, thickness.
struct ExtractedTransmissionTextures {
  static constexpr bool tracks_column_changes = true;
  std::array<std::optional<ImageId>, 3> images{};
  friend bool operator==(const ExtractedTransmissionTextures&, const ExtractedTransmissionTextures&) = default;
};

// Image ids of a material's specular textures: specular, specular tint.
struct ExtractedSpecularTextures {
  static constexpr bool tracks_column_changes = true;
  std::array<std::optional<ImageId>, 2> images{};
  friend bool operator==(const ExtractedSpecularTextures&, const ExtractedSpecularTextures&) = default;
};

// A self-contained copy of one decorated surface and what its draw needs.
struct ExtractedReactiveSurface {
  static constexpr bool tracks_column_changes = true;
  using Required = ecs::Requires<PreparedInstance, PreparedInstanceProperties, PreparedReactiveSurface>;
  surface::ReactiveSurface surface;
  std::optional<ReactiveShaderEffect> shader_effect;
  clip::ComputedReactiveClips clips;
  Mat4 world_from_local;
  std::optional<shape::ReactivePresentedShape> presented_shape;
  float render_order = 0;
  float opacity = 1;
  bool visible = true;
};

// One camera's view.
struct ExtractedView {
  static constexpr bool tracks_column_changes = true;
  using Required = ecs::Requires<PreparedView, PreparedViewUniform, PreparedViewLighting>;

  struct EnvironmentMap {
    Quat rotation;
    float intensity = 0;
    uint32_t roughness_mip_multiplier = 0;
    std::optional<ImageId> diffuse;
    std::optional<ImageId> specular;
    bool affects_lightmapped = true;
    friend bool operator==(const EnvironmentMap&, const EnvironmentMap&) = default;
  };
  using Target = ViewTarget;

  Mat4 clip_from_world;
  Mat4 world_from_view;
  Quat skybox_rotation;
  float skybox_brightness = 0;
  std::optional<ImageId> skybox_image;
  ReactiveDistanceFog fog;
  Target target;
  uint64_t transmission_steps = 1;
  uint8_t transmission_quality = 1;
  std::optional<EnvironmentMap> environment_map;
  int64_t order = 0;
  UVec2 viewport_origin;
  std::optional<UVec2> viewport_size;
  uint32_t msaa_samples = 4;
  float exposure = 0;  // 2^(-EV100) / 1.2
  std::optional<Vec4> clear_color;
  std::optional<Vec4> ambient_color;
  std::optional<bool> ambient_affects_lightmapped;
  uint8_t shadow_filtering = 1;
  bool is_active = true;
  bool is_3d = false;
  bool invert_culling = false;
  friend bool operator==(const ExtractedView&, const ExtractedView&) = default;
};

// One window the renderer presents to. Never changed in place: every change
// inserts a whole new record.
struct ReactiveWindow {
  ecs::std_plugins::RawHandleWrapper handle;
  ExtractedView::Target target;
  uint64_t surface_generation = 1;  // raised when the native handle changes
  uint32_t width = 1;
  uint32_t height = 1;
  uint32_t frame_latency = 0;  // 0: not set (the GPU side uses 2)
  uint32_t present_mode = 0;
  uint32_t alpha_mode = 0;
};

}  // namespace reactive_render::plan
