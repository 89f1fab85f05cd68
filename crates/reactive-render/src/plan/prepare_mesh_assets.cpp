// Mesh asset preparation: one `PreparedMesh` per extracted mesh named in the
// extraction's change entries since the last run.

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/check.hpp"
#include "reactive_render/plan/systems.hpp"

namespace reactive_render::plan {

namespace {

// The centre of the positions' bounding box. Each bound is the running
// std::min / std::max over the positions in order (the first of equal values
// kept, a NaN never taken after the first position); the vector form keeps
// exactly that, a position's three axes at once.
Vec3 bounds_center(const std::vector<std::array<float, 3>>& positions) {
#if defined(__SSE2__)
  const auto load = [](const std::array<float, 3>& p) {
    const __m128 xy = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p.data())));
    return _mm_movelh_ps(xy, _mm_load_ss(p.data() + 2));
  };
  __m128 lo = load(positions[0]), hi = lo;
  for (const auto& p : positions) {
    const __m128 v = load(p);
    // minps(a, b) is a < b ? a : b, as std::min(b, a) is.
    lo = _mm_min_ps(v, lo);
    hi = _mm_max_ps(v, hi);
  }
  alignas(16) float l[4], h[4];
  _mm_store_ps(l, lo);
  _mm_store_ps(h, hi);
  return Vec3{(l[0] + h[0]) * 0.5f, (l[1] + h[1]) * 0.5f, (l[2] + h[2]) * 0.5f};
#else
  std::array<float, 3> lo = positions[0], hi = positions[0];
  for (const auto& p : positions) {
    for (size_t a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  return Vec3{(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
#endif
}

}  // namespace

PreparedMesh prepare_mesh(const ExtractedMesh& m, uint64_t revision) {
  PreparedMesh out;
  out.base_bytes = 12 * uint64_t{m.positions.size()} + 4 * uint64_t{m.indices.size()} +
                   8 * uint64_t{m.uv0.size()} + 16 * uint64_t{m.colors.size()};
  out.normal_bytes = 12 * uint64_t{m.normals.size()};
  out.tangent_bytes = 16 * uint64_t{m.tangents.size()};
  out.uv1_bytes = 8 * uint64_t{m.uv1.size()};
  out.revision = revision;
  out.vertex_count = static_cast<uint32_t>(m.positions.size());
  out.index_count = static_cast<uint32_t>(m.indices.size());
  if (!m.positions.empty()) {
    out.center = bounds_center(m.positions);
  }
  out.topology = m.topology;
  out.has_uv0 = m.has_uv0 ? 1 : 0;
  out.has_uv1 = m.has_uv1 ? 1 : 0;
  out.has_tangents = m.has_tangents ? 1 : 0;
  return out;
}

void prepare_mesh_assets(ecs::Res<ExtractedMeshAssets> assets, ecs::ResMut<PreparedMeshAssets> out_res,
                         ecs::Res<ReactiveStageCounters> stages, ecs::Res<ReactiveKeyedWorkCounters> keyed) {
  stages->add(ReactiveStageCounters::prepare_mesh_assets_runs, 1);
  auto& out = out_res.bypass_change_detection();
  std::vector<AssetKey> ids;
  uint64_t newest = out.extracted_generation;
  for (const auto& entry : assets->changes.log) {
    if (entry.generation <= out.extracted_generation) continue;
    ids.insert(ids.end(), entry.ids.begin(), entry.ids.end());
    newest = std::max(newest, entry.generation);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  keyed->add(ReactiveKeyedWorkCounters::mesh_assets_prepared, ids.size());

  std::vector<AssetKey> changed;
  for (const AssetKey& id : ids) {
    const auto mesh = assets->meshes.find(id);
    if (mesh == assets->meshes.end()) {
      if (out.meshes.erase(id) > 0) changed.push_back(id);
      continue;
    }
    const auto revision = assets->revisions.find(id);
    QUON_CHECK(revision != assets->revisions.end(), "extracted mesh without a revision");
    PreparedMesh candidate = prepare_mesh(mesh->second, revision->second);
    auto [it, inserted] = out.meshes.try_emplace(id, candidate);
    if (!inserted) {
      if (it->second == candidate) continue;
      it->second = candidate;
    }
    changed.push_back(id);
  }
  // Only a run that changed an entry marks the resource; the processed
  // generation is bookkeeping and is written on every run.
  if (!changed.empty()) {
    out.changes.append(std::move(changed));
    out_res.set_changed();
  }
  out.extracted_generation = newest;
  assets->changes.consumed_generation->store(newest, std::memory_order_release);
}

}  // namespace reactive_render::plan
