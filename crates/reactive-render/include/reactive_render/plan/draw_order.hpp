#pragma once
// Canonical orders of the retained frame plan: views by camera order, draws
// by view, pass class, depth test, back-to-front depth (sorted classes only)
// and batch key, shadow casters by mesh and entity, local shadow lights by
// light index. Every order ends in a unique id, so a list without repeats
// sorts the same whatever order it was built in.
//
// Sort depths are computed in single precision with a fixed operation order
// (the file is built without floating-point contraction), so that ties
// resolve the same way everywhere.

#include <cstdint>
#include <vector>

#include "reactive_render/plan/resources.hpp"

namespace reactive_render::plan {

// What ordering draws reads.
struct DrawSortContext {
  const TransparentSortData* sort = nullptr;
  const PreparedMeshAssets* meshes = nullptr;
  const PreparedMaterialTextureSets* texture_sets = nullptr;
  bool any_transmissive = false;
};

// Everything after depth that tells two draws apart.
struct DrawBatchKey {
  uint64_t head = 0;  // alpha mode, depth test, cull mode, bias bits, lit, anisotropic, surface
  std::array<std::optional<ImageId>, 11> textures{};
  uint8_t lightmap_bicubic = 0;
  std::array<std::optional<ImageId>, 3> transmission{};
  std::array<std::optional<ImageId>, 2> specular{};
  std::optional<MeshId> mesh;
  ecs::Entity instance;
};
std::strong_ordering compare_batch_keys(const DrawBatchKey& a, const DrawBatchKey& b);

// 0 opaque, 1 transmissive, 2 blended (alpha modes 2 to 5, not transmissive).
uint8_t draw_class(const RetainedDraw& d);
// The draw's view-space depth without its bias.
float draw_sort_depth(const DrawSortContext& ctx, const RetainedDraw& d);
// The depth `draw_sort_depth` gives an instance placed by `world_from_local`
// whose mesh is centred on `center`, in the view whose depth row is `row`.
float instance_sort_depth(const Mat4& world_from_local, const Vec3& center, const Vec4& row);
// Whether moving a mesh-less instance (a surface) from `was` to `now` keeps
// its depth, bit for bit, in every view of `sort`: its draws keep their order.
bool same_surface_sort_depths(const TransparentSortData& sort, const Mat4& was, const Mat4& now);
DrawBatchKey make_draw_batch_key(const DrawSortContext& ctx, const RetainedDraw& d);
bool draw_order_less(const DrawSortContext& ctx, const RetainedDraw& a, const RetainedDraw& b);

void sort_view_entries(std::vector<std::pair<ecs::Entity, int64_t>>& views);

// Each draw's keys, computed once: the leading part of the order packed
// into two words, and the batch key with every asset id replaced by its
// rank among the ids of this list (0 for none), which keeps their order.
struct DrawSortKeys {
  struct Prefix {
    uint64_t view;
    uint64_t rest;  // class (2 bits), depth test inverted (1 bit), sort depth as a total-order key (32 bits)
    uint32_t index;
  };
  struct Batch {
    uint64_t head;
    // textures, lightmap bicubic, transmission textures, specular textures, mesh
    std::array<uint32_t, 18> ids;
    uint64_t instance;
  };
  std::vector<Prefix> prefix;
  std::vector<Batch> batch;
};
DrawSortKeys make_draw_sort_keys(const std::vector<RetainedDraw>& draws, const DrawSortContext& ctx);
// Orders the keys made by `make_draw_sort_keys`; `prefix[k].index` is then
// the build position of the draw that goes to position k.
void sort_draw_keys(DrawSortKeys& keys);
// Moves each draw to its position in sorted keys.
void apply_draw_order(std::vector<RetainedDraw>& draws, const DrawSortKeys& keys);
// Both of the above.
void sort_retained_draws_by_keys(std::vector<RetainedDraw>& draws, DrawSortKeys& keys);
// Both of the above.
void sort_retained_draws(std::vector<RetainedDraw>& draws, const DrawSortContext& ctx);
void sort_caster_entries(std::vector<ShadowCaster>& casters);
void sort_local_shadow_lights(std::vector<LocalShadowLight>& lights);

}  // namespace reactive_render::plan
