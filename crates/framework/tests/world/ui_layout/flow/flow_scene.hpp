#pragma once
// A small stand-in for the world in flow layout tests: entities with
// optional flow components and child lists, readable through the
// `FlowSource` interface, plus helpers to solve and to apply the writes.

#include <cstddef>
#include <optional>
#include <vector>

#include "vorla_framework/world/ui_layout/flow/solver.hpp"
#include "vorla_framework/world/ui_layout/flow/tree.hpp"

namespace vorla_framework::world::ui_layout::flow::testing {

class FlowScene {
 public:
  using Key = int;

  struct Entity {
    bool alive = true;
    bool has_flow = true;
    bool has_transform = true;
    bool has_size = true;
    std::vector<int> children;
    FlowNode data;  // flow, companions, current translation and size
  };

  // Adds an entity with `flow` under `parent` (none for a root).
  int add(std::optional<int> parent, UiFlow flow) {
    const int key = static_cast<int>(entities_.size());
    Entity e;
    e.data.flow = std::move(flow);
    entities_.push_back(std::move(e));
    if (parent) entities_[static_cast<std::size_t>(*parent)].children.push_back(key);
    return key;
  }
  int add(int parent, UiFlow flow) { return add(std::optional<int>(parent), std::move(flow)); }

  Entity& at(int key) { return entities_[static_cast<std::size_t>(key)]; }
  FlowNode& node(int key) { return at(key).data; }
  UiFlow& flow(int key) { return at(key).data.flow; }
  void measure(int key, float w, float h) { node(key).measure = FlowVec2{w, h}; }

  // FlowSource.
  std::optional<FlowNode> read(int key) const {
    if (key < 0 || static_cast<std::size_t>(key) >= entities_.size()) return std::nullopt;
    const Entity& e = entities_[static_cast<std::size_t>(key)];
    if (!e.alive || !e.has_flow || !e.has_transform || !e.has_size) return std::nullopt;
    return e.data;
  }
  const std::vector<int>& children(int key) const {
    return entities_[static_cast<std::size_t>(key)].children;
  }

  // The result of one solve, looked up by entity.
  struct Result {
    CollectedFlowTree<int> tree;
    FlowSolution solution;

    std::optional<std::size_t> index_of(int key) const {
      for (std::size_t i = 0; i < tree.keys.size(); ++i) {
        if (tree.keys[i] == key) return i;
      }
      return std::nullopt;
    }
    FlowBox box(int key) const { return solution.boxes.at(index_of(key).value()); }
    const FlowWrite* write(int key) const {
      const std::size_t i = index_of(key).value();
      for (const FlowWrite& w : solution.writes) {
        if (w.node == i) return &w;
      }
      return nullptr;
    }
  };

  Result solve(float width, float height, float scale = 1.0F, int root = 0,
               FlowMemo memo = FlowMemo::On) const {
    Result r;
    r.tree = collect_flow_tree(*this, root);
    r.solution = solve_flow_tree(r.tree.nodes, width, height, scale, memo);
    return r;
  }

  // Stores the written translations and sizes as the entities' current ones.
  void apply(const Result& r) {
    for (const FlowWrite& w : r.solution.writes) {
      FlowNode& n = node(r.tree.keys[w.node]);
      if (w.translation) {
        n.transform.x = w.translation->x;
        n.transform.y = w.translation->y;
      }
      if (w.size) n.size = *w.size;
    }
  }

 private:
  std::vector<Entity> entities_;
};

// Flow settings with a fixed size.
inline UiFlow fixed(float w, float h, UiFlow flow = UiFlow::row()) {
  flow.width = FlowLength::px(w);
  flow.height = FlowLength::px(h);
  return flow;
}

}  // namespace vorla_framework::world::ui_layout::flow::testing
