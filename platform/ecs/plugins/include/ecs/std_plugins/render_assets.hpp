/*
 * Plain data records for shader source, font bytes and a surface material; nothing here loads,
 * checks or draws them. A material refers to its images through optional handles, so it holds no
 * pixels, and a default one has no textures. Every enum takes one byte and numbers its values from
 * 0 in declaration order, so inserting or reordering values changes the numbers.
 */
#pragma once
// Further asset types as data: shaders, fonts and the standard material.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/schedule.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"

namespace ecs::std_plugins {

struct Shader {
  std::string path;
  enum class Language : uint8_t { Glsl, SpirV, Wgsl };
  Language language = Language::Glsl;
  // Raw bytes, so text and binary SpirV share one field; `language` is set separately and must
  // match them.
  std::vector<uint8_t> source;
};

struct Font {
  std::vector<uint8_t> data;
};

// Codes as stored: 0 opaque, 1 mask (with cutoff), 2 blend, 3 premultiplied,
// 4 alpha to coverage, 5 add, 6 multiply.
enum class AlphaMode : uint8_t { Opaque, Mask, Blend, Premultiplied, AlphaToCoverage, Add, Multiply };
enum class UvChannel : uint8_t { Uv0, Uv1 };
enum class Face : uint8_t { Front, Back };
enum class OpaqueRendererMethod : uint8_t { Forward, Deferred, Auto };
enum class ParallaxMappingMethod : uint8_t { Occlusion, Relief };

struct StandardMaterial {
  Color base_color = Color::white();
  UvChannel base_color_channel = UvChannel::Uv0;
  std::optional<Handle<Image>> base_color_texture;
  Color emissive = {0, 0, 0, 1};
  float emissive_exposure_weight = 0;
  std::optional<Handle<Image>> emissive_texture;
  float perceptual_roughness = 0.5f;
  float metallic = 0;
  std::optional<Handle<Image>> metallic_roughness_texture;
  float reflectance = 0.5f;
  float diffuse_transmission = 0;
  float specular_transmission = 0;
  float thickness = 0;
  // In air, 1.5 reflects ((1.5 - 1) / (1.5 + 1))^2 = 0.04 of light head-on; `reflectance` is not
  // derived from it.
  float ior = 1.5f;
  // Infinity means no absorption: any finite path divided by it is 0.
  float attenuation_distance = std::numeric_limits<float>::infinity();
  Color attenuation_color = Color::white();
  std::optional<Handle<Image>> normal_map_texture;
  bool flip_normal_map_y = false;
  std::optional<Handle<Image>> occlusion_texture;
  float clearcoat = 0;
  float clearcoat_perceptual_roughness = 0.5f;
  float anisotropy_strength = 0;
  float anisotropy_rotation = 0;
  bool double_sided = false;
  // Empty means no face is culled, which differs from the default; setting `double_sided` does not
  // clear this.
  std::optional<Face> cull_mode = Face::Back;
  bool unlit = false;
  bool fog_enabled = true;
  AlphaMode alpha_mode = AlphaMode::Opaque;
  float alpha_cutoff = 0.5f;  // Mask only
  float depth_bias = 0;
  float parallax_depth_scale = 0.1f;
  float max_parallax_layer_count = 16;
  float lightmap_exposure = 1;
  // 2x2 by columns, then translation.
  std::array<float, 6> uv_transform{1, 0, 0, 1, 0, 0};
  UvChannel emissive_channel = UvChannel::Uv0;
  UvChannel metallic_roughness_channel = UvChannel::Uv0;
  UvChannel normal_map_channel = UvChannel::Uv0;
  UvChannel occlusion_channel = UvChannel::Uv0;
  OpaqueRendererMethod opaque_render_method = OpaqueRendererMethod::Auto;
  Color specular_tint = Color::white();
  // Unlike the other textures, it has no UV channel field of its own.
  std::optional<Handle<Image>> depth_map;
  ParallaxMappingMethod parallax_mapping_method = ParallaxMappingMethod::Occlusion;
  uint32_t max_relief_mapping_search_steps = 5;  // Relief only
};

}  // namespace ecs::std_plugins
