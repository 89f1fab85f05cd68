/*
 * Gives retained draws a repeatable order: by view, class, depth test, depth for the transmissive
 * and blended classes, then a batch key that brings like draws together. The order exists in two
 * forms that must change together: draw_order_less compares two draws directly, while
 * make_draw_sort_keys precomputes integer keys. Those keys are sorted on their own and then
 * applied, so the sort itself never moves a draw. Views, shadow casters and local lights have
 * simpler sorts of their own.
 */
#include "reactive_render/plan/draw_order.hpp"

#include <algorithm>
#include <bit>
#include <numeric>

#include "reactive_render/plan/order.hpp"

namespace reactive_render::plan {

namespace {

template <size_t N>
std::strong_ordering compare_ids(const std::array<std::optional<ImageId>, N>& a,
                                 const std::array<std::optional<ImageId>, N>& b) {
  for (size_t i = 0; i < N; ++i) {
    if (auto c = order::optional_asset_cmp(a[i], b[i]); c != 0) return c;
  }
  return std::strong_ordering::equal;
}

bool depth_sorted(uint8_t cls) { return cls != 0; }

// The class in the comparison: without any transmissive draw there are only
// opaque and blended draws, which keeps the same order.
uint8_t class_rank(const RetainedDraw& d) { return draw_class(d); }

}  // namespace

std::strong_ordering compare_batch_keys(const DrawBatchKey& a, const DrawBatchKey& b) {
  if (auto c = a.head <=> b.head; c != 0) return c;
  if (auto c = compare_ids(a.textures, b.textures); c != 0) return c;
  if (auto c = a.lightmap_bicubic <=> b.lightmap_bicubic; c != 0) return c;
  if (auto c = compare_ids(a.transmission, b.transmission); c != 0) return c;
  if (auto c = compare_ids(a.specular, b.specular); c != 0) return c;
  if (auto c = order::optional_asset_cmp(a.mesh, b.mesh); c != 0) return c;
  return order::entity_cmp(a.instance, b.instance);
}

// Transmissive wins over the alpha mode: a transmissive draw with alpha_mode 3 is class 1, not 2.
// The numbers are sort ranks, and class 0 is the one that skips depth sorting.
uint8_t draw_class(const RetainedDraw& d) {
  if (d.transmissive != 0) return 1;
  return d.alpha_mode >= 2 && d.alpha_mode <= 5 ? 2 : 0;
}

// Transforms c by m and takes the dot product with r, whose w is a constant term. An unrotated
// move by (0, 0, -5), with c at zero and r = (0, 0, 1, 0), gives -5. Regrouping the sums can
// change the rounding and so the order of close depths.
float instance_sort_depth(const Mat4& m, const Vec3& c, const Vec4& r) {
  const Vec4 &x = m.cols[0], &y = m.cols[1], &z = m.cols[2], &w = m.cols[3];
  const float px = w.x + (z.x * c.z + (y.x * c.y + x.x * c.x));
  const float py = w.y + (z.y * c.z + (y.y * c.y + x.y * c.x));
  const float pz = w.z + (z.z * c.z + (y.z * c.y + x.z * c.x));
  return (r.y * py + r.w) + (r.x * px + r.z * pz);
}

// Each failed lookup keeps a default: without a mesh entry the center is the local origin, and
// without a view row r is zero, which gives depth 0 for finite input.
float draw_sort_depth(const DrawSortContext& ctx, const RetainedDraw& d) {
  Vec3 c{};
  if (d.mesh && ctx.meshes != nullptr) {
    const auto it = ctx.meshes->meshes.find(d.mesh->untyped());
    if (it != ctx.meshes->meshes.end()) c = it->second.center;
  }
  Mat4 m;
  Vec4 r{};
  if (ctx.sort != nullptr) {
    if (const auto it = ctx.sort->instances.find(d.instance); it != ctx.sort->instances.end()) m = it->second;
    if (const auto it = ctx.sort->view_depth_rows.find(d.view); it != ctx.sort->view_depth_rows.end()) r = it->second;
  }
  return instance_sort_depth(m, c, r);
}

// Tells whether the depth of the instance origin stays the same in every view that has a row. With
// c at zero only the translation of a finite matrix counts, so turning about its own origin
// returns true. An empty row table also returns true.
bool same_surface_sort_depths(const TransparentSortData& sort, const Mat4& was, const Mat4& now) {
  // A view without a depth row sorts every instance at depth 0.
  for (const auto& [view, row] : sort.view_depth_rows) {
    (void)view;
    const float a = instance_sort_depth(was, Vec3{}, row), b = instance_sort_depth(now, Vec3{}, row);
    if (std::bit_cast<uint32_t>(a) != std::bit_cast<uint32_t>(b)) return false;
  }
  return true;
}

DrawBatchKey make_draw_batch_key(const DrawSortContext& ctx, const RetainedDraw& d) {
  DrawBatchKey k;
  // Packs the state so that one integer comparison covers it, the alpha mode weighing most. The
  // bias goes in as raw bits, which groups equal biases but does not rank them by value: -1 lands
  // above 1.
  k.head = (uint64_t{d.alpha_mode} << 56) | (uint64_t{d.depth_test} << 48) | (uint64_t{d.cull_mode} << 40) |
           (uint64_t{std::bit_cast<uint32_t>(d.depth_bias)} << 8) | (uint64_t{d.lit} << 2) |
           (uint64_t{d.anisotropic != 0} << 1) | uint64_t{d.surface != 0};
  k.textures = d.textures;
  k.lightmap_bicubic = d.lightmap_bicubic;
  if (ctx.texture_sets != nullptr) {
    if (auto it = ctx.texture_sets->transmission.find(d.instance); it != ctx.texture_sets->transmission.end()) {
      k.transmission = it->second;
    }
    if (auto it = ctx.texture_sets->specular.find(d.instance); it != ctx.texture_sets->specular.end()) {
      k.specular = it->second;
    }
  }
  k.mesh = d.mesh;
  k.instance = d.instance;
  return k;
}

bool draw_order_less(const DrawSortContext& ctx, const RetainedDraw& a, const RetainedDraw& b) {
  if (a.view != b.view) return a.view < b.view;
  const uint8_t ca = class_rank(a), cb = class_rank(b);
  if (ca != cb) return ca < cb;
  if (a.depth_test != b.depth_test) return a.depth_test > b.depth_test;
  if (depth_sorted(ca)) {
    const float da = draw_sort_depth(ctx, a) + a.depth_bias, db = draw_sort_depth(ctx, b) + b.depth_bias;
    if (auto c = order::float_cmp(da, db); c != 0) return c < 0;
  }
  return compare_batch_keys(make_draw_batch_key(ctx, a), make_draw_batch_key(ctx, b)) < 0;
}

void sort_view_entries(std::vector<std::pair<ecs::Entity, int64_t>>& views) {
  std::stable_sort(views.begin(), views.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second < b.second;
    return a.first < b.first;
  });
}

namespace {

// Ranks of asset ids in their shared order: 0 for none, 1 for the lowest.
struct Ranks {
  // Call add for each id, then finish, then rank. Adding 7, 3, 7 leaves {3, 7}, so 3 ranks 1 and 7
  // ranks 2. An id that was never added would get a wrong rank, not an error.
  std::vector<AssetKey> ids;
  void add(const std::optional<AssetKey>& id) {
    if (id) ids.push_back(*id);
  }
  void finish() {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  }
  uint32_t rank(const std::optional<AssetKey>& id) const {
    if (!id) return 0;
    return static_cast<uint32_t>(std::lower_bound(ids.begin(), ids.end(), *id) - ids.begin()) + 1;
  }
};

std::optional<AssetKey> key_of(const std::optional<ImageId>& id) {
  return id ? std::optional<AssetKey>(id->untyped()) : std::nullopt;
}
std::optional<AssetKey> key_of(const std::optional<MeshId>& id) {
  return id ? std::optional<AssetKey>(id->untyped()) : std::nullopt;
}

// -1, 0 or 1.
int batch_cmp(const DrawSortKeys::Batch& a, const DrawSortKeys::Batch& b) {
  if (a.head != b.head) return a.head < b.head ? -1 : 1;
  for (size_t i = 0; i < a.ids.size(); ++i) {
    if (a.ids[i] != b.ids[i]) return a.ids[i] < b.ids[i] ? -1 : 1;
  }
  if (a.instance != b.instance) return a.instance < b.instance ? -1 : 1;
  return 0;
}

}  // namespace

// Needs two passes, since a rank is known only once the ids of all the draws are collected.
// Textures, transmission and specular share one rank table; meshes have their own.
DrawSortKeys make_draw_sort_keys(const std::vector<RetainedDraw>& draws, const DrawSortContext& ctx) {
  DrawSortKeys keys;
  const size_t n = draws.size();
  keys.prefix.resize(n);
  keys.batch.resize(n);
  std::vector<DrawBatchKey> full(n);
  Ranks images, meshes;
  for (size_t i = 0; i < n; ++i) {
    const RetainedDraw& d = draws[i];
    const uint8_t cls = class_rank(d);
    const uint32_t depth = depth_sorted(cls) ? order::float_ukey(draw_sort_depth(ctx, d) + d.depth_bias) : 0;
    // One comparison of the second field covers class, depth test and depth. Class 2 gives
    // 0x400000000 with the depth test and 0x500000000 without, plus the depth key in the low 32
    // bits.
    keys.prefix[i] = {d.view.bits(), (uint64_t{cls} << 33) | (uint64_t{d.depth_test == 0} << 32) | depth,
                      static_cast<uint32_t>(i)};
    full[i] = make_draw_batch_key(ctx, d);
    for (const auto& id : full[i].textures) images.add(key_of(id));
    for (const auto& id : full[i].transmission) images.add(key_of(id));
    for (const auto& id : full[i].specular) images.add(key_of(id));
    meshes.add(key_of(full[i].mesh));
  }
  images.finish();
  meshes.finish();
  for (size_t i = 0; i < n; ++i) {
    const DrawBatchKey& k = full[i];
    DrawSortKeys::Batch& b = keys.batch[i];
    b.head = k.head;
    size_t at = 0;
    for (const auto& id : k.textures) b.ids[at++] = images.rank(key_of(id));
    b.ids[at++] = k.lightmap_bicubic;
    for (const auto& id : k.transmission) b.ids[at++] = images.rank(key_of(id));
    for (const auto& id : k.specular) b.ids[at++] = images.rank(key_of(id));
    b.ids[at++] = meshes.rank(key_of(k.mesh));
    b.instance = k.instance.bits();
  }
  return keys;
}

// Only prefix is sorted. batch stays in build order and is reached through index.
void sort_draw_keys(DrawSortKeys& keys) {
  const auto& batch = keys.batch;
  // The batch key ends in the instance, so the order is total without the
  // build position; the position only breaks ties between repeated draws.
  std::sort(keys.prefix.begin(), keys.prefix.end(),
            [&batch](const DrawSortKeys::Prefix& a, const DrawSortKeys::Prefix& b) {
              if (a.view != b.view) return a.view < b.view;
              if (a.rest != b.rest) return a.rest < b.rest;
              if (const int c = batch_cmp(batch[a.index], batch[b.index]); c != 0) return c < 0;
              return a.index < b.index;
            });
}

// The prefix indices must hold each position from 0 to n-1 exactly once. With indices 2, 0, 1 the
// draws A, B, C become C, A, B. Applying the same keys again would shuffle them further.
void apply_draw_order(std::vector<RetainedDraw>& draws, const DrawSortKeys& keys) {
  const size_t n = draws.size();
  // Apply the permutation in place, cycle by cycle: position k receives the
  // draw that was at prefix[k].index.
  std::vector<bool> done(n, false);
  for (size_t start = 0; start < n; ++start) {
    if (done[start] || keys.prefix[start].index == start) {
      done[start] = true;
      continue;
    }
    // Held aside because the first move overwrites this slot; it fills the last slot of the cycle.
    RetainedDraw held = std::move(draws[start]);
    size_t at = start;
    while (true) {
      done[at] = true;
      const size_t from = keys.prefix[at].index;
      if (from == start) {
        draws[at] = std::move(held);
        break;
      }
      draws[at] = std::move(draws[from]);
      at = from;
    }
  }
}

// keys must have been built from these draws in their current order.
void sort_retained_draws_by_keys(std::vector<RetainedDraw>& draws, DrawSortKeys& keys) {
  if (draws.size() < 2) return;
  sort_draw_keys(keys);
  apply_draw_order(draws, keys);
}

void sort_retained_draws(std::vector<RetainedDraw>& draws, const DrawSortContext& ctx) {
  if (draws.size() < 2) return;
  DrawSortKeys keys = make_draw_sort_keys(draws, ctx);
  sort_retained_draws_by_keys(draws, keys);
}

// Casters with the same mesh end up side by side, ordered by entity within the mesh.
void sort_caster_entries(std::vector<ShadowCaster>& casters) {
  std::stable_sort(casters.begin(), casters.end(), [](const ShadowCaster& a, const ShadowCaster& b) {
    if (auto c = order::asset_cmp(a.mesh, b.mesh); c != 0) return c < 0;
    return a.entity < b.entity;
  });
}

// Lights with an equal index keep their input order.
void sort_local_shadow_lights(std::vector<LocalShadowLight>& lights) {
  std::stable_sort(lights.begin(), lights.end(),
                   [](const LocalShadowLight& a, const LocalShadowLight& b) { return a.light_index < b.light_index; });
}

}  // namespace reactive_render::plan
