#include "vorla_framework/world/ui_layout/picking/retained.hpp"

#include <algorithm>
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

// Makes the entry of one node.
class EntryMaker {
 public:
  EntryMaker(TreeLevelCache& levels, const InertAncestors& ancestors, bool any_inert)
      : levels_(levels), ancestors_(ancestors), any_inert_(any_inert) {}

  // The entry of a node that is indexed, made or refreshed, but for its
  // clip regions; false for a node that is not (hidden, empty or not
  // finite). `same`: the entry already holds this entity at this transform.
  template <class Pickable, class Visibility, class Depth>
  [[gnu::always_inline]] bool operator()(IndexedNode& node, bool same, ecs::Entity e,
                                         const presentation::UiVisualSize& size, const sp::GlobalTransform& at,
                                         const Pickable& pickable, const Visibility& visibility, const Depth& depth,
                                         bool unit_plane) const {
    if (visibility && !visibility->get()) return false;
    if (!(size.width > 0.0F) || !(size.height > 0.0F)) return false;
    if (!same) {
      if (!finite_affine(at.affine)) return false;
      node.transform = at.affine;
      node.inverse_transform = node_inverse(at.affine);
    }
    node.entity = e;
    node.half_size = node_half_size(size, unit_plane);
    node.depth = depth ? depth->value : 0.0F;
    node.level = levels_.level(e, [this](ecs::Entity child) { return parent_of(child); });
    node.blocks_lower = true;
    node.hoverable = true;
    if (any_inert_ && is_inert(e, ancestors_)) {
      node.blocks_lower = false;
      node.hoverable = false;
    } else if (pickable) {
      node.blocks_lower = pickable->should_block_lower;
      node.hoverable = pickable->is_hoverable;
    }
    return true;
  }

 private:
  std::optional<ecs::Entity> parent_of(ecs::Entity e) const {
    const auto item = ancestors_.get(e);
    if (!item) return std::nullopt;
    const auto& [parent, inert] = *item;
    return parent ? std::optional<ecs::Entity>(parent->parent) : std::nullopt;
  }

  TreeLevelCache& levels_;
  const InertAncestors& ancestors_;
  bool any_inert_;
};

// Nothing joined, left or moved in the tree: only the changed rows'
// entries are made again, their clip regions over the old ones. False when
// a row would join or leave the entries, or its clip list changed length:
// the rebuild must go the whole way.
bool refresh_changed_rows(RetainedNodes& nodes, RetainedChanges& changed, const RetainedSlots& kept,
                          const EntryMaker& make, UiLayoutPointerIndex& out) {
  bool whole = false;
  IndexedNode scratch;
  const auto refresh = [&](ecs::Entity e) {
    if (whole) return;
    const std::optional<uint32_t> entry = kept.entry(e);
    const auto item = nodes.get(e);
    if (!item) {
      // Excluded from the nodes: it must have no entry.
      whole = entry.has_value();
      return;
    }
    const auto& [_, size, at, pickable, visibility, clips, depth, unit_plane] = *item;
    IndexedNode& node = entry ? out.nodes[*entry] : scratch;
    const bool same = entry && node.transform == at.affine;
    if (make(node, same, e, size, at, pickable, visibility, depth, unit_plane) != entry.has_value()) {
      whole = true;
    } else if (entry) {
      if (clips.size() != node.clip_count) {
        whole = true;
      } else {
        std::ranges::copy(clips.regions(), out.clip_regions.begin() + node.first_clip);
      }
    }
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
// i usually holds the same entity as before, and an unchanged transform
// keeps its inverse. The clip regions are copied again, each node's after
// the last's.
void refill_all_rows(RetainedNodes& nodes, RetainedSlots& kept, const EntryMaker& make, UiLayoutPointerIndex& out) {
  if (++kept.build == 0) {
    kept.slots.assign(kept.slots.size(), RetainedSlots::Slot{});
    kept.build = 1;
  }
  out.clip_regions.clear();
  size_t count = 0;
  size_t entries = out.nodes.size();
  nodes.for_each([&](ecs::Entity e, const presentation::UiVisualSize& size, const sp::GlobalTransform& at,
                     const auto& pickable, const auto& visibility, const clip::ComputedUiClips& clips,
                     const auto& depth, bool unit_plane) {
    if (count == entries) {
      out.nodes.emplace_back();
      ++entries;
    }
    IndexedNode& node = out.nodes[count];
    // The entry this node had: its transform is known to be finite.
    const bool same = node.entity == e && node.transform == at.affine;
    if (!make(node, same, e, size, at, pickable, visibility, depth, unit_plane)) return;
    node.first_clip = uint32_t(out.clip_regions.size());
    node.clip_count = uint32_t(clips.size());
    if (!clips.empty()) out.clip_regions.insert(out.clip_regions.end(), clips.regions().begin(), clips.regions().end());
    if (e.index >= kept.slots.size()) {
      kept.slots.resize(std::max<size_t>(size_t(e.index) + 1, kept.slots.size() * 2));
    }
    kept.slots[e.index] = RetainedSlots::Slot{e.generation, kept.build, uint32_t(count)};
    ++count;
  });
  out.nodes.resize(count);
  kept.entries = count;
  kept.clip_regions = out.clip_regions.size();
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

  const EntryMaker make(level_cache, ancestors, !inert_markers.is_empty());
  if (!whole && refresh_changed_rows(nodes, changed, kept, make, out)) return;
  refill_all_rows(nodes, kept, make, out);
}

RetainedPointerHitTest hit_test_pointer_index(const UiLayoutPointerIndex& index,
                                              const RetainedPointerLocation& location) {
  struct Hit {
    float distance;
    const IndexedNode* node;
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
    for (const IndexedNode& node : index.nodes) {
      const auto hit = ray_node_hit(*ray, node.transform, node.inverse_transform, node.half_size, index.clips_of(node));
      if (hit) hits.push_back({hit->distance, &node});
    }
    order_hits(
        hits, [](const Hit& h) { return h.distance; },
        [](const Hit& a, const Hit& b) {
          if (a.node->depth != b.node->depth) return std::strong_order(a.node->depth, b.node->depth) > 0;
          if (a.node->level != b.node->level) return a.node->level > b.node->level;
          return b.node->entity.bits() < a.node->entity.bits();
        });
    for (const Hit& h : hits) {
      if (h.node->hoverable) return RetainedPointerHitTest::hit(h.node->entity);
      if (h.node->blocks_lower) return RetainedPointerHitTest::miss();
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

void follow_hover_under_resting_pointer(ecs::Res<UiLayoutPointerIndex> index,
                                        ecs::ResMut<event_loop_bridge::retained_input::RetainedPointerWakeState> state) {
  if (!index.is_changed()) return;
  auto& s = state.bypass_change_detection();
  if (!s.last_position || !s.last_window) return;
  const RetainedPointerHitTest hit = hit_test_pointer_index(*index, {*s.last_window, *s.last_position});
  if (hit.kind == RetainedPointerHitTest::Kind::Hit) {
    s.hovered = hit.entity;
  } else if (hit.kind == RetainedPointerHitTest::Kind::Miss) {
    s.hovered.reset();
  }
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
  app.add_systems(ecs::PostUpdate, ecs::system_if_inputs_changed<&picking::follow_hover_under_resting_pointer>()
                                       .after<&picking::rebuild_retained_pointer_index>());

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
