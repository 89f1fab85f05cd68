/*
 * Keeps each GlobalTransform equal to the parent's global transform combined with the entity's own
 * Transform. The shared hierarchy walk is given the entities that moved, were reparented or lost
 * their parent, and two callbacks that read a node's stored value and compute its new one.
 * Visibility propagation uses the same walk with a bool.
 */
#include "ecs/std_plugins/transform.hpp"

#include <algorithm>
#include <vector>

#include "base/log.hpp"
#include "ecs/app/app.hpp"

namespace ecs::std_plugins {

namespace {
QUON_LOG_TARGET("ecs::transform")

// Two single-filter scans are cheaper per row than one disjunction.
using MovedQuery = Query<Entity, Changed<Transform>, With<GlobalTransform>>;
using ReparentedQuery = Query<Entity, Changed<ChildOf>, With<Transform>, With<GlobalTransform>>;
using NodeQuery = Query<Opt<const Transform&>, Mut<GlobalTransform>, Opt<const Children&>>;

void propagate_system(MovedQuery moved, ReparentedQuery reparented, RemovedComponents<ChildOf> orphaned,
                      Query<const ChildOf&> parents, NodeQuery nodes, Local<detail::HierarchyScratch<Affine3>> scratch) {
  // The identity stands in as the parent value for entities at the root.
  detail::propagate_hierarchy<Affine3>(
      *scratch, moved, reparented, orphaned, parents, nodes, Affine3::identity(),
      [](auto& node) { return std::get<1>(node).get().affine; },
      [](auto& node, const Affine3& parent) -> std::optional<Affine3> {
        auto& [local, global, children] = node;
        // Entities without a Transform are outside the transform hierarchy.
        if (!local) return std::nullopt;
        // The parent goes on the left, so the local transform applies first: a child at x = 2
        // under a parent moved by x = 10 ends at 12.
        const GlobalTransform next{parent.mul(local->compute_affine())};
        // Writing only on a difference keeps change detection quiet for nodes that did not move.
        global.set_if_neq(next);
        return next.affine;
      });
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
