/*
 * Derives whether each entity is visible from its own setting and its parent's result, then copies
 * that to its view visibility. Propagation must run after transform propagation and before the
 * copy, which looks only at entities whose inherited value changed.
 */
#include "ecs/std_plugins/visibility.hpp"

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/transform.hpp"

namespace ecs::std_plugins {

namespace {

// An explicit setting overrides the parent: a Visible child of a hidden parent is still shown, and
// only Inherited follows the parent.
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
                          Query<const ChildOf&> parents, NodeQuery nodes, Local<detail::HierarchyScratch<bool>> scratch) {
  // The value true for roots makes an Inherited entity without a parent visible.
  detail::propagate_hierarchy<bool>(
      *scratch, changed, reparented, orphaned, parents, nodes, true,
      [](auto& node) { return std::get<1>(node).get().visible; },
      [](auto& node, bool parent_visible) -> std::optional<bool> {
        auto& [vis, inherited, children] = node;
        // An entity without a Visibility yields no value to hand down.
        if (!vis) return std::nullopt;
        const bool now = resolve(vis->kind, parent_visible);
        // An unconditional write would mark every visited node as changed and make
        // check_visibility process it again.
        inherited.set_if_neq(InheritedVisibility{now});
        return now;
      });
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
