#pragma once
// Transforms and the entity hierarchy.
//
// `Transform` is an entity's placement relative to its `ChildOf` parent;
// it requires `GlobalTransform`, the placement in the world, which only the
// propagation systems write.
//
// Propagation runs in PostUpdate, in `TransformSystems::Propagate`, and is
// incremental. An entity is dirty when its `Transform` was added or changed,
// its `ChildOf` was inserted or replaced (reparenting), or it lost its
// `ChildOf` (it became a root). For every dirty entity without a dirty
// ancestor, the subtree below it is recomputed from the parent's current
// `GlobalTransform`; clean subtrees are not visited. A `GlobalTransform` is
// written (and marked changed) only when the new value differs, so readers
// filtering on `Changed<GlobalTransform>` see real changes only.
//
// An entity whose parent has no `GlobalTransform` is placed as a root.
// Hierarchies deeper than `MAX_HIERARCHY_DEPTH` (or cyclic ones, which the
// relationship rules cannot fully exclude) are cut off with a warning.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/math.hpp"

namespace ecs::std_plugins {

struct GlobalTransform {
  // Propagation writes only values that differ; picking, extraction and
  // the idle tests of systems that run only on change read whole columns:
  // a column summary lets an unchanged table skip its per-row test.
  static constexpr bool tracks_column_changes = true;
  Affine3 affine;
  friend constexpr bool operator==(const GlobalTransform&, const GlobalTransform&) = default;
  constexpr Vec3 translation() const { return affine.translation; }
  constexpr Vec3 transform_point(Vec3 p) const { return affine.transform_point(p); }
  constexpr GlobalTransform mul_transform(const struct Transform& t) const;
};

struct Transform {
  static constexpr bool tracks_column_changes = true;
  using Required = Requires<GlobalTransform>;

  Vec3 translation;
  Quat rotation;
  Vec3 scale{1, 1, 1};

  friend constexpr bool operator==(const Transform&, const Transform&) = default;
  static constexpr Transform from_xyz(float x, float y, float z) { return Transform{{x, y, z}, {}, {1, 1, 1}}; }
  static constexpr Transform from_translation(Vec3 t) { return Transform{t, {}, {1, 1, 1}}; }
  Affine3 compute_affine() const { return Affine3{Mat3::from_quat_scale(rotation, scale), translation}; }
};

constexpr GlobalTransform GlobalTransform::mul_transform(const Transform& t) const {
  return GlobalTransform{affine.mul(Affine3{Mat3::from_quat_scale(t.rotation, t.scale), t.translation})};
}

inline constexpr uint32_t MAX_HIERARCHY_DEPTH = 4096;

ECS_LABEL_ENUM(TransformSystems, Propagate)

// Transform propagation in PostUpdate.
struct TransformPlugin : Plugin {
  void build(App& app) override;
};

// The hierarchy (`ChildOf` / `Children`) is part of the core; the plugin
// registers the components so they exist before the first spawn.
struct HierarchyPlugin : Plugin {
  void build(App& app) override;
};

namespace detail {
// Shared by transform and visibility propagation: finds the dirty entities
// that have no dirty ancestor. Marks are stamped per run into a dense table
// indexed by entity index, so the ancestor test is O(1) per hop and nothing
// is sorted; tops keep the order of `dirty` (query order, deterministic).
class DirtyMarks {
 public:
  template <class ParentOf>
  void collect_tops(std::vector<Entity>& dirty, std::vector<Entity>& out, ParentOf&& parent_of) {
    if (++epoch_ == 0) {
      std::fill(marks_.begin(), marks_.end(), Mark{});
      epoch_ = 1;
    }
    for (Entity e : dirty) {
      if (e.index >= marks_.size()) marks_.resize(size_t(e.index) + 1);
      marks_[e.index] = Mark{e, epoch_};
    }
    out.clear();
    for (Entity e : dirty) {
      Mark& self = marks_[e.index];
      if (self.epoch != epoch_ + 1 && self.entity == e) {
        // First time seen in this pass (dirty may hold duplicates).
        self.epoch = epoch_ + 1;
      } else {
        continue;
      }
      bool covered = false;
      Entity p = parent_of(e);
      for (uint32_t hops = 0; p != Entity::PLACEHOLDER && hops < MAX_HIERARCHY_DEPTH; ++hops) {
        if (p.index < marks_.size() && marks_[p.index].entity == p &&
            (marks_[p.index].epoch == epoch_ || marks_[p.index].epoch == epoch_ + 1)) {
          covered = true;
          break;
        }
        p = parent_of(p);
      }
      if (!covered) out.push_back(e);
    }
    ++epoch_;  // the "seen" stamp used epoch_ + 1
  }

 private:
  struct Mark {
    Entity entity = Entity::PLACEHOLDER;
    uint32_t epoch = 0;
  };
  std::vector<Mark> marks_;
  uint32_t epoch_ = 0;
};
void warn_depth_cut(Entity e);

// Scratch of one hierarchy propagation system, kept between runs.
template <class Value>
struct HierarchyScratch {
  std::vector<Entity> dirty;
  std::vector<Entity> tops;
  struct Item {
    Entity e;
    Value parent;
    uint32_t depth;
  };
  std::vector<Item> stack;
  DirtyMarks marks;
};

// Propagates a value down the hierarchy from every changed, reparented or
// orphaned node, visiting each dirty subtree once, children in list order.
//   `value_of(node)`: the value a node passes to its children, read from a
//     parent that is not itself being updated;
//   `apply(node, parent_value)`: updates the node and returns the value for
//     its children, or nullopt when the node is outside this hierarchy.
// Depth is capped at MAX_HIERARCHY_DEPTH so a cyclic hierarchy cannot hang.
template <class Value, class Changed, class Reparented, class Nodes, class ValueOf, class Apply>
void propagate_hierarchy(HierarchyScratch<Value>& s, Changed& changed, Reparented& reparented,
                         RemovedComponents<ChildOf>& orphaned, Query<const ChildOf&>& parents, Nodes& nodes,
                         Value root_value, ValueOf value_of, Apply apply) {
  s.dirty.clear();
  changed.for_each([&](Entity e) { s.dirty.push_back(e); });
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
    Value inherited = root_value;
    if (Entity p = parent_of(top); p != Entity::PLACEHOLDER) {
      if (auto pn = nodes.get(p)) inherited = value_of(*pn);
    }
    s.stack.clear();
    s.stack.push_back({top, inherited, 0});
    while (!s.stack.empty()) {
      const auto item = s.stack.back();
      s.stack.pop_back();
      auto node = nodes.get(item.e);
      if (!node) continue;
      const std::optional<Value> next = apply(*node, item.parent);
      if (!next) continue;
      const auto& maybe_children = std::get<2>(*node);
      const Children* children = maybe_children ? &*maybe_children : nullptr;
      if (!children) continue;
      if (item.depth + 1 >= MAX_HIERARCHY_DEPTH) {
        warn_depth_cut(item.e);
        continue;
      }
      const auto& list = children->collection();
      for (auto it = list.rbegin(); it != list.rend(); ++it) s.stack.push_back({*it, *next, item.depth + 1});
    }
  }
}

}  // namespace detail

}  // namespace ecs::std_plugins
