/*
 * Lays out keyed items in columns inside a scroll viewport and keeps cells only for those near the
 * visible range. A queued attach command stores the items and a MasonryState on the viewport;
 * sync_masonry then computes placements, despawns cells that left the range and triggers a request
 * for each visible item without one. Whoever answers a request queues a mount command, which
 * positions the cell and records it in the same state. MasonryState is thus shared by both sides:
 * requested holds unanswered requests, mounted the live cells.
 */
#include "vorla_framework/world/masonry/masonry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "base/check.hpp"
#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/name.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/world/scroll/scroll_systems.hpp"

namespace vorla_framework::world::masonry {

QUON_LOG_TARGET("world")

namespace sp = ecs::std_plugins;
using ui_layout::flow::FlowLength;
using ui_layout::flow::FlowPosition;
using ui_layout::flow::UiFlow;
using event_loop_bridge::config::ReactiveUpdatePacer;
using event_loop_bridge::config::WaitDuration;

namespace {

// Lower bound for the viewport's pixel scale, which keeps the divisions in sync_masonry away from
// zero.
constexpr float MIN_SCALE = 1.1920929e-7F;

bool length_ok(float v) { return std::isfinite(v) && v >= 0.0F; }
float checked_length(float v, const char* name) {
  QUON_CHECK(length_ok(v), "masonry {} must be finite and non-negative", name);
  return v;
}
bool aspect_ok(float v) { return std::isfinite(v) && v > 0.0F; }

bool placed_at(const UiFlow& flow, const MasonryPlacement& p) {
  return flow.left == FlowLength::px(p.x) && flow.top == FlowLength::px(p.y) &&
         flow.width == FlowLength::px(p.width) && flow.height == FlowLength::px(p.height);
}
// Reaches get_mut only when a length differs, so a cell that is already in place is not written
// again on every scroll step.
void place(ecs::Mut<UiFlow>& flow, const MasonryPlacement& p) {
  if (placed_at(flow.get(), p)) return;
  UiFlow& f = flow.get_mut();
  f.left = FlowLength::px(p.x);
  f.top = FlowLength::px(p.y);
  f.width = FlowLength::px(p.width);
  f.height = FlowLength::px(p.height);
  f.position = FlowPosition::Absolute;
}

// The result points into state.placements and dangles once a new layout replaces that vector; copy
// it before changing the world. Null means the key has no placement.
const MasonryPlacement* placement_for(const MasonryState& state, uint64_t key) {
  for (const MasonryPlacement& p : state.placements) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

// Order counts: the same items in another sequence compare unequal and lead to a new layout.
bool same_items(const std::vector<MasonryItem>& a, const std::vector<MasonryItem>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const MasonryItem& x, const MasonryItem& y) {
           return x.key == y.key && x.revision == y.revision && x.aspect_ratio == y.aspect_ratio &&
                  x.additional_height == y.additional_height;
         });
}

}  // namespace

MasonryItem MasonryItem::new_item(uint64_t key, float aspect_ratio) {
  QUON_CHECK(aspect_ok(aspect_ratio), "masonry aspect ratio must be finite and positive");
  return MasonryItem{key, 0, aspect_ratio, 0.0F};
}

MasonryItem& MasonryItem::with_additional_height(float height) {
  additional_height = checked_length(height, "additional item height");
  return *this;
}

MasonryLayout MasonryLayout::new_layout(std::vector<MasonryItem> items, float max_cell_width) {
  MasonryLayout l;
  l.items = std::move(items);
  l.max_cell_width = checked_length(max_cell_width, "maximum cell width");
  return l;
}

MasonryLayout set_masonry_gaps(MasonryLayout layout, float horizontal, float vertical) {
  layout.horizontal_gap = checked_length(horizontal, "horizontal gap");
  layout.vertical_gap = checked_length(vertical, "vertical gap");
  return layout;
}

// Picks the smallest column count whose cells do not exceed max_cell_width. Width 1000, maximum
// 300 and gap 10 give 1010 / 310 = 3.26, so 4 columns, and layout_masonry makes each cell (1000 -
// 30) / 4 = 242.5 wide. The result is at least 1.
uint64_t masonry_columns(float width, float max_cell_width, float horizontal_gap) {
  const double q = std::ceil((static_cast<double>(width) + horizontal_gap) /
                             (static_cast<double>(max_cell_width) + horizontal_gap));
  // Converted to double the limit rounds up to 2^64, so each q below it fits the cast. A zero cell
  // width with a zero gap divides to infinity and takes the saturating branch.
  constexpr double LIMIT = static_cast<double>(std::numeric_limits<uint64_t>::max());
  uint64_t n = 0;
  if (!(q > 0.0)) {
    n = 0;  // negative and NaN
  } else if (q >= LIMIT) {
    n = std::numeric_limits<uint64_t>::max();
  } else {
    n = static_cast<uint64_t>(q);
  }
  return std::max<uint64_t>(n, 1);
}

// Places the items in order and never fails as a whole: a bad item is left out, the rest are still
// placed, and problem tells about it.
MasonryGeometry layout_masonry(std::span<const MasonryItem> items, float width, const MasonrySettings& s) {
  MasonryGeometry g;
  const uint64_t columns = masonry_columns(width, s.max_cell_width, s.horizontal_gap);
  const float cell = std::max((width - static_cast<float>(columns - 1) * s.horizontal_gap) / static_cast<float>(columns), 0.0F);
  std::unordered_set<uint64_t> keys;
  keys.reserve(items.size());
  g.placements.reserve(items.size());
  const auto leave_out = [&](std::string text) {
    // Only the first problem is kept, however many items are left out.
    if (g.problem.empty()) g.problem = std::move(text);
  };
  // At most one running height per item: the columns past the item count
  // would stay empty.
  std::vector<float> heights(static_cast<size_t>(std::min<uint64_t>(columns, items.size())), s.top_inset);
  uint64_t placed = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const MasonryItem& item = items[i];
    // The key is taken before the other checks, so a later item that shares its key with a
    // rejected one counts as a duplicate too.
    if (!keys.insert(item.key).second) {
      leave_out(fmt::format("masonry item keys must be unique; duplicate key {}", item.key));
      continue;
    }
    if (!aspect_ok(item.aspect_ratio)) {
      leave_out("masonry aspect ratio must be finite and positive");
      continue;
    }
    if (!length_ok(item.additional_height)) {
      leave_out("masonry additional item height must be finite and non-negative");
      continue;
    }
    MasonryPlacement p{item.key, item.revision, i, 0, 0, cell, 0};
    // With a fixed row height the items fill a plain grid. Counting placed rather than i keeps
    // left-out items from leaving holes: with 4 columns, the item with placed = 5 goes to column
    // 1, row 1.
    if (s.row_height) {
      const uint64_t column = placed % columns;
      const uint64_t row = placed / columns;
      p.x = static_cast<float>(column) * (cell + s.horizontal_gap);
      p.y = s.top_inset + static_cast<float>(row) * (*s.row_height + s.vertical_gap);
      p.height = *s.row_height;
    } else {
      // The shortest column takes the next item. min_element returns the first minimum, so ties go
      // to the leftmost column and the layout is the same on each run.
      const size_t column = static_cast<size_t>(std::min_element(heights.begin(), heights.end()) - heights.begin());
      p.x = static_cast<float>(column) * (cell + s.horizontal_gap);
      p.y = heights[column];
      // Aspect ratio is width over height: a 242.5 wide cell with ratio 2 is 121.25 high before
      // the additional height.
      p.height = cell / item.aspect_ratio + item.additional_height;
      heights[column] += p.height + s.vertical_gap;
    }
    ++placed;
    g.placements.push_back(p);
  }
  if (s.row_height) {
    // Rounds up to count a partly filled last row. Five items in 4 columns make 2 rows; with row
    // height 100, gap 10 and top inset 20 the content is 20 + 200 + 10 = 230.
    const uint64_t rows = placed / columns + (placed % columns != 0 ? 1 : 0);
    g.content = s.top_inset + *s.row_height * static_cast<float>(rows) +
                s.vertical_gap * static_cast<float>(rows > 0 ? rows - 1 : 0);
  } else {
    float tallest = s.top_inset;
    for (const float h : heights) tallest = std::max(tallest, h);
    // Each placed item added a gap below itself, so the one after the last item of the tallest
    // column is taken off again. With nothing placed there is no such gap.
    g.content = placed > 0 ? tallest - s.vertical_gap : tallest;
  }
  return g;
}

// Runs when the command queue is applied, so the viewport needs its scroll components by then, not
// when attach_masonry is called. The bottom inset goes into the state but not into the layout;
// sync_masonry adds it to the content height.
void AttachMasonry::apply(ecs::World& world) const {
  QUON_CHECK(world.contains(viewport) && world.get<scroll::ScrollArea>(viewport) != nullptr,
             "masonry requires a native scroll viewport");
  QUON_CHECK(world.get<MasonryState>(viewport) == nullptr, "masonry is already attached to this viewport");
  const scroll::ScrollAreaParts* parts = world.get<scroll::ScrollAreaParts>(viewport);
  const ecs::Entity actual = parts ? parts->content : ecs::Entity::PLACEHOLDER;
  QUON_CHECK(actual == content, "masonry content must be the viewport's retained scroll content ({} != {})",
             actual.bits(), content.bits());
  MasonryState state;
  state.row_height = layout.row_height;
  state.content = content;
  state.max_cell_width = layout.max_cell_width;
  state.horizontal_gap = layout.horizontal_gap;
  state.vertical_gap = layout.vertical_gap;
  state.overscan = layout.overscan;
  state.top_inset = layout.top_inset;
  state.bottom_inset = layout.bottom_inset;
  world.insert(viewport, MasonryItems{layout.items}, std::move(state));
}

// Takes over the cell: it is either mounted at the key's current placement or despawned. Calling
// it again for a key replaces the earlier cell.
void MountMasonryCell::apply(ecs::World& world) const {
  QUON_CHECK(world.contains(cell) && world.get<UiFlow>(cell) != nullptr,
             "a masonry cell must carry native UiFlow layout");
  QUON_CHECK(world.get<sp::Node>(cell) == nullptr, "native masonry cannot mount a cell of the engine's user interface");
  ecs::Mut<MasonryState> state = world.contains(viewport) ? world.get_mut<MasonryState>(viewport) : ecs::Mut<MasonryState>{};
  const MasonryPlacement* p = state ? placement_for(state.get(), key) : nullptr;
  // The item may have gone between the request and this command, or the viewport may no longer
  // exist. Nothing would track the cell then, so it is despawned.
  if (!p) {
    world.despawn(cell);
    return;
  }
  // Copied because p points into the state, while the inserts below change the world.
  const MasonryPlacement placement = *p;
  {
    ecs::Mut<UiFlow> flow = world.get_mut<UiFlow>(cell);
    place(flow, placement);
  }
  world.insert(cell, sp::Name{fmt::format("vorla_masonry_cell_{}", key)});
  if (state.get().content) world.insert(cell, ecs::ChildOf(*state.get().content));
  // Fetched anew, as the inserts above may have moved component storage and left the earlier
  // reference stale.
  state = world.get_mut<MasonryState>(viewport);
  MasonryState& s = state.get_mut();
  // Matches on the key alone, so requests for any revision of this item count as answered.
  std::erase_if(s.requested, [&](const auto& pair) { return pair.first == key; });
  std::optional<ecs::Entity> old;
  // Remounting the entity that is already recorded must not despawn it, hence the comparison with
  // cell.
  if (auto it = s.mounted.find(key); it != s.mounted.end() && it->second.first != cell) old = it->second.first;
  s.mounted[key] = {cell, placement.revision};
  if (old && world.contains(*old)) world.despawn(*old);
  // The cell missed this update's layout: without a full update of its own
  // it would wait for the next input.
  if (auto* pacer = world.get_resource<ReactiveUpdatePacer>(); pacer && !pacer->contains<MasonryLayoutPacing>()) {
    // The shortest non-zero wait serves as a wake-up mark. settle_masonry removes it in the next
    // update, so it does not keep the loop running.
    world.resource_mut<ReactiveUpdatePacer>()->set<MasonryLayoutPacing>(WaitDuration::from_nanos(1));
  }
}

void attach_masonry(ecs::Commands& commands, ecs::Entity viewport, ecs::Entity content, MasonryLayout layout) {
  commands.queue([cmd = AttachMasonry{std::move(layout), viewport, content}](ecs::World& w) { cmd.apply(w); },
                 "AttachMasonry");
}

void mount_masonry_cell(ecs::Commands& commands, ecs::Entity viewport, uint64_t key, ecs::Entity cell) {
  commands.queue([cmd = MountMasonryCell{viewport, cell, key}](ecs::World& w) { cmd.apply(w); }, "MountMasonryCell");
}

// Runs per viewport when its items, scroll area or dimension changed, or the state was just added.
// MasonryState is deliberately matched by Added alone: this system writes to it, and a Changed
// filter would make it wake itself.
void sync_masonry(
    ecs::Query<ecs::Entity, ecs::Mut<MasonryState>, const MasonryItems&, const scroll::ScrollArea&,
               const ui_layout::Dimension&,
               ecs::Or<ecs::Added<MasonryState>, ecs::Changed<MasonryItems>, ecs::Changed<scroll::ScrollArea>,
                       ecs::Changed<ui_layout::Dimension>>>
        viewports,
    ecs::Query<ecs::Mut<UiFlow>> flows, ecs::Query<const ecs::ChildOf&> parents,
    ecs::Query<const surface::Surface&> surfaces, ecs::Commands commands) {
  viewports.for_each([&](ecs::Entity viewport, ecs::Mut<MasonryState> state_mut, const MasonryItems& items,
                         const scroll::ScrollArea& area, const ui_layout::Dimension& size) {
    const float scale = std::max(scroll::pixel_scale_above(viewport, parents, surfaces), MIN_SCALE);
    const float width = size.width / scale;
    const float height = size.height / scale;
    // A viewport without a size yet, or with NaN, keeps its state as it is; a later change of its
    // Dimension brings it back here.
    if (!(width > 0.0F) || !(height > 0.0F)) return;
    MasonryState& s = state_mut.get_mut();
    // Plain scrolling skips this block and reuses the placements. Width changes up to 0.01 are
    // treated as noise.
    if (!(same_items(items.items, s.laid_out_items) && std::fabs(s.laid_out_width - width) <= 0.01F)) {
      MasonryGeometry g = layout_masonry(items.items, width,
                                         {s.row_height, s.max_cell_width, s.horizontal_gap, s.vertical_gap, s.top_inset});
      if (!g.problem.empty()) log().error("{}", g.problem);
      s.placements = std::move(g.placements);
      s.laid_out_items = items.items;
      // Forgetting open requests lets the loop at the end ask again for each visible item without
      // a cell under the new layout.
      s.requested.clear();
      s.laid_out_width = width;
      s.content_height = s.bottom_inset + g.content;
    }
    if (s.content) {
      if (auto flow = flows.get(*s.content); flow && !((*flow).get().height == FlowLength::px(s.content_height))) {
        (*flow).get_mut().height = FlowLength::px(s.content_height);
      }
    }
    // The overscan widens the range on both sides, so cells exist shortly before they scroll in.
    // Offset 500, height 300 and overscan 100 keep items that touch 400 to 900.
    const float top = std::max(area.offset.y - s.overscan, 0.0F);
    const float bottom = height + area.offset.y + s.overscan;
    s.visible.clear();
    s.visible_keys.clear();
    for (const MasonryPlacement& p : s.placements) {
      if (p.y <= bottom && p.y + p.height >= top) {
        s.visible.push_back(p);
        s.visible_keys.insert({p.key, p.revision});
      }
    }
    s.released.clear();
    for (const auto& [key, mounted] : s.mounted) {
      // The key is looked up together with the revision the cell was mounted for, so a new
      // revision releases the old cell even while its item stays visible.
      if (!s.visible_keys.contains({key, mounted.second})) s.released.push_back(key);
    }
    // Sorting makes the despawn order independent of the map's iteration order. The keys were
    // collected first because erasing inside the loop over mounted would disturb it.
    std::sort(s.released.begin(), s.released.end());
    for (const uint64_t key : s.released) {
      commands.entity(s.mounted[key].first).despawn();
      s.mounted.erase(key);
    }
    // A request whose item left the range is dropped, so the item is requested again when it comes
    // back.
    std::erase_if(s.requested, [&](const auto& pair) { return !s.visible_keys.contains(pair); });
    for (auto it = s.visible.rbegin(); it != s.visible.rend(); ++it) {
      const MasonryPlacement& p = *it;
      if (auto m = s.mounted.find(p.key); m != s.mounted.end()) {
        // A mounted cell that still has its UiFlow is only moved. One that lost it, or was
        // despawned elsewhere, falls through, is forgotten and requested anew.
        if (auto flow = flows.get(m->second.first)) {
          place(*flow, p);
          continue;
        }
        commands.entity(m->second.first).despawn();
        s.mounted.erase(m);
      }
      // The set lets each key and revision trigger once until the request is answered or dropped,
      // instead of once per scroll step.
      if (s.requested.insert({p.key, p.revision}).second) {
        commands.trigger(MasonryCellRequested{{viewport}, p.key, p.revision, p.index});
      }
    }
  });
}

void settle_masonry(ecs::ResMut<ReactiveUpdatePacer> pacer) {
  if (pacer.get().contains<MasonryLayoutPacing>()) pacer->remove<MasonryLayoutPacing>();
}

void MasonryPlugin::build(ecs::App& app) {
  // Running after Compute gives sync_masonry this update's viewport dimensions, and running before
  // the scroll systems gives them the new content height.
  app.configure_sets(ecs::PostUpdate, ecs::Configs(MasonrySystems::Sync)
                                          .after(ui_layout::UiLayoutSystems::Compute)
                                          .before(scroll::ScrollSystems::Systems));
  // Settling comes first: a cell mounted by this update's requests keeps
  // its wake for the next update.
  app.add_systems(ecs::PostUpdate,
                  ecs::chain(ecs::system<&settle_masonry>(), ecs::system<&sync_masonry>()).in_set(MasonrySystems::Sync));
}

void MasonryPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("MasonryPlugin requires CorePlugin");
  if (!app.is_plugin_added<scroll::ScrollPlugin>()) {
    base::fatal("MasonryPlugin requires vorla_framework::world::ScrollPlugin");
  }
}

}  // namespace vorla_framework::world::masonry
