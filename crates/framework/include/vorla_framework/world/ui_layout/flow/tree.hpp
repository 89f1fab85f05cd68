#pragma once
// The flow tree as the solver sees it: one record per node in pre-order, and
// the collection that builds that list from any hierarchy of entities.
//
// Collection is written against a small `FlowSource` interface rather than
// the world, so the same code serves the ECS adapter and the tests:
//
//   struct Source {
//     using Key = ...;                                   // an entity
//     std::optional<FlowNode> read(Key) const;           // nullopt: skip it
//     Range children(Key) const;                         // child entities
//   };
//
// `read` returns nothing for an entity that no longer exists or lacks
// `UiFlow`, the transform or the node size; such an entity is left out with
// everything below it. The returned record's `parent` and `children` are
// ignored (collection fills them in).

#include <concepts>
#include <cstddef>
#include <iterator>
#include <optional>
#include <ranges>
#include <utility>
#include <vector>

#include "base/check.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::world::ui_layout::flow {

// Two f32s: a size (x = width, y = height) or a position.
struct FlowVec2 {
  float x = 0.0F;
  float y = 0.0F;
  friend constexpr bool operator==(const FlowVec2&, const FlowVec2&) = default;
};

// The part of the engine transform that write-back compares against: the
// current translation x and y (world units, centred on the parent, y up), and
// whether any other component of the transform (translation z, rotation,
// scale) holds a NaN, which forces a write.
struct FlowTranslation {
  float x = 0.0F;
  float y = 0.0F;
  bool has_nan = false;
};

// One collected node. The index of a record in the node list identifies the
// node: index 0 is the root, each parent comes before its children, siblings
// in child order.
struct FlowNode {
  std::optional<std::size_t> parent;
  UiFlow flow;
  FlowTranslation transform;
  std::vector<std::size_t> children;  // collected children, in child order
  std::optional<float> baseline;      // from `UiFlowBaseline`
  FlowVec2 size;                      // current node size, world units
  std::optional<FlowVec2> measure;    // from `UiFlowMeasure`
  std::optional<FlowVec2> intrinsic;  // from `UiFlowIntrinsic`
  std::optional<FlowFitMode> fit;     // from `UiFlowFit`
};

// Nodes deeper than this below the root are left out (with a warning), so a
// runaway hierarchy cannot exhaust the stack of the recursive layout. Real
// scenes stay far below it.
inline constexpr std::size_t MAX_FLOW_TREE_DEPTH = 512;

template <class Source>
concept FlowSource = requires(const Source& source, const typename Source::Key& key) {
  { source.read(key) } -> std::same_as<std::optional<FlowNode>>;
  { source.children(key) } -> std::ranges::input_range;
};

// The node list of one tree and, per node, the key it was read from.
template <class Key>
struct CollectedFlowTree {
  std::vector<FlowNode> nodes;
  std::vector<Key> keys;
};

namespace detail {
void warn_flow_tree_too_deep();
}  // namespace detail

// Collects the tree under `root` in pre-order. Panics with
// "UiFlowFit requires an absolute flow leaf" or "UiFlowFit requires a leaf
// without layout children" when a node with `fit` breaks its invariants;
// nothing is written before collection ends, so a panic leaves the world as
// it was.
template <FlowSource Source>
CollectedFlowTree<typename Source::Key> collect_flow_tree(const Source& source,
                                                          typename Source::Key root) {
  using Key = typename Source::Key;
  struct Pending {
    Key key;
    std::optional<std::size_t> parent;
    std::size_t depth;
  };
  CollectedFlowTree<Key> tree;
  std::vector<Pending> stack;
  stack.push_back({std::move(root), std::nullopt, 0});
  std::vector<Key> kids;
  bool warned = false;
  while (!stack.empty()) {
    Pending entry = std::move(stack.back());
    stack.pop_back();
    std::optional<FlowNode> record = source.read(entry.key);
    if (!record) continue;
    kids.clear();
    for (auto&& child : source.children(entry.key)) kids.push_back(child);
    if (record->fit) {
      QUON_CHECK(record->flow.position == FlowPosition::Absolute, "UiFlowFit requires an absolute flow leaf");
      QUON_CHECK(kids.empty(), "UiFlowFit requires a leaf without layout children");
    }
    const std::size_t index = tree.nodes.size();
    record->parent = entry.parent;
    record->children.clear();
    tree.nodes.push_back(std::move(*record));
    tree.keys.push_back(entry.key);
    if (entry.parent) tree.nodes[*entry.parent].children.push_back(index);
    if (kids.empty()) continue;
    if (entry.depth + 1 > MAX_FLOW_TREE_DEPTH) {
      if (!warned) detail::warn_flow_tree_too_deep();
      warned = true;
      continue;
    }
    // Last child first, so that the children are taken in child order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      stack.push_back({*it, index, entry.depth + 1});
    }
  }
  return tree;
}

// From `key`, follows the parent link while the parent exists and carries
// `UiFlow`; the last key reached is the flow root. `flow_parent(key)` returns
// that parent, or nothing when there is none, it is gone or it has no
// `UiFlow`. The walk stops after MAX_FLOW_TREE_DEPTH steps (a hierarchy is
// acyclic, so only a broken one gets there).
template <class Key, class FlowParent>
  requires std::invocable<FlowParent&, const Key&>
Key find_flow_root(Key key, FlowParent&& flow_parent) {
  for (std::size_t steps = 0; steps < MAX_FLOW_TREE_DEPTH; ++steps) {
    std::optional<Key> parent = flow_parent(key);
    if (!parent) break;
    key = std::move(*parent);
  }
  return key;
}

}  // namespace vorla_framework::world::ui_layout::flow
