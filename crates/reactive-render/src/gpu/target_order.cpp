/*
 * Gives view targets a total order, so that a list of them can be sorted and stripped of
 * duplicates. Targets are ordered by kind first and then by the fields that kind uses; equality is
 * defined as a comparison result of zero, which keeps sorting and deduplication in agreement.
 */
#include "reactive_render/gpu/target_order.hpp"

#include <algorithm>
#include <cmath>

namespace reactive_render::gpu {

namespace {

template <class T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// NaN equals NaN and sorts before every number. With plain < it would seem equal to all numbers,
// which breaks the ordering std::sort requires.
int compare_scale(float a, float b) {
  const bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return an && bn ? 0 : (an ? -1 : 1);
  return three_way(a, b);
}

int compare_image(const std::optional<plan::ImageId>& a, const std::optional<plan::ImageId>& b) {
  // A missing image sorts before a present one, and two missing images are equal.
  if (!a || !b) return three_way(a.has_value(), b.has_value());
  const auto& ia = a->untyped();
  const auto& ib = b->untyped();
  if (ia.is_uuid() != ib.is_uuid()) return ia.is_uuid() ? 1 : -1;
  if (ia.is_uuid()) return three_way(ia.uuid().bytes, ib.uuid().bytes);
  // Generation outranks index: generation 1, index 9 comes before generation 2, index 0.
  if (int c = three_way(ia.index().generation, ib.index().generation); c != 0) return c;
  return three_way(ia.index().index, ib.index().index);
}

}  // namespace

int compare_render_targets(const plan::ViewTarget& a, const plan::ViewTarget& b) {
  using Kind = plan::ViewTarget::Kind;
  if (int c = three_way(static_cast<uint8_t>(a.kind), static_cast<uint8_t>(b.kind)); c != 0) return c;
  switch (a.kind) {
    case Kind::Window:
      return three_way(a.window.bits(), b.window.bits());
    case Kind::Image:
      if (int c = compare_image(a.image, b.image); c != 0) return c;
      return compare_scale(a.image_scale_factor, b.image_scale_factor);
    case Kind::TextureView:
      return three_way(a.texture_view, b.texture_view);
    case Kind::Size:
      if (int c = three_way(a.size.x, b.size.x); c != 0) return c;
      return three_way(a.size.y, b.size.y);
    case Kind::None:
      return 0;
  }
  return 0;
}

bool render_targets_equal(const plan::ViewTarget& a, const plan::ViewTarget& b) {
  return compare_render_targets(a, b) == 0;
}

void sort_and_dedup_render_targets(std::vector<plan::ViewTarget>& targets) {
  if (targets.size() < 2) return;
  std::sort(targets.begin(), targets.end(),
            [](const plan::ViewTarget& a, const plan::ViewTarget& b) { return compare_render_targets(a, b) < 0; });
  // std::unique removes adjacent equals, so it relies on the sort above having used the same
  // comparison.
  targets.erase(std::unique(targets.begin(), targets.end(), render_targets_equal), targets.end());
}

}  // namespace reactive_render::gpu
