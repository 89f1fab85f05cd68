#pragma once
// A small open-addressing hash map for the registry's hot maps: one array of
// slots, linear probing, backward-shift deletion (no tombstones), growth at
// a load of one half. Keys and values must be cheap to move. Iteration order
// is the slot order (callers must not depend on it).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <algorithm>
#include <vector>

#include "ecs/entity.hpp"

namespace quon_engine::resources::protocol::detail {

template <class K, class V, class Hash>
class FlatMap {
 public:
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  V* find(const K& key) noexcept { return slots_.empty() ? nullptr : find_from(index(key), key); }
  const V* find(const K& key) const noexcept { return const_cast<FlatMap*>(this)->find(key); }

  // Looks up `count` keys, `key_at(i)` for i in order, calling `f(i, value)`
  // with the value found (null when missing). The home slot of the key a
  // few places ahead is asked of the cache while one is probed, so a long
  // run of lookups overlaps its misses; each key is hashed once.
  template <class KeyAt, class F>
  void find_each(std::size_t count, KeyAt&& key_at, F&& f) const {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < count; ++i) f(i, static_cast<const V*>(nullptr));
      return;
    }
    constexpr std::size_t AHEAD = 16;
    std::size_t homes[AHEAD];
    const auto ask = [&](std::size_t i) {
      const std::size_t home = index(key_at(i));
      homes[i % AHEAD] = home;
      // A slot may straddle two cache lines: both are asked for.
      const char* slot = reinterpret_cast<const char*>(&slots_[home]);
      __builtin_prefetch(slot);
      __builtin_prefetch(slot + sizeof(Slot) - 1);
    };
    for (std::size_t i = 0; i < std::min(count, AHEAD); ++i) ask(i);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t home = homes[i % AHEAD];
      if (i + AHEAD < count) ask(i + AHEAD);
      f(i, find_from(home, key_at(i)));
    }
  }

  // Inserts `value` under `key` unless present; returns the stored value and
  // whether it was inserted.
  std::pair<V*, bool> try_emplace(const K& key, V value) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = index(key);; i = next(i)) {
      Slot& s = slots_[i];
      if (!s.used) {
        s.used = true;
        s.key = key;
        s.value = std::move(value);
        ++size_;
        return {&s.value, true};
      }
      if (s.key == key) return {&s.value, false};
    }
  }
  V& operator[](const K& key) { return *try_emplace(key, V{}).first; }

  // Removes the key; returns its value when it was there.
  std::optional<V> erase(const K& key) {
    if (slots_.empty()) return std::nullopt;
    std::size_t i = index(key);
    for (;; i = next(i)) {
      if (!slots_[i].used) return std::nullopt;
      if (slots_[i].key == key) break;
    }
    std::optional<V> out(std::move(slots_[i].value));
    // Backward shift: move later members of the probe run into the hole.
    std::size_t hole = i;
    for (std::size_t j = next(i);; j = next(j)) {
      Slot& s = slots_[j];
      if (!s.used) break;
      const std::size_t home = index(s.key);
      // s may move to the hole when its home is not in (hole, j].
      const bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
      if (movable) {
        slots_[hole] = std::move(s);
        hole = j;
      }
    }
    slots_[hole] = Slot{};
    --size_;
    return out;
  }

  void clear() noexcept {
    slots_.clear();
    size_ = 0;
  }

  template <class F>
  void for_each(F&& f) const {
    for (const Slot& s : slots_) {
      if (s.used) f(s.key, s.value);
    }
  }

 private:
  struct Slot {
    K key{};
    V value{};
    bool used = false;
  };
  std::size_t index(const K& key) const noexcept { return Hash{}(key) & (slots_.size() - 1); }
  // The probe from `key`'s home slot (the table is not empty).
  V* find_from(std::size_t home, const K& key) noexcept {
    for (std::size_t i = home;; i = next(i)) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.key == key) return &s.value;
    }
  }
  const V* find_from(std::size_t home, const K& key) const noexcept {
    return const_cast<FlatMap*>(this)->find_from(home, key);
  }
  std::size_t next(std::size_t i) const noexcept { return (i + 1) & (slots_.size() - 1); }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    size_ = 0;
    for (Slot& s : old) {
      if (s.used) try_emplace(s.key, std::move(s.value));
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace quon_engine::resources::protocol::detail

namespace quon_engine::resources::protocol::detail {

// A map from entity to V over a vector indexed by the entity's index (ECS
// indices are dense), checked by the entity's full bits.
template <class V>
class EntityMap {
 public:
  V* find(ecs::Entity e) noexcept {
    if (e.index >= cells_.size() || !cells_[e.index].used || cells_[e.index].entity != e) return nullptr;
    return &cells_[e.index].value;
  }
  const V* find(ecs::Entity e) const noexcept { return const_cast<EntityMap*>(this)->find(e); }
  V& operator[](ecs::Entity e) {
    if (e.index >= cells_.size()) cells_.resize(std::max<std::size_t>(e.index + 1, cells_.size() * 2));
    Cell& c = cells_[e.index];
    if (!c.used || c.entity != e) {
      size_ += c.used ? 0 : 1;
      c = Cell{e, V{}, true};
    }
    return c.value;
  }
  std::optional<V> erase(ecs::Entity e) {
    V* v = find(e);
    if (v == nullptr) return std::nullopt;
    std::optional<V> out(std::move(*v));
    cells_[e.index] = Cell{};
    --size_;
    return out;
  }
  void clear() noexcept {
    cells_.clear();
    size_ = 0;
  }
  std::size_t size() const noexcept { return size_; }

 private:
  struct Cell {
    ecs::Entity entity{};
    V value{};
    bool used = false;
  };
  std::vector<Cell> cells_;
  std::size_t size_ = 0;
};

}  // namespace quon_engine::resources::protocol::detail
