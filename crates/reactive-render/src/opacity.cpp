/*
 * Recomputes the effective opacity of UI subtrees. Dirty entities and those that lost UiOpacity or
 * ChildOf become roots; for each, a climb through the parents gathers the inherited product and a
 * stack walk down writes the new ones.
 */
#include "reactive_render/opacity.hpp"

#include <algorithm>
#include <cmath>

namespace reactive_render::opacity {

using ecs::std_plugins::ComputedUiOpacity;
using ecs::std_plugins::UiOpacity;

float sanitize_opacity(float v) {
  // Must precede the clamp, which would let NaN through: NaN and infinity give 1, while -0.5 is
  // clamped to 0.
  if (!std::isfinite(v)) return 1.0f;
  return std::clamp(v, 0.0f, 1.0f);
}

void propagate_reactive_opacity(DirtyOpacityRoots dirty, ecs::Query<const ecs::ChildOf&> parents, OpacityNodes nodes,
                                ecs::Commands commands, ecs::Local<OpacityScratch> scratch,
                                ecs::RemovedComponents<UiOpacity> removed_opacity,
                                ecs::RemovedComponents<ecs::ChildOf> removed_parent) {
  auto& roots = scratch->roots;
  auto& stack = scratch->stack;
  roots.clear();
  dirty.for_each([&](ecs::Entity e) { roots.push_back(e); });
  for (ecs::Entity e : removed_opacity.read()) roots.push_back(e);
  for (ecs::Entity e : removed_parent.read()) roots.push_back(e);
  if (roots.empty()) return;
  // A set of roots: sorted so the walk order does not depend on storage.
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());

  // Roots may nest. Each starts from its own full ancestor product, so none relies on an outer
  // root having run first.
  for (ecs::Entity root : roots) {
    // The product of the ancestors' factors; the root's own comes below.
    float inherited = 1.0f;
    for (auto link = parents.get(root); link;) {
      const ecs::Entity p = link->parent;
      auto node = nodes.get(p);
      // An ancestor outside the node query ends the climb, so factors above it do not count.
      if (!node) break;
      if (const auto& own = std::get<0>(*node)) inherited *= sanitize_opacity(own->value);
      link = parents.get(p);
    }
    stack.clear();
    stack.push_back({root, inherited});
    while (!stack.empty()) {
      const auto [e, above] = stack.back();
      stack.pop_back();
      auto node = nodes.get(e);
      if (!node) continue;
      const auto& [own, computed, children] = *node;
      // With 0.5 above and an own value of 0.5, k becomes 0.25. Children receive it even if this
      // entity has no ComputedUiOpacity.
      float k = above;
      if (own) k *= sanitize_opacity(own->value);
      // `!=` is true for a stored NaN, so it is rewritten.
      if (computed && computed->value != k) commands.entity(e).try_insert(ComputedUiOpacity{k});
      if (children) {
        for (ecs::Entity c : children->collection()) stack.push_back({c, k});
      }
    }
  }
  roots.clear();
}

}  // namespace reactive_render::opacity
