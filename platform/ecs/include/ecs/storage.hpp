#pragma once
// Component storage: type-erased columns, archetype tables and sparse sets.
//
// A column stores values of one component type contiguously, with an
// `added` and a `changed` tick per row and, for types that track column
// changes, a summary that is the highest changed tick ever written (never
// lowered). Removing a row swap-removes it.
//
// A table column also keeps a change journal (change_journal.hpp) of the
// rows whose changed tick was written. Every path that writes a row's
// changed tick, appends a row or moves one into a hole logs it there.
//
// A loop that wrote every row of a table column in one run leaves one
// bulk tick instead of a tick per row: while it is set, every row's
// changed tick is the bulk tick (`effective_changed`, `ticks`). The next
// write to a single row and the next append first store it into the rows
// (`settle`); only a writer or the world's owner does that, while readers,
// which may run side by side, read it where it is. Removing a row keeps it.
//
// A table counts its columns that hold a pending bulk tick or keep a
// journal (`Table::attention`). While none does, a row appended, moved or
// dropped needs neither settling nor logging, and the structural paths
// take the `quiet` forms of the row operations, without those tests.
//
// Archetypes that differ only in sparse-set components share one table:
// adding or removing such a component changes the entity's archetype (its
// location) and moves no row. An archetype's entities are the rows of its
// table whose entity it holds, in table order: all of them while the table
// has one archetype (`Table::shared` false).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "ecs/archetype_edge.hpp"
#include "ecs/change_journal.hpp"
#include "ecs/component.hpp"
#include "ecs/entity.hpp"
#include "ecs/tick.hpp"

namespace ecs {

namespace detail {
// A byte copy of one value. Most components are a few words: 4 to 16
// bytes go as two overlapping loads and stores, without a call into the
// library memcpy. Three 4-byte fields (a position, a velocity) are common
// enough for a test of their own: they go as an 8-byte and a 4-byte piece,
// as the compiler copies such a type. At 4-byte alignment the 4-byte piece
// never straddles a cache line, where the second of two overlapping 8-byte
// pieces may: a row move would pay for two split accesses in place of one.
[[gnu::always_inline]] inline void copy_value(void* dst, const void* src, size_t n) {
  auto* d = static_cast<std::byte*>(dst);
  const auto* s = static_cast<const std::byte*>(src);
  if (n == 12) {
    uint64_t head;
    uint32_t tail;
    std::memcpy(&head, s, 8);
    std::memcpy(&tail, s + 8, 4);
    std::memcpy(d, &head, 8);
    std::memcpy(d + 8, &tail, 4);
  } else if (n - 8 <= 8) {
    uint64_t head, tail;
    std::memcpy(&head, s, 8);
    std::memcpy(&tail, s + n - 8, 8);
    std::memcpy(d, &head, 8);
    std::memcpy(d + n - 8, &tail, 8);
  } else if (n - 4 <= 3) {
    uint32_t head, tail;
    std::memcpy(&head, s, 4);
    std::memcpy(&tail, s + n - 4, 4);
    std::memcpy(d, &head, 4);
    std::memcpy(d + n - 4, &tail, 4);
  } else {
    std::memcpy(d, s, n);
  }
}
}  // namespace detail

class Column {
 public:
  explicit Column(const ComponentInfo* info);
  Column(Column&& o) noexcept;
  Column& operator=(Column&&) = delete;
  Column(const Column&) = delete;
  ~Column();

  const ComponentInfo& info() const { return *info_; }
  // The size of one value (info().size, kept here: no load through info).
  size_t element_size() const { return size_; }
  size_t size() const { return len_; }
  size_t capacity() const { return cap_; }
  // Makes room for one more row.
  void reserve_one() {
    if (len_ == cap_) grow(len_ + 1);
  }
  void* get(size_t row) { return data_ + row * size_; }
  const void* get(size_t row) const { return data_ + row * size_; }
  std::byte* data() { return data_; }
  // The ticks of every row, a pair per row (so that a row's ticks move as
  // one copy). While a bulk tick is set the stored changed ticks are stale
  // (see `bulk`), so a writer settles first.
  ComponentTicks* row_ticks() { return ticks_; }
  Tick effective_changed(size_t row) const { return has_bulk_ ? bulk_ : ticks_[row].changed; }
  ComponentTicks ticks(size_t row) const { return {ticks_[row].added, effective_changed(row)}; }

  // The changed tick of every row, when one loop wrote them all; null
  // otherwise.
  const Tick* bulk() const { return has_bulk_ ? &bulk_ : nullptr; }
  // Records that every row was written at `t`, in place of a tick per row.
  void set_bulk(Tick t);
  // Records that rows [0, count) were written at `t` by a loop whose
  // handles held their ticks elsewhere; stores the ticks.
  void write_prefix(uint32_t count, Tick t);
  // Stores a pending bulk tick into every row. Needs exclusive access.
  void settle() {
    if (has_bulk_) settle_bulk();
  }
  // The table's count of columns that need settling or logging (see the
  // top of this file); a column outside a table has none.
  void count_attention_in(std::atomic<uint32_t>* counter) { attention_ = counter; }
  // A column that holds resources counts every changed tick written into
  // it in `counter` (World::resource_write_epoch), summary or not.
  void count_writes_in(std::atomic<uint64_t>* counter) { writes_ = counter; }
  // Whether a writer must tell the column of each new changed tick.
  bool wants_notes() const { return tracks_ || writes_ != nullptr; }

  // Appends a value moved out of `src`. With `relocate`, *src is destroyed;
  // otherwise it stays alive, moved-from.
  void push(void* src, ComponentTicks t, bool relocate);
  // As push of a value added at `now` that stays alive (moved-from), in a
  // table with nothing to settle or log and room for the row.
  void push_quiet(void* src, Tick now);
  // Destroys the value at `row` and moves the value from `src` in its place
  // (*src stays alive, moved-from).
  void replace(size_t row, void* src, Tick now);
  // Destroys the value at `row`, filling the hole with the last row.
  void swap_remove(size_t row);
  // Moves the value at `row` into uninitialised `dst`, filling the hole.
  void swap_remove_relocate(size_t row, void* dst);
  // Appends the row (value and ticks) to `dst`, filling the hole here.
  // `now` is the world tick.
  void move_row_to(size_t row, Column& dst, Tick now);
  // As move_row_to, for a pair of columns of a trivially relocatable type
  // whose destination keeps no summary (ArchetypeEdge::trivial_moves).
  void move_trivial_row_to(size_t row, Column& dst, Tick now);
  // As swap_remove, for a trivially relocatable, trivially destructible
  // type, in a table column: `last` is the table's last row, which every
  // column of a table shares.
  void swap_remove_trivial(size_t row, size_t last);
  // As swap_remove_trivial for a row other than the last, in a table with
  // nothing to settle or log.
  void swap_remove_quiet(size_t row, size_t last);
  // As move_trivial_row_to, between two tables with nothing to settle or
  // log, into a destination with room for the row (Archetype::make_room).
  // `last` is the last row here and `at` the destination's row count: the
  // same for every column of a table, so a move finds them once.
  // `row != last`: the last row fills the hole.
  void move_quiet_row_to(size_t row, size_t last, size_t at, Column& dst);
  // As move_quiet_row_to, for the last row: no hole to fill.
  void move_quiet_last_row_to(size_t last, size_t at, Column& dst);
  // Drops the last row of a table column of such a type.
  void pop_trivial(size_t last) { len_ = last; }
  // Appends a value of type T (this column's type) constructed from `v`,
  // added and changed at `now`.
  template <class T, class U>
  void emplace_new(U&& v, Tick now);
  // As emplace_new, in a table with nothing to settle or log and room for
  // the row (Archetype::make_room).
  template <class T, class U>
  void emplace_quiet(U&& v, Tick now);
  void clear();

  void mark_changed(size_t row, Tick now) {
    settle();
    ticks_[row].changed = now;
    note_change(row, now);
  }
  // Records that the changed tick of `row` became `t`: logs the row and
  // raises the summary. Callers skip it when the row already held `t`
  // (the first write of a tick logged it).
  void note_change(size_t row, Tick t) {
    log_row(static_cast<uint32_t>(row), t);
    raise_summary(t);
  }
  // As above, for the changed cell of a row (a pointer into row_ticks()).
  void note_change(const Tick* cell, Tick t) {
    const auto at = reinterpret_cast<uintptr_t>(cell) - reinterpret_cast<uintptr_t>(ticks_);
    note_change(static_cast<size_t>(at / sizeof(ComponentTicks)), t);
  }
  bool tracks_changes() const { return tracks_; }

  const ChangeJournal& journal() const { return journal_; }
  // Asks writers to keep the journal from now on, for a reader running at
  // `this_run` (ChangeJournal::want).
  void want_journal(Tick this_run) const {
    if (journal_.want(this_run)) attend(1);
  }
  // The column a writer at `t` must tell of each new changed tick (for
  // its journal or summary), or null when neither needs it.
  Column* notified_at(Tick t) { return journal_.logs_at(t) || wants_notes() ? this : nullptr; }
  // Stops journaling for good (a column that several writers may share).
  void disable_journal() { journal_.disable(); }
  // The highest changed tick written, for columns that track changes. A
  // column that holds rows has had one written; 0 before that.
  Tick summary() const { return static_cast<Tick>(summary_.load(std::memory_order_relaxed)); }
  // Raises the summary to `t` when `t` is newer, judged as ages seen from
  // `now`, a tick no older than `t` or the summary (the world tick). The
  // first write sets it.
  // The type's world-wide summary (ComponentInfo::changed_summary) is
  // raised with it.
  // Every changed tick written into the column passes here, so a column
  // holding resources counts its writes here too.
  void raise_summary(Tick t, Tick now) {
    if (writes_) [[unlikely]] writes_->fetch_add(1, std::memory_order_relaxed);
    if (!tracks_changes()) return;
    raise_summary_cell(summary_, t, now);
    raise_summary_cell(info_->changed_summary.value, t, now);
  }
  // Raises a summary cell (a column's or a type's) to `t`, as above.
  static void raise_summary_cell(std::atomic<uint64_t>& cell, Tick t, Tick now) {
    uint64_t cur = cell.load(std::memory_order_relaxed);
    while ((cur & SUMMARY_SET) == 0 ||
           static_cast<Tick>(now - t) < static_cast<Tick>(now - static_cast<Tick>(cur))) {
      if (cell.compare_exchange_weak(cur, SUMMARY_SET | t, std::memory_order_relaxed)) return;
    }
  }
  // True when a summary cell holds a tick that is a change for a reader
  // whose last run was `last_run`; false for a cell never written.
  static bool summary_cell_newer(const std::atomic<uint64_t>& cell, Tick last_run, Tick this_run) {
    const uint64_t v = cell.load(std::memory_order_relaxed);
    return (v & SUMMARY_SET) != 0 && is_newer_than(static_cast<Tick>(v), last_run, this_run);
  }
  // Clamps a summary cell's tick by the age check's rule.
  static void check_summary_cell(std::atomic<uint64_t>& cell, Tick now);
  // A write at a system's current tick: a system running alongside may have
  // a later tick, but never CHECK_TICK_THRESHOLD later, and the age check
  // keeps the summary younger than 2^32 - CHECK_TICK_THRESHOLD, so ages seen
  // from `t + CHECK_TICK_THRESHOLD - 1` order both.
  void raise_summary(Tick t) { raise_summary(t, t + (CHECK_TICK_THRESHOLD - 1)); }
  void check_ticks(Tick now);

 private:
  // The summary's tick in the low 32 bits; SUMMARY_SET once written.
  static constexpr uint64_t SUMMARY_SET = uint64_t{1} << 32;

  void grow(size_t min_cap);
  // Moves the table's attention count (a relaxed count: writers of other
  // columns of the table may change it side by side).
  void attend(int32_t delta) const {
    if (attention_) attention_->fetch_add(static_cast<uint32_t>(delta), std::memory_order_relaxed);
  }
  void append(void* src, ComponentTicks t, bool relocate);
  [[gnu::always_inline]] void log_row(uint32_t row, Tick t) { journal_.log(row, t); }
  void settle_bulk();
  // Fills the dead slot `row` with the last row and shrinks by one.
  void fill_hole(size_t row);

  // Copies one value between rows (or in from outside); `dst` is
  // uninitialised and `src` is left destroyed.
  [[gnu::always_inline]] void relocate_value(void* dst, void* src) {
    if (trivial_) detail::copy_value(dst, src, size_);
    else info_->relocate(dst, src);
  }

  const ComponentInfo* info_;
  std::byte* data_ = nullptr;
  size_t len_ = 0;
  size_t cap_ = 0;
  // The ticks of each row side by side: a row move copies one pair where
  // two separate arrays cost two copies and two more cache streams.
  ComponentTicks* ticks_ = nullptr;
  // Copies of the type's layout, read by every row operation.
  size_t size_;
  bool trivial_;  // trivially relocatable: a byte copy moves a value
  bool trivially_destructible_;
  std::atomic<uint64_t> summary_{0};
  ChangeJournal journal_;
  bool tracks_;  // a copy of the type's `tracks_column_changes`, read on every first write
  bool has_bulk_ = false;
  Tick bulk_ = 0;
  std::atomic<uint32_t>* attention_ = nullptr;
  std::atomic<uint64_t>* writes_ = nullptr;
};

// The row operations of structural changes are inline, forcibly: a row move
// is a handful of stores per column, and a call per column per move cost
// about as much again (spawn, despawn and archetype moves run them for every
// column).
[[gnu::always_inline]] inline void Column::push(void* src, ComponentTicks t, bool relocate) {
  append(src, t, relocate);
  raise_summary(t.changed);
}

[[gnu::always_inline]] inline void Column::append(void* src, ComponentTicks t, bool relocate) {
  settle();
  reserve_one();
  std::byte* slot = data_ + len_ * size_;
  if (trivial_) detail::copy_value(slot, src, size_);
  else if (relocate) info_->relocate(slot, src);
  else info_->move_construct(slot, src);
  ticks_[len_] = t;
  log_row(static_cast<uint32_t>(len_), t.changed);
  ++len_;
}

[[gnu::always_inline]] inline void Column::push_quiet(void* src, Tick now) {
  const size_t at = len_;
  std::byte* const slot = data_ + at * size_;
  if (trivial_) detail::copy_value(slot, src, size_);
  else info_->move_construct(slot, src);
  ticks_[at] = ComponentTicks{now, now};
  len_ = at + 1;
  raise_summary(now);
}

// A pending bulk tick stays: it is every row's tick, the moved one's too.
[[gnu::always_inline]] inline void Column::fill_hole(size_t row) {
  const size_t last = len_ - 1;
  if (row != last) {
    relocate_value(get(row), get(last));
    ticks_[row] = ticks_[last];
    // The row's tick is new at this index.
    log_row(static_cast<uint32_t>(row), ticks_[row].changed);
  }
  --len_;
}

[[gnu::always_inline]] inline void Column::swap_remove(size_t row) {
  if (!trivially_destructible_) info_->destroy(get(row));
  fill_hole(row);
}

// Everything is read into locals before the first value copy: a byte copy
// may alias any field, and would otherwise make the compiler reload them.
[[gnu::always_inline]] inline void Column::move_row_to(size_t row, Column& dst, Tick now) {
  dst.settle();
  dst.reserve_one();
  const size_t size = size_;
  const size_t last = len_ - 1;
  std::byte* const data = data_;
  ComponentTicks* const ticks = ticks_;
  // The destination keeps the row's own ticks; a pending bulk tick here is
  // that row's changed tick. The bulk tick stays for the rows left behind.
  const Tick row_changed = has_bulk_ ? bulk_ : ticks[row].changed;
  const size_t at = dst.len_;
  std::byte* const to = dst.data_ + at * size;
  dst.ticks_[at] = ComponentTicks{ticks[row].added, row_changed};
  dst.len_ = at + 1;
  len_ = last;
  const bool hole = row != last;
  const Tick last_changed = ticks[last].changed;
  if (hole) ticks[row] = ticks[last];
  dst.log_row(static_cast<uint32_t>(at), row_changed);
  dst.raise_summary(row_changed, now);
  // The last row's tick is new at its new index.
  if (hole) log_row(static_cast<uint32_t>(row), last_changed);
  std::byte* const from = data + row * size;
  if (trivial_) {
    detail::copy_value(to, from, size);
    if (hole) detail::copy_value(from, data + last * size, size);
  } else {
    const ComponentInfo* info = info_;
    info->relocate(to, from);
    if (hole) info->relocate(from, data + last * size);
  }
}

template <class T, class U>
[[gnu::always_inline]] inline void Column::emplace_new(U&& v, Tick now) {
  settle();
  reserve_one();
  emplace_quiet<T>(std::forward<U>(v), now);
  log_row(static_cast<uint32_t>(len_ - 1), now);
}

// Values of a type the compiler knows are copied as that type, and the
// column's own fields are read into locals before the copy, which might
// otherwise alias them.
template <class T, class U>
[[gnu::always_inline]] inline void Column::emplace_quiet(U&& v, Tick now) {
  static_assert(std::is_same_v<std::decay_t<U>, T>);
  const size_t at = len_;
  ComponentTicks* const ticks = ticks_;
  std::byte* const slot = data_ + at * sizeof(T);
  if constexpr (std::is_trivially_copyable_v<T>) std::memcpy(slot, &v, sizeof(T));
  else ::new (static_cast<void*>(slot)) T(std::forward<U>(v));  // may throw: nothing is changed yet
  ticks[at] = ComponentTicks{now, now};
  len_ = at + 1;
  if constexpr (ComponentTraits<T>::tracks_column_changes()) raise_summary(now);
}

// The common case of a move between two columns with nothing to settle,
// grow, log or summarise goes without the general path's tests and calls.
[[gnu::always_inline]] inline void Column::move_trivial_row_to(size_t row, Column& dst, Tick now) {
  // One branch for the five tests: they are or-ed as integers.
  if (int(dst.len_ == dst.cap_) | int(has_bulk_) | int(dst.has_bulk_) | int(journal_.logging()) |
      int(dst.journal_.logging())) {
    move_row_to(row, dst, now);
    return;
  }
  const size_t last = len_ - 1;
  if (row != last) move_quiet_row_to(row, last, dst.len_, dst);
  else move_quiet_last_row_to(last, dst.len_, dst);
}

// The column's fields are read into locals before the first value copy,
// which may alias them; the row counts are stored, not counted.
[[gnu::always_inline]] inline void Column::move_quiet_row_to(size_t row, size_t last, size_t at, Column& dst) {
  const size_t size = size_;
  std::byte* const data = data_;
  ComponentTicks* const ticks = ticks_;
  std::byte* const to = dst.data_ + at * size;
  dst.ticks_[at] = ticks[row];
  ticks[row] = ticks[last];
  dst.len_ = at + 1;
  len_ = last;
  std::byte* const hole = data + row * size;
  detail::copy_value(to, hole, size);
  detail::copy_value(hole, data + last * size, size);
}

[[gnu::always_inline]] inline void Column::move_quiet_last_row_to(size_t last, size_t at, Column& dst) {
  const size_t size = size_;
  std::byte* const from = data_ + last * size;
  dst.ticks_[at] = ticks_[last];
  dst.len_ = at + 1;
  len_ = last;
  detail::copy_value(dst.data_ + at * size, from, size);
}

[[gnu::always_inline]] inline void Column::swap_remove_quiet(size_t row, size_t last) {
  len_ = last;
  ComponentTicks* const ticks = ticks_;
  ticks[row] = ticks[last];
  const size_t size = size_;
  std::byte* const data = data_;
  detail::copy_value(data + row * size, data + last * size, size);
}

[[gnu::always_inline]] inline void Column::swap_remove_trivial(size_t row, size_t last) {
  if (row == last) {
    pop_trivial(last);
    return;
  }
  swap_remove_quiet(row, last);
  // The last row's tick is new at this index.
  log_row(static_cast<uint32_t>(row), ticks_[row].changed);
}

struct Archetype;

// The rows of one set of table components: a column per component and
// the entity of each row.
struct Table {
  std::vector<Entity> entities;  // one per row
  // Declared before the columns, which lower it as they go.
  std::atomic<uint32_t> attention{0};
  // More than one archetype: a row's archetype is its entity's.
  bool shared = false;
  std::vector<Column> columns;  // parallel to the table components
  // The archetypes whose entities have rows here, in the order made.
  std::vector<Archetype*> archetypes;

  // No column needs settling or logging: the quiet row operations apply.
  bool quiet() const { return attention.load(std::memory_order_relaxed) == 0; }
  // Both tables of a move are quiet, in one test.
  static bool both_quiet(const Table& a, const Table& b) {
    return (a.attention.load(std::memory_order_relaxed) | b.attention.load(std::memory_order_relaxed)) == 0;
  }
  // Makes room for one more row in every column. The columns of a table
  // gain and lose rows together and grow by one rule, so they share one
  // capacity: the first column speaks for all.
  void make_room() {
    if (!columns.empty() && columns.front().size() == columns.front().capacity()) grow_rows();
  }
  // As make_room, for a table known to be full.
  void grow_rows() {
    for (Column& c : columns) c.reserve_one();
  }
};

struct Archetype {
  // Of the table `t`, made before; or, without one, of its own (`home`),
  // whose columns the world then makes.
  explicit Archetype(Table* t)
      : columns(t ? t->columns : home.columns),
        table(t ? *t : home),
        attention(table.attention),
        entities(table.entities) {}
  Archetype(const Archetype&) = delete;
  Archetype& operator=(const Archetype&) = delete;

  ArchetypeId id = INVALID_ARCHETYPE;
  // Its rows are counted only where they may differ from the table's: in a
  // shared table, each archetype but the table's first counts its own
  // (`counted`, `rows`), and the first holds what the others do not. A
  // table of one archetype counts nothing, and a move between the first
  // and another archetype of a shared table writes one count. Beside the
  // id, which a move reads too.
  uint32_t rows = 0;
  bool counted = false;
  bool shared = false;  // Table::shared, for short
  // The table of the archetypes made on it first; unused by the others.
  // Its entity list sits beside the id and flags, and while the table is
  // not shared (its first archetype's alone) the queries read it here.
  Table home;
  // The columns, held directly (a table's columns never change), so that
  // finding one reads no further than the archetype. With place_of, what
  // a query setting up on the archetype reads, on the line after `home`'s
  // entity list.
  std::span<Column> columns;  // parallel to table_components
  // Where each component lives, by id up to the largest one here: its
  // column's index, SPARSE_HERE, or NOT_HERE. Built with the archetype,
  // whose components never change (index_places), so that a query setting
  // up its cursors on a wide table finds a column in one load rather than
  // two binary searches. Empty for a table of more columns than a byte
  // names, which searches instead.
  static constexpr uint8_t NOT_HERE = 0xFF;
  static constexpr uint8_t SPARSE_HERE = 0xFE;
  std::vector<uint8_t> place_of;
  // The table's entity list. While the table is not shared it is read
  // from `home` (the table is this archetype's own), beside the flags.
  const std::vector<Entity>& table_rows() const { return shared ? entities : home.entities; }
  // The rows of the table that hold this archetype's entities.
  uint32_t own_rows() const {
    if (!shared) [[likely]] return static_cast<uint32_t>(home.entities.size());
    return shared_rows();
  }
  // Every row of the table holds an entity of this archetype.
  bool owns_every_row() const { return !shared || own_rows() == entities.size(); }
  // Counts a row that an entity of this archetype took or gave up.
  void count_row_in() {
    if (counted) ++rows;
  }
  void count_row_out() {
    if (counted) --rows;
  }
  std::vector<ComponentId> components;        // sorted, every component
  std::vector<ComponentId> table_components;  // sorted, table-stored ones
  // The table and, for short, its fields: shared with every archetype of
  // the same table components.
  Table& table;
  std::atomic<uint32_t>& attention;
  std::vector<Entity>& entities;  // one per row of the table
  std::vector<ComponentId> sparse_components;  // sorted, sparse-set ones
  // Cached moves by bundle (see archetype_edge.hpp).
  EdgeMap insert_edges;
  EdgeMap remove_edges;
  // The plain single-component edges again, by component id (null: not
  // built, or not plain).
  std::vector<const ArchetypeEdge*> insert_one;
  std::vector<const ArchetypeEdge*> remove_one;
  // True when some component here has a hook of that kind.
  bool any_replace_hook = false;
  bool any_remove_hook = false;
  bool any_despawn_hook = false;
  bool is_resource = false;
  // The tick at which a spawn or despawn here last stamped the presence of
  // every component (PRESENCE_UNSTAMPED: none since the last age check or
  // clear). Presence is only ever stamped with the current tick, and ticks
  // only move forward between age checks, so while this equals the current
  // tick every component here already carries it.
  static constexpr uint64_t PRESENCE_UNSTAMPED = uint64_t{1} << 32;
  uint64_t presence_stamped = PRESENCE_UNSTAMPED;
  // No hooks of the despawn phases, no sparse-set component, no resource:
  // a despawn needs none of their bookkeeping.
  bool plain_despawn = false;
  // Every table column holds a trivially relocatable, trivially
  // destructible type: a row goes with byte copies (swap_remove_trivial).
  bool trivial_rows = false;

  // The table's (Table::quiet, make_room, grow_rows).
  bool quiet() const { return table.quiet(); }
  void make_room() { table.make_room(); }
  void grow_rows() { table.grow_rows(); }
  void index_places() {
    place_of.clear();
    if (components.empty() || table_components.size() >= SPARSE_HERE) return;
    place_of.assign(static_cast<size_t>(components.back()) + 1, NOT_HERE);
    for (ComponentId c : sparse_components) place_of[c] = SPARSE_HERE;
    for (size_t i = 0; i < table_components.size(); ++i) place_of[table_components[i]] = static_cast<uint8_t>(i);
  }
  bool contains(ComponentId c) const {
    if (!place_of.empty()) return c < place_of.size() && place_of[c] != NOT_HERE;
    return std::binary_search(components.begin(), components.end(), c);
  }
  // The search for a table too wide for place_of is out of line, so that
  // the lookup stays small enough to inline into every query's setup.
  Column* column(ComponentId c) {
    if (place_of.empty()) [[unlikely]] return searched_column(c);
    if (c >= place_of.size()) return nullptr;
    const uint8_t at = place_of[c];
    return at < SPARSE_HERE ? &columns[at] : nullptr;
  }
  // Rows in the table (this archetype's and, when shared, the others').
  size_t size() const { return entities.size(); }

 private:
  // own_rows in a shared table, out of line: a count, or for the table's
  // first archetype the table's rows less those the others count.
  [[gnu::cold]] uint32_t shared_rows() const;
  // column, by a search of the table components.
  Column* searched_column(ComponentId c);
};

class SparseSet {
 public:
  explicit SparseSet(const ComponentInfo* info) : dense_(info) { dense_.disable_journal(); }

  bool contains(Entity e) const { return row_of(e) != NONE; }
  void* get(Entity e) {
    const uint32_t r = row_of(e);
    return r == NONE ? nullptr : dense_.get(r);
  }
  Tick* added(Entity e) { return &dense_.row_ticks()[row_of(e)].added; }
  Tick* changed(Entity e) { return &dense_.row_ticks()[row_of(e)].changed; }
  ComponentTicks ticks(Entity e) const { return dense_.ticks(row_of(e)); }
  // The dense row of `e`, or NONE.
  static constexpr uint32_t NONE = 0xFFFFFFFFu;
  uint32_t row(Entity e) const { return row_of(e); }

  // Inserts a value moved from `src` (left alive), or replaces an existing
  // one (keeping `added`).
  void insert(Entity e, void* src, Tick now);
  // As insert, for an entity the set lacks.
  void push_new(Entity e, void* src, Tick now) {
    if (e.index >= sparse_.size()) [[unlikely]] sparse_.resize(e.index + 1, NONE);
    dense_.push(src, ComponentTicks{now, now}, false);
    sparse_[e.index] = static_cast<uint32_t>(entities_.size());
    entities_.push_back(e);
  }
  // As push_new, for a value of the set's type T constructed from `v`.
  template <class T, class U>
  [[gnu::always_inline]] void emplace_new(Entity e, U&& v, Tick now) {
    if (e.index >= sparse_.size()) [[unlikely]] sparse_.resize(e.index + 1, NONE);
    dense_.emplace_new<T>(std::forward<U>(v), now);
    // Counts the write where the column holds resources (raise_summary);
    // a type that tracks changes was counted with its summary.
    if constexpr (!ComponentTraits<T>::tracks_column_changes()) dense_.raise_summary(now);
    sparse_[e.index] = static_cast<uint32_t>(entities_.size());
    entities_.push_back(e);
  }
  // Destroys the value of `e`, if any.
  void remove(Entity e);
  // As remove, for an entity the set holds.
  [[gnu::always_inline]] void remove_present(Entity e) {
    const uint32_t r = sparse_[e.index];
    dense_.swap_remove(r);
    unlink(r);
  }
  // Moves the value of `e` out into uninitialised `dst`.
  void remove_relocate(Entity e, void* dst);
  void clear();

  Column& dense() { return dense_; }
  const std::vector<Entity>& entities() const { return entities_; }

 private:
  uint32_t row_of(Entity e) const {
    if (e.index >= sparse_.size()) return NONE;
    const uint32_t r = sparse_[e.index];
    return (r != NONE && entities_[r] == e) ? r : NONE;
  }
  // Fills the place of `row` in the lists with the last row.
  [[gnu::always_inline]] void unlink(uint32_t row) {
    const Entity gone = entities_[row];
    const Entity last = entities_.back();
    entities_[row] = last;
    sparse_[last.index] = row;
    entities_.pop_back();
    sparse_[gone.index] = NONE;
  }

  Column dense_;
  std::vector<Entity> entities_;
  std::vector<uint32_t> sparse_;
};

}  // namespace ecs
