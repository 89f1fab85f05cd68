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
#include <set>
#include <unordered_map>
#include <vector>

#include "ecs/entity.hpp"
#include "reactive_render/plan/change_set.hpp"
#include "reactive_render/plan/entity_map.hpp"
#include "reactive_render/plan/extracted_assets.hpp"
#include "reactive_render/plan/records.hpp"

namespace reactive_render::plan {

// Ambient, directional and local lights of this frame, rebuilt by
// `extract_lighting` and written only when they differ. `local_lights` is
// never changed in place: a new list is published, so views holding the
// old one keep a consistent copy.
struct ExtractedLighting {
  struct Directional {
    Vec3 direction_to_light;  // the light's +Z axis
    Vec4 color{};             // linear, times the illuminance
    bool affects_lightmapped = true;
    friend bool operator==(const Directional&, const Directional&) = default;
  };
  struct Local {
    uint64_t entity = 0;  // main-world entity bits: the list's order
    Vec4 color{};         // linear, times intensity / 4π
    Vec3 position;
    float radius = 0;
    float inverse_range_squared = 0;
    Vec3 spot_direction;     // the light's -Z axis; zero for a point light
    float spot_scale = 0;    // 0 for a point light
    float spot_offset = 1;   // 1 for a point light
    bool affects_lightmapped = true;
    bool is_spot() const { return spot_scale != 0; }
    friend bool operator==(const Local&, const Local&) = default;
  };
  static constexpr size_t MAX_DIRECTIONAL = 4;
  std::vector<Directional> directional_lights;
  std::shared_ptr<const std::vector<Local>> local_lights = std::make_shared<const std::vector<Local>>();
  Vec4 ambient{};  // linear, all four components times the brightness
  uint64_t local_light_revision = 0;
  uint64_t revision = 0;
  bool ambient_affects_lightmapped = true;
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
    float cascade_overlap = 0;  // the fraction of a cascade blended into the next
    friend bool operator==(const Record&, const Record&) = default;
  };
  std::vector<Record> records;
  uint64_t revision = 0;
  uint32_t map_size = 0;
};

// Shadowed point-light faces and spot lights with the entities each sees,
// in local-light order (a point light's six faces in face order). Written
// only when it differs; `revision` then rises.
struct ExtractedLocalShadows {
  struct View {
    Mat4 clip_from_world;
    std::vector<uint64_t> casters;  // render-world entity bits, ascending
    uint32_t light_index = 0;
    std::array<float, 3> parameters{};  // depth bias, normal bias, near
    bool spot = false;
    uint32_t face = 0;  // point lights only
    friend bool operator==(const View&, const View&) = default;
  };
  std::vector<View> views;
  uint64_t revision = 0;
  uint32_t point_map_size = 0;
  uint32_t spot_map_size = 0;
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

// Inserts or overwrites `map[key]` with `value` unless it already holds an
// equal value; returns whether the map changed.
template <class Map, class Value>
bool put_if_changed(Map& map, const typename Map::key_type& key, const Value& value) {
  auto [it, inserted] = map.try_emplace(key, value);
  if (inserted) return true;
  if (it->second == value) return false;
  it->second = value;
  return true;
}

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
  float cascade_overlap = 0;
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

// One planned write into a per-slot GPU buffer.
struct GpuBufferWrite {
  ecs::Entity entity;
  uint64_t offset = 0;
  uint64_t size = 0;
  friend bool operator==(const GpuBufferWrite&, const GpuBufferWrite&) = default;
};

// One planned asset upload.
struct GpuAssetUpload {
  AssetKey asset;
  uint64_t bytes = 0;
  friend bool operator==(const GpuAssetUpload&, const GpuAssetUpload&) = default;
};

// Record strides of the per-slot buffers.
inline constexpr uint64_t INSTANCE_STRIDE = 176, LIT_INSTANCE_STRIDE = 96, TRANSMISSION_INSTANCE_STRIDE = 32,
                          SURFACE_INSTANCE_STRIDE = 64, VIEW_STRIDE = 256, VIEW_UNIFORM_WRITE_SIZE = 112,
                          VIEW_LIGHTING_WRITE_SIZE = 256, LOCAL_LIGHT_SIZE = 64;

// What the frame must write to the GPU, and the planner's memory of slots
// and of the revisions it already wrote.
//
// Slots: an entity keeps its slot while it exists, also while it is out of
// the frame. The slot of an entity that no longer has its prepared record
// (despawned, or its drawable role removed) is freed and handed out again,
// lowest first, before a new slot is taken at `next_instance_slot`; so the
// per-slot buffers stay as large as the most entities alive at once.
struct GpuWritePlan {
  struct Slot {
    uint32_t slot = 0;
    uint64_t revision = 0;
  };

  // Output of the last run.
  std::optional<uint64_t> local_lights;  // byte length to upload
  std::vector<GpuAssetUpload> mesh_geometry_uploads, mesh_normal_uploads, mesh_tangent_uploads,
      mesh_lightmap_uv_uploads, image_uploads;
  std::vector<AssetKey> removed_meshes, removed_images;
  std::vector<GpuBufferWrite> instance_writes, lit_instance_writes, transmission_instance_writes,
      surface_instance_writes;
  std::vector<ecs::Entity> decorated_surfaces, removed_decorated_surfaces;
  uint64_t decorated_surface_bytes = 0;
  std::vector<GpuBufferWrite> view_uniform_writes, view_lighting_writes;
  std::vector<ecs::Entity> render_changed_views;
  // Shadow passes to render again (indices into the frame's pass lists).
  std::vector<uint32_t> rebuilt_directional_passes, dirty_directional_passes, changed_local_shadow_lights,
      dirty_local_passes;
  bool directional_shadows_changed = false, point_shadows_changed = false, spot_shadows_changed = false;
  // The shadow lists and map sizes of the previous run, compared with the
  // frame's to find the passes to render again.
  std::vector<DirectionalShadowPass> previous_directional_passes;
  std::vector<LocalShadowPass> previous_local_passes;
  std::vector<LocalShadowLight> previous_local_shadow_lights;
  uint32_t previous_directional_map_size = 0, previous_point_map_size = 0, previous_spot_map_size = 0;
  // Read by the frame encoder; nothing plans a whole redraw, so it stays false.
  bool redraw_all = false;

  // Memory across runs.
  // Instance slots are looked up once per instance when every record is
  // rewritten, so they are found by entity index.
  EntityMap<Slot> instance_slots;
  std::unordered_map<ecs::Entity, Slot> view_slots;
  std::set<uint32_t> free_instance_slots, free_view_slots;
  uint32_t next_instance_slot = 0, next_view_slot = 0;
  std::unordered_map<ecs::Entity, uint64_t> lit_instance_revisions, transmission_instance_revisions,
      surface_instance_revisions, decorated_surface_revisions, view_lighting_revisions;
  uint64_t local_light_revision = 0;
  uint64_t instance_generation = 0, lit_instance_generation = 0, transmission_generation = 0,
           surface_instance_generation = 0, view_uniform_generation = 0, view_lighting_generation = 0,
           view_render_generation = 0, mesh_generation = 0, image_generation = 0;
  std::map<AssetKey, uint64_t> mesh_geometry_revisions, mesh_normal_revisions, mesh_tangent_revisions,
      mesh_lightmap_uv_revisions, image_revisions;

  bool has_writes() const;
};

// What the submissions handed to the GPU side (diagnostics only).
struct SubmissionState {
  uint64_t submissions = 0;
  uint64_t draw_count = 0;
  uint64_t view_count = 0;
  uint64_t planned_upload_bytes = 0;
};

// The bytes a write plan asks to upload.
uint64_t planned_upload_bytes(const GpuWritePlan& plan);

}  // namespace reactive_render::plan
