#pragma once
// The retained pointer index: what the pointer would hit at a window
// position, answered between updates from the last update's scene.
//
// `rebuild_retained_pointer_index` (PostUpdate, after camera update,
// transform and visibility propagation and the layout's clip set) brings
// `UiLayoutPointerIndex` up to date with the scene:
//  - cameras: active, finite transform, rendering to a window (a named one,
//    or the primary window when exactly one window carries the marker),
//    sorted by render order, highest first (stable);
//  - nodes: `Dimension`, not `NoUiLayoutPicking`, visible in the hierarchy,
//    finite transform, positive width and height. A node that is, or lies
//    under, an `InputInert` entity neither blocks nor hovers; otherwise its
//    `Pickable` decides (none: both). A cycle in the parent chain counts as
//    not inert.
//
// `retained_pointer_hit_test` (a one-shot system the bridge runs between
// updates) tries the window's cameras in order, each one covering the
// point (edges included): the hits of `ray_node_hit` in `order_hits`
// order (by distance; on one plane larger depth, then more ancestors, then
// larger entity, as the picking backend orders them); the first hoverable gives `Hit`, a blocking one
// `Miss`, others are passed over; when no camera decides, `Miss` if one
// covered the point, else `Undecided` (always so for an empty index).
//
// The engine has no render layers: every indexed camera sees every node.
//
// Each system instance keeps the nodes' tree levels and where each entry
// lies (read off the entries when a refresh first needs it). While no
// parent changed and no node joined or left, it makes again only the
// entries of changed rows (a clip list that changed length, or a linear
// part that turned into or away from the identity, counts as a join);
// otherwise it refills every entry, each level worked out once for a run
// of siblings. The index copies the nodes' clip regions rather than
// sharing their lists.
//
// The plugin runs the rebuild only in an update where something it reads
// changed since its last run, under any executor: a row of a read
// component written, an entity gaining or losing one of them, `Dimension`
// or `NoUiLayoutPicking` (those two are declared by `IndexPresence` for
// that test only), so an idle window keeps its index without walking the
// scene.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/param_set.hpp"
#include "ecs/params.hpp"
#include "ecs/removed.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/retained_input.hpp"
#include "vorla_framework/world/ui_layout/clip/clip.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"
#include "vorla_framework/world/ui_layout/picking/backend.hpp"
#include "vorla_framework/world/ui_layout/presentation/visual_size.hpp"

namespace vorla_framework::world::ui_layout::picking {

using event_loop_bridge::retained_input::RetainedPointerHitTest;
using event_loop_bridge::retained_input::RetainedPointerLocation;

struct IndexedCamera {
  // Copy of the camera's state (order, viewport, target information,
  // projection) for the viewport-to-world conversion.
  ecs::std_plugins::Camera camera;
  ecs::std_plugins::GlobalTransform transform;
  ecs::Entity window = ecs::Entity::PLACEHOLDER;
};

// One node of the index, as read from it.
struct IndexedNode {
  ecs::std_plugins::Affine3 transform;
  ecs::std_plugins::Affine3 inverse_transform;
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  ecs::std_plugins::Vec2 half_size;
  float depth = 0.0F;
  // The node's number of ancestors: its content lies over it.
  uint32_t level = 0;
  // Its clip regions: `clip_count` of the index's `clip_regions` from
  // `first_clip` on (see `UiLayoutPointerIndex::clips_of`).
  uint32_t first_clip = 0;
  uint32_t clip_count = 0;
  bool blocks_lower = true;
  bool hoverable = true;
};

// The index's nodes, stored compactly and read as `IndexedNode` values. A
// node whose transform's linear part is the identity bit for bit (one
// that only moves) keeps only its translation and its inverse's; any
// other linear part, with its inverse, lies beside the entries, so one
// entry fills one cache line (64 bytes, against the 132 of a node as read).
class IndexedNodes {
 public:
  struct Floats3 {
    float x, y, z;
  };
  // Plain numbers and a provided constructor, so that an entry appended is
  // not first cleared (as value-initialising it would): the rebuild writes
  // every field.
  struct alignas(64) Entry {
    Entry() {}  // NOLINT(modernize-use-equals-default)
    Floats3 translation;
    // The inverse transform's translation.
    Floats3 inverse_translation;
    float half_x, half_y;
    uint32_t first_clip, clip_count;
    // The index of the linear part in `linear()`, or `IDENTITY`.
    uint32_t linear;
    float depth;
    uint32_t entity_index, entity_generation;
    uint32_t level;
    // `BLOCKS_LOWER` and `HOVERABLE`. Not bools: the rebuild's loop reads
    // its query's presence flags, which a store to a bool could change as
    // far as the compiler knows, so it would read them again at every row.
    uint16_t flags;
    bool blocks_lower() const { return (flags & BLOCKS_LOWER) != 0; }
    bool hoverable() const { return (flags & HOVERABLE) != 0; }
  };
  static constexpr uint16_t BLOCKS_LOWER = 1;
  static constexpr uint16_t HOVERABLE = 2;
  static constexpr uint32_t IDENTITY = UINT32_MAX;
  struct Linear {
    ecs::std_plugins::Mat3 matrix;
    ecs::std_plugins::Mat3 inverse;
  };

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() {
    entries_.clear();
    linear_.clear();
  }

  static ecs::Entity entity_of(const Entry& n) { return {n.entity_index, n.entity_generation}; }
  static ecs::std_plugins::Vec3 vec(Floats3 f) { return {f.x, f.y, f.z}; }
  ecs::std_plugins::Affine3 transform_of(const Entry& n) const {
    return {n.linear == IDENTITY ? ecs::std_plugins::Mat3{} : linear_[n.linear].matrix, vec(n.translation)};
  }
  ecs::std_plugins::Affine3 inverse_of(const Entry& n) const {
    return {n.linear == IDENTITY ? ecs::std_plugins::Mat3{} : linear_[n.linear].inverse, vec(n.inverse_translation)};
  }
  IndexedNode operator[](size_t i) const { return read(entries_[i]); }
  IndexedNode read(const Entry& n) const;

  class iterator {
   public:
    using value_type = IndexedNode;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const IndexedNodes* nodes, size_t at) : nodes_(nodes), at_(at) {}
    IndexedNode operator*() const { return (*nodes_)[at_]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++at_;
      return was;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

   private:
    const IndexedNodes* nodes_ = nullptr;
    size_t at_ = 0;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, entries_.size()}; }
  // Every node, as a list.
  operator std::vector<IndexedNode>() const;  // NOLINT(google-explicit-constructor)

  std::span<const Entry> entries() const { return entries_; }
  std::span<const Linear> linear() const { return linear_; }

 private:
  friend class IndexedNodesWriter;
  std::vector<Entry> entries_;
  std::vector<Linear> linear_;
};

// The tree levels of the indexed nodes, kept from one rebuild to the next
// while no entity gained, lost or changed its parent. After such a change
// they are worked out again, each once: a node's level is its parent's plus
// one, so a walk stops at the first ancestor already known.
class TreeLevelCache {
 public:
  // Forgets every level.
  void invalidate();
  // The number of ancestors of `e`, as `tree_level` counts them.
  template <class ParentOf>
  uint32_t level(ecs::Entity e, const ParentOf& parent_of) {
    if (const Slot* known = find(e)) return known->level;
    return walk(e, parent_of);
  }

  // The number of entities with a parent when the levels were taken.
  size_t parented = SIZE_MAX;

 private:
  struct Slot {
    uint32_t generation = 0;
    uint32_t epoch = 0;
    uint32_t level = 0;
  };
  const Slot* find(ecs::Entity e) const {
    if (e.index >= slots_.size()) return nullptr;
    const Slot& s = slots_[e.index];
    return s.epoch == epoch_ && s.generation == e.generation ? &s : nullptr;
  }
  void store(ecs::Entity e, uint32_t level);
  // The level of `e`, not yet known, and of the ancestors passed on the way.
  template <class ParentOf>
  uint32_t walk(ecs::Entity e, const ParentOf& parent_of);

  std::vector<Slot> slots_;
  std::vector<ecs::Entity> chain_;
  uint32_t epoch_ = 1;
};

template <class ParentOf>
uint32_t TreeLevelCache::walk(ecs::Entity e, const ParentOf& parent_of) {
  // Up from `e` to a root or to the first ancestor whose level is known.
  chain_.clear();
  uint32_t top = 0;
  for (ecs::Entity at = e;;) {
    chain_.push_back(at);
    const std::optional<ecs::Entity> parent = parent_of(at);
    if (!parent) break;
    if (const Slot* known = find(*parent)) {
      top = std::min(known->level + 1, MAX_TREE_LEVEL);
      break;
    }
    if (chain_.size() > MAX_TREE_LEVEL) {
      // A cycle, or a chain past the cap: only `e` is known to be at it.
      store(e, MAX_TREE_LEVEL);
      return MAX_TREE_LEVEL;
    }
    at = *parent;
  }
  uint32_t level = top;
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    store(*it, level);
    level = std::min(level + 1, MAX_TREE_LEVEL);
  }
  return find(e)->level;
}

struct UiLayoutPointerIndex {
  std::vector<IndexedCamera> cameras;
  IndexedNodes nodes;
  // The nodes' clip regions, copied from their lists, each node's together:
  // the index holds no share of the scene's lists, and a rebuild adds no
  // reference count traffic.
  std::vector<clip::UiClipRegion> clip_regions;

  std::span<const clip::UiClipRegion> clips_of(const IndexedNode& node) const {
    return clips_of(node.first_clip, node.clip_count);
  }
  std::span<const clip::UiClipRegion> clips_of(uint32_t first, uint32_t count) const {
    return std::span<const clip::UiClipRegion>(clip_regions).subspan(first, count);
  }
};

using RetainedCameras = ecs::Query<const ecs::std_plugins::Camera&, const ecs::std_plugins::GlobalTransform&>;
using RetainedNodes =
    ecs::Query<ecs::Entity, const presentation::UiVisualSize&, const ecs::std_plugins::GlobalTransform&,
               ecs::Opt<const ecs::std_plugins::Pickable&>, ecs::Opt<const ecs::std_plugins::InheritedVisibility&>,
               const clip::ComputedUiClips&, ecs::Opt<const ComputedUiDepth&>, ecs::Has<UiUnitPlane3d>,
               ecs::Opt<const ecs::ChildOf&>, ecs::With<Dimension>, ecs::Without<NoUiLayoutPicking>>;
using InertAncestors = ecs::Query<ecs::Opt<const ecs::ChildOf&>, ecs::Has<ecs::std_plugins::InputInert>>;
// Whether any entity is input-inert: without one, no ancestor walk is needed.
using InertMarkers = ecs::Query<ecs::Entity, ecs::With<ecs::std_plugins::InputInert>>;
// Never iterated: declares the presence of the node filters' components as
// inputs, so a node that gains `NoUiLayoutPicking` or loses `Dimension`
// counts as a change for the test that wakes the rebuild.
using IndexPresence = ecs::Query<ecs::Has<Dimension>, ecs::Has<NoUiLayoutPicking>>;
// What tells the rebuild whether its kept tree levels still hold: a parent
// set or changed since its last run, or fewer entities with a parent.
using ParentsChanged = ecs::Query<ecs::Entity, ecs::Changed<ecs::ChildOf>>;
using Parented = ecs::Query<ecs::Entity, ecs::With<ecs::ChildOf>>;

// The nodes whose entry may differ from the last rebuild's, one query per
// component so that each passes over unchanged tables whole.
template <class T>
using ChangedNodesOf = ecs::Query<ecs::Entity, ecs::With<Dimension>, ecs::Changed<T>>;
struct RetainedChanges {
  ChangedNodesOf<presentation::UiVisualSize> sizes;
  ChangedNodesOf<ecs::std_plugins::GlobalTransform> transforms;
  ChangedNodesOf<ecs::std_plugins::Pickable> pickables;
  ChangedNodesOf<ecs::std_plugins::InheritedVisibility> visibilities;
  ChangedNodesOf<clip::ComputedUiClips> clips;
  ChangedNodesOf<ComputedUiDepth> depths;
  ECS_PARAM_BUNDLE(sizes, transforms, pickables, visibilities, clips, depths)
};
// Entities that may have joined the nodes, changed how a node is indexed
// other than through a changed row, or moved to another table (which moves
// their place in the entries): with any, every entry is made again.
template <class T>
using AddedTo = ecs::Query<ecs::Entity, ecs::Added<T>>;
struct RetainedJoins {
  AddedTo<Dimension> dimensions;
  AddedTo<presentation::UiVisualSize> sizes;
  AddedTo<ecs::std_plugins::GlobalTransform> transforms;
  AddedTo<clip::ComputedUiClips> clips;
  AddedTo<UiUnitPlane3d> planes;
  AddedTo<NoUiLayoutPicking> exclusions;
  AddedTo<ecs::std_plugins::InputInert> inert;
  AddedTo<ecs::std_plugins::Pickable> pickables;
  AddedTo<ecs::std_plugins::InheritedVisibility> visibilities;
  AddedTo<ComputedUiDepth> depths;
  bool any() const {
    return !dimensions.is_empty() || !sizes.is_empty() || !transforms.is_empty() || !clips.is_empty() ||
           !planes.is_empty() || !exclusions.is_empty() || !inert.is_empty() || !pickables.is_empty() ||
           !visibilities.is_empty() || !depths.is_empty();
  }
  ECS_PARAM_BUNDLE(dimensions, sizes, transforms, clips, planes, exclusions, inert, pickables, visibilities, depths)
};
struct RetainedRemovals {
  ecs::RemovedComponents<Dimension> dimensions;
  ecs::RemovedComponents<presentation::UiVisualSize> sizes;
  ecs::RemovedComponents<ecs::std_plugins::GlobalTransform> transforms;
  ecs::RemovedComponents<clip::ComputedUiClips> clips;
  ecs::RemovedComponents<NoUiLayoutPicking> exclusions;
  ecs::RemovedComponents<UiUnitPlane3d> planes;
  ecs::RemovedComponents<ecs::std_plugins::Pickable> pickables;
  ecs::RemovedComponents<ecs::std_plugins::InheritedVisibility> visibilities;
  ecs::RemovedComponents<ComputedUiDepth> depths;
  ecs::RemovedComponents<ecs::std_plugins::InputInert> inert;
  ECS_PARAM_BUNDLE(dimensions, sizes, transforms, clips, exclusions, planes, pickables, visibilities, depths, inert)
};

// Where each indexed entity's entry lies, from the last rebuild of the
// system instance that keeps it.
struct RetainedSlots {
  struct Slot {
    uint32_t generation = 0;
    uint32_t build = 0;
    uint32_t entry = 0;
  };
  // The entry of `e` in the last whole rebuild, if it made one (once
  // `mapped`).
  std::optional<uint32_t> entry(ecs::Entity e) const {
    if (e.index >= slots.size()) return std::nullopt;
    const Slot& s = slots[e.index];
    if (s.build != build || s.generation != e.generation) return std::nullopt;
    return s.entry;
  }
  std::vector<Slot> slots;
  // The last whole rebuild (0: none yet).
  uint32_t build = 0;
  // Whether `slots` hold its entries yet: they are taken from the entries
  // when a refresh first asks.
  bool mapped = false;
  // The entries it made, and their clip regions: an index holding another
  // number of either was emptied or refilled elsewhere.
  size_t entries = SIZE_MAX;
  size_t clip_regions = SIZE_MAX;
  // The linear parts the index held before a whole rebuild, which its
  // entries then still refer to (kept for their memory).
  std::vector<IndexedNodes::Linear> linear;
};

void rebuild_retained_pointer_index(ecs::Query<ecs::Entity, ecs::With<ecs::std_plugins::PrimaryWindow>> primary,
                                    RetainedCameras cameras, RetainedNodes nodes, InertAncestors ancestors,
                                    InertMarkers inert_markers, IndexPresence presence,
                                    ParentsChanged parents_changed, Parented parented,
                                    RetainedChanges changed, RetainedJoins joined,
                                    RetainedRemovals removed, ecs::Local<TreeLevelCache> levels,
                                    ecs::Local<RetainedSlots> slots, ecs::ResMut<UiLayoutPointerIndex> index);

// The hit test over an index (the one-shot system's body).
RetainedPointerHitTest hit_test_pointer_index(const UiLayoutPointerIndex& index,
                                              const RetainedPointerLocation& location);

RetainedPointerHitTest retained_pointer_hit_test(ecs::In<RetainedPointerLocation> location,
                                                 ecs::Res<UiLayoutPointerIndex> index);

// Names the pacer's request for the update after the hover moved under a
// pointer at rest.
struct RestingHoverMoved {};

// After the index changed, the wake state's hover is what the index holds
// under the pointer's last position (a hit, or none on a miss; undecided
// leaves it): a target laid out under a pointer at rest is hovered, and the
// motion that leaves it must wake the next update. The engine's picking
// casts the resting pointer again only in an update, and the motions over
// the newly hovered target no longer wake one (a menu's barrier closed
// under the pointer left the control beneath it without its hover), so a
// hover that moved asks the pacer for one more update (the loop sends the
// motion it held back there along); the update after drops the request.
void follow_hover_under_resting_pointer(
    ecs::Res<UiLayoutPointerIndex> index,
    ecs::ResMut<event_loop_bridge::retained_input::RetainedPointerWakeState> state,
    ecs::Option<ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer>> pacer);

}  // namespace vorla_framework::world::ui_layout::picking
