#pragma once
// The flow solver on the ECS world: reads a flow tree through one query,
// lays it out with the node-list solver (solver.hpp) and queues the changed
// translations and node sizes as commands.
//
// The transform and the node size belong to the engine and to the layout
// package, so this adapter is written against a small description of them,
// `FlowLayoutComponents`:
//
//   struct Components {
//     using Transform = ...;  // the local transform the solver writes
//     using NodeSize = ...;   // the node size, world units
//     // Current translation x/y, and whether any field holds a NaN.
//     static FlowTranslation translation(const Transform&);
//     // Sets translation x/y; z, rotation and scale stay as they are.
//     static void set_translation(Transform&, FlowVec2);
//     static FlowVec2 node_size(const NodeSize&);
//     static void set_node_size(NodeSize&, FlowVec2);
//   };
//
// Writes are applied in place when the commands run, so only translation x
// and y and the node size change; everything else on the entity is left as
// it is then. A node despawned, or stripped of its transform or node size,
// between the solve and the application of its command is skipped: its tree
// is laid out again once the structural change is noticed.
//
// Thread: the caller's (a system's) thread; reads go through the query,
// the world is not modified until the commands are applied.

#include <concepts>
#include <optional>
#include <span>
#include <tuple>

#include "ecs/commands.hpp"
#include "ecs/query.hpp"
#include "ecs/relationship.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"
#include "vorla_framework/world/ui_layout/flow/solver.hpp"
#include "vorla_framework/world/ui_layout/flow/tree.hpp"

namespace vorla_framework::world::ui_layout::flow {

template <class C>
concept FlowLayoutComponents =
    std::movable<typename C::Transform> && std::movable<typename C::NodeSize> &&
    requires(const typename C::Transform& transform, typename C::Transform& transform_out,
             const typename C::NodeSize& size, typename C::NodeSize& size_out, FlowVec2 v) {
      { C::translation(transform) } -> std::same_as<FlowTranslation>;
      C::set_translation(transform_out, v);
      { C::node_size(size) } -> std::same_as<FlowVec2>;
      C::set_node_size(size_out, v);
    };

// The one query through which the solver reads a flow tree: the entity, its
// settings, transform and node size, the four optional companions and the
// optional child list. Declare it as a system parameter and pass it on.
template <FlowLayoutComponents C>
using FlowNodeQuery =
    ecs::Query<ecs::Entity, const UiFlow&, const typename C::Transform&, const typename C::NodeSize&,
               ecs::Opt<const UiFlowMeasure&>, ecs::Opt<const UiFlowBaseline&>,
               ecs::Opt<const UiFlowIntrinsic&>, ecs::Opt<const UiFlowFit&>,
               ecs::Opt<const ecs::Children&>>;

// `FlowSource` over a `FlowNodeQuery`: an entity the query does not match
// (gone, or lacking `UiFlow`, the transform or the node size) reads as
// nothing and is left out with its subtree.
template <FlowLayoutComponents C>
class EcsFlowSource {
 public:
  using Key = ecs::Entity;

  explicit EcsFlowSource(const FlowNodeQuery<C>& nodes) : nodes_(&nodes) {}

  std::optional<FlowNode> read(ecs::Entity entity) const {
    auto item = nodes_->get(entity);
    last_read_ = entity;
    last_children_ = {};
    if (!item) return std::nullopt;
    const auto& [e, flow, transform, size, measure, baseline, intrinsic, fit, children] = *item;
    if (children) last_children_ = children->collection();
    FlowNode node;
    node.flow = flow;
    node.transform = C::translation(transform);
    node.size = C::node_size(size);
    if (measure) node.measure = FlowVec2{measure->width, measure->height};
    if (baseline) node.baseline = baseline->offset;
    if (intrinsic) node.intrinsic = FlowVec2{intrinsic->x, intrinsic->y};
    if (fit) node.fit = fit->mode;
    return node;
  }

  // Every child entity, with or without flow components: a fitted leaf must
  // have none at all.
  std::span<const ecs::Entity> children(ecs::Entity entity) const {
    // Collection asks for the children of the node it has just read: the
    // lookup of that read already found them.
    if (entity == last_read_) return last_children_;
    auto item = nodes_->get(entity);
    if (!item) return {};
    const auto& list = std::get<8>(*item);
    if (!list) return {};
    return list->collection();
  }

 private:
  const FlowNodeQuery<C>* nodes_;
  mutable ecs::Entity last_read_ = ecs::Entity::PLACEHOLDER;
  mutable std::span<const ecs::Entity> last_children_;
};

// Queues the in-place write of one node's new translation and/or size.
template <FlowLayoutComponents C>
void queue_flow_write(ecs::Commands& commands, ecs::Entity entity, const FlowWrite& write) {
  commands.entity(entity).queue(
      [translation = write.translation, size = write.size](ecs::World& world, ecs::Entity e) {
        if (translation) {
          if (ecs::Mut<typename C::Transform> t = world.get_mut<typename C::Transform>(e)) {
            C::set_translation(*t, *translation);
          }
        }
        if (size) {
          if (ecs::Mut<typename C::NodeSize> s = world.get_mut<typename C::NodeSize>(e)) {
            C::set_node_size(*s, *size);
          }
        }
      });
}

// Lays out the flow tree under `root` in the available space (width,
// height), layout units; `scale` converts layout units to world units.
// Queues one command per node whose translation or node size changed, so
// an unchanged tree queues nothing. Panics with the fit-leaf
// messages of `collect_flow_tree` before anything is queued.
template <FlowLayoutComponents C>
void solve_flow_tree(ecs::Entity root, float width, float height, float scale,
                     const FlowNodeQuery<C>& nodes, ecs::Commands& commands) {
  const EcsFlowSource<C> source(nodes);
  const CollectedFlowTree<ecs::Entity> tree = collect_flow_tree(source, root);
  const FlowSolution solution = solve_flow_tree(tree.nodes, width, height, scale);
  for (const FlowWrite& write : solution.writes) {
    queue_flow_write<C>(commands, tree.keys[write.node], write);
  }
}

// The flow root of `entity`: climbs `ChildOf` links while the parent exists
// and carries `UiFlow`. `view` is anything with `get<T>(e)` and `has<T>(e)`:
// the world, or the `DeferredWorld` of a hook or observer.
template <class View>
  requires requires(const View& view, ecs::Entity e) {
    { view.template get<ecs::ChildOf>(e) } -> std::convertible_to<const ecs::ChildOf*>;
    { view.template has<UiFlow>(e) } -> std::convertible_to<bool>;
  }
ecs::Entity find_flow_root(ecs::Entity entity, const View& view) {
  return find_flow_root(entity, [&view](ecs::Entity e) -> std::optional<ecs::Entity> {
    const ecs::ChildOf* link = view.template get<ecs::ChildOf>(e);
    if (!link || !view.template has<UiFlow>(link->parent)) return std::nullopt;
    return link->parent;
  });
}

// As above, for systems: `parents` yields an entity's `ChildOf` (a query
// with the single term `const ecs::ChildOf&`), `flows` matches the entities
// that carry `UiFlow`.
template <class Parents, class Flows>
  requires requires(const Parents& parents, const Flows& flows, ecs::Entity e) {
    { parents.get(e)->parent } -> std::convertible_to<ecs::Entity>;
    { flows.contains(e) } -> std::convertible_to<bool>;
  }
ecs::Entity find_flow_root(ecs::Entity entity, const Parents& parents, const Flows& flows) {
  return find_flow_root(entity, [&](ecs::Entity e) -> std::optional<ecs::Entity> {
    auto link = parents.get(e);
    if (!link || !flows.contains(link->parent)) return std::nullopt;
    return link->parent;
  });
}

}  // namespace vorla_framework::world::ui_layout::flow
