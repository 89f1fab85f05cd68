#include "vorla_framework/world/ui_layout/picking/retained.hpp"

#include <algorithm>
#include <bit>
#include <compare>
#include <cstdint>
#include <optional>

#include "ecs/app/app.hpp"
#include "ecs/inputs_changed.hpp"
#include "ecs/one_shot.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "vorla_framework/world/ui_layout/picking/backend.hpp"
#include "vorla_framework/world/ui_layout/picking/order.hpp"
#include "vorla_framework/world/ui_layout/plugin.hpp"

namespace vorla_framework::world::ui_layout::picking {

namespace sp = ecs::std_plugins;

namespace {

// A parent chain longer than this is a cycle: not inert.
constexpr int MAX_ANCESTOR_HOPS = 1 << 16;

bool is_inert(ecs::Entity e, const InertAncestors& ancestors) {
  int hops = 0;
  for (ecs::Entity at = e; at != ecs::Entity::PLACEHOLDER;) {
    if (++hops > MAX_ANCESTOR_HOPS) return false;
    auto item = ancestors.get(at);
    if (!item) return false;
    const auto& [parent, inert] = *item;
    if (inert) return true;
    if (!parent) return false;
    at = parent->parent;
  }
  return false;
}

}  // namespace

void TreeLevelCache::invalidate() {
  if (++epoch_ == 0) {
    // Wrapped: no slot may keep a stale match.
    slots_.assign(slots_.size(), Slot{});
    epoch_ = 1;
  }
}

void TreeLevelCache::store(ecs::Entity e, uint32_t level) {
  if (e.index >= slots_.size()) slots_.resize(std::max<size_t>(size_t(e.index) + 1, slots_.size() * 2));
  slots_[e.index] = Slot{e.generation, epoch_, level};
}

namespace {

// The indexed cameras, highest render order first.
void refill_cameras(ecs::Query<ecs::Entity, ecs::With<sp::PrimaryWindow>>& primary, RetainedCameras& cameras,
                    std::vector<IndexedCamera>& out) {
  std::optional<ecs::Entity> primary_window;
  int primaries = 0;
  primary.for_each([&](ecs::Entity w) {
    primary_window = w;
    ++primaries;
  });
  if (primaries != 1) primary_window.reset();

  out.clear();
  cameras.for_each([&](const sp::Camera& camera, const sp::GlobalTransform& at) {
    if (!camera.is_active || !finite_affine(at.affine)) return;
    if (camera.target.kind != sp::RenderTarget::Kind::Window) return;
    const std::optional<ecs::Entity> window =
        camera.target.window == ecs::Entity::PLACEHOLDER ? primary_window : std::optional(camera.target.window);
    if (!window) return;
    out.push_back({camera, at, *window});
  });
  std::stable_sort(out.begin(), out.end(),
                   [](const IndexedCamera& a, const IndexedCamera& b) { return a.camera.order > b.camera.order; });
}

using Entry = IndexedNodes::Entry;
using Linear = IndexedNodes::Linear;

IndexedNodes::Floats3 floats(sp::Vec3 v) { return {v.x, v.y, v.z}; }

bool same_translation(const Entry& node, sp::Vec3 t) {
  return node.translation.x == t.x && node.translation.y == t.y && node.translation.z == t.z;
}

// Whether a linear part of the identity's bits and this translation are
// finite: the translation's exponents are not all ones.
bool finite_translation(sp::Vec3 t) {
  constexpr uint32_t EXPONENT_ONE = 0x00800000U;
  constexpr uint32_t SIGN = 0x80000000U;
  const auto carry = [](float f) { return (std::bit_cast<uint32_t>(f) & 0x7F800000U) + EXPONENT_ONE; };
  return ((carry(t.x) | carry(t.y) | carry(t.z)) & SIGN) == 0;
}

// A moved entry's translation, finite `t`, and its inverse's as
// `moved_inverse_translation` makes it, bit for bit. The identity's
// products add only signed zeros to each number, which change it only
// when it is -0 (-0 + +0 is +0): without one, the inverse's translation is
// `t` with each sign bit flipped, and no products are formed.
[[gnu::always_inline]] inline void set_moved(Entry& node, const sp::Vec3& t) {
  constexpr uint32_t SIGN = 0x80000000U;
  const uint32_t x = std::bit_cast<uint32_t>(t.x);
  const uint32_t y = std::bit_cast<uint32_t>(t.y);
  const uint32_t z = std::bit_cast<uint32_t>(t.z);
  node.translation = {std::bit_cast<float>(x), std::bit_cast<float>(y), std::bit_cast<float>(z)};
  if (x != SIGN && y != SIGN && z != SIGN) [[likely]] {
    node.inverse_translation = {std::bit_cast<float>(x ^ SIGN), std::bit_cast<float>(y ^ SIGN),
                                std::bit_cast<float>(z ^ SIGN)};
  } else {
    node.inverse_translation = floats(moved_inverse_translation(t));
  }
}

// How a node's transform is indexed.
enum class Shape : uint8_t { NotIndexed, Moved, Linear };

// Whether a node is indexed (visible, not empty, finite), and whether its
// transform only moves it.
template <class Visibility>
[[gnu::always_inline]] inline Shape shape_of(const presentation::UiVisualSize& size, const sp::GlobalTransform& at,
                                             const Visibility& visibility) {
  if (visibility && !visibility->get()) return Shape::NotIndexed;
  if (!(size.width > 0.0F) || !(size.height > 0.0F)) return Shape::NotIndexed;
  if (identity_linear(at.affine.matrix)) {
    return finite_translation(at.affine.translation) ? Shape::Moved : Shape::NotIndexed;
  }
  return finite_affine(at.affine) ? Shape::Linear : Shape::NotIndexed;
}

// The entry's transform, `a` (finite, of that shape), made anew by a whole
// rebuild. `previous`: the linear parts the entry's indices referred to,
// when the entry held the same entity before; an unchanged transform keeps
// its inverse, as `ray_node_hit` was given it.
[[gnu::always_inline]] inline void set_transform(Entry& node, const sp::Affine3& a, Shape shape,
                                                 const std::vector<Linear>* previous, std::vector<Linear>& linear) {
  if (shape == Shape::Moved) {
    node.linear = IndexedNodes::IDENTITY;
    set_moved(node, a.translation);
    return;
  }
  const auto at = static_cast<uint32_t>(linear.size());
  if (previous && node.linear < previous->size() && (*previous)[node.linear].matrix == a.matrix &&
      same_translation(node, a.translation)) {
    linear.push_back((*previous)[node.linear]);
  } else {
    const sp::Affine3 inverse = a.inverse();
    linear.push_back({a.matrix, inverse.matrix});
    node.translation = floats(a.translation);
    node.inverse_translation = floats(inverse.translation);
  }
  node.linear = at;
}

// The entry's transform, `a` (finite), refreshed in place; false when the
// linear part turned into or away from the identity (the entry's place
// among the linear parts would change: the rebuild must go the whole way).
bool refresh_transform(Entry& node, const sp::Affine3& a, Shape shape, std::vector<Linear>& linear) {
  const bool identity = shape == Shape::Moved;
  if (identity != (node.linear == IndexedNodes::IDENTITY)) return false;
  if (identity) {
    set_moved(node, a.translation);
    return true;
  }
  Linear& kept = linear[node.linear];
  if (kept.matrix == a.matrix && same_translation(node, a.translation)) return true;
  const sp::Affine3 inverse = a.inverse();
  kept = {a.matrix, inverse.matrix};
  node.translation = floats(a.translation);
  node.inverse_translation = floats(inverse.translation);
  return true;
}

// Makes the entry of one node but for its transform and clip regions.
class EntryMaker {
 public:
  EntryMaker(TreeLevelCache& levels, const InertAncestors& ancestors, bool any_inert)
      : levels_(levels), ancestors_(ancestors), any_inert_(any_inert) {}

  template <class Pickable, class Depth, class Parent>
  [[gnu::always_inline]] void operator()(Entry& node, ecs::Entity e, const presentation::UiVisualSize& size,
                                         const Pickable& pickable, const Depth& depth, bool unit_plane,
                                         const Parent& parent) {
    node.entity_index = e.index;
    node.entity_generation = e.generation;
    const sp::Vec2 half = node_half_size(size, unit_plane);
    node.half_x = half.x;
    node.half_y = half.y;
    node.depth = depth ? depth->value : 0.0F;
    node.level = parent ? level_under(parent->parent) : 0;
    uint16_t flags = IndexedNodes::BLOCKS_LOWER | IndexedNodes::HOVERABLE;
    if (any_inert_ && is_inert(e, ancestors_)) {
      flags = 0;
    } else if (pickable) {
      flags = uint16_t((pickable->should_block_lower ? IndexedNodes::BLOCKS_LOWER : 0) |
                       (pickable->is_hoverable ? IndexedNodes::HOVERABLE : 0));
    }
    node.flags = flags;
  }

 private:
  // The level of a child of `parent`: worked out once for a run of
  // siblings, as the rows of a table usually come.
  uint32_t level_under(ecs::Entity parent) {
    if (!last_parent_ || parent != *last_parent_) {
      last_parent_ = parent;
      last_level_ = std::min(levels_.level(parent, [this](ecs::Entity child) { return parent_of(child); }) + 1,
                             MAX_TREE_LEVEL);
    }
    return last_level_;
  }
  std::optional<ecs::Entity> parent_of(ecs::Entity e) const {
    const auto item = ancestors_.get(e);
    if (!item) return std::nullopt;
    const auto& [parent, inert] = *item;
    return parent ? std::optional<ecs::Entity>(parent->parent) : std::nullopt;
  }

  TreeLevelCache& levels_;
  const InertAncestors& ancestors_;
  bool any_inert_;
  std::optional<ecs::Entity> last_parent_;
  uint32_t last_level_ = 0;
};

}  // namespace

// The rebuild's way into the entries it writes.
class IndexedNodesWriter {
 public:
  explicit IndexedNodesWriter(IndexedNodes& nodes) : nodes_(nodes) {}
  std::vector<Entry>& entries() { return nodes_.entries_; }
  std::vector<Linear>& linear() { return nodes_.linear_; }

 private:
  IndexedNodes& nodes_;
};

IndexedNode IndexedNodes::read(const Entry& n) const {
  IndexedNode out;
  out.transform = transform_of(n);
  out.inverse_transform = inverse_of(n);
  out.entity = entity_of(n);
  out.half_size = {n.half_x, n.half_y};
  out.depth = n.depth;
  out.level = n.level;
  out.first_clip = n.first_clip;
  out.clip_count = n.clip_count;
  out.blocks_lower = n.blocks_lower();
  out.hoverable = n.hoverable();
  return out;
}

IndexedNodes::operator std::vector<IndexedNode>() const {
  std::vector<IndexedNode> out;
  out.reserve(entries_.size());
  for (const Entry& n : entries_) out.push_back(read(n));
  return out;
}

namespace {

// Where each entry of the last whole rebuild lies, for the first refresh
// after it that needs to know: a rebuild that no refresh follows never
// writes it.
void map_entries(RetainedSlots& kept, std::span<const Entry> entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t index = entries[i].entity_index;
    if (index >= kept.slots.size()) kept.slots.resize(std::max<size_t>(size_t(index) + 1, kept.slots.size() * 2));
    kept.slots[index] = RetainedSlots::Slot{entries[i].entity_generation, kept.build, uint32_t(i)};
  }
  kept.mapped = true;
}

// Nothing joined, left or moved in the tree: only the changed rows'
// entries are made again, their clip regions over the old ones. False when
// a row would join or leave the entries, its clip list changed length, or
// its linear part turned into or away from the identity: the rebuild must
// go the whole way.
bool refresh_changed_rows(RetainedNodes& nodes, RetainedChanges& changed, RetainedSlots& kept,
                          EntryMaker& make, UiLayoutPointerIndex& out) {
  bool whole = false;
  IndexedNodesWriter writer(out.nodes);
  const auto refresh = [&](ecs::Entity e) {
    if (whole) return;
    if (!kept.mapped) map_entries(kept, writer.entries());
    const std::optional<uint32_t> entry = kept.entry(e);
    const auto item = nodes.get(e);
    if (!item) {
      // Excluded from the nodes: it must have no entry.
      whole = entry.has_value();
      return;
    }
    const auto& [_, size, at, pickable, visibility, clips, depth, unit_plane, parent] = *item;
    const Shape shape = shape_of(size, at, visibility);
    if (shape == Shape::NotIndexed || !entry) {
      // Left, or would join.
      whole = entry.has_value() || shape != Shape::NotIndexed;
      return;
    }
    Entry& node = writer.entries()[*entry];
    if (clips.size() != node.clip_count || !refresh_transform(node, at.affine, shape, writer.linear())) {
      whole = true;
      return;
    }
    make(node, e, size, pickable, depth, unit_plane, parent);
    std::ranges::copy(clips.regions(), out.clip_regions.begin() + node.first_clip);
  };
  changed.sizes.for_each(refresh);
  changed.transforms.for_each(refresh);
  changed.pickables.for_each(refresh);
  changed.visibilities.for_each(refresh);
  changed.clips.for_each(refresh);
  changed.depths.for_each(refresh);
  return !whole;
}

// Every entry made again, in place: the query's order is stable, so entry
// i usually holds the same entity as before, and an unchanged linear part
// keeps its inverse. The clip regions are copied again, each node's after
// the last's.
void refill_all_rows(RetainedNodes& nodes, RetainedSlots& kept, EntryMaker& make, UiLayoutPointerIndex& out) {
  if (++kept.build == 0) {
    kept.slots.assign(kept.slots.size(), RetainedSlots::Slot{});
    kept.build = 1;
  }
  out.clip_regions.clear();
  IndexedNodesWriter writer(out.nodes);
  std::vector<Entry>& entries = writer.entries();
  std::vector<Linear>& linear = writer.linear();
  // The last linear parts, which the entries still hold indices into.
  std::vector<Linear>& previous = kept.linear;
  previous.swap(linear);
  linear.clear();
  // The entries grow in steps (an appended entry is not cleared) and are
  // cut to the count at the end. Entries below `held_end` held an entity
  // before.
  Entry* next = entries.data();
  Entry* end = next + entries.size();
  const Entry* held_end = end;
  uint32_t clip_total = 0;
  const void* const no_clips = clip::ComputedUiClips{}.list_id();
  nodes.for_each([&](ecs::Entity e, const presentation::UiVisualSize& size, const sp::GlobalTransform& at,
                     const auto& pickable, const auto& visibility, const clip::ComputedUiClips& clips,
                     const auto& depth, bool unit_plane, const auto& parent) __attribute__((always_inline)) {
    const Shape shape = shape_of(size, at, visibility);
    if (shape == Shape::NotIndexed) return;
    if (next == end) {
      const size_t count = entries.size();
      const size_t old = size_t(held_end - entries.data());
      entries.resize(std::max<size_t>(64, count * 2));
      next = entries.data() + count;
      end = entries.data() + entries.size();
      held_end = entries.data() + old;
    }
    Entry& node = *next++;
    // The entries' lines are written, not read: fetched for writing a few
    // entries ahead, a rebuild of 2,000 nodes takes about 5 % less time. A
    // prefetch past the storage is harmless (it never faults).
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(&node) + 8 * sizeof(Entry)), 1);
    const bool held = &node < held_end && IndexedNodes::entity_of(node) == e;
    set_transform(node, at.affine, shape, held ? &previous : nullptr, linear);
    make(node, e, size, pickable, depth, unit_plane, parent);
    node.first_clip = clip_total;
    node.clip_count = 0;
    // Most nodes hold the shared empty list: told by its address, without
    // reading the list.
    if (clips.list_id() != no_clips && !clips.empty()) {
      const std::span<const clip::UiClipRegion> regions = clips.regions();
      out.clip_regions.insert(out.clip_regions.end(), regions.begin(), regions.end());
      node.clip_count = uint32_t(regions.size());
      clip_total += uint32_t(regions.size());
    }
  });
  const auto count = size_t(next - entries.data());
  entries.resize(count);
  kept.entries = count;
  kept.clip_regions = out.clip_regions.size();
  kept.mapped = false;
}

}  // namespace

void rebuild_retained_pointer_index(ecs::Query<ecs::Entity, ecs::With<sp::PrimaryWindow>> primary,
                                    RetainedCameras cameras, RetainedNodes nodes, InertAncestors ancestors,
                                    InertMarkers inert_markers, IndexPresence /*presence*/,
                                    ParentsChanged parents_changed, Parented parented,
                                    RetainedChanges changed, RetainedJoins joined,
                                    RetainedRemovals removed, ecs::Local<TreeLevelCache> levels,
                                    ecs::Local<RetainedSlots> slots, ecs::ResMut<UiLayoutPointerIndex> index) {
  UiLayoutPointerIndex& out = *index;
  refill_cameras(primary, cameras, out.cameras);

  // A parent set or changed, or fewer entities with one (a parent
  // removed): any kept level may be stale.
  TreeLevelCache& level_cache = *levels;
  const size_t with_parent = parented.count();
  bool whole = false;
  if (with_parent != level_cache.parented || !parents_changed.is_empty()) {
    level_cache.invalidate();
    level_cache.parented = with_parent;
    whole = true;
  }
  whole = drain_removals(removed.dimensions, removed.sizes, removed.transforms, removed.clips, removed.exclusions,
                         removed.planes, removed.pickables, removed.visibilities, removed.depths, removed.inert) ||
          whole;
  RetainedSlots& kept = *slots;
  whole = whole || kept.build == 0 || kept.entries != out.nodes.size() ||
          kept.clip_regions != out.clip_regions.size() || joined.any();

  EntryMaker make(level_cache, ancestors, !inert_markers.is_empty());
  if (!whole && refresh_changed_rows(nodes, changed, kept, make, out)) return;
  refill_all_rows(nodes, kept, make, out);
}

RetainedPointerHitTest hit_test_pointer_index(const UiLayoutPointerIndex& index,
                                              const RetainedPointerLocation& location) {
  struct Hit {
    float distance;
    const IndexedNodes::Entry* node;
  };
  std::vector<Hit> hits;
  bool covered = false;
  const sp::Vec2 p = location.position;
  // The engine's cameras carry no render layers, so every indexed camera
  // sees every indexed node.
  for (const IndexedCamera& indexed : index.cameras) {
    const sp::Camera& camera = indexed.camera;
    if (indexed.window != location.window || !camera.target_info) continue;
    const float s = camera.target_info->scale_factor;
    float vx = 0, vy = 0;
    auto vw = static_cast<float>(camera.target_info->physical_size.x);
    auto vh = static_cast<float>(camera.target_info->physical_size.y);
    if (camera.viewport) {
      vx = static_cast<float>(camera.viewport->physical_position.x);
      vy = static_cast<float>(camera.viewport->physical_position.y);
      vw = static_cast<float>(camera.viewport->physical_size.x);
      vh = static_cast<float>(camera.viewport->physical_size.y);
    }
    if (!(vx / s <= p.x && p.x <= (vx + vw) / s && vy / s <= p.y && p.y <= (vy + vh) / s)) continue;
    const auto ray = camera.viewport_to_world(indexed.transform, p);
    if (!ray) continue;

    hits.clear();
    constexpr sp::Mat3 identity{};
    for (const IndexedNodes::Entry& node : index.nodes.entries()) {
      const sp::Vec2 half{node.half_x, node.half_y};
      const auto clips = index.clips_of(node.first_clip, node.clip_count);
      const sp::Vec3 t = IndexedNodes::vec(node.translation);
      const sp::Vec3 inverse_t = IndexedNodes::vec(node.inverse_translation);
      std::optional<RayNodeHit> hit;
      if (node.linear == IndexedNodes::IDENTITY) {
        hit = ray_node_hit_parts(*ray, identity, t, identity, inverse_t, half, clips);
      } else {
        const IndexedNodes::Linear& linear = index.nodes.linear()[node.linear];
        hit = ray_node_hit_parts(*ray, linear.matrix, t, linear.inverse, inverse_t, half, clips);
      }
      if (hit) hits.push_back({hit->distance, &node});
    }
    order_hits(
        hits, [](const Hit& h) { return h.distance; },
        [](const Hit& a, const Hit& b) {
          if (a.node->depth != b.node->depth) return std::strong_order(a.node->depth, b.node->depth) > 0;
          if (a.node->level != b.node->level) return a.node->level > b.node->level;
          return IndexedNodes::entity_of(*b.node).bits() < IndexedNodes::entity_of(*a.node).bits();
        });
    for (const Hit& h : hits) {
      if (h.node->hoverable()) return RetainedPointerHitTest::hit(IndexedNodes::entity_of(*h.node));
      if (h.node->blocks_lower()) return RetainedPointerHitTest::miss();
    }
    // Only transparent nodes (or none) here: the next camera may decide.
    covered = true;
  }
  return covered ? RetainedPointerHitTest::miss() : RetainedPointerHitTest::undecided();
}

RetainedPointerHitTest retained_pointer_hit_test(ecs::In<RetainedPointerLocation> location,
                                                 ecs::Res<UiLayoutPointerIndex> index) {
  return hit_test_pointer_index(*index, *location);
}

void follow_hover_under_resting_pointer(
    ecs::Res<UiLayoutPointerIndex> index,
    ecs::ResMut<event_loop_bridge::retained_input::RetainedPointerWakeState> state,
    ecs::Option<ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer>> pacer) {
  if (pacer && (*pacer).get().contains<RestingHoverMoved>()) (*pacer)->remove<RestingHoverMoved>();
  if (!index.is_changed()) return;
  auto& s = state.bypass_change_detection();
  if (!s.last_position || !s.last_window) return;
  const RetainedPointerHitTest hit = hit_test_pointer_index(*index, {*s.last_window, *s.last_position});
  std::optional<ecs::Entity> next = s.hovered;
  if (hit.kind == RetainedPointerHitTest::Kind::Hit) {
    next = hit.entity;
  } else if (hit.kind == RetainedPointerHitTest::Kind::Miss) {
    next.reset();
  }
  if (next == s.hovered) return;
  s.hovered = next;
  if (pacer) (*pacer)->set<RestingHoverMoved>(event_loop_bridge::config::WaitDuration::from_nanos(1));
}

}  // namespace vorla_framework::world::ui_layout::picking

namespace vorla_framework::world::ui_layout {

void UiLayoutRetainedInputPlugin::build(ecs::App& app) {
  namespace sp = ecs::std_plugins;
  namespace ri = event_loop_bridge::retained_input;
  namespace bridge = event_loop_bridge;
  app.init_resource<picking::UiLayoutPointerIndex>();
  app.add_systems(ecs::PostUpdate, ecs::system_if_inputs_changed<&picking::rebuild_retained_pointer_index>()
                                       .after(sp::CameraSystems::Update)
                                       .after(UiLayoutSystems::Clip)
                                       .after(sp::TransformSystems::Propagate)
                                       .after(sp::VisibilitySystems::Propagate));
  // Not skipped on unchanged inputs: the update after a moved hover must
  // drop its own pacer request.
  app.add_systems(ecs::PostUpdate,
                  ecs::system<&picking::follow_hover_under_resting_pointer>().after<&picking::rebuild_retained_pointer_index>());

  // Earlier pointer filters go; the window-move filter stays.
  ecs::World& w = app.world();
  if (auto old = w.remove_resource<ri::RetainedPointerWakeSystems>()) {
    (void)ecs::unregister_system(w, old->hit_test);
    (void)ecs::unregister_system(w, old->cursor_motion);
    (void)ecs::unregister_system(w, old->cursor_boundary);
    (void)ecs::unregister_system(w, old->mouse_button);
  }
  if (auto old = w.remove_resource<bridge::CursorMotionWakeFilter>()) (void)ecs::unregister_system(w, old->system);
  if (auto old = w.remove_resource<bridge::CursorBoundaryWakeFilter>()) (void)ecs::unregister_system(w, old->system);
  if (auto old = w.remove_resource<bridge::MouseButtonWakeFilter>()) (void)ecs::unregister_system(w, old->system);

  const auto hit_test = ecs::register_system<&picking::retained_pointer_hit_test>(w);
  const auto motion = ecs::register_system<&ri::retained_cursor_motion_wakes>(w);
  const auto boundary = ecs::register_system<&ri::retained_cursor_boundary_wakes>(w);
  const auto button = ecs::register_system<&ri::retained_mouse_button_wakes>(w);
  app.insert_resource(ri::RetainedPointerWakeSystems{hit_test, motion, boundary, button});
  app.init_resource<ri::RetainedPointerWakeSettings>();
  app.init_resource<ri::RetainedPointerWakeState>();
  app.init_resource<ri::RetainedPointerWakeDiagnostics>();
}

}  // namespace vorla_framework::world::ui_layout
