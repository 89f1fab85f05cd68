#pragma once
// Slot storage behind the handles of one object kind. Shared by every
// backend; not part of the renderer-facing surface.

#include "base/check.hpp"
#include "gpu/handle.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace gpu::detail {

// Objects live in slots; a freed slot bumps its generation and is reused
// last-in first-out. Lookups of a stale or foreign handle are fatal.
// Not thread-safe: the owning device serialises access.
template <class HandleT, class T>
class HandlePool {
 public:
  HandleT insert(T value) {
    std::uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      QUON_CHECK(slots_.size() < HandleT::INDEX_MASK, "gpu handle pool exhausted");
      index = static_cast<std::uint32_t>(slots_.size());
      slots_.emplace_back();
    }
    Slot& s = slots_[index];
    s.value.emplace(std::move(value));
    ++live_;
    return HandleT::make(index, s.generation);
  }

  bool contains(HandleT h) const {
    if (h.is_null() || h.index() >= slots_.size()) return false;
    const Slot& s = slots_[h.index()];
    return s.value.has_value() && (s.generation & HandleT::GENERATION_MASK) == h.generation();
  }

  T& get(HandleT h) {
    QUON_CHECK(!h.is_null(), "gpu handle is null");
    QUON_CHECK(contains(h), "gpu handle used after destroy");
    return *slots_[h.index()].value;
  }
  const T& get(HandleT h) const { return const_cast<HandlePool*>(this)->get(h); }

  T* find(HandleT h) { return contains(h) ? &*slots_[h.index()].value : nullptr; }

  // Removes the object and returns it, so the caller can defer its release.
  T take(HandleT h) {
    T& v = get(h);
    T out = std::move(v);
    Slot& s = slots_[h.index()];
    s.value.reset();
    s.generation = (s.generation + 1) & HandleT::GENERATION_MASK;
    free_.push_back(h.index());
    --live_;
    return out;
  }

  std::size_t size() const { return live_; }

  template <class F>
  void for_each(F&& f) {
    for (std::uint32_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].value) f(HandleT::make(i, slots_[i].generation), *slots_[i].value);
  }

 private:
  struct Slot {
    std::optional<T> value;
    std::uint32_t generation = 0;
  };
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
  std::size_t live_ = 0;
};

}  // namespace gpu::detail
