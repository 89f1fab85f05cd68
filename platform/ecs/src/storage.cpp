/*
 * Keeps component values in type-erased columns: a raw buffer of values, a parallel array of added
 * and changed ticks, and a coarse summary tick for the column. A write to a whole column can stay
 * pending as one bulk tick, which settle_bulk later spreads over the rows. SparseSet puts an
 * entity lookup on top of one such column, so each removal from the column is followed by unlink
 * for the same row.
 */
#include "ecs/storage.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace ecs {

Column::Column(const ComponentInfo* info)
    : info_(info),
      size_(info->size),
      trivial_(info->trivially_relocatable),
      trivially_destructible_(info->trivially_destructible),
      tracks_(info->tracks_column_changes) {}

// The source is left empty but destructible: its destructor still reads info_->align, then frees
// null buffers. Clearing its has_bulk_ keeps its clear() from giving back the attention count that
// now belongs to this column.
Column::Column(Column&& o) noexcept
    : info_(o.info_), data_(o.data_), len_(o.len_), cap_(o.cap_), ticks_(o.ticks_),
      size_(o.size_), trivial_(o.trivial_), trivially_destructible_(o.trivially_destructible_), summary_(o.summary_.load(std::memory_order_relaxed)),
      journal_(std::move(o.journal_)), tracks_(o.tracks_), has_bulk_(o.has_bulk_), bulk_(o.bulk_),
      attention_(o.attention_), writes_(o.writes_) {
  o.data_ = nullptr;
  o.ticks_ = nullptr;
  o.len_ = o.cap_ = 0;
  o.has_bulk_ = false;
  o.attention_ = nullptr;
}

Column::~Column() {
  clear();
  ::operator delete(data_, std::align_val_t(info_->align));
  delete[] ticks_;
}

void Column::grow(size_t min_cap) {
  // Capacity doubles from a floor of 8, unless the caller needs more: from 8, a request for 9
  // gives 16 and a request for 40 gives 40.
  size_t cap = std::max<size_t>(cap_ * 2, 8);
  cap = std::max(cap, min_cap);
  auto* fresh = static_cast<std::byte*>(::operator new(cap * size_, std::align_val_t(info_->align)));
  if (trivial_) {
    if (len_ != 0) std::memcpy(fresh, data_, len_ * size_);
  } else {
    for (size_t i = 0; i < len_; ++i) info_->relocate(fresh + i * size_, data_ + i * size_);
  }
  ::operator delete(data_, std::align_val_t(info_->align));
  data_ = fresh;
  auto* ticks = new ComponentTicks[cap];
  if (len_ != 0) std::memcpy(ticks, ticks_, len_ * sizeof(ComponentTicks));
  delete[] ticks_;
  ticks_ = ticks;
  cap_ = cap;
  journal_.resize(cap);
}

void Column::set_bulk(Tick t) {
  // Every row changed: the journal has nothing to add for this tick.
  journal_.overflow(t);
  // A pending bulk write counts once, however often its tick is replaced before it is settled or
  // cleared.
  if (!has_bulk_) attend(1);
  has_bulk_ = true;
  bulk_ = t;
  raise_summary(t);
}

void Column::write_prefix(uint32_t count, Tick t) {
  if (count == 0) return;
  // A pending bulk tick must be spread first: settle_bulk overwrites changed on every row and
  // would wipe out the ticks written below.
  settle();
  for (uint32_t i = 0; i < count; ++i) ticks_[i].changed = t;
  journal_.log_range(0, count, t);
  raise_summary(t);
}

void Column::settle_bulk() {
  for (size_t i = 0; i < len_; ++i) ticks_[i].changed = bulk_;
  has_bulk_ = false;
  attend(-1);
}

void Column::replace(size_t row, void* src, Tick now) {
  void* slot = get(row);
  if (info_->trivially_relocatable) {
    detail::copy_value(slot, src, info_->size);
  } else {
    info_->destroy(slot);
    info_->move_construct(slot, src);
  }
  mark_changed(row, now);
}

void Column::swap_remove_relocate(size_t row, void* dst) {
  if (info_->trivially_relocatable) detail::copy_value(dst, get(row), info_->size);
  else info_->relocate(dst, get(row));
  fill_hole(row);
}

void Column::clear() {
  if (has_bulk_) attend(-1);
  has_bulk_ = false;
  if (!trivially_destructible_) {
    for (size_t i = 0; i < len_; ++i) info_->destroy(get(i));
  }
  len_ = 0;
}

void Column::check_summary_cell(std::atomic<uint64_t>& cell, Tick now) {
  const uint64_t stored = cell.load(std::memory_order_relaxed);
  Tick s = static_cast<Tick>(stored);
  if ((stored & SUMMARY_SET) != 0 && check_tick(s, now)) cell.store(SUMMARY_SET | s, std::memory_order_relaxed);
}

void Column::check_ticks(Tick now) {
  if (has_bulk_) check_tick(bulk_, now);
  for (size_t i = 0; i < len_; ++i) {
    check_tick(ticks_[i].added, now);
    check_tick(ticks_[i].changed, now);
  }
  check_summary_cell(summary_, now);
  // Every logged tick is at or before `now`; dropping them all keeps the
  // journal's ages inside the clamped range.
  journal_.reset(now);
}

// Relies on table_components being sorted and on columns having the same order, so a position in
// one is a position in the other.
Column* Archetype::searched_column(ComponentId c) {
  auto it = std::lower_bound(table_components.begin(), table_components.end(), c);
  if (it == table_components.end() || *it != c) return nullptr;
  return &columns[static_cast<size_t>(it - table_components.begin())];
}

uint32_t Archetype::shared_rows() const {
  if (counted) return rows;
  // Without a count of its own, the archetype gets what the others sharing the table leave over:
  // 10 entities with 3 and 4 rows elsewhere give 3.
  size_t n = entities.size();
  for (const Archetype* other : table.archetypes) {
    if (other != this) n -= other->rows;
  }
  return static_cast<uint32_t>(n);
}

void SparseSet::insert(Entity e, void* src, Tick now) {
  const uint32_t r = row_of(e);
  if (r != NONE) {
    dense_.replace(r, src, now);
    return;
  }
  push_new(e, src, now);
}

void SparseSet::remove(Entity e) {
  const uint32_t r = row_of(e);
  if (r == NONE) return;
  dense_.swap_remove(r);
  unlink(r);
}

// Unlike remove, this does not test for NONE, so the entity must be in the set.
void SparseSet::remove_relocate(Entity e, void* dst) {
  const uint32_t r = row_of(e);
  dense_.swap_remove_relocate(r, dst);
  unlink(r);
}

void SparseSet::clear() {
  dense_.clear();
  entities_.clear();
  sparse_.clear();
}

}  // namespace ecs
