#pragma once
// Component storage: type-erased columns, archetype tables and sparse sets.
//
// A column stores values of one component type contiguously, with an
// `added` and a `changed` tick per row and, for types that track column
// changes, a summary that is the highest changed tick ever written (never
// lowered). Removing a row swap-removes it.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "ecs/component.hpp"
#include "ecs/entity.hpp"
#include "ecs/tick.hpp"

namespace ecs {

class Column {
 public:
  explicit Column(const ComponentInfo* info);
  Column(Column&& o) noexcept;
  Column& operator=(Column&&) = delete;
  Column(const Column&) = delete;
  ~Column();

  const ComponentInfo& info() const { return *info_; }
  size_t size() const { return len_; }
  void* get(size_t row) { return data_ + row * info_->size; }
  const void* get(size_t row) const { return data_ + row * info_->size; }
  std::byte* data() { return data_; }
  Tick* added() { return added_.data(); }
  Tick* changed() { return changed_.data(); }
  ComponentTicks ticks(size_t row) const { return {added_[row], changed_[row]}; }

  // Appends a value moved out of `src`. With `relocate`, *src is destroyed;
  // otherwise it stays alive, moved-from.
  void push(void* src, ComponentTicks t, bool relocate);
  // Destroys the value at `row` and moves the value from `src` in its place
  // (*src stays alive, moved-from).
  void replace(size_t row, void* src, Tick now);
  // Destroys the value at `row`, filling the hole with the last row.
  void swap_remove(size_t row);
  // Moves the value at `row` into uninitialised `dst`, filling the hole.
  void swap_remove_relocate(size_t row, void* dst);
  // Appends the row (value and ticks) to `dst`, filling the hole here.
  void move_row_to(size_t row, Column& dst);
  void clear();

  void mark_changed(size_t row, Tick now) {
    changed_[row] = now;
    raise_summary(now);
  }
  bool tracks_changes() const { return info_->tracks_column_changes; }
  // The highest changed tick written, for columns that track changes.
  Tick summary() const { return summary_.load(std::memory_order_relaxed); }
  // Raises the summary to `t`, judged against the summary as an age so that
  // a wrapped counter still moves it forward.
  void raise_summary(Tick t) {
    if (!tracks_changes()) return;
    Tick cur = summary_.load(std::memory_order_relaxed);
    while (cur != t && static_cast<int32_t>(t - cur) > 0 &&
           !summary_.compare_exchange_weak(cur, t, std::memory_order_relaxed)) {
    }
  }
  void check_ticks(Tick now);

 private:
  void grow(size_t min_cap);
  // Fills the dead slot `row` with the last row and shrinks by one.
  void fill_hole(size_t row);

  const ComponentInfo* info_;
  std::byte* data_ = nullptr;
  size_t len_ = 0;
  size_t cap_ = 0;
  std::vector<Tick> added_;
  std::vector<Tick> changed_;
  std::atomic<Tick> summary_{0};
};

struct Archetype {
  ArchetypeId id = INVALID_ARCHETYPE;
  std::vector<ComponentId> components;        // sorted, every component
  std::vector<ComponentId> table_components;  // sorted, table-stored ones
  std::vector<Column> columns;                // parallel to table_components
  std::vector<Entity> entities;               // one per row
  // Cached moves: sorted bundle ids -> archetype after insert / after remove.
  struct Edge {
    std::vector<ComponentId> ids;
    ArchetypeId to;
  };
  std::vector<Edge> insert_edges;
  std::vector<Edge> remove_edges;
  // True when some component here has a hook of that kind.
  bool any_replace_hook = false;
  bool any_remove_hook = false;
  bool any_despawn_hook = false;
  bool is_resource = false;

  static const ArchetypeId* find_edge(const std::vector<Edge>& edges, const ComponentId* ids, size_t n) {
    for (const Edge& e : edges) {
      if (e.ids.size() == n && std::equal(e.ids.begin(), e.ids.end(), ids)) return &e.to;
    }
    return nullptr;
  }

  bool contains(ComponentId c) const {
    return std::binary_search(components.begin(), components.end(), c);
  }
  Column* column(ComponentId c) {
    auto it = std::lower_bound(table_components.begin(), table_components.end(), c);
    if (it == table_components.end() || *it != c) return nullptr;
    return &columns[static_cast<size_t>(it - table_components.begin())];
  }
  size_t size() const { return entities.size(); }
};

class SparseSet {
 public:
  explicit SparseSet(const ComponentInfo* info) : dense_(info) {}

  bool contains(Entity e) const { return row_of(e) != NONE; }
  void* get(Entity e) {
    const uint32_t r = row_of(e);
    return r == NONE ? nullptr : dense_.get(r);
  }
  Tick* added(Entity e) { return &dense_.added()[row_of(e)]; }
  Tick* changed(Entity e) { return &dense_.changed()[row_of(e)]; }
  ComponentTicks ticks(Entity e) const { return dense_.ticks(row_of(e)); }

  // Inserts a value moved from `src` (left alive), or replaces an existing
  // one (keeping `added`).
  void insert(Entity e, void* src, Tick now);
  // Destroys the value of `e`, if any.
  void remove(Entity e);
  // Moves the value of `e` out into uninitialised `dst`.
  void remove_relocate(Entity e, void* dst);
  void clear();

  Column& dense() { return dense_; }
  const std::vector<Entity>& entities() const { return entities_; }

 private:
  static constexpr uint32_t NONE = 0xFFFFFFFFu;
  uint32_t row_of(Entity e) const {
    if (e.index >= sparse_.size()) return NONE;
    const uint32_t r = sparse_[e.index];
    return (r != NONE && entities_[r] == e) ? r : NONE;
  }
  void unlink(uint32_t row);

  Column dense_;
  std::vector<Entity> entities_;
  std::vector<uint32_t> sparse_;
};

}  // namespace ecs
