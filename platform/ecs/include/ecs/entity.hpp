#pragma once
// Entity identifiers and their allocator.
//
// An entity is a 32-bit index plus a 32-bit generation. Its stable 64-bit
// form is (generation << 32) | index, and entities order and hash by it.
// Ids can be reserved from any thread (`reserve`); they become real at the
// next `flush` of the owning world.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace ecs {

struct Entity {
  uint32_t index = 0xFFFFFFFFu;
  uint32_t generation = 0;

  static const Entity PLACEHOLDER;

  constexpr uint64_t bits() const { return (uint64_t(generation) << 32) | index; }
  static constexpr Entity from_bits(uint64_t b) {
    return Entity{static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32)};
  }
  friend constexpr bool operator==(Entity a, Entity b) { return a.bits() == b.bits(); }
  friend constexpr auto operator<=>(Entity a, Entity b) { return a.bits() <=> b.bits(); }
};
inline constexpr Entity Entity::PLACEHOLDER{0xFFFFFFFFu, 0};

using ArchetypeId = uint32_t;
inline constexpr ArchetypeId INVALID_ARCHETYPE = std::numeric_limits<uint32_t>::max();

struct EntityLocation {
  ArchetypeId archetype = INVALID_ARCHETYPE;
  uint32_t row = 0;
};

// Allocates entity ids. `reserve` is lock-free and may run on any thread;
// everything else belongs to the thread that owns the world.
class Entities {
 public:
  Entity reserve();
  // Allocates directly; only valid when nothing is pending a flush.
  Entity alloc() {
    verify_flushed();
    return alloc_flushed();
  }
  // As alloc, for a caller that has just seen `needs_flush()` false.
  Entity alloc_flushed() {
    if (pending_len_ != 0) {
      const uint32_t index = pending_[static_cast<size_t>(--pending_len_)];
      return Entity{index, meta_[index].generation};
    }
    return alloc_fresh();
  }
  // Frees an id; its generation advances so stale copies read as dead.
  // Inline, forcibly: every despawn ends here.
  [[gnu::always_inline]] void free(Entity e) {
    verify_flushed();
    free_flushed(e);
  }
  // As free, for a caller that has just seen `needs_flush()` false.
  [[gnu::always_inline]] void free_flushed(Entity e) {
    if (meta_[e.index].generation == e.generation) free_live(e.index);
  }
  // As free_flushed, for an index known to hold a live entity.
  [[gnu::always_inline]] void free_live(uint32_t index) {
    Meta& m = meta_[index];
    ++m.generation;
    m.location = EntityLocation{};
    push_pending(index);
  }
  bool needs_flush() const {
    return reserved_.load(std::memory_order_relaxed) != 0;
  }
  // Materialises every reserved id, calling `init(entity, location&)`.
  void flush(const std::function<void(Entity, EntityLocation&)>& init);

  // Alive and materialised.
  bool contains(Entity e) const {
    return in_table(e.index) && meta_[e.index].generation == e.generation &&
           meta_[e.index].location.archetype != INVALID_ARCHETYPE;
  }
  const EntityLocation* location(Entity e) const {
    return contains(e) ? &meta_[e.index].location : nullptr;
  }
  EntityLocation& location_mut(uint32_t index) { return meta_[index].location; }
  // The archetype of the live entity at `index` (the entity of a table row).
  ArchetypeId archetype_of(uint32_t index) const { return meta_[index].location.archetype; }
  // The location of a live, materialised entity; null otherwise.
  EntityLocation* location_mut(Entity e) {
    if (!in_table(e.index)) return nullptr;
    Meta& m = meta_[e.index];
    return m.generation == e.generation && m.location.archetype != INVALID_ARCHETYPE ? &m.location : nullptr;
  }
  // The live entity currently holding `index`, if any.
  bool resolve(uint32_t index, Entity& out) const;
  // Every index in the table is live or waits on the pending stack.
  uint32_t live_count() const { return static_cast<uint32_t>(meta_.size() - static_cast<size_t>(pending_len_)); }
  void clear();

 private:
  struct Meta {
    uint32_t generation = 0;
    EntityLocation location;
  };
  // `index < meta_.size()`, compared in bytes: the table's byte length is
  // at hand, its entry count would take a division.
  bool in_table(uint32_t index) const {
    return static_cast<size_t>(index) * sizeof(Meta) < meta_.size() * sizeof(Meta);
  }
  void verify_flushed() const {
    if (needs_flush()) flush_required();
  }
  [[noreturn]] static void flush_required();
  Entity alloc_fresh();

  std::vector<Meta> meta_;
  // Freed indices, a stack: pending_[0, pending_len_), the newest last.
  [[gnu::always_inline]] void push_pending(uint32_t index) {
    if (pending_len_ == pending_cap_) grow_pending();
    pending_[static_cast<size_t>(pending_len_++)] = index;
  }
  void grow_pending();
  std::unique_ptr<uint32_t[]> pending_;
  int64_t pending_len_ = 0;
  int64_t pending_cap_ = 0;
  // Ids reserved since the last flush: the newest pending ones first, then
  // fresh indices past the table. The pending stack stays as it is until
  // the flush, so reservers on other threads read it unchanged.
  std::atomic<int64_t> reserved_{0};
};

}  // namespace ecs

template <>
struct std::hash<ecs::Entity> {
  size_t operator()(ecs::Entity e) const noexcept { return std::hash<uint64_t>{}(e.bits()); }
};
