#include "ecs/std_plugins/transform.hpp"

#include <algorithm>
#include <vector>

#include "base/log.hpp"

namespace ecs::std_plugins {

namespace {
QUON_LOG_TARGET("ecs::transform")

struct Scratch {
  std::vector<Entity> dirty;
  std::vector<Entity> tops;
  struct Item {
    Entity e;
    Affine3 parent;
    uint32_t depth;
  };
  std::vector<Item> stack;
  detail::DirtyMarks marks;
};

// Two single-filter scans are cheaper per row than one disjunction.
using MovedQuery = Query<Entity, Changed<Transform>, With<GlobalTransform>>;
using ReparentedQuery = Query<Entity, Changed<ChildOf>, With<Transform>, With<GlobalTransform>>;
using NodeQuery = Query<Opt<const Transform&>, Mut<GlobalTransform>, Opt<const Children&>>;

void propagate_system(MovedQuery moved, ReparentedQuery reparented, RemovedComponents<ChildOf> orphaned,
                      Query<const ChildOf&> parents, NodeQuery nodes, Local<Scratch> scratch) {
  Scratch& s = *scratch;
  s.dirty.clear();
  moved.for_each([&](Entity e) { s.dirty.push_back(e); });
  reparented.for_each([&](Entity e) { s.dirty.push_back(e); });
  for (Entity e : orphaned.read()) {
    // Still alive and without a parent: it is a root now.
    if (!parents.get(e) && nodes.get(e)) s.dirty.push_back(e);
  }
  if (s.dirty.empty()) return;

  auto parent_of = [&](Entity e) {
    auto p = parents.get(e);
    return p ? p->parent : Entity::PLACEHOLDER;
  };
  s.marks.collect_tops(s.dirty, s.tops, parent_of);

  for (Entity top : s.tops) {
    Affine3 parent_affine = Affine3::identity();
    if (Entity p = parent_of(top); p != Entity::PLACEHOLDER) {
      if (auto pn = nodes.get(p)) parent_affine = std::get<1>(*pn).get().affine;
    }
    s.stack.clear();
    s.stack.push_back({top, parent_affine, 0});
    while (!s.stack.empty()) {
      const Scratch::Item item = s.stack.back();
      s.stack.pop_back();
      auto node = nodes.get(item.e);
      if (!node) continue;
      auto& [local, global, children] = *node;
      // Entities without a Transform are outside the transform hierarchy.
      if (!local) continue;
      const GlobalTransform next{item.parent.mul(local->compute_affine())};
      global.set_if_neq(next);
      if (!children) continue;
      if (item.depth + 1 >= MAX_HIERARCHY_DEPTH) {
        detail::warn_depth_cut(item.e);
        continue;
      }
      // Pushed in reverse so children are visited in their list order.
      const auto& list = children->collection();
      for (auto it = list.rbegin(); it != list.rend(); ++it) s.stack.push_back({*it, next.affine, item.depth + 1});
    }
  }
}
}  // namespace

void detail::warn_depth_cut(Entity e) {
  log().warn("hierarchy below entity {}v{} is deeper than {} levels or cyclic; propagation stops there", e.index,
             e.generation, MAX_HIERARCHY_DEPTH);
}

void TransformPlugin::build(App& app) {
  app.world().register_component<Transform>();
  app.world().register_component<GlobalTransform>();
  app.add_systems(PostUpdate, system<&propagate_system>().in_set(TransformSystems::Propagate));
}

void HierarchyPlugin::build(App& app) {
  app.world().register_component<ChildOf>();
  app.world().register_component<Children>();
}

}  // namespace ecs::std_plugins
