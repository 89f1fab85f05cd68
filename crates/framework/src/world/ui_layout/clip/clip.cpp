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

void collect_subtree(ecs::Entity seed, const ecs::Query<const ecs::Children&>& children,
                     std::vector<ecs::Entity>& out, std::vector<ecs::Entity>& stack) {
  stack.clear();
  stack.push_back(seed);
  while (!stack.empty()) {
    const ecs::Entity e = stack.back();
    stack.pop_back();
    out.push_back(e);
    if (const auto list = children.get(e)) {
      for (const ecs::Entity c : *list) stack.push_back(c);
    }
  }
}

bool same_regions(std::span<const UiClipRegion> a, std::span<const UiClipRegion> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

void propagate_ui_clips(ChangedClipSources changed_sources,
                        ecs::Query<ecs::Entity, ecs::Changed<ecs::ChildOf>> changed_parents,
                        ClipReceivers receivers, ClipRemovals removed, ecs::Query<const ecs::Children&> children,
                        ecs::Query<const ecs::ChildOf&> parents, ClipSources sources,
                        ecs::Local<ClipScratch> scratch) {
  auto& work = scratch->work;
  auto& stack = scratch->stack;
  work.clear();
  const auto seed = [&](ecs::Entity e) { collect_subtree(e, children, work, stack); };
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
  if (work.empty()) return;
  std::sort(work.begin(), work.end());
  work.erase(std::unique(work.begin(), work.end()), work.end());

  auto lists = receivers.p<1>();
  auto& regions = scratch->regions;
  auto& above = scratch->above;
  auto& chain = scratch->chain;
  above.clear();
  const auto region_of = [&](ecs::Entity p, std::vector<UiClipRegion>& out) {
    const auto source = sources.get(p);
    if (!source) return;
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
  };
  // The regions of every clip source among the ancestors of `e`, outermost
  // first, reading each ancestor once per run. Nullptr when `e` lies deeper
  // than the walk looks.
  const auto regions_above = [&](ecs::Entity e) -> const std::vector<UiClipRegion>* {
    chain.clear();
    const ClipScratch::Above* top = nullptr;
    ecs::Entity at = e;
    for (uint32_t hops = 0;; ++hops) {
      if (const auto found = above.find(at); found != above.end()) {
        top = &found->second;
        break;
      }
      chain.push_back(at);
      const auto link = parents.get(at);
      if (!link) break;
      if (hops + 1 >= ecs::std_plugins::MAX_HIERARCHY_DEPTH) return nullptr;
      at = link->parent;
    }
    // Ancestors of `e`: the walk looks at no more than the limit.
    const std::size_t depth = top ? top->depth + chain.size() : chain.size() - 1;
    if (depth > ecs::std_plugins::MAX_HIERARCHY_DEPTH) return nullptr;
    // Outermost first: each entry extends its parent's.
    const ClipScratch::Above* parent = top;
    ecs::Entity parent_entity = top ? at : ecs::Entity::PLACEHOLDER;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      ClipScratch::Above entry;
      if (parent) {
        entry.regions = parent->regions;
        entry.depth = parent->depth + 1;
        region_of(parent_entity, entry.regions);
      }
      parent = &(above[*it] = std::move(entry));
      parent_entity = *it;
    }
    return &parent->regions;
  };
  for (const ecs::Entity e : work) {
    auto stored = lists.get(e);
    if (!stored) continue;
    const std::vector<UiClipRegion>* shared = regions_above(e);
    if (shared == nullptr) {
      // Deeper than the walk looks: the nearest ancestors only.
      regions.clear();
      uint32_t hops = 0;
      for (auto link = parents.get(e); link && hops < ecs::std_plugins::MAX_HIERARCHY_DEPTH; ++hops) {
        region_of(link->parent, regions);
        link = parents.get(link->parent);
      }
      std::reverse(regions.begin(), regions.end());
      shared = &regions;
    }
    if (same_regions(stored->get().regions(), *shared)) continue;
    stored->get_mut() = ComputedUiClips(*shared);
  }
}

}  // namespace vorla_framework::world::ui_layout::clip
