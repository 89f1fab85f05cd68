#pragma once
// Render-world resources of the render plan. All exist from the moment the
// renderer's plugins are built, at their defaults (change sets empty,
// counters zero), and live as long as the render sub-application. A stage
// that has nothing to do leaves its resource untouched (not marked changed),
// so later stages are skipped as unchanged.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ecs/entity.hpp"
#include "reactive_render/plan/change_set.hpp"
#include "reactive_render/plan/extracted_assets.hpp"
#include "reactive_render/plan/records.hpp"

namespace reactive_render::plan {

// Ambient, directional and local lights of this frame.
struct ExtractedLighting {
  struct Directional {
    Vec3 direction;
    Vec4 color{};
    float shadow_depth_bias = 0;
    float shadow_normal_bias = 0;
    bool shadows_enabled = false;
    bool affects_lightmapped = true;
    friend bool operator==(const Directional&, const Directional&) = default;
  };
  struct Local {
    Vec3 position;
    Vec4 color{};
    float range = 0;
    float radius = 0;
    std::optional<std::array<float, 2>> spot_angles;  // outer, inner
    Vec3 spot_direction;
    bool shadows_enabled = false;
    friend bool operator==(const Local&, const Local&) = default;
  };
  std::vector<Directional> directional;
  std::shared_ptr<const std::vector<Local>> local = std::make_shared<const std::vector<Local>>();
  Vec4 ambient_color{};
  uint64_t local_revision = 0;
  uint64_t revision = 0;
  uint8_t ambient_flags = 0;
};

// Shadowed directional lights per view, with their cascades and casters.
struct ExtractedDirectionalShadows {
  struct Cascade {
    Mat4 clip_from_world;
    std::vector<uint64_t> casters;  // render-world entity bits
    float texel_size = 0;
    float far_bound = 0;
    friend bool operator==(const Cascade&, const Cascade&) = default;
  };
  struct Record {
    std::vector<Cascade> cascades;
    uint64_t view = 0;
    uint32_t light = 0;
    float depth_bias = 0;
    float normal_bias = 0;
    uint32_t cascade_config = 0;
    friend bool operator==(const Record&, const Record&) = default;
  };
  std::vector<Record> records;
  uint64_t revision = 0;
  uint32_t map_size = 0;
};

// Shadowed point-light faces and spot lights with the entities each sees.
struct ExtractedLocalShadows {
  struct View {
    Mat4 clip_from_world;
    std::vector<uint64_t> casters;
    uint32_t light_index = 0;
    std::array<float, 3> parameters{};
    bool spot = false;
    friend bool operator==(const View&, const View&) = default;
  };
  std::vector<View> views;
};

// Per mesh asset: stream sizes, counts, bounds centre, topology and which
// optional attributes it has, with the extracted mesh's revision.
struct PreparedMesh {
  uint64_t base_bytes = 0;     // positions, indices, uv0, colours
  uint64_t normal_bytes = 0;
  uint64_t tangent_bytes = 0;
  uint64_t uv1_bytes = 0;
  uint64_t revision = 0;
  uint32_t vertex_count = 0;
  uint32_t index_count = 0;
  Vec3 center;
  uint32_t topology = 3;
  uint8_t has_uv0 = 0;
  uint8_t has_uv1 = 0;
  uint8_t has_tangents = 0;
  friend bool operator==(const PreparedMesh&, const PreparedMesh&) = default;
};

struct PreparedMeshAssets {
  AssetChangeSet changes;
  std::map<AssetKey, PreparedMesh> meshes;
  uint64_t extracted_generation = 0;  // newest extracted change entry processed
};

// Instances that need the screen-space transmission pass: exactly those
// whose specular transmission is above 0.
struct PreparedTransmissionInstances {
  struct Entry {
    Vec4 attenuation_color{};
    uint64_t revision = 0;
    float specular_transmission = 0;
    float ior = 0;
    float attenuation_distance = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  EntityChangeSet changes;
  std::map<ecs::Entity, Entry> entries;
};

// Transmission and specular texture sets per instance.
struct PreparedMaterialTextureSets {
  std::map<ecs::Entity, std::array<std::optional<ImageId>, 3>> transmission;
  std::map<ecs::Entity, std::array<std::optional<ImageId>, 2>> specular;
};

// World matrices of sorted instances and the depth rows of the views.
struct TransparentSortData {
  std::map<ecs::Entity, Mat4> instances;
  std::map<ecs::Entity, Vec4> view_depth_rows;
};

// One visible instance in one active view.
struct RetainedDraw {
  const ReactiveShaderProgram* effect = nullptr;
  ecs::Entity view;
  ecs::Entity instance;
  float depth_bias = 0;
  std::optional<MeshId> mesh;
  // The ten material textures in binding order, then the lightmap; each
  // kept only when the mesh can sample it.
  std::array<std::optional<ImageId>, 11> textures{};
  uint8_t alpha_mode = 0;
  uint8_t cull_mode = 0;
  uint8_t lightmap_bicubic = 0;
  uint8_t depth_test = 1;
  uint8_t lit = 0;
  uint8_t anisotropic = 0;
  uint8_t transmissive = 0;
  uint8_t receives_shadows = 0;
  uint8_t surface = 0;
  uint8_t effect_flag = 0;
  uint8_t effect_variant = 0;
  friend bool operator==(const RetainedDraw& a, const RetainedDraw& b);
};

struct ShadowCaster {
  ecs::Entity entity;
  MeshId mesh;
  std::optional<ImageId> base_color_texture;
  uint8_t cull_mode = 0;
  uint8_t alpha_mode = 0;
  friend bool operator==(const ShadowCaster&, const ShadowCaster&) = default;
};

struct DirectionalShadowPass {
  Mat4 clip_from_world;
  ecs::Entity view;
  std::vector<ShadowCaster> casters;
  uint32_t light_index = 0;
  uint32_t cascade_index = 0;
  float texel_size = 0;
  float far_bound = 0;
  float depth_bias = 0;
  float normal_bias = 0;
  uint32_t cascade_config = 0;
  friend bool operator==(const DirectionalShadowPass&, const DirectionalShadowPass&) = default;
};

struct LocalShadowPass {
  Mat4 clip_from_world;
  uint32_t kind = 0;  // 0 point, 1 spot
  std::vector<ShadowCaster> casters;
  uint32_t light_index = 0;
  std::array<float, 3> parameters{};
  friend bool operator==(const LocalShadowPass&, const LocalShadowPass&) = default;
};

struct LocalShadowLight {
  Mat4 clip_from_world;
  uint32_t light_index = 0;
  std::array<float, 3> parameters{};
  bool is_spot = false;
  uint32_t layer = 0;  // index among the shadowed lights of its kind
  friend bool operator==(const LocalShadowLight&, const LocalShadowLight&) = default;
};

struct EnvironmentMapView {
  ecs::Entity view;
  std::optional<ImageId> diffuse_map;
  std::optional<ImageId> specular_map;
  friend bool operator==(const EnvironmentMapView&, const EnvironmentMapView&) = default;
};
struct SkyboxView {
  ecs::Entity view;
  ImageId skybox_image;
  friend bool operator==(const SkyboxView&, const SkyboxView&) = default;
};
struct TransmissionView {
  ecs::Entity view;
  uint64_t transmission_steps = 1;
  uint8_t transmission_quality = 1;
  friend bool operator==(const TransmissionView&, const TransmissionView&) = default;
};

// What the frame draws: the sorted draws of every active view, the shadow
// passes and the lists later stages derive work from. Replaced, and marked
// changed, only when a rebuild differs from it.
struct RetainedFramePlan {
  std::vector<RetainedDraw> draws;
  std::vector<ImageId> used_images;
  std::vector<ecs::Entity> views;  // active views in view order
  std::vector<ecs::Entity> lit_instances;
  std::vector<ecs::Entity> lit_views;
  std::vector<ecs::Entity> lighting_views;
  std::vector<EnvironmentMapView> environment_maps;
  std::vector<SkyboxView> skyboxes;
  std::vector<MeshId> normal_meshes;
  std::vector<MeshId> tangent_meshes;
  std::vector<MeshId> lightmap_uv_meshes;
  std::vector<ecs::Entity> transparent_instances;
  std::vector<ecs::Entity> transmissive_instances;
  std::vector<TransmissionView> transmission_views;
  std::vector<DirectionalShadowPass> directional_shadow_passes;
  std::vector<LocalShadowPass> local_shadow_passes;
  std::vector<LocalShadowLight> local_shadow_lights;
  uint32_t directional_shadow_map_size = 0;
  uint32_t point_shadow_map_size = 0;
  uint32_t spot_shadow_map_size = 0;
  friend bool operator==(const RetainedFramePlan&, const RetainedFramePlan&) = default;
};

// GPU buffer ranges to write this frame.
struct GpuWritePlan {
  std::vector<ecs::Entity> instance_writes;
  std::vector<ecs::Entity> view_writes;
  std::vector<ecs::Entity> decorated_surfaces;
  uint64_t decorated_surface_bytes = 0;
};

// What the last submission handed to the GPU side.
struct SubmissionState {
  uint64_t submissions = 0;
  uint64_t retained_draws = 0;
  uint64_t retained_views = 0;
  uint64_t uploaded_bytes = 0;
};

}  // namespace reactive_render::plan
