#pragma once
// Scene settings as data with their defaults: lights, shadows, cascades,
// environment, skybox, fog, transmission and lightmaps. The cascades and
// the lists of meshes each shadow view sees are computed by
// `ShadowViewsPlugin` (shadow_views.hpp); the call UI spawns no lights.

#include <array>
#include <cstdint>
#include <map>
#include <numbers>
#include <optional>
#include <vector>

#include "ecs/component.hpp"
#include "ecs/entity.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/math.hpp"

namespace ecs::std_plugins {

// Where the cascades of a directional light end, as distances in front of
// the camera, nearest first; each cascade after the first starts
// `overlap_proportion` of the previous bound before it, and the first at
// `minimum_distance`.
struct CascadeShadowConfig {
  std::vector<float> bounds{5.0f, 20.0f, 50.0f, 150.0f};
  float overlap_proportion = 0.2f;
  float minimum_distance = 0.1f;
  friend bool operator==(const CascadeShadowConfig&, const CascadeShadowConfig&) = default;
};

// A directional light's cascades per camera, nearest first.
struct Cascades {
  struct Cascade {
    Mat4 world_from_cascade;
    Mat4 clip_from_world;  // orthographic, depth 1 nearest the light
    float texel_size = 0;  // world units per shadow-map texel
    friend bool operator==(const Cascade&, const Cascade&) = default;
  };
  std::map<Entity, std::vector<Cascade>> cascades;
  friend bool operator==(const Cascades&, const Cascades&) = default;
};

// The meshes each cascade of a directional light sees, per camera: one list
// per cascade, in cascade order.
struct CascadesVisibleEntities {
  std::map<Entity, std::vector<std::vector<Entity>>> entities;
  friend bool operator==(const CascadesVisibleEntities&, const CascadesVisibleEntities&) = default;
};

// The meshes a point light's six cube faces, or a spot light's cone, see:
// the lists the renderer's local shadow views draw. Each list is ascending
// without repeats.
struct CubemapVisibleEntities {
  std::array<std::vector<Entity>, 6> faces;
  friend bool operator==(const CubemapVisibleEntities&, const CubemapVisibleEntities&) = default;
};
struct VisibleMeshEntities {
  std::vector<Entity> entities;
  friend bool operator==(const VisibleMeshEntities&, const VisibleMeshEntities&) = default;
};

// Illuminance in lux, intensity in lumens.
struct DirectionalLight {
  using Required = Requires<CascadeShadowConfig, Cascades, CascadesVisibleEntities>;
  Color color = Color::white();
  float illuminance = 10'000;
  bool shadows_enabled = false;
  float shadow_depth_bias = 0.02f;
  float shadow_normal_bias = 1.8f;
  bool affects_lightmapped_mesh_diffuse = true;
};

struct PointLight {
  using Required = Requires<CubemapVisibleEntities>;
  Color color = Color::white();
  float intensity = 1'000'000;
  float range = 20;
  float radius = 0;
  bool shadows_enabled = false;
  float shadow_depth_bias = 0.08f;
  float shadow_normal_bias = 0.6f;
  float shadow_map_near_z = 0.1f;
  bool affects_lightmapped_mesh_diffuse = true;
};

struct SpotLight {
  using Required = Requires<VisibleMeshEntities>;
  Color color = Color::white();
  float intensity = 1'000'000;
  float range = 20;
  float radius = 0;
  bool shadows_enabled = false;
  float shadow_depth_bias = 0.02f;
  float shadow_normal_bias = 1.8f;
  float outer_angle = std::numbers::pi_v<float> / 4;
  float inner_angle = 0;
  float shadow_map_near_z = 0.1f;
  bool affects_lightmapped_mesh_diffuse = true;
};

// A resource for the whole scene, or a component on one camera.
struct AmbientLight {
  Color color = Color::white();
  float brightness = 80;
  bool affects_lightmapped_meshes = true;
};

struct DirectionalLightShadowMap {
  uint32_t size = 2048;
};
struct PointLightShadowMap {
  uint32_t size = 1024;
};

struct EnvironmentMapLight {
  Handle<Image> diffuse_map;
  Handle<Image> specular_map;
  float intensity = 0;
  Quat rotation;
  bool affects_lightmapped_mesh_diffuse = true;
};

struct Skybox {
  Handle<Image> image;
  float brightness = 0;
  Quat rotation;
};

struct FogFalloff {
  enum class Kind : uint8_t { Linear, Exponential, ExponentialSquared, Atmospheric };
  Kind kind = Kind::Linear;
  float start = 0, end = 100;          // Linear
  float density = 0;                   // Exponential kinds
  Vec3 extinction, inscattering;       // Atmospheric
};

struct DistanceFog {
  Color color = {1, 1, 1, 1};
  Color directional_light_color = {0, 0, 0, 0};
  float directional_light_exponent = 8;
  FogFalloff falloff;
};

struct ScreenSpaceTransmission {
  uint32_t steps = 1;
  enum class Quality : uint8_t { Low, Medium, High, Ultra };
  Quality quality = Quality::Medium;
};

// Codes as stored: 0 hardware 2x2, 1 gaussian, 2 temporal.
enum class ShadowFilteringMethod : uint8_t { Hardware2x2, Gaussian, Temporal };

struct NotShadowReceiver {};
struct NotShadowCaster {};

struct Lightmap {
  Handle<Image> image;
  std::array<float, 4> uv_rect{0, 0, 1, 1};  // min x, min y, max x, max y
  bool bicubic_sampling = false;
};

}  // namespace ecs::std_plugins
