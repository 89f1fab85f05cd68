#pragma once
// Access descriptors, known when a system is initialised.
//
// Every parameter contributes one `FilteredAccess`: the components it reads
// and writes (a write implies a read), presence-only (archetypal) uses, and
// its filter in disjunctive normal form: a list of alternatives, each with
// the components it requires and those it excludes. Two accesses conflict
// when one writes what the other reads, unless every pair of alternatives
// is provably disjoint (one requires what the other excludes).

#include <cstdint>
#include <string>
#include <vector>

#include "ecs/component.hpp"

namespace ecs {

// A growable set of component ids.
class ComponentSet {
 public:
  void insert(ComponentId c);
  bool contains(ComponentId c) const {
    const size_t w = c / 64;
    return w < words_.size() && (words_[w] >> (c % 64)) & 1;
  }
  bool intersects(const ComponentSet& o) const {
    const size_t n = std::min(words_.size(), o.words_.size());
    for (size_t i = 0; i < n; ++i) {
      if (words_[i] & o.words_[i]) return true;
    }
    return false;
  }
  void unite(const ComponentSet& o);
  bool empty() const {
    for (uint64_t w : words_) {
      if (w) return false;
    }
    return true;
  }
  // Calls `f(id)` in ascending order until it returns true; returns whether
  // it stopped early. Allocates nothing.
  template <class F>
  bool any_of(F&& f) const {
    for (size_t i = 0; i < words_.size(); ++i) {
      for (uint64_t w = words_[i]; w; w &= w - 1) {
        if (f(static_cast<ComponentId>(i * 64 + static_cast<size_t>(__builtin_ctzll(w))))) return true;
      }
    }
    return false;
  }
  // Ids in ascending order.
  std::vector<ComponentId> ids() const {
    std::vector<ComponentId> out;
    for (size_t i = 0; i < words_.size(); ++i) {
      for (uint64_t w = words_[i]; w; w &= w - 1) {
        out.push_back(static_cast<ComponentId>(i * 64 + static_cast<size_t>(__builtin_ctzll(w))));
      }
    }
    return out;
  }
  friend bool operator==(const ComponentSet& a, const ComponentSet& b) { return a.ids() == b.ids(); }

 private:
  std::vector<uint64_t> words_;
};

struct AccessFilter {
  ComponentSet with;
  ComponentSet without;
};

struct FilteredAccess {
  FilteredAccess();
  FilteredAccess(const FilteredAccess&);
  FilteredAccess(FilteredAccess&&) noexcept;
  FilteredAccess& operator=(const FilteredAccess&);
  FilteredAccess& operator=(FilteredAccess&&) noexcept;
  ~FilteredAccess();

  ComponentSet read;
  ComponentSet write;
  ComponentSet archetypal;
  bool read_all = false;   // unbounded (or inverted) read
  bool write_all = false;  // unbounded write (exclusive)
  bool non_send = false;
  // Members of one ParamSet share a non-zero group and may conflict.
  uint32_t param_set = 0;
  // Disjunctive normal form; never empty (one alternative = no filter).
  std::vector<AccessFilter> filters;

  void add_read(ComponentId c);
  void add_write(ComponentId c);
  void and_with(ComponentId c);
  void and_without(ComponentId c);
  // this AND (any alternative of `other`'s filters).
  void and_filters(const std::vector<AccessFilter>& other);

  bool is_disjoint_by_filters(const FilteredAccess& o) const;
  bool conflicts_with(const FilteredAccess& o) const;
  // True when every alternative requires `c` (resource accesses require IsResource).
  bool requires_component(ComponentId c) const;
};

struct FilteredAccessSet {
  std::vector<FilteredAccess> accesses;
  bool exclusive = false;

  bool conflicts_with(const FilteredAccessSet& o) const;
  // The first conflicting pair inside this set, if any (index pair).
  bool self_conflict(size_t& a, size_t& b) const;
};

}  // namespace ecs
