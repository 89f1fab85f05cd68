#pragma once
// A map from entity to value, looked up by entity index: the entries lie in
// one array, and a table by entity index gives each entry's place, so a
// lookup is two loads instead of a hash, a division and a walk through the
// hash map's nodes. For maps that hold most of a world's entities and are
// read once per entity (the rewrite of every instance record after buffer
// growth reads 10,000 of them).
//
// It answers as `std::unordered_map<ecs::Entity, V>` does for the calls it
// has, with these differences:
//   - iteration follows the entries' array: insertion order, except that an
//     erase moves the last entry into the erased one's place;
//   - `erase(it)` returns the iterator at the same place, which then holds
//     the entry moved there (or is `end()`), so erasing while iterating
//     still visits every entry once;
//   - inserting or erasing invalidates every iterator and reference;
//   - an entry's entity must not be changed through an iterator.
// Two entities with the same index and different generations (a despawned
// entity kept beside the one that took its index) are both held; the table
// places the first, the second is found through a hash map beside it, as
// are entities whose index lies far beyond the number of entries (the table
// grows only to about eight slots per entry, so one stray index cannot make
// it gigabytes long).
//
// Threads: none of its own; as any standard container.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/check.hpp"
#include "ecs/entity.hpp"

namespace reactive_render::plan {

template <class V>
class EntityMap {
 public:
  using value_type = std::pair<ecs::Entity, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // The value of `e`, or null: the call for loops over thousands of entities.
  const V* get(ecs::Entity e) const {
    const uint32_t at = place(e);
    return at == NONE ? nullptr : &entries_[at].second;
  }
  V* get(ecs::Entity e) {
    const uint32_t at = place(e);
    return at == NONE ? nullptr : &entries_[at].second;
  }
  iterator find(ecs::Entity e) {
    const uint32_t at = place(e);
    return at == NONE ? end() : begin() + at;
  }
  const_iterator find(ecs::Entity e) const {
    const uint32_t at = place(e);
    return at == NONE ? end() : begin() + at;
  }
  bool contains(ecs::Entity e) const { return place(e) != NONE; }
  const V& at(ecs::Entity e) const {
    const V* v = get(e);
    QUON_CHECK(v != nullptr, "entity map has no entry for the entity");
    return *v;
  }
  V& at(ecs::Entity e) { return const_cast<V&>(std::as_const(*this).at(e)); }

  // The value of `e`, inserted value-initialised when absent.
  V& operator[](ecs::Entity e) {
    if (V* v = get(e)) return *v;
    QUON_CHECK(entries_.size() < NONE, "entity map is full");
    const auto at = static_cast<uint32_t>(entries_.size());
    entries_.push_back({e, V{}});
    if (e.index >= by_index_.size() && e.index < table_limit()) {
      by_index_.resize(std::max(size_t{e.index} + 1, 2 * by_index_.size()), NONE);
    }
    if (e.index < by_index_.size() && by_index_[e.index] == NONE) {
      by_index_[e.index] = at;
    } else {
      others_.emplace(e, at);
    }
    return entries_.back().second;
  }

  iterator erase(const_iterator it) {
    const auto at = static_cast<uint32_t>(it - entries_.cbegin());
    unlink(entries_[at].first, at);
    const auto last = static_cast<uint32_t>(entries_.size() - 1);
    if (at != last) {
      relink(entries_[last].first, last, at);
      entries_[at] = std::move(entries_[last]);
    }
    entries_.pop_back();
    return begin() + at;
  }
  size_t erase(ecs::Entity e) {
    const auto it = find(e);
    if (it == end()) return 0;
    erase(it);
    return 1;
  }
  void clear() {
    entries_.clear();
    by_index_.clear();
    others_.clear();
  }

 private:
  static constexpr uint32_t NONE = std::numeric_limits<uint32_t>::max();

  // Indices below this get a place in the table: room for eight times the
  // entries, and at least 65,536 (256 KB).
  size_t table_limit() const { return std::max<size_t>(8 * entries_.size(), 65536); }

  uint32_t place(ecs::Entity e) const {
    if (e.index < by_index_.size()) {
      const uint32_t at = by_index_[e.index];
      if (at != NONE && entries_[at].first == e) return at;
    }
    return others_.empty() ? NONE : place_elsewhere(e);
  }
  // Kept out of line, so that the table lookup above inlines.
  [[gnu::noinline]] uint32_t place_elsewhere(ecs::Entity e) const {
    const auto it = others_.find(e);
    return it == others_.end() ? NONE : it->second;
  }
  // Forgets where the entry of `e` at `at` lies.
  void unlink(ecs::Entity e, uint32_t at) {
    if (e.index < by_index_.size() && by_index_[e.index] == at) {
      by_index_[e.index] = NONE;
    } else {
      others_.erase(e);
    }
  }
  // The entry of `e` moves from `from` to `to`.
  void relink(ecs::Entity e, uint32_t from, uint32_t to) {
    if (e.index < by_index_.size() && by_index_[e.index] == from) {
      by_index_[e.index] = to;
    } else {
      others_[e] = to;
    }
  }

  std::vector<value_type> entries_;
  std::vector<uint32_t> by_index_;  // entity index -> place in entries_, or NONE
  std::unordered_map<ecs::Entity, uint32_t> others_;
};

}  // namespace reactive_render::plan
