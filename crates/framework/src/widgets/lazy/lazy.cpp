#include "vorla_framework/widgets/lazy/lazy.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "ecs/world.hpp"
#include "vorla_framework/widgets/scroll/scroll.hpp"

namespace vorla_framework::widgets::lazy {

using event_loop_bridge::config::ReactiveUpdatePacer;
using event_loop_bridge::config::WaitDuration;

namespace {

constexpr float OFFSET_EPSILON = 1.1920929e-7F;
constexpr float MEASURE_TOLERANCE = 0.5F;
constexpr float STICK_TO_END = 4.0F;

float logical_height(const sp::ComputedNode& c) { return c.size.y * c.inverse_scale_factor; }

void rebuild_offsets(LazyColumnViewport& v) {
  std::vector<float> extents(v.keys.size());
  for (size_t i = 0; i < v.keys.size(); ++i) {
    const auto m = v.measured.find(v.keys[i]);
    extents[i] = m != v.measured.end() ? m->second : v.estimated_extent;
  }
  v.offsets.assign(std::move(extents));
}

size_t rows_ending_by(const LazyColumnViewport& v, float y) { return v.offsets.rows_ending_by(y); }

// Where the view should stay when the layout under it changes.
LazyAnchor capture_anchor(const LazyColumnViewport& v, float offset) {
  if (v.reversed && offset >= v.max_offset - STICK_TO_END) return {LazyAnchor::Kind::End, 0, 0.0F};
  const size_t row = rows_ending_by(v, std::max(offset - v.leading_offset, 0.0F));
  if (row < v.keys.size()) return {LazyAnchor::Kind::Row, v.keys[row], v.leading_offset + v.offsets[row] - offset};
  return {LazyAnchor::Kind::End, 0, 0.0F};
}

bool is_requested(const LazyColumnViewport& v, uint64_t key, uint64_t revision) {
  return std::find(v.requested.begin(), v.requested.end(), std::pair{key, revision}) != v.requested.end();
}

using PhysicsRef = ecs::Maybe<ecs::Mut<scroll::ScrollPhysics>>;
using RevealRef = ecs::Maybe<ecs::Mut<RevealIndexPending>>;
using StyleQuery = ecs::Query<ecs::Mut<sp::Node>>;

// One column's layout pass: the viewport, its scroll offset as written so
// far, and where the pass writes.
struct ColumnPass {
  ecs::Commands& commands;
  const StyleQuery& styles;
  ecs::Entity column;
  LazyColumnViewport& v;
  ecs::Mut<sp::ScrollPosition>& position;
  float offset;

  // Moves the scroll offset; a move below float noise is none.
  void write_offset(float next) {
    if (std::fabs(next - offset) < OFFSET_EPSILON) return;
    position->offset.y = next;
    offset = next;
    v.settled = false;
  }
};

// 1. Item changes. The list is compared only when the component changed
// (or was never taken over), so a scroll step does not walk it.
void take_items(ColumnPass& c, const LazyColumnItems& list) {
  LazyColumnViewport& v = c.v;
  std::vector<LazyItem> display;
  const bool maybe_new = std::exchange(v.items_stale, false);
  if (maybe_new) {
    display = list.items;
    if (v.reversed) std::reverse(display.begin(), display.end());
  }
  if (!maybe_new || display == v.items) return;
  v.anchor = capture_anchor(v, c.offset);
  v.items = std::move(display);
  v.keys.clear();
  v.index_of.clear();
  for (size_t i = 0; i < v.items.size(); ++i) {
    v.keys.push_back(v.items[i].key);
    v.index_of[v.items[i].key] = i;
  }
  if (v.measured.size() > 4 * v.keys.size() + 64) {
    std::erase_if(v.measured, [&](const auto& e) { return !v.index_of.contains(e.first); });
  }
  rebuild_offsets(v);
  ++v.list_revision;
  v.requested.clear();
  v.settled = false;
}

// 2. Geometry: where the rows start, the content's extent and the largest
// offset.
void measure_content(LazyColumnViewport& v) {
  const float total = v.offsets.total();
  const float body = v.leading_inset + total + v.trailing_inset;
  v.leading_offset = v.leading_inset + (v.reversed ? std::max(v.viewport_extent - body, 0.0F) : 0.0F);
  v.content_extent = v.reversed ? std::max(body, v.viewport_extent) : body;
  v.max_offset = std::max(v.content_extent - v.viewport_extent, 0.0F);
}

// 3. Anchor: the offset that keeps the anchored row (or the end) where it
// was, else the offset clamped to the content.
void restore_anchor(ColumnPass& c) {
  LazyColumnViewport& v = c.v;
  const LazyAnchor anchor = std::exchange(v.anchor, LazyAnchor{});
  float wanted = std::clamp(c.offset, 0.0F, v.max_offset);
  if (anchor.kind == LazyAnchor::Kind::End) {
    wanted = v.max_offset;
  } else if (anchor.kind == LazyAnchor::Kind::Row) {
    if (const auto at = v.index_of.find(anchor.key); at != v.index_of.end()) {
      wanted = std::clamp(v.leading_offset + v.offsets[at->second] - anchor.offset, 0.0F, v.max_offset);
    }
  }
  c.write_offset(wanted);
}

// 4. Reveal an item: scroll to it, up to the request's attempts, until the
// target stops moving; a request for another list or a missing index ends.
void reveal_item(ColumnPass& c, RevealIndexPending& r, PhysicsRef& physics) {
  LazyColumnViewport& v = c.v;
  const size_t count = v.keys.size();
  if (r.list_revision && *r.list_revision != v.list_revision) {
    c.commands.entity(c.column).remove<RevealIndexPending>();
    return;
  }
  if (r.index >= count || r.attempts == 0) {
    c.commands.entity(c.column).remove<RevealIndexPending>();
    return;
  }
  r.list_revision = v.list_revision;
  const size_t display_index = v.reversed ? count - 1 - r.index : r.index;
  const float target = std::clamp(v.leading_offset + v.offsets[display_index], 0.0F, v.max_offset);
  if (r.last_target && std::fabs(*r.last_target - target) < MEASURE_TOLERANCE) {
    c.commands.entity(c.column).remove<RevealIndexPending>();
    return;
  }
  if (physics && (*physics).get().simulation) (*physics).get_mut().clear_simulation();
  c.write_offset(target);
  r.last_target = target;
  --r.attempts;
  v.settled = false;
}

// 5. Spacer: as tall as the content.
void size_spacer(ColumnPass& c) {
  if (auto spacer = c.styles.get(c.v.spacer)) {
    const sp::Val height = sp::Val::px(c.v.content_extent);
    if (!((*spacer).get().height == height)) {
      (*spacer)->height = height;
      c.v.settled = false;
    }
  }
}

// 6. Window: the rows in view, widened by the overscan.
void place_window(LazyColumnViewport& v, float offset) {
  const size_t count = v.keys.size();
  const float top = std::max(offset - v.leading_offset, 0.0F);
  const size_t first = rows_ending_by(v, top);
  size_t last = first;
  while (last < count && v.offsets[last] < top + v.viewport_extent) ++last;
  v.window_start = first > v.overscan ? first - v.overscan : 0;
  v.window_end = std::min(last + v.overscan, count);
}

// 7. Release rows that left the window, lost their item or changed.
void release_rows(ColumnPass& c) {
  LazyColumnViewport& v = c.v;
  for (auto it = v.rows.begin(); it != v.rows.end();) {
    const auto at = v.index_of.find(it->first);
    const bool keep = at != v.index_of.end() && at->second >= v.window_start && at->second < v.window_end &&
                      v.items[at->second].revision == it->second.revision;
    if (keep) {
      ++it;
      continue;
    }
    c.commands.entity(it->second.entity).try_despawn();
    it = v.rows.erase(it);
  }
  std::erase_if(v.requested, [&](const std::pair<uint64_t, uint64_t>& r) {
    const auto at = v.index_of.find(r.first);
    return at == v.index_of.end() || at->second < v.window_start || at->second >= v.window_end ||
           v.items[at->second].revision != r.second;
  });
}

// 8. Realise: place the window's rows that exist and request the others
// once.
void realise_rows(ColumnPass& c) {
  LazyColumnViewport& v = c.v;
  for (size_t i = v.window_start; i < v.window_end; ++i) {
    const LazyItem item = v.items[i];
    const float row_top = v.leading_offset + v.offsets[i];
    if (auto row = v.rows.find(item.key); row != v.rows.end()) {
      row->second.index = i;
      if (auto style = c.styles.get(row->second.entity)) {
        auto& s = *style;
        if (!(s.get().top == sp::Val::px(row_top)) || !(s.get().bottom == sp::Val::auto_val())) {
          s->top = sp::Val::px(row_top);
          s->bottom = sp::Val::auto_val();
          v.settled = false;
        }
      }
      continue;
    }
    if (is_requested(v, item.key, item.revision)) continue;
    v.requested.emplace_back(item.key, item.revision);
    v.settled = false;
    LazyColumnRowRequested ev;
    ev.target = c.column;
    ev.key = item.key;
    ev.revision = item.revision;
    ev.index = i;
    c.commands.trigger(ev);
  }
}

// 9. Reach notices, once some extent is known.
void notify_reach(ColumnPass& c) {
  LazyColumnViewport& v = c.v;
  if (!v.keys.empty() && v.measured.empty()) return;
  const bool near_start = c.offset <= v.reach_threshold;
  const bool near_end = v.max_offset - c.offset <= v.reach_threshold;
  if (near_start && !v.start_reached) {
    LazyColumnReachedStart ev;
    ev.target = c.column;
    c.commands.trigger(ev);
  }
  if (near_end && !v.end_reached) {
    LazyColumnReachedEnd ev;
    ev.target = c.column;
    c.commands.trigger(ev);
  }
  v.start_reached = near_start;
  v.end_reached = near_end;
}

}  // namespace

void RowOffsets::assign(std::vector<float> extents) {
  extents_ = std::move(extents);
  tops_.assign(extents_.size() + 1, 0.0F);
  summed_ = 0;
  total_ = 0.0;
  for (float e : extents_) total_ += e;
}

void RowOffsets::extend_to(size_t i) const {
  for (; summed_ < i; ++summed_) tops_[summed_ + 1] = tops_[summed_] + extents_[summed_];
}

float RowOffsets::operator[](size_t i) const {
  extend_to(i);
  return tops_[i];
}

void RowOffsets::set_extent(size_t i, float extent) {
  total_ += static_cast<double>(extent) - static_cast<double>(extents_[i]);
  extents_[i] = extent;
  summed_ = std::min(summed_, i);  // tops up to row i do not depend on it
}

size_t RowOffsets::rows_ending_by(float y) const {
  // Sum on until a row ends below `y`; the bottoms found are sorted.
  while (summed_ < extents_.size() && tops_[summed_] <= y) extend_to(summed_ + 1);
  const auto bottoms = tops_.begin() + 1;
  return static_cast<size_t>(std::upper_bound(bottoms, bottoms + static_cast<std::ptrdiff_t>(summed_), y) - bottoms);
}

void RealiseLazyRow::apply(ecs::World& world) const {
  if (!world.contains(column) || !world.has<LazyColumnViewport>(column)) return;
  auto v = world.get_mut<LazyColumnViewport>(column);
  auto& requested = v->requested;
  requested.erase(std::remove(requested.begin(), requested.end(), std::pair{key, revision}), requested.end());
  const auto at = v.get().index_of.find(key);
  v->rows[key] = LazyRow{row, revision, at != v.get().index_of.end() ? at->second : 0, false};
  v->settled = false;
  if (auto* pacer = world.get_resource<ReactiveUpdatePacer>(); pacer && !pacer->contains<LazyColumnLayoutPacing>()) {
    world.resource_mut<ReactiveUpdatePacer>()->set<LazyColumnLayoutPacing>(WaitDuration::from_nanos(1));
  }
}

void sync_lazy_columns(ecs::Commands commands, LazyColumnQuery columns, ecs::Query<ecs::Mut<sp::Node>> styles) {
  columns.for_each([&](ecs::Entity column, ecs::Mut<LazyColumnViewport> viewport, ecs::Ref<LazyColumnItems> list,
                       ecs::Mut<sp::ScrollPosition> position, const sp::ComputedNode& computed, PhysicsRef physics,
                       RevealRef reveal) {
    // Every pass that gets here changes the column's state; the probe
    // judges stability, so one change mark per processed column is right.
    LazyColumnViewport& v = viewport.get_mut();
    if (list.is_changed()) v.items_stale = true;
    v.viewport_extent = logical_height(computed);
    if (!(v.viewport_extent > 0.0F)) {
      v.settled = false;
      return;
    }
    ColumnPass pass{commands, styles, column, v, position, position.get().offset.y};
    take_items(pass, list.get());
    measure_content(v);
    restore_anchor(pass);
    if (reveal) reveal_item(pass, (*reveal).get_mut(), physics);
    size_spacer(pass);
    place_window(v, pass.offset);
    release_rows(pass);
    realise_rows(pass);
    notify_reach(pass);
  });
}

void sync_lazy_columns_probe(
    ecs::Query<ecs::Entity, ecs::Mut<LazyColumnViewport>, const sp::ComputedNode&, const sp::ScrollPosition&> columns,
    ecs::Query<const LazyColumnRowOwner&, const sp::ComputedNode&> rows, ecs::Query<const sp::ComputedNode&> sizes,
    ecs::ResMut<ReactiveUpdatePacer> pacer) {
  bool wake = false;
  columns.for_each([&](ecs::Entity column, ecs::Mut<LazyColumnViewport> viewport, const sp::ComputedNode& computed,
                       const sp::ScrollPosition& position) {
    const LazyColumnViewport& now = viewport.get();
    const float height = logical_height(computed);
    auto unsettle = [&](bool needs_update) {
      if (needs_update) wake = true;
      viewport->settled = false;  // marks it changed: the next layout pass takes it
    };
    if (!(height > 0.0F)) {
      // Nothing to lay out until the column gets a size, which is a change
      // of its own: no wake.
      unsettle(false);
      return;
    }
    if (std::fabs(height - now.viewport_extent) >= MEASURE_TOLERANCE) {
      // The layout pass ran before this height existed.
      unsettle(true);
      return;
    }

    bool changed = false;
    std::optional<LazyAnchor> anchor;
    std::vector<std::pair<uint64_t, float>> heights;
    rows.for_each([&](const LazyColumnRowOwner& owner, const sp::ComputedNode& size) {
      if (owner.column != column) return;
      const float h = logical_height(size);
      if (h > 0.0F) heights.emplace_back(owner.key, h);
    });
    for (const auto& [key, h] : heights) {
      const LazyColumnViewport& v = viewport.get();
      if (auto row = v.rows.find(key); row != v.rows.end() && !row->second.measured) {
        viewport.bypass_change_detection().rows[key].measured = true;
      }
      if (const auto m = v.measured.find(key); m != v.measured.end() && std::fabs(m->second - h) < MEASURE_TOLERANCE) {
        continue;
      }
      if (!anchor) anchor = capture_anchor(v, position.offset.y);
      if (const auto at = v.index_of.find(key); at != v.index_of.end()) {
        // A height equal to the extent the offsets already use (a first
        // measurement that matches the estimate) moves nothing.
        const size_t i = at->second;
        LazyColumnViewport& w = viewport.bypass_change_detection();
        w.measured[key] = h;
        if (w.offsets.extent(i) != h) {
          w.offsets.set_extent(i, h);
          changed = true;
        }
      }
    }
    LazyColumnViewport& v = viewport.bypass_change_detection();
    if (changed) v.anchor = *anchor;
    // A spacer that is not a laid-out node never settles, but waiting on it
    // would spin: only a height that has yet to follow asks for an update.
    const auto spacer = sizes.get(v.spacer);
    const bool spacer_ok =
        spacer && std::fabs(logical_height(*spacer) - v.content_extent) < MEASURE_TOLERANCE;
    const bool spacer_pending = spacer && !spacer_ok;
    if (!v.requested.empty()) {
      // Waiting for the application's rows; `RealiseLazyRow` wakes the loop.
      unsettle(changed || spacer_pending);
      return;
    }
    bool rows_ok = true;
    for (size_t i = v.window_start; i < v.window_end && i < v.items.size(); ++i) {
      const auto row = v.rows.find(v.items[i].key);
      if (row == v.rows.end() || !row->second.measured || row->second.revision != v.items[i].revision) {
        rows_ok = false;
        break;
      }
    }
    if (changed || !spacer_ok || !rows_ok) {
      unsettle(changed || spacer_pending || !rows_ok);
      return;
    }
    v.settled = true;
  });
  if (wake) {
    if (!pacer.get().contains<LazyColumnLayoutPacing>()) pacer->set<LazyColumnLayoutPacing>(WaitDuration::from_nanos(1));
  } else if (pacer.get().contains<LazyColumnLayoutPacing>()) {
    pacer->remove<LazyColumnLayoutPacing>();
  }
}

}  // namespace vorla_framework::widgets::lazy
