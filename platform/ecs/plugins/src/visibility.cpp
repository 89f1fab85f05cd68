#include "ecs/std_plugins/visibility.hpp"

#include "ecs/std_plugins/transform.hpp"

namespace ecs::std_plugins {

namespace {

struct Scratch {
  std::vector<Entity> dirty;
  std::vector<Entity> tops;
  struct Item {
    Entity e;
    bool parent_visible;
    uint32_t depth;
  };
  std::vector<Item> stack;
  detail::DirtyMarks marks;
};

bool resolve(VisibilityKind k, bool parent_visible) {
  switch (k) {
    case VisibilityKind::Hidden:
      return false;
    case VisibilityKind::Visible:
      return true;
    case VisibilityKind::Inherited:
      break;
  }
  return parent_visible;
}

using ChangedQuery = Query<Entity, Changed<Visibility>, With<InheritedVisibility>>;
using ReparentedQuery = Query<Entity, Changed<ChildOf>, With<Visibility>, With<InheritedVisibility>>;
using NodeQuery = Query<Opt<const Visibility&>, Mut<InheritedVisibility>, Opt<const Children&>>;

void propagate_visibility(ChangedQuery changed, ReparentedQuery reparented, RemovedComponents<ChildOf> orphaned,
                          Query<const ChildOf&> parents, NodeQuery nodes, Local<Scratch> scratch) {
  Scratch& s = *scratch;
  s.dirty.clear();
  changed.for_each([&](Entity e) { s.dirty.push_back(e); });
  reparented.for_each([&](Entity e) { s.dirty.push_back(e); });
  for (Entity e : orphaned.read()) {
    if (!parents.get(e) && nodes.get(e)) s.dirty.push_back(e);
  }
  if (s.dirty.empty()) return;
  auto parent_of = [&](Entity e) {
    auto p = parents.get(e);
    return p ? p->parent : Entity::PLACEHOLDER;
  };
  s.marks.collect_tops(s.dirty, s.tops, parent_of);
  for (Entity top : s.tops) {
    bool parent_visible = true;
    if (Entity p = parent_of(top); p != Entity::PLACEHOLDER) {
      if (auto pn = nodes.get(p)) parent_visible = std::get<1>(*pn).get().visible;
    }
    s.stack.clear();
    s.stack.push_back({top, parent_visible, 0});
    while (!s.stack.empty()) {
      const Scratch::Item item = s.stack.back();
      s.stack.pop_back();
      auto node = nodes.get(item.e);
      if (!node) continue;
      auto& [vis, inherited, children] = *node;
      if (!vis) continue;
      const bool now = resolve(vis->kind, item.parent_visible);
      inherited.set_if_neq(InheritedVisibility{now});
      if (!children) continue;
      if (item.depth + 1 >= MAX_HIERARCHY_DEPTH) {
        detail::warn_depth_cut(item.e);
        continue;
      }
      const auto& list = children->collection();
      for (auto it = list.rbegin(); it != list.rend(); ++it) s.stack.push_back({*it, now, item.depth + 1});
    }
  }
}

// Visible to every view exactly when inherited-visible.
void check_visibility(Query<const InheritedVisibility&, Mut<ViewVisibility>, Changed<InheritedVisibility>> q) {
  q.for_each([](const InheritedVisibility& inherited, Mut<ViewVisibility> view) {
    view.set_if_neq(ViewVisibility{inherited.visible});
  });
}

}  // namespace

void VisibilityPlugin::build(App& app) {
  app.configure_sets(PostUpdate, chain(VisibilitySystems::Propagate, VisibilitySystems::CheckVisibility));
  app.configure_sets(PostUpdate, Configs(VisibilitySystems::Propagate).after(TransformSystems::Propagate));
  app.add_systems(PostUpdate, system<&propagate_visibility>().in_set(VisibilitySystems::Propagate));
  app.add_systems(PostUpdate, system<&check_visibility>().in_set(VisibilitySystems::CheckVisibility));
}

}  // namespace ecs::std_plugins
