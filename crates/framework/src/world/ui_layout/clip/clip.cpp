#include "vorla_framework/world/ui_layout/clip/clip.hpp"

#include <algorithm>
#include <cmath>

namespace vorla_framework::world::ui_layout::clip {

using ecs::std_plugins::GlobalTransform;
using ecs::std_plugins::Vec4;

namespace {

const std::shared_ptr<const std::vector<UiClipRegion>>& empty_list() {
  static const auto list = std::make_shared<const std::vector<UiClipRegion>>();
  return list;
}

}  // namespace

ComputedUiClips::ComputedUiClips() : list_(empty_list()) {}
ComputedUiClips::ComputedUiClips(std::vector<UiClipRegion> regions)
    : list_(regions.empty() ? empty_list() : std::make_shared<const std::vector<UiClipRegion>>(std::move(regions))) {}

bool UiClipRegion::contains_point(Vec3 point) const {
  const float hw = half_size.x;
  const float hh = half_size.y;
  if (!(hw > 0.0F) || !(hh > 0.0F)) return false;
  const Vec4 local = world_to_clip.mul(Vec4{point.x, point.y, point.z, 1.0F});
  const float x = local.x;
  const float y = local.y;
  const auto& [r1, r2, r3, r4] = corner_radii;
  float r = 0.0F;
  if (x < 0.0F) {
    r = y >= 0.0F ? r1 : r4;
  } else {
    r = y >= 0.0F ? r2 : r3;
  }
  if (!(r > 0.0F)) return std::fabs(x) <= hw && std::fabs(y) <= hh;

  const auto near = [hw](float v) { return std::fabs(v - hw) < 1e-5F; };
  float n = 0.0F;
  if (std::fabs(hw - hh) < 1e-5F && near(r1) && near(r2) && near(r3) && near(r4)) {
    n = 2.0F;
  } else {
    n = std::max(std::clamp(smoothing, -1.0F, 1.0F) * 1.8F + 2.0F, 0.2F);
  }
  // 0.29289323 = 1 - 1/sqrt(2): a corner of exponent n and radius r * k
  // crosses the diagonal where a circular corner of radius r does.
  const float k = 0.29289323F / std::max(1.0F - std::pow(2.0F, -1.0F / n), 1e-4F);
  const auto ratio = [](float extent, float a, float b) { return extent / std::max(a + b, 1e-4F); };
  const float m = std::min({ratio(2.0F * hw, r1, r2), ratio(2.0F * hw, r4, r3), ratio(2.0F * hh, r4, r1),
                            ratio(2.0F * hh, r2, r3)});
  const float radius = r * std::min(k, m);
  const float qx = std::fabs(x) - hw + radius;
  const float qy = std::fabs(y) - hh + radius;
  const float d = radius * std::pow(std::pow(std::max(qx, 0.0F) / radius, n) + std::pow(std::max(qy, 0.0F) / radius, n),
                                    1.0F / n) +
                  std::min(std::max(qx, qy), 0.0F);
  return radius >= d;
}

UiClipRegion clip_region_for(const GlobalTransform& transform, presentation::UiVisualSize size,
                             std::array<float, 4> radii, float smoothing) {
  const Mat4 inverse = transform.affine.to_mat4().inverse();
  bool finite = true;
  for (const Vec4& c : inverse.cols) {
    finite = finite && std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z) && std::isfinite(c.w);
  }
  UiClipRegion region;
  if (!finite) {
    // A collapsed source hides everything below it.
    region.half_size = {-1.0F, -1.0F};
    return region;
  }
  region.world_to_clip = inverse;
  const float limit = std::min(size.width, size.height) * 0.5F;
  for (size_t i = 0; i < 4; ++i) {
    // std::max(0, NaN) is 0, so a NaN radius clips as a sharp corner.
    region.corner_radii[i] = std::min(std::max(0.0F, radii[i]), std::max(limit, 0.0F));
  }
  region.half_size = {size.width * 0.5F, size.height * 0.5F};
  region.smoothing = smoothing;
  return region;
}

namespace {

constexpr uint32_t MAX_DEPTH = ecs::std_plugins::MAX_HIERARCHY_DEPTH;

bool same_regions(std::span<const UiClipRegion> a, std::span<const UiClipRegion> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Appends the region `e` gives its descendants when it is a clip source.
bool append_region(const ClipSources& sources, ecs::Entity e, std::vector<UiClipRegion>& out) {
  const auto source = sources.get(e);
  if (!source) return false;
  const auto& [visual, transform, corners, smooth, shape] = *source;
  std::array<float, 4> radii{};
  float smoothing = 0.0F;
  if (shape) {
    radii = shape->radii;
    smoothing = shape->smoothing;
  } else {
    if (corners) radii = corners->radii;
    if (smooth) smoothing = smooth->value;
  }
  out.push_back(clip_region_for(transform, visual, radii, smoothing));
  return true;
}

// The seeds with no other seed among their ancestors: their subtrees cover
// every seed's. Each ancestor is looked at once per run, however many seeds
// lie below it.
void find_roots(ClipScratch& s, const ecs::Query<const ecs::ChildOf&>& parents) {
  s.roots.clear();
  s.seeded.clear();
  const auto is_seed = [&](ecs::Entity e) { return std::binary_search(s.seeds.begin(), s.seeds.end(), e); };
  for (const ecs::Entity seed : s.seeds) {
    s.chain.clear();
    bool above = false;
    auto link = parents.get(seed);
    for (uint32_t hops = 0; link && hops < MAX_DEPTH; ++hops) {
      const ecs::Entity at = link->parent;
      if (const auto known = s.seeded.find(at); known != s.seeded.end()) {
        above = known->second;
        break;
      }
      if (is_seed(at)) {
        above = true;
        break;
      }
      s.chain.push_back(at);
      link = parents.get(at);
    }
    for (const ecs::Entity e : s.chain) s.seeded.emplace(e, above);
    if (!above) s.roots.push_back(seed);
  }
}

// Fills the path with the regions of the sources above `root`, outermost
// first, and returns its number of ancestors (counting no more than the
// walk looks at).
uint32_t path_above(ClipScratch& s, ecs::Entity root, const ecs::Query<const ecs::ChildOf&>& parents,
                    const ClipSources& sources) {
  s.path.clear();
  s.path_depth.clear();
  uint32_t hops = 0;
  for (auto link = parents.get(root); link && hops < MAX_DEPTH; link = parents.get(link->parent)) {
    ++hops;
    if (append_region(sources, link->parent, s.path)) s.path_depth.push_back(hops);
  }
  // Walked nearest first: reverse, and turn distances into depths.
  std::reverse(s.path.begin(), s.path.end());
  std::reverse(s.path_depth.begin(), s.path_depth.end());
  for (uint32_t& d : s.path_depth) d = hops - d;
  return hops;
}

// Visits the subtree of `root` top-down, carrying the regions above each
// entity, and stores every list that differs.
template <class Lists>
void visit_subtree(ClipScratch& s, ecs::Entity root, uint32_t root_depth, Lists& lists,
                   const ecs::Query<const ecs::Children&>& children, const ClipSources& sources) {
  s.stack.clear();
  s.stack.push_back({root, static_cast<uint32_t>(s.path.size()), root_depth});
  while (!s.stack.empty()) {
    const ClipScratch::Visit v = s.stack.back();
    s.stack.pop_back();
    // Everything visited since `v` was pushed lies below its parent and
    // only ever appended past the parent's regions.
    s.path.resize(v.regions);
    s.path_depth.resize(v.regions);
    if (auto stored = lists.get(v.entity)) {
      // Deeper than the walk looks: the nearest ancestors only.
      std::size_t first = 0;
      if (v.depth > MAX_DEPTH) {
        first = static_cast<std::size_t>(
            std::lower_bound(s.path_depth.begin(), s.path_depth.end(), v.depth - MAX_DEPTH) - s.path_depth.begin());
      }
      const std::span<const UiClipRegion> regions = std::span<const UiClipRegion>(s.path).subspan(first);
      if (!same_regions(stored->get().regions(), regions)) {
        stored->get_mut() = ComputedUiClips(std::vector<UiClipRegion>(regions.begin(), regions.end()));
      }
    }
    if (append_region(sources, v.entity, s.path)) s.path_depth.push_back(v.depth);
    if (const auto list = children.get(v.entity)) {
      for (const ecs::Entity c : *list) s.stack.push_back({c, static_cast<uint32_t>(s.path.size()), v.depth + 1});
    }
  }
}

}  // namespace

void propagate_ui_clips(ChangedClipSources changed_sources,
                        ecs::Query<ecs::Entity, ecs::Changed<ecs::ChildOf>> changed_parents,
                        ClipReceivers receivers, ClipRemovals removed, ecs::Query<const ecs::Children&> children,
                        ecs::Query<const ecs::ChildOf&> parents, ClipSources sources,
                        ecs::Local<ClipScratch> scratch) {
  ClipScratch& s = *scratch;
  auto& seeds = s.seeds;
  seeds.clear();
  const auto seed = [&](ecs::Entity e) { seeds.push_back(e); };
  const auto drain = [&](auto& reader) {
    if (reader.is_empty()) return;
    for (const ecs::Entity e : reader.read()) seed(e);
  };
  drain(removed.sizes);
  drain(removed.parents);
  drain(removed.rects);
  drain(removed.corners);
  drain(removed.smoothing);
  drain(removed.shapes);
  changed_sources.for_each(seed);
  changed_parents.for_each(seed);
  receivers.p<0>().for_each(seed);
  if (seeds.empty()) return;
  std::sort(seeds.begin(), seeds.end());
  seeds.erase(std::unique(seeds.begin(), seeds.end()), seeds.end());

  // A list depends only on the sources above its entity, so each changed
  // input's subtree is visited from its top, once.
  find_roots(s, parents);
  auto lists = receivers.p<1>();
  for (const ecs::Entity root : s.roots) {
    const uint32_t depth = path_above(s, root, parents, sources);
    visit_subtree(s, root, depth, lists, children, sources);
  }
}

}  // namespace vorla_framework::world::ui_layout::clip
