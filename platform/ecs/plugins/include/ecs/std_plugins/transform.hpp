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
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/math.hpp"

namespace ecs::std_plugins {

struct GlobalTransform {
  Affine3 affine;
  friend constexpr bool operator==(const GlobalTransform&, const GlobalTransform&) = default;
  constexpr Vec3 translation() const { return affine.translation; }
  constexpr Vec3 transform_point(Vec3 p) const { return affine.transform_point(p); }
  constexpr GlobalTransform mul_transform(const struct Transform& t) const;
};

struct Transform {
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
}  // namespace detail

}  // namespace ecs::std_plugins
