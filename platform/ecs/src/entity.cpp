#include "ecs/entity.hpp"

#include <algorithm>

#include "base/check.hpp"

namespace ecs {

Entity Entities::reserve() {
  // n > 0: the n-th pending id from the bottom; n <= 0: the fresh index
  // past the ones -n reservers took before.
  const int64_t n = pending_len_ - reserved_.fetch_add(1, std::memory_order_relaxed);
  if (n > 0) {
    const uint32_t index = pending_[static_cast<size_t>(n - 1)];
    return Entity{index, meta_[index].generation};
  }
  // Fresh index past the end of the table: -n ids were already taken there.
  const uint64_t index = meta_.size() + static_cast<uint64_t>(-n);
  if (index >= 0xFFFFFFFFull) base::fatal("too many entities");
  return Entity{static_cast<uint32_t>(index), 0};
}

Entity Entities::alloc_fresh() {
  if (meta_.size() >= 0xFFFFFFFFull) base::fatal("too many entities");
  meta_.push_back(Meta{});
  return Entity{static_cast<uint32_t>(meta_.size() - 1), 0};
}

void Entities::grow_pending() {
  const int64_t cap = std::max<int64_t>(pending_cap_ * 2, 64);
  auto fresh = std::make_unique<uint32_t[]>(static_cast<size_t>(cap));
  std::copy(pending_.get(), pending_.get() + pending_len_, fresh.get());
  pending_ = std::move(fresh);
  pending_cap_ = cap;
}

void Entities::flush_required() { base::fatal("entities must be flushed before direct allocation"); }

void Entities::flush(const std::function<void(Entity, EntityLocation&)>& init) {
  const int64_t reserved = reserved_.load(std::memory_order_relaxed);
  if (reserved == 0) return;
  const int64_t pending_len = pending_len_;
  const int64_t cursor = pending_len - reserved;
  int64_t new_pending_len = pending_len;
  if (cursor < 0) {
    // Every pending id was taken, plus -cursor fresh ones.
    const size_t old = meta_.size();
    const size_t fresh = static_cast<size_t>(-cursor);
    meta_.resize(old + fresh);
    for (size_t i = old; i < old + fresh; ++i) {
      init(Entity{static_cast<uint32_t>(i), meta_[i].generation}, meta_[i].location);
    }
    new_pending_len = 0;
  } else {
    new_pending_len = cursor;
  }
  // Pending ids from new_pending_len to the end were handed out, newest last.
  for (int64_t i = pending_len - 1; i >= new_pending_len; --i) {
    const uint32_t index = pending_[static_cast<size_t>(i)];
    init(Entity{index, meta_[index].generation}, meta_[index].location);
  }
  pending_len_ = new_pending_len;
  reserved_.store(0, std::memory_order_relaxed);
}

bool Entities::resolve(uint32_t index, Entity& out) const {
  if (index >= meta_.size() || meta_[index].location.archetype == INVALID_ARCHETYPE) return false;
  out = Entity{index, meta_[index].generation};
  return true;
}

void Entities::clear() {
  // Ids reserved but not yet flushed name no entity the clear can see; they
  // take a new generation too, so a stale reserved handle never names an
  // entity spawned after the clear. Pending ids handed out sit at the top
  // of the pending list; fresh ids past the table join it, dead.
  const int64_t reserved = reserved_.load(std::memory_order_relaxed);
  const int64_t cursor = pending_len_ - reserved;
  for (int64_t i = std::max<int64_t>(cursor, 0); i < pending_len_; ++i) ++meta_[pending_[static_cast<size_t>(i)]].generation;
  if (cursor < 0) {
    const size_t old = meta_.size();
    meta_.resize(old + static_cast<size_t>(-cursor));
    for (size_t i = old; i < meta_.size(); ++i) {
      ++meta_[i].generation;
      push_pending(static_cast<uint32_t>(i));
    }
  }
  for (size_t i = 0; i < meta_.size(); ++i) {
    if (meta_[i].location.archetype != INVALID_ARCHETYPE) {
      ++meta_[i].generation;
      meta_[i].location = EntityLocation{};
      push_pending(static_cast<uint32_t>(i));
    }
  }
  reserved_.store(0, std::memory_order_relaxed);
}

}  // namespace ecs
