#pragma once
// Lazy column: a vertically scrolling list that realises only the rows near
// its viewport. The column is a scrolling UI node with `LazyColumnViewport`
// and `LazyColumnItems`; inside it one content node, the spacer, gets the
// whole list's height, and each realised row is an absolutely placed child
// of the spacer whose top the column sets. Items are known only by a key
// and a revision: the column asks the application for rows with
// `LazyColumnRowRequested`, and the application answers by building the row
// (with `LazyColumnRowOwner`) and queueing `RealiseLazyRow`.
//
// `sync_lazy_columns` (PostUpdate, before the UI layout) takes item
// changes, keeps the first visible row (or the end) in place, places the
// window of rows, releases rows that left it, requests missing ones,
// carries out `RevealIndexPending` and sends the reach notices.
// `sync_lazy_columns_probe` (after the layout) reads row heights back and
// keeps a 1 ns wake under `LazyColumnLayoutPacing` while the layout has
// not settled: rows built but not measured, extents that moved, a height
// the layout pass has not taken yet. A column of zero height or one
// waiting for rows the application has not built asks no wake: a new size
// or a realised row brings the next update. Writes compare first, so a
// settled column costs no updates. Main thread.

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/event.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "event_loop_bridge/config.hpp"

namespace vorla_framework::widgets::scroll {
struct ScrollPhysics;
}

namespace vorla_framework::widgets::lazy {

namespace sp = ecs::std_plugins;

struct LazyItem {
  uint64_t key = 0;       // unique within the column
  uint64_t revision = 0;  // changes with the item's content
  friend constexpr bool operator==(LazyItem, LazyItem) = default;
};

// Written by the application, in list order.
struct LazyColumnItems {
  static constexpr bool tracks_column_changes = true;
  std::vector<LazyItem> items;
};

struct LazyAnchor {
  enum class Kind : uint8_t { None, End, Row };
  Kind kind = Kind::None;
  uint64_t key = 0;
  float offset = 0.0F;  // the row's top minus the scroll offset at capture
};

struct LazyRow {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  uint64_t revision = 0;
  size_t index = 0;  // display index
  bool measured = false;
};

// The top of each row relative to the first, from per-row extents: entry
// i is the sum of the extents before row i. Sums are made on demand up to
// the row asked for and kept until an extent before them changes, so a
// measurement costs O(1) and a lookup near rows already summed costs the
// distance walked; the total is a running sum. Reads are const (the sums
// are a cache).
class RowOffsets {
 public:
  void assign(std::vector<float> extents);
  size_t rows() const { return extents_.size(); }
  // The top of row i, for i <= rows() (rows() gives the sum of all rows).
  float operator[](size_t i) const;
  float total() const { return static_cast<float>(total_); }
  float extent(size_t i) const { return extents_[i]; }
  void set_extent(size_t i, float extent);
  // How many rows end (top + extent) at or above `y`.
  size_t rows_ending_by(float y) const;

 private:
  void extend_to(size_t i) const;

  std::vector<float> extents_;
  mutable std::vector<float> tops_{0.0F};  // valid up to `summed_`
  mutable size_t summed_ = 0;
  double total_ = 0.0;
};

struct LazyColumnViewport {
  static constexpr bool tracks_column_changes = true;
  // Settings.
  float estimated_extent = 48.0F;
  uint32_t overscan = 2;
  float leading_inset = 0.0F;
  float trailing_inset = 0.0F;
  float reach_threshold = 0.0F;
  bool reversed = false;  // bottom-anchored, item 0 at the bottom
  ecs::Entity spacer = ecs::Entity::PLACEHOLDER;

  // Kept by the systems.
  std::vector<LazyItem> items;  // display order
  std::vector<uint64_t> keys;
  RowOffsets offsets;  // one row per key
  std::unordered_map<uint64_t, size_t> index_of;
  std::unordered_map<uint64_t, float> measured;
  std::map<uint64_t, LazyRow> rows;
  std::vector<std::pair<uint64_t, uint64_t>> requested;  // (key, revision)
  uint64_t list_revision = 0;
  LazyAnchor anchor;
  size_t window_start = 0;
  size_t window_end = 0;
  float viewport_extent = 0.0F;
  float leading_offset = 0.0F;
  float content_extent = 0.0F;
  float max_offset = 0.0F;
  bool start_reached = false;
  bool end_reached = false;
  bool settled = false;
  // `LazyColumnItems` changed since the list was last compared.
  bool items_stale = true;
};

// On every row entity.
struct LazyColumnRowOwner {
  ecs::Entity column = ecs::Entity::PLACEHOLDER;
  uint64_t key = 0;
};

// Scrolls item `index` (list order) to the top as far as the content
// allows; removed when done, out of attempts, out of range, or when the
// item list changes.
struct RevealIndexPending {
  size_t index = 0;
  uint8_t attempts = 4;
  std::optional<uint64_t> list_revision;
  std::optional<float> last_target;
};

struct LazyColumnRowRequested : ecs::EntityEvent {
  uint64_t key = 0;
  uint64_t revision = 0;
  size_t index = 0;  // display index
};
struct LazyColumnReachedStart : ecs::EntityEvent {};
struct LazyColumnReachedEnd : ecs::EntityEvent {};

// The key of the column's wake requests.
struct LazyColumnLayoutPacing {};

// Command: the application hands a built row to its column (answering a
// request). Asks the 1 ns layout wake so the row is placed and measured.
// Queue with `commands.queue(RealiseLazyRow{...})`.
struct RealiseLazyRow {
  ecs::Entity column;
  uint64_t key = 0;
  ecs::Entity row;
  uint64_t revision = 0;
  void apply(ecs::World& world) const;
  void operator()(ecs::World& world) const { apply(world); }
};

using LazyColumnQuery =
    ecs::Query<ecs::Entity, ecs::Mut<LazyColumnViewport>, ecs::Ref<LazyColumnItems>, ecs::Mut<sp::ScrollPosition>,
               const sp::ComputedNode&, ecs::Opt<ecs::Mut<scroll::ScrollPhysics>>,
               ecs::Opt<ecs::Mut<RevealIndexPending>>,
               ecs::Or<ecs::Changed<LazyColumnViewport>, ecs::Changed<LazyColumnItems>,
                       ecs::Changed<sp::ScrollPosition>, ecs::Changed<sp::ComputedNode>>>;

void sync_lazy_columns(ecs::Commands commands, LazyColumnQuery columns, ecs::Query<ecs::Mut<sp::Node>> styles);

void sync_lazy_columns_probe(
    ecs::Query<ecs::Entity, ecs::Mut<LazyColumnViewport>, const sp::ComputedNode&, const sp::ScrollPosition&> columns,
    ecs::Query<const LazyColumnRowOwner&, const sp::ComputedNode&> rows, ecs::Query<const sp::ComputedNode&> sizes,
    ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer> pacer);

}  // namespace vorla_framework::widgets::lazy
