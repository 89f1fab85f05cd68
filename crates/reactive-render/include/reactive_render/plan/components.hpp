#pragma once
// The renderer's main-world components of drawables and cameras. Extraction
// copies them into the render world; the render plan reads the copies.
// Every type here keeps a column change summary, so an unchanged column
// costs extraction one tick comparison.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/math.hpp"

namespace reactive_render::plan {

using ecs::std_plugins::Vec4;
using ImageHandle = ecs::std_plugins::Handle<ecs::std_plugins::Image>;
using ImageId = ecs::std_plugins::AssetId<ecs::std_plugins::Image>;

// ------------------------------------------------------------ shader effects

using ReactiveShaderProgramId = uint64_t;

// A static shader program record (defined once, referenced by pointer).
struct ReactiveShaderProgram {
  struct Pass {
    std::string_view vertex_entry;
    std::string_view fragment_entry;
    uint32_t vertex_count = 0;
    uint8_t additive_blend = 0;
    uint8_t clip_opt_out = 0;
    friend bool operator==(const Pass&, const Pass&) = default;
  };
  struct Texture {
    std::vector<uint8_t> encoded;   // the encoded image file
    std::string_view extension;     // its file extension
    uint32_t texture_binding = 0;
    uint32_t sampler_binding = 0;
    uint8_t srgb = 0;
    friend bool operator==(const Texture&, const Texture&) = default;
  };
  std::string_view surface_code;
  std::string_view surface_fragment_entry;
  std::vector<Pass> passes;
  std::vector<Texture> textures;
  ReactiveShaderProgramId id = 0;
  std::optional<std::string_view> mesh_code;
  std::optional<std::string_view> mesh_fragment_entry;
  friend bool operator==(const ReactiveShaderProgram&, const ReactiveShaderProgram&) = default;
};

struct ReactiveShaderEffect {
  static constexpr bool tracks_column_changes = true;
  static constexpr uint8_t VARIANT_NONE = 2;

  struct Effect {
    const ReactiveShaderProgram* program = nullptr;
    float progress = 0;
    float seed = 0;
    uint8_t flag = 0;
    uint8_t variant = VARIANT_NONE;
    // Programs compare by content.
    friend bool operator==(const Effect& a, const Effect& b) {
      const bool same_program =
          a.program == b.program || (a.program != nullptr && b.program != nullptr && *a.program == *b.program);
      return same_program && a.progress == b.progress && a.seed == b.seed && a.flag == b.flag &&
             a.variant == b.variant;
    }
  };
  std::array<Vec4, 4> parameters{};
  std::optional<Effect> effect;
  friend bool operator==(const ReactiveShaderEffect&, const ReactiveShaderEffect&) = default;
};

// ------------------------------------------------------------------- order

// Draw order among transparent and UI draws (projected from UI depth).
struct ReactiveRenderOrder {
  static constexpr bool tracks_column_changes = true;
  float value = 0;
  friend constexpr bool operator==(ReactiveRenderOrder, ReactiveRenderOrder) = default;
};

// ---------------------------------------------------------------- material

enum class ReactiveAlphaMode : uint8_t {
  Opaque = 0,
  Mask = 1,  // threshold: `alpha_cutoff`
  Blend = 2,
  Premultiplied = 3,
  Add = 4,
  Multiply = 5,
  AlphaToCoverage = 6,
};

// 2D affine transform of texture coordinates: a 2x2 matrix by columns and a
// translation.
struct ReactiveUvTransform {
  std::array<float, 4> matrix{1, 0, 0, 1};
  std::array<float, 2> translation{0, 0};
  friend constexpr bool operator==(const ReactiveUvTransform&, const ReactiveUvTransform&) = default;
};

enum class ReactiveParallaxMappingMethod : uint32_t { Occlusion = 0, Relief = 1 };

struct ReactiveMaterial {
  static constexpr bool tracks_column_changes = true;
  static constexpr uint8_t CULL_NONE = 0, CULL_FRONT = 1, CULL_BACK = 2;

  ReactiveUvTransform uv_transform;
  Vec4 base_color{1, 1, 1, 1};
  Vec4 attenuation_color{1, 1, 1, 1};
  Vec4 specular_tint{1, 1, 1, 1};
  Vec4 emissive{0, 0, 0, 1};
  std::optional<ImageHandle> base_color_texture;
  std::optional<ImageHandle> normal_map_texture;
  std::optional<ImageHandle> metallic_roughness_texture;
  std::optional<ImageHandle> emissive_texture;
  std::optional<ImageHandle> occlusion_texture;
  std::optional<ImageHandle> clearcoat_texture;
  std::optional<ImageHandle> clearcoat_roughness_texture;
  std::optional<ImageHandle> clearcoat_normal_texture;
  std::optional<ImageHandle> anisotropy_texture;
  std::optional<ImageHandle> depth_map;
  float alpha_cutoff = 0;
  float depth_bias = 0;
  float perceptual_roughness = 0.5f;
  float metallic = 0;
  float reflectance = 0.5f;
  float clearcoat = 0;
  float clearcoat_perceptual_roughness = 0.5f;
  float anisotropy_strength = 0;
  float anisotropy_rotation = 0;
  float diffuse_transmission = 0;
  float specular_transmission = 0;
  float thickness = 0;
  float ior = 1.5f;
  float attenuation_distance = std::numeric_limits<float>::infinity();
  float parallax_depth_scale = 0.1f;
  float max_parallax_layer_count = 16;
  float emissive_exposure_weight = 0;
  float lightmap_exposure = 1;
  ReactiveParallaxMappingMethod parallax_mapping_method = ReactiveParallaxMappingMethod::Occlusion;
  uint32_t max_parallax_steps = 0;  // relief mapping only
  ReactiveAlphaMode alpha_mode = ReactiveAlphaMode::Opaque;
  uint8_t cull_mode = CULL_BACK;
  bool flip_normal_map_y = false;
  bool double_sided = false;
  bool fog_enabled = true;
  bool depth_test = true;  // false: the draw ignores the depth buffer
  bool lit = false;        // false: unlit

  friend bool operator==(const ReactiveMaterial&, const ReactiveMaterial&) = default;
};

struct ReactiveLightmap {
  static constexpr bool tracks_column_changes = true;
  ImageHandle image;
  std::array<float, 4> uv_rect{0, 0, 1, 1};  // min x, min y, max x, max y
  bool bicubic_sampling = false;
  friend bool operator==(const ReactiveLightmap&, const ReactiveLightmap&) = default;
};

struct ReactiveTransmissionTextures {
  static constexpr bool tracks_column_changes = true;
  std::optional<ImageHandle> diffuse_transmission;
  std::optional<ImageHandle> specular_transmission;
  std::optional<ImageHandle> thickness;
  friend bool operator==(const ReactiveTransmissionTextures&, const ReactiveTransmissionTextures&) = default;
};

struct ReactiveSpecularTextures {
  static constexpr bool tracks_column_changes = true;
  std::optional<ImageHandle> specular;
  std::optional<ImageHandle> specular_tint;
  friend bool operator==(const ReactiveSpecularTextures&, const ReactiveSpecularTextures&) = default;
};

// ------------------------------------------------------------------ cameras

struct ReactiveDistanceFog {
  static constexpr bool tracks_column_changes = true;
  enum class Falloff : uint32_t { None = 0, Linear = 1, Exponential = 2, ExponentialSquared = 3, Atmospheric = 4 };

  Falloff falloff = Falloff::None;
  // Linear: start, end. Exponential kinds: density. Atmospheric: extinction
  // (three values), then inscattering (three values).
  std::array<float, 6> parameters{};
  Vec4 color{1, 1, 1, 1};
  Vec4 directional_light_color{1, 1, 1, 1};
  float directional_light_exponent = 0;

  // Equal when kind, the kind's own parameters, both colours and the
  // exponent are equal as floats.
  friend bool operator==(const ReactiveDistanceFog& a, const ReactiveDistanceFog& b);
};

struct ReactiveScreenSpaceTransmission {
  uint64_t steps = 1;
  uint8_t quality = 1;
  friend constexpr bool operator==(const ReactiveScreenSpaceTransmission&,
                                   const ReactiveScreenSpaceTransmission&) = default;
};

}  // namespace reactive_render::plan
