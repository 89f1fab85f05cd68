#pragma once
// IdSet: a hash set of u64 identifiers without an allocation per
// identifier, for sets that take one per record on a hot path (a live
// message each). The members sit in one array in the order they came
// (an erase moves the last one into the gap), so a walk over the set meets
// identifiers in about their arrival order, which is the order of what they
// name elsewhere; a second array indexes them by hash (linear probing,
// backward-shift erase, no tombstones, growth at a load of one half).
//
// Iteration order is not promised beyond that; any insert or erase
// invalidates iterators. clear() keeps both arrays unless the index is far
// larger than what it held, so a set filled and emptied every update
// settles at its allocations.
//
// Thread: none of its own (a value type).

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <unordered_set>
#include <vector>

namespace quon_engine::resources {

class IdSet {
 public:
  using const_iterator = std::vector<std::uint64_t>::const_iterator;
  using iterator = const_iterator;
  using value_type = std::uint64_t;
  using size_type = std::size_t;

  IdSet() = default;
  IdSet(std::initializer_list<std::uint64_t> ids) { insert(ids); }

  std::size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }
  const_iterator begin() const noexcept { return members_.begin(); }
  const_iterator end() const noexcept { return members_.end(); }

  // True when `id` was not there yet.
  bool insert(std::uint64_t id) {
    if ((members_.size() + 1) * 2 > index_.size()) grow();
    const std::uint32_t tag = tag_of(id);
    for (std::size_t i = home_of(tag);; i = next(i)) {
      const Slot s = index_[i];
      if (s.at == 0) {
        members_.push_back(id);
        index_[i] = Slot{static_cast<std::uint32_t>(members_.size()), tag};
        return true;
      }
      if (s.tag == tag && members_[s.at - 1] == id) return false;
    }
  }
  void insert(std::initializer_list<std::uint64_t> ids) {
    for (std::uint64_t id : ids) insert(id);
  }

  bool contains(std::uint64_t id) const noexcept { return !index_.empty() && find(id) != NONE; }

  // Returns how many were removed (0 or 1).
  std::size_t erase(std::uint64_t id) {
    if (index_.empty()) return 0;
    std::size_t hole = find(id);
    if (hole == NONE) return 0;
    // The last member takes the erased one's place in the member array.
    const std::uint32_t at = index_[hole].at;
    const std::uint64_t last = members_.back();
    members_.pop_back();
    if (last != id) {
      members_[at - 1] = last;
      index_[find(last)].at = at;
    }
    // Backward shift: a later entry of the probe run moves into the hole
    // when its home is not in (hole, j].
    for (std::size_t j = next(hole); index_[j].at != 0; j = next(j)) {
      const std::size_t h = home_of(index_[j].tag);
      const bool movable = hole <= j ? (h <= hole || h > j) : (h <= hole && h > j);
      if (movable) {
        index_[hole] = index_[j];
        hole = j;
      }
    }
    index_[hole] = Slot{};
    return 1;
  }

  void clear() noexcept {
    // An index much larger than what it held (one burst long ago) is let go
    // rather than wiped whole on every later clear.
    if (index_.size() > 1024 && members_.size() * 8 < index_.size()) {
      index_ = std::vector<Slot>();
      members_ = std::vector<std::uint64_t>();
      shift_ = 32;
    } else {
      std::fill(index_.begin(), index_.end(), Slot{});
      members_.clear();
    }
  }

  friend bool operator==(const IdSet& a, const IdSet& b) {
    return a.size() == b.size() && std::all_of(b.begin(), b.end(), [&](std::uint64_t id) { return a.contains(id); });
  }
  friend bool operator==(const IdSet& a, const std::unordered_set<std::uint64_t>& b) {
    return a.size() == b.size() && std::all_of(b.begin(), b.end(), [&](std::uint64_t id) { return a.contains(id); });
  }

 private:
  // A member's place in members_ plus one (0: a free slot), beside the top
  // half of its hash: the slot's home is read from it (no member is read to
  // move a slot), and a miss seldom reads a member.
  struct Slot {
    std::uint32_t at = 0;
    std::uint32_t tag = 0;
  };
  static constexpr std::size_t NONE = ~std::size_t{0};
  // Fibonacci hashing: the product's top bits, which every bit of the id
  // reaches (identifiers often differ in their low bits alone).
  static std::uint32_t tag_of(std::uint64_t id) noexcept {
    return static_cast<std::uint32_t>((id * 0x9E3779B97F4A7C15ull) >> 32);
  }
  std::size_t home_of(std::uint32_t tag) const noexcept { return tag >> shift_; }
  std::size_t next(std::size_t i) const noexcept { return (i + 1) & (index_.size() - 1); }
  // The index slot of `id`, or NONE (the index is not empty).
  std::size_t find(std::uint64_t id) const noexcept {
    const std::uint32_t tag = tag_of(id);
    for (std::size_t i = home_of(tag);; i = next(i)) {
      const Slot s = index_[i];
      if (s.at == 0) return NONE;
      if (s.tag == tag && members_[s.at - 1] == id) return i;
    }
  }
  void grow() {
    std::vector<Slot> old = std::move(index_);
    const std::size_t count = old.empty() ? 16 : old.size() * 2;
    index_.assign(count, Slot{});
    shift_ = 32 - static_cast<unsigned>(std::countr_zero(count));
    // In the old slot order: a slot's home doubles, so the writes run
    // through the new index front to back.
    for (const Slot& s : old) {
      if (s.at == 0) continue;
      std::size_t i = home_of(s.tag);
      while (index_[i].at != 0) i = next(i);
      index_[i] = s;
    }
  }

  std::vector<std::uint64_t> members_;
  std::vector<Slot> index_;  // a power of two long (at most 2^31), or empty
  unsigned shift_ = 32;      // 32 - log2(index_.size())
};

}  // namespace quon_engine::resources
