/*
 * Keeps the parts of UI layout outside the flow solver: boxes placed by fractions of their parent,
 * depths inherited down the hierarchy, unit planes scaled to their visual size, and the request to
 * lay out everything again. Each step compares before it writes, except for the relayout request,
 * whose whole effect is to flag layout roots as changed.
 */
#include <algorithm>
#include <cmath>

#include "base/check.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/ui_layout/flow/ecs_adapter.hpp"
#include "vorla_framework/world/ui_layout/systems.hpp"

namespace vorla_framework::world::ui_layout {

namespace sp = ecs::std_plugins;

// Flow layout divides by this scale, so zero or a non-finite value would spoil every size derived
// from it. A NaN fails `isfinite`.
void require_absolute_scale(float scale) {
  QUON_CHECK(std::isfinite(scale) && scale > 0.0F, "ui layout absolute scale must be finite and positive");
}

// The search begins at the entity itself, and the nearest root wins. Without one, or past the hop
// limit that ends a cyclic chain, the scale is 1.
float layout_scale_above(ecs::Entity entity, const ecs::Query<const ecs::ChildOf&>& parents,
                         const ecs::Query<const UiLayoutRoot&>& roots) {
  ecs::Entity at = entity;
  for (uint32_t hop = 0; hop < sp::MAX_HIERARCHY_DEPTH; ++hop) {
    if (const auto root = roots.get(at)) return root->absolute_scale;
    const auto link = parents.get(at);
    if (!link) break;
    at = link->parent;
  }
  return 1.0F;
}

void system_plain_layout(
    ecs::Query<ecs::Entity, const UiPlainLayout&, const sp::Transform&, const Dimension&,
               ecs::Opt<const ecs::ChildOf&>>
        nodes,
    ecs::Query<const Dimension&> sizes, ecs::Query<const ecs::ChildOf&> parents,
    ecs::Query<const UiLayoutRoot&> roots, ecs::Commands commands) {
  using C = node::SceneComponents;
  nodes.for_each([&](ecs::Entity e, const UiPlainLayout& plain, const sp::Transform& transform,
                     const Dimension& size, const auto& parent) {
    Dimension box;
    if (parent) {
      if (const auto parent_size = sizes.get(parent->parent)) box = *parent_size;
    }
    const float scale = layout_scale_above(e, parents, roots);
    // Fractions run from the top left corner, translations from the parent's centre with y up. In
    // a 200 by 100 parent, fractions (0.75, 0.25) give (50, 25).
    const flow::FlowVec2 translation{(plain.x_fraction - 0.5F) * box.width, (0.5F - plain.y_fraction) * box.height};
    const flow::FlowVec2 dimension{plain.width * scale, plain.height * scale};
    flow::FlowWrite write;
    const flow::FlowTranslation now = C::translation(transform);
    if (now.has_nan || now.x != translation.x || now.y != translation.y) write.translation = translation;
    if (size.width != dimension.x || size.height != dimension.y) write.size = dimension;
    if (write.translation || write.size) flow::queue_flow_write<C>(commands, e, write);
  });
}

// Starts from the changed nodes and from those that lost their parent, and carries each new value
// down through the subtree.
void propagate_ui_depth(DepthSeeds nodes, ecs::RemovedComponents<ecs::ChildOf> orphaned,
                        ecs::Query<const ecs::ChildOf&> parents, ecs::Local<DepthScratch> scratch) {
  auto& seeds = scratch->seeds;
  auto& stack = scratch->stack;
  seeds.clear();
  nodes.p<0>().for_each([&](ecs::Entity e) { seeds.push_back(e); });
  if (!orphaned.is_empty()) {
    for (const ecs::Entity e : orphaned.read()) seeds.push_back(e);
  }
  if (seeds.empty()) return;
  std::sort(seeds.begin(), seeds.end());
  seeds.erase(std::unique(seeds.begin(), seeds.end()), seeds.end());

  auto depth = nodes.p<1>();
  // Seeds come in entity order, not tree order. A seed taken before its changed ancestor may start
  // from an old base, but the ancestor's own walk passes over it later and corrects it.
  for (const ecs::Entity seed : seeds) {
    float base = 0.0F;
    if (const auto link = parents.get(seed)) {
      if (const auto parent = depth.get(link->parent)) base = std::get<1>(*parent).get().value;
    }
    stack.clear();
    stack.emplace_back(seed, base);
    uint32_t visited = 0;
    // The count bounds the walk at 2^24 nodes, which ends it if the child lists form a cycle.
    while (!stack.empty() && visited++ < (1U << 24)) {
      const auto [e, inherited] = stack.back();
      stack.pop_back();
      auto node = depth.get(e);
      if (!node) continue;  // no computed depth: its children count from 0 and are unaffected
      auto& [asked, computed, children] = *node;
      const UiDepth want = asked ? *asked : UiDepth{};
      // Under a parent at 2, a relative 1 gives 3, while an absolute 10 gives 10 and is what the
      // children then inherit.
      const float value = want.form == DepthForm::Absolute ? want.value : inherited + want.value;
      if (!(computed.get().value == value)) computed.get_mut().value = value;
      if (!children) continue;
      const auto& list = children->collection();
      for (auto it = list.rbegin(); it != list.rend(); ++it) stack.emplace_back(*it, value);
    }
  }
  seeds.clear();
}

// The values stay as they are; flagging the roots is enough for queries that filter on changed
// layout roots.
void observer_relayout_all(ecs::On<UiRelayoutAll>, ecs::Query<ecs::Mut<UiLayoutRoot>> roots) {
  roots.for_each([](ecs::Mut<UiLayoutRoot> root) { root.set_changed(); });
}

// A plane of side 1 takes its size as its scale. Equal scales return early, so the transform is
// not touched without need, and z is left alone.
void scale_unit_planes(
    ecs::Query<ecs::Mut<sp::Transform>, const presentation::UiVisualSize&, ecs::With<UiUnitPlane3d>,
               ecs::Or<ecs::Changed<presentation::UiVisualSize>, ecs::Added<UiUnitPlane3d>>>
        planes) {
  planes.for_each([](ecs::Mut<sp::Transform> transform, const presentation::UiVisualSize& size) {
    const sp::Vec3& scale = transform.get().scale;
    if (scale.x == size.width && scale.y == size.height) return;
    transform.get_mut().scale.x = size.width;
    transform.get_mut().scale.y = size.height;
  });
}

}  // namespace vorla_framework::world::ui_layout
