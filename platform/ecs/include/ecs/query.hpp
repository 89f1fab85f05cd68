#pragma once
// Queries.
//
//   Query<Entity, Mut<Transform>, const Velocity&, With<Moving>, Without<Frozen>>
//
// Data terms: `Entity`, `const T&`, `Mut<T>`, `Ref<T>`, `Opt<term>`, `Has<T>`.
// Filters: `With<T>`, `Without<T>`, `Added<T>`, `Changed<T>`, `Or<F...>`,
// `And<F...>`. Filters may appear anywhere in the argument list. By default
// a query sees neither resource entities nor engine-internal entities.
//
// Iteration runs through matched archetypes in creation order and rows in
// table order ("query order"). With one data term the item is that term's
// item, otherwise a std::tuple of items.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstring>
#include <span>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ecs/access.hpp"
#include "ecs/fwd.hpp"
#include "ecs/world.hpp"

namespace ecs {

template <class T>
struct With {};
template <class T>
struct Without {};
template <class T>
struct Added {};
template <class T>
struct Changed {};
template <class... F>
struct Or {};
template <class... F>
struct And {};
template <class T>
struct Has {};
template <class T>
struct Opt {};

// An optional item: std::optional for values, a nullable pointer for references.
template <class T>
class Maybe : public std::optional<T> {
 public:
  using std::optional<T>::optional;
};
template <class T>
class Maybe<T&> {
 public:
  Maybe() = default;
  Maybe(std::nullopt_t) {}  // NOLINT(implicit)
  explicit Maybe(T& r) : p_(&r) {}
  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_; }
  T& value() const { return *p_; }

 private:
  T* p_ = nullptr;
};

template <class T>
Maybe<T> make_maybe(T&& v) {
  if constexpr (std::is_reference_v<T>) return Maybe<T>(v);
  else return Maybe<T>(std::in_place, std::forward<T>(v));
}

template <class T>
struct is_filter : std::false_type {};
template <class T>
struct is_filter<With<T>> : std::true_type {};
template <class T>
struct is_filter<Without<T>> : std::true_type {};
template <class T>
struct is_filter<Added<T>> : std::true_type {};
template <class T>
struct is_filter<Changed<T>> : std::true_type {};
template <class... F>
struct is_filter<Or<F...>> : std::true_type {};
template <class... F>
struct is_filter<And<F...>> : std::true_type {};

// Per-run view of the world a fetch reads.
struct FetchContext {
  World* world;
  Tick last_run;
  Tick this_run;
};

// Locates component `id` for the current archetype: raw column pointers for
// table storage (no per-row indirection), or the sparse set.
struct ComponentCursor {
  ComponentId id = INVALID_COMPONENT;
  std::byte* base = nullptr;
  size_t stride = 0;
  ComponentTicks* ticks_at = nullptr;  // the table column's row ticks
  Column* column = nullptr;   // null for sparse storage
  Column* summary = nullptr;  // the column, when it keeps a summary
  Column* notify = nullptr;   // told of new changed ticks: a table column, or a summary
  const Tick* bulk = nullptr;  // the table column's bulk changed tick, if set
  SparseSet* sparse = nullptr;
  bool present = false;

  // User-provided, so that a value-initialised fetch (`Fetch{}`, a tuple's
  // elements) takes the field initialisers above, which `set` overwrites
  // and the compiler drops, rather than a zeroing of the whole object first.
  ComponentCursor() {}

  // Points the cursor at `a`. Every field is written, so a cursor needs no
  // zeroing before; inline, forcibly: a system sets one cursor per term per
  // table it visits, and the call and the zeroing cost about as much as a
  // short table's loop.
  [[gnu::always_inline]] void set(World& w, Archetype& a) {
    if (Column* c = a.column(id)) [[likely]] {
      set_table(c);
      return;
    }
    const bool here = a.contains(id);
    set_sparse(here, here ? w.sparse_set(id) : nullptr);
  }
  // As `set`, given `a.column(id)`. The case of no column, rare, is a call
  // (`elsewhere`), so that a system with for_each inlined carries only the
  // column case. (The iterators keep `set`: with the call in it, their
  // loops over a table spilled more than the call saved.)
  [[gnu::always_inline]] void set_column(World& w, Archetype& a, Column* col) {
    if (col) [[likely]] {
      set_table(col);
      return;
    }
    const Elsewhere at = elsewhere(w, a, id);
    set_sparse(at.present, at.sparse);
  }
  [[gnu::always_inline]] void set_table(Column* col) {
    column = col;
    present = true;
    sparse = nullptr;
    base = column->data();
    stride = column->element_size();
    ticks_at = column->row_ticks();
    summary = column->tracks_changes() ? column : nullptr;
    notify = column;
    bulk = column->bulk();
  }
  [[gnu::always_inline]] void set_sparse(bool here, SparseSet* set) {
    column = nullptr;
    present = here;
    sparse = set;
    base = nullptr;
    stride = 0;
    ticks_at = nullptr;
    bulk = nullptr;
    summary = sparse && sparse->dense().tracks_changes() ? &sparse->dense() : nullptr;
    notify = sparse && sparse->dense().wants_notes() ? &sparse->dense() : nullptr;
  }
  // Where component `id` of the rows of `a` is when not in a table column:
  // whether `a` has it, and the sparse set holding it. Out of line, and
  // returned in registers.
  struct Elsewhere {
    SparseSet* sparse;
    bool present;
  };
  [[gnu::noinline]] static Elsewhere elsewhere(World& w, const Archetype& a, ComponentId id);
  void* value(Entity e, uint32_t row) const { return column ? base + row * stride : sparse->get(e); }
  // Typed access: the row offset is a compile-time size.
  template <class T>
  T* typed(Entity e, uint32_t row) const {
    return column ? reinterpret_cast<T*>(base) + row : static_cast<T*>(sparse->get(e));
  }
  TickCells ticks(Entity e, uint32_t row, const FetchContext& c) const {
    TickCells t;
    if (column) {
      t.added = &ticks_at[row].added;
      // Read-only handles may point at the bulk tick; writers settle first.
      t.changed = bulk ? const_cast<Tick*>(bulk) : &ticks_at[row].changed;
    } else {
      t.added = sparse->added(e);
      t.changed = sparse->changed(e);
    }
    t.column = notify;
    t.last_run = c.last_run;
    t.this_run = c.this_run;
    return t;
  }
};

// ------------------------------------------------------------------ data terms

template <class D>
struct QueryData;

template <>
struct QueryData<Entity> {
  using Item = Entity;
  struct State {};
  static State init(World&) { return {}; }
  static void access(const State&, FilteredAccess&) {}
  static bool matches(const State&, const Archetype&) { return true; }
  struct Fetch {};
  static void set(Fetch&, const State&, World&, Archetype&) {}
  static Item get(Fetch&, const FetchContext&, Entity e, uint32_t) { return e; }
  struct Dense {
    Item operator()(const Entity* ents, uint32_t row) const { return ents[row]; }
  };
  static Dense dense(Fetch&, const FetchContext&, bool) { return {}; }
};

// Read access to every component of one entity (an unbounded read).
class EntityRef {
 public:
  EntityRef(const World* w, Entity e) : world_(w), entity_(e) {}
  Entity id() const { return entity_; }
  template <class T>
  const T* get() const {
    return world_->get<T>(entity_);
  }
  template <class T>
  bool has() const {
    return world_->has<T>(entity_);
  }

 private:
  const World* world_;
  Entity entity_;
};

template <>
struct QueryData<EntityRef> {
  using Item = EntityRef;
  struct State {};
  static State init(World&) { return {}; }
  static void access(const State&, FilteredAccess& a) { a.read_all = true; }
  static bool matches(const State&, const Archetype&) { return true; }
  struct Fetch {};
  static void set(Fetch&, const State&, World&, Archetype&) {}
  static Item get(Fetch&, const FetchContext& c, Entity e, uint32_t) { return EntityRef(c.world, e); }
};

template <class T>
struct ComponentDataBase {
  struct State {
    ComponentId id;
  };
  static State init(World& w) { return State{w.register_component<T>()}; }
  static bool matches(const State& s, const Archetype& a) { return a.contains(s.id); }
  using Fetch = ComponentCursor;
  // Inline, forcibly, as ComponentCursor::set: it runs per term per table
  // visited, and as a call it cost more than the cursor's own stores.
  [[gnu::always_inline]] static void set(Fetch& f, const State& s, World& w, Archetype& a) {
    f.id = s.id;
    f.set(w, a);
  }
  // As `set`, with the term's column in `a` (null: none) known.
  static Column* column_in(const State& s, Archetype& a) { return a.column(s.id); }
  [[gnu::always_inline]] static void set_column(Fetch& f, const State& s, World& w, Archetype& a, Column* col) {
    f.id = s.id;
    f.set_column(w, a, col);
  }
};

template <class T>
struct QueryData<const T&> : ComponentDataBase<T> {
  using Item = const T&;
  using State = typename ComponentDataBase<T>::State;
  static void access(const State& s, FilteredAccess& a) {
    a.add_read(s.id);
    a.and_with(s.id);
  }
  static Item get(ComponentCursor& f, const FetchContext&, Entity e, uint32_t row) {
    return *f.typed<const T>(e, row);
  }
  struct Dense {
    const T* base;
    Item operator()(const Entity*, uint32_t row) const { return base[row]; }
  };
  static Dense dense(ComponentCursor& f, const FetchContext&, bool) { return {reinterpret_cast<const T*>(f.base)}; }
};

template <class T>
struct QueryData<Mut<T>> : ComponentDataBase<T> {
  using Item = Mut<T>;
  using State = typename ComponentDataBase<T>::State;
  static void access(const State& s, FilteredAccess& a) {
    a.add_write(s.id);
    a.and_with(s.id);
  }
  static Item get(ComponentCursor& f, const FetchContext& c, Entity e, uint32_t row) {
    if (f.bulk) {
      // A handle to one row needs that row's own tick.
      f.column->settle();
      f.bulk = nullptr;
    }
    return Mut<T>(f.typed<T>(e, row), f.ticks(e, row, c));
  }
  // The dense loop's accessor. Every field is a copy, so the loop keeps
  // them in registers: a write through the handle stores to the tick
  // column, which no longer aliases the cursor.
  //
  // A loop over a whole table starts by probing: each handle writes a
  // probe local to the row instead of the row's tick. While every row so
  // far was written, nothing else is stored; when the loop ends that way,
  // the column gets one bulk tick in place of a tick per row. At the first
  // row left unwritten the loop stores the ticks of the rows before it
  // (`stop_probing`) and goes on with per-row ticks.
  struct Dense {
    T* base;
    ComponentTicks* ticks;
    Column* column;
    Column* notify;  // what per-row handles tell of a first write, or null
    Tick last_run;
    Tick this_run;
    bool had_bulk;
    Tick old_bulk;
    Item operator()(const Entity*, uint32_t row) const {
      return Mut<T>(base + row, TickCells{&ticks[row].added, &ticks[row].changed, notify, last_run, this_run});
    }
    static constexpr bool probes = true;
    // The row's changed tick while probing.
    Tick start(uint32_t row) const { return had_bulk ? old_bulk : ticks[row].changed; }
    Item probe_item(const Entity*, uint32_t row, Tick& probe) const {
      probe = start(row);
      return Mut<T>(base + row, TickCells{&ticks[row].added, &probe, nullptr, last_run, this_run});
    }
    bool wrote(Tick probe) const { return probe == this_run; }
    // Every one of the `n` rows visited was written: one tick for the
    // column when they are all of its rows.
    void finish_probing(uint32_t n) const {
      if (column->size() == n) column->set_bulk(this_run);
      else column->write_prefix(n, this_run);
    }
    // Rows before `row` were written; `probe` is the tick the handle of
    // `row` left.
    void stop_probing(uint32_t row, Tick probe) const {
      const Tick was = start(row);
      column->write_prefix(row, this_run);
      column->settle();
      if (probe != was) {
        ticks[row].changed = probe;
        column->note_change(row, probe);
      }
    }
  };
  static Dense dense(ComponentCursor& f, const FetchContext& c, bool whole_table) {
    if (!whole_table && f.bulk) {
      f.column->settle();
      f.bulk = nullptr;
    }
    // Every handle of the loop writes at this_run: when no reader wants
    // the journal and the column keeps no summary, they need not tell it.
    return {reinterpret_cast<T*>(f.base), f.ticks_at,   f.column,          f.column->notified_at(c.this_run),
            c.last_run,                   c.this_run,   f.bulk != nullptr, f.bulk ? *f.bulk : 0};
  }
};

template <class T>
struct QueryData<Ref<T>> : ComponentDataBase<T> {
  using Item = Ref<T>;
  using State = typename ComponentDataBase<T>::State;
  static void access(const State& s, FilteredAccess& a) {
    a.add_read(s.id);
    a.and_with(s.id);
  }
  static Item get(ComponentCursor& f, const FetchContext& c, Entity e, uint32_t row) {
    return Ref<T>(f.typed<const T>(e, row), f.ticks(e, row, c));
  }
  struct Dense {
    const T* base;
    ComponentTicks* ticks;
    Tick* bulk;
    Tick last_run;
    Tick this_run;
    Item operator()(const Entity*, uint32_t row) const {
      return Ref<T>(base + row, TickCells{&ticks[row].added, bulk ? bulk : &ticks[row].changed, nullptr, last_run, this_run});
    }
  };
  static Dense dense(ComponentCursor& f, const FetchContext& c, bool) {
    return {reinterpret_cast<const T*>(f.base), f.ticks_at, const_cast<Tick*>(f.bulk), c.last_run, c.this_run};
  }
};

template <class T>
struct QueryData<Has<T>> {
  using Item = bool;
  struct State {
    ComponentId id;
  };
  static State init(World& w) { return State{w.register_component<T>()}; }
  static void access(const State& s, FilteredAccess& a) { a.archetypal.insert(s.id); }
  static bool matches(const State&, const Archetype&) { return true; }
  struct Fetch {
    bool present = false;
  };
  static void set(Fetch& f, const State& s, World&, Archetype& a) { f.present = a.contains(s.id); }
  static Item get(Fetch& f, const FetchContext&, Entity, uint32_t) { return f.present; }
};

template <class D>
struct QueryData<Opt<D>> {
  using Inner = QueryData<D>;
  using Item = Maybe<typename Inner::Item>;
  using State = typename Inner::State;
  static State init(World& w) { return Inner::init(w); }
  static void access(const State& s, FilteredAccess& a) {
    // The read without the requirement.
    FilteredAccess inner;
    Inner::access(s, inner);
    a.read.unite(inner.read);
    a.write.unite(inner.write);
  }
  static bool matches(const State&, const Archetype&) { return true; }
  // User-provided, as ComponentCursor's: a value-initialised fetch is then
  // not zeroed before `set` writes it.
  struct Fetch {
    Fetch() {}
    typename Inner::Fetch inner;
    bool matched = false;
  };
  // Inline, forcibly, as the cursor's `set`: a lookup (Query::get) sets
  // every term, and a call taking the fetch keeps it out of registers.
  [[gnu::always_inline]] static void set(Fetch& f, const State& s, World& w, Archetype& a) {
    f.matched = Inner::matches(s, a);
    if (f.matched) Inner::set(f.inner, s, w, a);
  }
  static Item get(Fetch& f, const FetchContext& c, Entity e, uint32_t row) {
    if (!f.matched) return Item();
    return make_maybe<typename Inner::Item>(Inner::get(f.inner, c, e, row));
  }
};

// -------------------------------------------------------------------- filters

template <class F>
struct QueryFilter;

// Decided per archetype alone: whether T is present (With) or absent (Without).
template <class T, bool Present>
struct PresenceFilter {
  struct State {
    ComponentId id;
  };
  static State init(World& w) { return State{w.register_component<T>()}; }
  static void access(const State& s, FilteredAccess& a) {
    if constexpr (Present) {
      a.and_with(s.id);
    } else {
      a.and_without(s.id);
    }
  }
  static bool matches(const State& s, const Archetype& a) { return a.contains(s.id) == Present; }
  struct Fetch {};
  static void set(Fetch&, const State&, World&, Archetype&) {}
  static constexpr bool per_row = false;
  static bool test(Fetch&, const FetchContext&, Entity, uint32_t) { return true; }
  static uint32_t next(const Fetch&, const FetchContext&, uint32_t row, uint32_t) { return row; }
  static const Column* journal(const Fetch&, const FetchContext&) { return nullptr; }
  static bool table_may_match(const Fetch&, const FetchContext&) { return true; }
  static bool world_may_match(const State&, const FetchContext&) { return true; }
};
template <class T>
struct QueryFilter<With<T>> : PresenceFilter<T, true> {};
template <class T>
struct QueryFilter<Without<T>> : PresenceFilter<T, false> {};

namespace detail {
// The first row in [row, n) whose added (IsAdded) or changed tick is a
// change, or n. Blocks of 8 rows are tested four lanes at a time (two rows'
// tick pairs per load, the other tick of each pair masked off) without a
// branch per row, so a column where few rows changed is passed over at the
// speed of reading its ticks.
template <bool IsAdded>
inline uint32_t next_newer(const ComponentTicks* ticks, uint32_t row, uint32_t n, Tick last_run, Tick this_run) {
  static_assert(sizeof(ComponentTicks) == 2 * sizeof(Tick));
  const Tick age = std::min<Tick>(this_run - last_run, MAX_CHANGE_AGE);
  using Lanes = Tick __attribute__((vector_size(16)));
  const Lanes now = {this_run, this_run, this_run, this_run};
  const Lanes limit = {age, age, age, age};
  constexpr Tick A = IsAdded ? ~Tick{0} : 0;
  const Lanes wanted = {A, ~A, A, ~A};
  auto newer = [&](const ComponentTicks* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return (now - v) < limit;
  };
  while (n - row >= 8) {
    const ComponentTicks* p = ticks + row;
    const auto hit = (newer(p) | newer(p + 2) | newer(p + 4) | newer(p + 6)) & wanted;
    if ((hit[0] | hit[1] | hit[2] | hit[3]) != 0) break;
    row += 8;
  }
  for (; row < n; ++row) {
    const Tick t = IsAdded ? ticks[row].added : ticks[row].changed;
    if (static_cast<Tick>(this_run - t) < age) return row;
  }
  return n;
}
}  // namespace detail

template <class T, bool IsAdded>
struct TickFilter {
  struct State {
    ComponentId id;
  };
  static State init(World& w) { return State{w.register_component<T>()}; }
  // Registers a read of T, so the skip test sees it.
  static void access(const State& s, FilteredAccess& a) {
    a.add_read(s.id);
    a.and_with(s.id);
  }
  static bool matches(const State& s, const Archetype& a) { return a.contains(s.id); }
  using Fetch = ComponentCursor;
  static void set(Fetch& f, const State& s, World& w, Archetype& a) {
    f.id = s.id;
    f.set(w, a);
  }
  static constexpr bool per_row = true;
  // A table row is judged from its column alone; only a sparse set needs
  // the entity.
  static bool test(Fetch& f, const FetchContext& c, Entity e, uint32_t row) {
    Tick t;
    if (!f.column) t = IsAdded ? *f.sparse->added(e) : *f.sparse->changed(e);
    else if (IsAdded) t = f.ticks_at[row].added;
    else t = f.bulk ? *f.bulk : f.ticks_at[row].changed;
    return is_newer_than(t, c.last_run, c.this_run);
  }
  static uint32_t next(const Fetch& f, const FetchContext& c, uint32_t row, uint32_t n) {
    if (!f.column) return row;
    if (!IsAdded && f.bulk) return is_newer_than(*f.bulk, c.last_run, c.this_run) ? row : n;
    return detail::next_newer<IsAdded>(f.ticks_at, row, n, c.last_run, c.this_run);
  }
  // The column whose journal lists every row that can pass, when it covers
  // this reader. An added tick is not journaled.
  static const Column* journal(const Fetch& f, const FetchContext& c) {
    if (IsAdded || !f.column) return nullptr;
    f.column->want_journal(c.this_run);
    if (f.bulk || !f.column->journal().covers(c.last_run, c.this_run)) return nullptr;
    return f.column;
  }
  // A table column whose summary is not a change holds no changed (or
  // added: an insert writes both ticks) row.
  static bool table_may_match(const Fetch& f, const FetchContext& c) {
    if (!f.column || !f.summary) return true;
    return is_newer_than(f.summary->summary(), c.last_run, c.this_run);
  }
  // A type that tracks column changes and whose world-wide summary is no
  // change has no changed (or added) row in any table or sparse set: the
  // query is passed over without visiting an archetype.
  static bool world_may_match(const State& s, const FetchContext& c) {
    const ComponentInfo& info = c.world->component_info(s.id);
    if (!info.tracks_column_changes) return true;
    return Column::summary_cell_newer(info.changed_summary.value, c.last_run, c.this_run);
  }
};
template <class T>
struct QueryFilter<Added<T>> : TickFilter<T, true> {};
template <class T>
struct QueryFilter<Changed<T>> : TickFilter<T, false> {};

// What And and Or share: one state per member, and per-row work if any
// member needs it.
template <class... F>
struct FilterList {
  using State = std::tuple<typename QueryFilter<F>::State...>;
  static State init(World& w) { return State{QueryFilter<F>::init(w)...}; }
  static constexpr bool per_row = (QueryFilter<F>::per_row || ...);
};

template <class... F>
struct QueryFilter<And<F...>> : FilterList<F...> {
  using typename FilterList<F...>::State;
  static void access(const State& s, FilteredAccess& a) {
    std::apply([&](const auto&... st) { (QueryFilter<F>::access(st, a), ...); }, s);
  }
  static bool matches(const State& s, const Archetype& a) {
    return std::apply([&](const auto&... st) { return (QueryFilter<F>::matches(st, a) && ...); }, s);
  }
  using Fetch = std::tuple<typename QueryFilter<F>::Fetch...>;
  static void set(Fetch& f, const State& s, World& w, Archetype& a) {
    set_each(f, s, w, a, std::index_sequence_for<F...>{});
  }
  static bool test(Fetch& f, const FetchContext& c, Entity e, uint32_t row) {
    return test_each(f, c, e, row, std::index_sequence_for<F...>{});
  }
  static bool table_may_match(const Fetch& f, const FetchContext& c) {
    return may_each(f, c, std::index_sequence_for<F...>{});
  }
  static bool world_may_match(const State& s, const FetchContext& c) {
    return std::apply([&](const auto&... st) { return (QueryFilter<F>::world_may_match(st, c) && ...); }, s);
  }
  // A row that passes passes every member: any member's journal lists it.
  static const Column* journal(const Fetch& f, const FetchContext& c) {
    return journal_each(f, c, std::index_sequence_for<F...>{});
  }
  // A row that passes passes every member, so it is no earlier than the
  // latest of their next rows.
  static uint32_t next(const Fetch& f, const FetchContext& c, uint32_t row, uint32_t n) {
    return next_each(f, c, row, n, std::index_sequence_for<F...>{});
  }

 private:
  template <size_t... I>
  static const Column* journal_each(const Fetch& f, const FetchContext& c, std::index_sequence<I...>) {
    const Column* j = nullptr;
    ((j = j ? j : QueryFilter<F>::journal(std::get<I>(f), c)), ...);
    return j;
  }
  template <size_t... I>
  static uint32_t next_each(const Fetch& f, const FetchContext& c, uint32_t row, uint32_t n, std::index_sequence<I...>) {
    uint32_t r = row;
    ((r = std::max(r, QueryFilter<F>::next(std::get<I>(f), c, row, n))), ...);
    return r;
  }
  template <size_t... I>
  static bool may_each(const Fetch& f, const FetchContext& c, std::index_sequence<I...>) {
    return (QueryFilter<F>::table_may_match(std::get<I>(f), c) && ...);
  }
  template <size_t... I>
  static void set_each(Fetch& f, const State& s, World& w, Archetype& a, std::index_sequence<I...>) {
    (QueryFilter<F>::set(std::get<I>(f), std::get<I>(s), w, a), ...);
  }
  template <size_t... I>
  static bool test_each(Fetch& f, const FetchContext& c, Entity e, uint32_t row, std::index_sequence<I...>) {
    return (QueryFilter<F>::test(std::get<I>(f), c, e, row) && ...);
  }
};

template <class... F>
struct QueryFilter<Or<F...>> : FilterList<F...> {
  using typename FilterList<F...>::State;
  static void access(const State& s, FilteredAccess& a) {
    std::vector<AccessFilter> alternatives;
    std::apply(
        [&](const auto&... st) {
          (
              [&] {
                FilteredAccess member;
                QueryFilter<F>::access(st, member);
                a.read.unite(member.read);
                a.write.unite(member.write);
                for (auto& alt : member.filters) alternatives.push_back(alt);
              }(),
              ...);
        },
        s);
    a.and_filters(alternatives);
  }
  static bool matches(const State& s, const Archetype& a) {
    return std::apply([&](const auto&... st) { return (QueryFilter<F>::matches(st, a) || ...); }, s);
  }
  struct Fetch {
    std::tuple<typename QueryFilter<F>::Fetch...> members;
    std::array<bool, sizeof...(F)> matched{};
    // Members that may match a row of the current table: `matched`, cut by
    // each member's table test (a column summary that is no change) when
    // the iteration runs it, so rows test only members that can pass.
    mutable std::array<bool, sizeof...(F)> live{};
  };
  static void set(Fetch& f, const State& s, World& w, Archetype& a) {
    set_each(f, s, w, a, std::index_sequence_for<F...>{});
  }
  static bool test(Fetch& f, const FetchContext& c, Entity e, uint32_t row) {
    return test_each(f, c, e, row, std::index_sequence_for<F...>{});
  }
  static bool table_may_match(const Fetch& f, const FetchContext& c) {
    return may_each(f, c, std::index_sequence_for<F...>{});
  }
  static bool world_may_match(const State& s, const FetchContext& c) {
    return std::apply([&](const auto&... st) { return (QueryFilter<F>::world_may_match(st, c) || ...); }, s);
  }
  // Members' journals would have to be merged; an Or scans.
  static const Column* journal(const Fetch&, const FetchContext&) { return nullptr; }
  // A row that passes passes some matched member, so it is no earlier than
  // the earliest of their next rows.
  static uint32_t next(const Fetch& f, const FetchContext& c, uint32_t row, uint32_t n) {
    return next_each(f, c, row, n, std::index_sequence_for<F...>{});
  }

 private:
  template <size_t... I>
  static uint32_t next_each(const Fetch& f, const FetchContext& c, uint32_t row, uint32_t n, std::index_sequence<I...>) {
    uint32_t r = n;
    ((r = f.matched[I] ? std::min(r, QueryFilter<F>::next(std::get<I>(f.members), c, row, n)) : r), ...);
    return r;
  }
  template <size_t... I>
  static bool may_each(const Fetch& f, const FetchContext& c, std::index_sequence<I...>) {
    ((f.live[I] = f.matched[I] && QueryFilter<F>::table_may_match(std::get<I>(f.members), c)), ...);
    return (f.live[I] || ...);
  }
  template <size_t... I>
  static void set_each(Fetch& f, const State& s, World& w, Archetype& a, std::index_sequence<I...>) {
    ((f.matched[I] = QueryFilter<F>::matches(std::get<I>(s), a),
      f.matched[I] ? QueryFilter<F>::set(std::get<I>(f.members), std::get<I>(s), w, a) : void()),
     ...);
    f.live = f.matched;
  }
  template <size_t... I>
  static bool test_each(Fetch& f, const FetchContext& c, Entity e, uint32_t row, std::index_sequence<I...>) {
    return ((f.live[I] && QueryFilter<F>::test(std::get<I>(f.members), c, e, row)) || ...);
  }
};

// ---------------------------------------------------------- argument splitting

template <class... Ts>
struct TypeList {};

template <class Data, class Filters, class... Rest>
struct SplitQueryArgs;
template <class... D, class... F>
struct SplitQueryArgs<TypeList<D...>, TypeList<F...>> {
  using Data = TypeList<D...>;
  using Filter = And<F...>;
};
template <class... D, class... F, class Head, class... Rest>
struct SplitQueryArgs<TypeList<D...>, TypeList<F...>, Head, Rest...>
    : std::conditional_t<is_filter<Head>::value, SplitQueryArgs<TypeList<D...>, TypeList<F..., Head>, Rest...>,
                         SplitQueryArgs<TypeList<D..., Head>, TypeList<F...>, Rest...>> {};

template <class List>
struct QueryItemOf;
template <class D>
struct QueryItemOf<TypeList<D>> {
  using type = typename QueryData<D>::Item;
};
template <class... D>
struct QueryItemOf<TypeList<D...>> {
  using type = std::tuple<typename QueryData<D>::Item...>;
};

namespace detail {

// The part of a query state that does not depend on its terms: its access,
// the hiding of resource and engine-internal entities, and the list of
// matched archetypes. Kept out of line so that each query shape adds only
// its per-term code.
class QueryStateBase {
 public:
  QueryStateBase(const QueryStateBase&);
  QueryStateBase(QueryStateBase&&) noexcept;
  QueryStateBase& operator=(const QueryStateBase&);
  QueryStateBase& operator=(QueryStateBase&&) noexcept;
  ~QueryStateBase();

  const FilteredAccess& access() const { return access_; }
  uint32_t world_id() const { return world_id_; }
  const std::vector<ArchetypeId>& matched() const { return matched_; }
  bool matches_archetype(ArchetypeId a) const {
    return std::find(matched_.begin(), matched_.end(), a) != matched_.end();
  }

 protected:
  explicit QueryStateBase(World& w);
  // Hides resource and internal entities unless the terms name them.
  void finish_access(World& w);
  // True when no archetype was created since the last update, for the
  // world this state belongs to (any other world takes `update`, which
  // stops).
  // Both compared without a short circuit: the steady case, every run of
  // a system, then falls straight through rather than branching out to the
  // second comparison and back.
  bool up_to_date(const World& w) const {
    const bool same_archetypes = seen_ == w.archetypes().size();
    const bool same_world = world_id_ == w.id();
    return same_archetypes & same_world;
  }
  // As up_to_date, for a caller that knows `w` to be the world of this
  // state (a system fetching its parameter: each run checks the system's
  // world first, and the state was built with it): one comparison.
  bool up_to_date_in_own_world(const World& w) const { return seen_ == w.archetypes().size(); }
  // Adds archetypes created since the last call that `matches(self, a)`.
  void update(World& w, bool (*matches)(const void* self, const Archetype& a), const void* self);

  FilteredAccess access_;

 private:
  bool mentions(ComponentId c) const;

  uint32_t world_id_;
  std::vector<ArchetypeId> matched_;
  bool hide_resources_ = true;
  bool hide_internal_ = true;
  ComponentId resource_id_ = INVALID_COMPONENT;
  ComponentId internal_id_ = INVALID_COMPONENT;
  // Last, beside what a derived state keeps of its matched archetypes:
  // every fetch reads both.
  size_t seen_ = 0;
};

}  // namespace detail

template <class DataList, class Filter>
class QueryStateImpl;

template <class... D, class Filter>
class QueryStateImpl<TypeList<D...>, Filter> : public detail::QueryStateBase {
 public:
  using Item = typename QueryItemOf<TypeList<D...>>::type;
  using FilterT = QueryFilter<Filter>;

  explicit QueryStateImpl(World& w)
      : QueryStateBase(w), data_(QueryData<D>::init(w)...), filter_(FilterT::init(w)) {
    access_each(std::index_sequence_for<D...>{});
    FilterT::access(filter_, access_);
    finish_access(w);
  }

  // Adds archetypes created since the last call. With none new (every run
  // of a steady schedule) this is a comparison, not a call.
  [[gnu::always_inline]] void update_archetypes(World& w) {
    if (up_to_date(w)) [[likely]] return;
    add_archetypes(w);
  }
  // As update_archetypes, for a caller that knows `w` to be the world of
  // this state (see up_to_date_in_own_world); any other world still stops
  // once an archetype was added.
  [[gnu::always_inline]] void update_archetypes_in_own_world(World& w) {
    if (up_to_date_in_own_world(w)) [[likely]] return;
    add_archetypes(w);
  }

  // Where a matched archetype keeps what the terms read, found once when it
  // is matched (an archetype and its column objects stay where they are for
  // the world's life; only the values in a column move): the archetype, and
  // each data term's table column in it (null for a term without one).
  struct Place {
    Archetype* archetype;
    std::array<Column*, sizeof...(D)> columns;
  };
  // Parallel to matched(). A state matching one archetype reads its place
  // from a copy kept in the state itself, beside the list's own fields,
  // rather than through the list's storage: one dependent load fewer before
  // a system's loop can start.
  std::span<const Place> places() const {
    const size_t n = places_.size();
    return {n == 1 ? &first_place_ : places_.data(), n};
  }

  // Per-archetype fetch state.
  struct Fetch {
    std::tuple<typename QueryData<D>::Fetch...> data;
    typename FilterT::Fetch filter;
  };
  [[gnu::always_inline]] void set_archetype(Fetch& f, World& w, Archetype& a) const {
    set_each(f, w, a, std::index_sequence_for<D...>{});
    FilterT::set(f.filter, filter_, w, a);
  }
  // As set_archetype for the archetype of `p`, its columns already found.
  [[gnu::always_inline]] void set_place(Fetch& f, World& w, const Place& p) const {
    set_place_each(f, w, p, std::index_sequence_for<D...>{});
    FilterT::set(f.filter, filter_, w, *p.archetype);
  }
  // False when no row of any table can pass the filters, judged from the
  // world-wide summaries of the types the tick filters test.
  bool world_may_match(const FetchContext& c) const {
    if constexpr (FilterT::per_row) return FilterT::world_may_match(filter_, c);
    else return true;
  }
  // False when no row of the current table can pass the filters.
  bool table_may_match(const Fetch& f, const FetchContext& c) const {
    if constexpr (FilterT::per_row) return FilterT::table_may_match(f.filter, c);
    else return true;
  }
  bool test_row(Fetch& f, const FetchContext& c, Entity e, uint32_t row) const {
    if constexpr (FilterT::per_row) return FilterT::test(f.filter, c, e, row);
    else return true;
  }
  Item get(Fetch& f, const FetchContext& c, Entity e, uint32_t row) const {
    return get_each(f, c, e, row, std::index_sequence_for<D...>{});
  }
  // The first row at or after `row` that may pass the filters, or `n`.
  uint32_t next_row(const Fetch& f, const FetchContext& c, uint32_t row, uint32_t n) const {
    if constexpr (FilterT::per_row) return FilterT::next(f.filter, c, row, n);
    else return row;
  }
  // True when every component term of this table reads a column, so rows
  // can be fetched without asking where each value lives.
  bool all_dense(const Fetch& f) const { return dense_each(f, std::index_sequence_for<D...>{}); }
  // A term without a register-held accessor is read through its fetch.
  struct ThroughFetch {};
  template <class Term>
  static auto row_accessor(typename QueryData<Term>::Fetch& f, const FetchContext& c) {
    if constexpr (requires { QueryData<Term>::dense(f, c, false); }) return QueryData<Term>::dense(f, c, false);
    else return ThroughFetch{};
  }
  // Per-table accessors for an iterator over an all-dense table. Copies of
  // column pointers and ticks, so they stay valid when the iterator is
  // copied.
  using RowAccessors = std::tuple<decltype(row_accessor<D>(std::declval<typename QueryData<D>::Fetch&>(),
                                                           std::declval<const FetchContext&>()))...>;
  RowAccessors row_accessors(Fetch& f, const FetchContext& c) const {
    return row_accessors_each(f, c, std::index_sequence_for<D...>{});
  }
  Item get_row(const RowAccessors& r, Fetch& f, const FetchContext& c, const Entity* ents, uint32_t row) const {
    return get_row_each(r, f, c, ents, row, std::index_sequence_for<D...>{});
  }
  // Calls `fn` with the items of every passing row of an all-dense table,
  // each term's members as separate arguments. The column pointers and
  // ticks are copied into locals first, so the loop reloads nothing.
  template <class Fn>
  [[gnu::always_inline]] void for_each_dense(Fetch& f, const FetchContext& c, const Entity* ents, uint32_t n,
                                             Fn& fn) const {
    for_each_dense_impl(f, c, ents, n, fn, std::index_sequence_for<D...>{});
  }

 private:
  static bool matches_thunk(const void* self, const Archetype& a) {
    const auto& s = *static_cast<const QueryStateImpl*>(self);
    return s.matches_data(a, std::index_sequence_for<D...>{}) && FilterT::matches(s.filter_, a);
  }
  template <size_t... I>
  void access_each(std::index_sequence<I...>) {
    (QueryData<D>::access(std::get<I>(data_), access_), ...);
  }
  template <size_t... I>
  bool matches_data(const Archetype& a, std::index_sequence<I...>) const {
    return (QueryData<D>::matches(std::get<I>(data_), a) && ...);
  }
  template <class Term>
  static constexpr bool has_column = requires(const typename QueryData<Term>::State& s, Archetype& a) {
    QueryData<Term>::column_in(s, a);
  };
  [[gnu::noinline]] void add_archetypes(World& w) {
    update(w, &matches_thunk, this);
    for (size_t i = places_.size(); i < matched().size(); ++i) {
      Archetype& a = w.archetype(matched()[i]);
      places_.push_back(Place{&a, column_each(a, std::index_sequence_for<D...>{})});
    }
    if (!places_.empty()) first_place_ = places_.front();
  }
  template <size_t... I>
  std::array<Column*, sizeof...(D)> column_each(Archetype& a, std::index_sequence<I...>) const {
    return {column_of<D>(std::get<I>(data_), a)...};
  }
  template <class Term>
  static Column* column_of(const typename QueryData<Term>::State& s, Archetype& a) {
    if constexpr (has_column<Term>) return QueryData<Term>::column_in(s, a);
    else return nullptr;
  }
  template <size_t I>
  [[gnu::always_inline]] void set_term_place(Fetch& f, World& w, const Place& p) const {
    using Term = std::tuple_element_t<I, std::tuple<D...>>;
    if constexpr (has_column<Term>) {
      QueryData<Term>::set_column(std::get<I>(f.data), std::get<I>(data_), w, *p.archetype, p.columns[I]);
    } else {
      QueryData<Term>::set(std::get<I>(f.data), std::get<I>(data_), w, *p.archetype);
    }
  }
  template <size_t... I>
  [[gnu::always_inline]] void set_place_each(Fetch& f, World& w, const Place& p, std::index_sequence<I...>) const {
    (set_term_place<I>(f, w, p), ...);
  }
  template <size_t... I>
  [[gnu::always_inline]] void set_each(Fetch& f, World& w, Archetype& a, std::index_sequence<I...>) const {
    (QueryData<D>::set(std::get<I>(f.data), std::get<I>(data_), w, a), ...);
  }
  template <class Term, class F>
  static bool term_dense(const F& f) {
    if constexpr (std::is_same_v<F, ComponentCursor>) return f.column != nullptr;
    else return true;
  }
  template <size_t... I>
  bool dense_each(const Fetch& f, std::index_sequence<I...>) const {
    return (term_dense<D>(std::get<I>(f.data)) && ...);
  }
  template <size_t... I>
  RowAccessors row_accessors_each(Fetch& f, const FetchContext& c, std::index_sequence<I...>) const {
    return RowAccessors{row_accessor<D>(std::get<I>(f.data), c)...};
  }
  template <size_t I>
  decltype(auto) row_item(const RowAccessors& r, Fetch& f, const FetchContext& c, const Entity* ents, uint32_t row) const {
    using Term = std::tuple_element_t<I, std::tuple<D...>>;
    if constexpr (std::is_same_v<std::tuple_element_t<I, RowAccessors>, ThroughFetch>) {
      return QueryData<Term>::get(std::get<I>(f.data), c, ents[row], row);
    } else {
      return std::get<I>(r)(ents, row);
    }
  }
  template <size_t... I>
  Item get_row_each(const RowAccessors& r, Fetch& f, const FetchContext& c, const Entity* ents, uint32_t row,
                    std::index_sequence<I...>) const {
    if constexpr (sizeof...(D) == 1) {
      return (row_item<I>(r, f, c, ents, row), ...);
    } else {
      return Item(row_item<I>(r, f, c, ents, row)...);
    }
  }
  // A term without a register-held accessor reads through its fetch.
  template <class Term>
  struct FetchRows {
    typename QueryData<Term>::Fetch* f;
    const FetchContext* c;
    typename QueryData<Term>::Item operator()(const Entity* ents, uint32_t row) const {
      return QueryData<Term>::get(*f, *c, ents[row], row);
    }
  };
  template <class Term>
  static auto dense_rows(typename QueryData<Term>::Fetch& f, const FetchContext& c, bool whole_table) {
    if constexpr (requires { QueryData<Term>::dense(f, c, whole_table); }) return QueryData<Term>::dense(f, c, whole_table);
    else return FetchRows<Term>{&f, &c};
  }
  template <class Rows>
  static constexpr bool probes() {
    if constexpr (requires { Rows::probes; }) return Rows::probes;
    else return false;
  }
  template <class Rows>
  static decltype(auto) probe_item(const Rows& r, const Entity* ents, uint32_t row, Tick& probe) {
    if constexpr (probes<Rows>()) return r.probe_item(ents, row, probe);
    else return r(ents, row);
  }
  template <class Rows>
  static bool probe_wrote(const Rows& r, Tick probe) {
    if constexpr (probes<Rows>()) return r.wrote(probe);
    else return true;
  }
  template <class Rows>
  static void finish_probing(const Rows& r, uint32_t n) {
    if constexpr (probes<Rows>()) r.finish_probing(n);
  }
  template <class Rows>
  static void stop_probing(const Rows& r, uint32_t row, Tick probe) {
    if constexpr (probes<Rows>()) r.stop_probing(row, probe);
  }
  template <class Fn, size_t... I>
  [[gnu::always_inline]] void for_each_dense_impl(Fetch& f, const FetchContext& c, const Entity* ents, uint32_t n,
                                                  Fn& fn, std::index_sequence<I...>) const {
    // Without per-row filters the loop visits every row, so a writer may
    // leave one bulk tick.
    const std::tuple rows{dense_rows<D>(std::get<I>(f.data), c, !FilterT::per_row)...};
    if constexpr (!FilterT::per_row) {
      uint32_t row = 0;
      if constexpr ((probes<std::remove_cvref_t<std::tuple_element_t<I, std::remove_cvref_t<decltype(rows)>>>>() || ...)) {
        for (; row < n; ++row) {
          std::array<Tick, sizeof...(D)> probe{};
          try {
            fn(probe_item(std::get<I>(rows), ents, row, probe[I])...);
          } catch (...) {
            // Writes made before the throw stay marked.
            (stop_probing(std::get<I>(rows), row, probe[I]), ...);
            throw;
          }
          if ((probe_wrote(std::get<I>(rows), probe[I]) && ...)) continue;
          (stop_probing(std::get<I>(rows), row, probe[I]), ...);
          break;
        }
        if (row == n) {
          (finish_probing(std::get<I>(rows), n), ...);
          return;
        }
        ++row;
      }
      // Unrolled: a row of a short system (two reads, a multiply and an
      // add) is then about 4 instructions rather than 6, so more of a table
      // is under way while the previous system's work is still finishing;
      // 700 systems of 125 rows ran in about 20 % less time. The order of
      // the calls, and so every result, is unchanged.
#pragma GCC unroll 4
      for (; row < n; ++row) fn(std::get<I>(rows)(ents, row)...);
    } else {
      if (const Column* j = FilterT::journal(f.filter, c); j && n >= JOURNAL_MIN_ROWS && !access_.write_all &&
                                                          access_.write.empty()) {
        if (walk_journal(*j, f, c, ents, n, [&](uint32_t row) { fn(std::get<I>(rows)(ents, row)...); })) return;
      }
      for (uint32_t row = FilterT::next(f.filter, c, 0, n); row < n; row = FilterT::next(f.filter, c, row + 1, n)) {
        if (FilterT::test(f.filter, c, ents[row], row)) fn(std::get<I>(rows)(ents, row)...);
      }
    }
  }
  // Below this many rows a scan costs less than reading the journal.
  static constexpr uint32_t JOURNAL_MIN_ROWS = 64;
  // Visits, in row order, the rows the journal of `j` names that pass the
  // filters. False, having visited nothing, when the entries that matter
  // are out of row order (more than one writer since the reader's last
  // run); the caller then scans. A query that writes never gets here: its
  // own writes would append to the journal it walks.
  template <class Visit>
  bool walk_journal(const Column& col, Fetch& f, const FetchContext& c, const Entity* ents, uint32_t n,
                    Visit&& visit) const {
    const ChangeJournal& j = col.journal();
    const std::span<const uint32_t> logged = j.rows();
    const std::span<const ChangeJournal::Run> runs = j.runs();
    // Calls `each(row)` for the logged rows of every run newer than the
    // reader's last run; stops at the first false.
    auto for_relevant = [&](auto&& each) {
      for (size_t r = 0; r < runs.size(); ++r) {
        if (!is_newer_than(runs[r].tick, c.last_run, c.this_run)) continue;
        const uint32_t end = r + 1 < runs.size() ? runs[r + 1].start : static_cast<uint32_t>(logged.size());
        for (uint32_t i = runs[r].start; i < end; ++i) {
          if (logged[i] < n && !each(logged[i])) return false;
        }
      }
      return true;
    };
    uint32_t prev = 0;
    if (!for_relevant([&](uint32_t row) {
          if (row < prev) return false;
          prev = row;
          return true;
        })) {
      return false;
    }
    uint32_t next = 0;  // rows below this were visited
    for_relevant([&](uint32_t row) {
      if (row < next) return true;
      next = row + 1;
      if (FilterT::test(f.filter, c, ents[row], row)) visit(row);
      return true;
    });
    return true;
  }
  template <size_t... I>
  Item get_each(Fetch& f, const FetchContext& c, Entity e, uint32_t row, std::index_sequence<I...>) const {
    if constexpr (sizeof...(D) == 1) {
      return (QueryData<D>::get(std::get<I>(f.data), c, e, row), ...);
    } else {
      return Item(QueryData<D>::get(std::get<I>(f.data), c, e, row)...);
    }
  }

  std::tuple<typename QueryData<D>::State...> data_;
  typename FilterT::State filter_;
  std::vector<Place> places_;
  Place first_place_{};  // places_.front(), once there is one
};

template <class... Args>
using QueryState = QueryStateImpl<typename SplitQueryArgs<TypeList<>, TypeList<>, Args...>::Data,
                                  typename SplitQueryArgs<TypeList<>, TypeList<>, Args...>::Filter>;

// Why a lookup of several entities at once failed, and the entity at fault.
struct QueryEntityError {
  enum class Kind : uint8_t {
    NoSuchEntity,       // the entity does not exist
    QueryDoesNotMatch,  // it exists but the query does not match it
    AliasedMutability,  // listed twice by a query that writes
  };
  Kind kind;
  Entity entity;
  friend bool operator==(const QueryEntityError&, const QueryEntityError&) = default;
};

namespace detail {
// The first reason `list` cannot be fetched at once; `matches(i)` tells
// whether the query matches list[i]. A query that writes refuses repeats.
std::optional<QueryEntityError> check_many(const World& w, std::span<const Entity> list, bool writes,
                                           bool (*matches)(const void* self, Entity e), const void* self);
// In a table shared by several archetypes, whose entities are `ents`: the
// first row from `from` that holds an entity of archetype `id`, in the
// high half, and the row after the run of its rows there, in the low; the
// high half is `end` when no row before `end` holds one.
[[gnu::cold]] uint64_t next_run(const World& w, ArchetypeId id, const Entity* ents, uint32_t from, uint32_t end);
}  // namespace detail

// A query bound to one run: iterate, look up by entity, count.
template <class... Args>
class Query {
 public:
  using State = QueryState<Args...>;
  using Item = typename State::Item;
  // One Item per `E` of a pack.
  template <class>
  struct ItemFor {
    using type = Item;
  };

  Query(World& w, State& s, Tick last_run, Tick this_run) : state_(&s), ctx_{&w, last_run, this_run} {}

  class iterator {
   public:
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const Query* q, size_t arch) : q_(q), arch_(arch) {
      if (arch_ < q_->state_->matched().size()) {
        load();
        advance();
      }
    }
    Item operator*() const {
      if (dense_) return q_->state_->get_row(rows_, fetch_, q_->ctx_, ents_, row_);
      return q_->state_->get(fetch_, q_->ctx_, ents_[row_], row_);
    }
    iterator& operator++() {
      ++row_;
      if (State::FilterT::per_row || row_ >= n_) advance();
      return *this;
    }
    bool operator==(const iterator& o) const { return arch_ == o.arch_ && row_ == o.row_; }

   private:
    // Takes the table of the current archetype; `n_` stays 0 when none of
    // its rows can pass. Where other archetypes' entities have rows in the
    // table too, the rows are taken in runs of the archetype's own: `n_`
    // ends the current run and `end_` is the table's (take_run). Nothing
    // here takes the iterator's address, so that it stays in registers.
    void load() {
      Archetype& a = q_->ctx_.world->archetype(q_->state_->matched()[arch_]);
      const std::vector<Entity>& rows = a.table_rows();
      ents_ = rows.data();
      n_ = 0;
      if (rows.empty()) return;
      q_->state_->set_archetype(fetch_, *q_->ctx_.world, a);
      if (!q_->state_->table_may_match(fetch_, q_->ctx_)) return;
      n_ = static_cast<uint32_t>(rows.size());
      if (!a.owns_every_row()) [[unlikely]] {
        dense_ = false;
        end_ = n_;
        take_run(a.id);
        return;
      }
      dense_ = q_->state_->all_dense(fetch_);
      if (dense_) rows_ = q_->state_->row_accessors(fetch_, q_->ctx_);
    }
    // In a mixed table: the archetype's next run of rows from `row_`, or,
    // past the table's last, none (`n_` 0) and `end_` 0.
    void take_run(ArchetypeId id) {
      const uint64_t run = detail::next_run(*q_->ctx_.world, id, ents_, row_, end_);
      const uint32_t first = static_cast<uint32_t>(run >> 32);
      if (first >= end_) {
        n_ = 0;
        end_ = 0;
        return;
      }
      row_ = first;
      n_ = static_cast<uint32_t>(run);
    }
    // Moves to the next row that passes the filters, or to the end.
    void advance() {
      const size_t n = q_->state_->matched().size();
      while (arch_ < n) {
        if (row_ < n_) {
          row_ = q_->state_->next_row(fetch_, q_->ctx_, row_, n_);
          if (row_ < n_ && q_->state_->test_row(fetch_, q_->ctx_, ents_[row_], row_)) return;
          ++row_;
          continue;
        }
        // A mixed table (`end_`) takes its next run in the same archetype.
        if (end_ != 0) [[unlikely]] {
          take_run(q_->state_->matched()[arch_]);
          continue;
        }
        ++arch_;
        row_ = 0;
        if (arch_ < n) load();
      }
      row_ = 0;
    }

    const Query* q_ = nullptr;
    size_t arch_ = 0;
    uint32_t row_ = 0;
    uint32_t n_ = 0;
    const Entity* ents_ = nullptr;
    // The table's rows, when other archetypes' entities hold some of them.
    uint32_t end_ = 0;
    bool dense_ = false;
    typename State::RowAccessors rows_{};
    mutable typename State::Fetch fetch_{};
  };

  iterator begin() const { return state_->world_may_match(ctx_) ? iterator(this, 0) : end(); }
  iterator end() const { return iterator(this, state_->matched().size()); }

  // Calls `f` with every item (its members as separate arguments when the
  // query has several data terms): the fast path, a tight loop per table.
  // A `Mut` handed to `f` is valid during that call only: while every row
  // of a table is being written, its tick lives in the loop (see
  // `QueryData<Mut<T>>::Dense`).
  //
  // Inline, forcibly, into the caller (the system): the loop over a table
  // whose terms all read columns then runs on the caller's own locals, with
  // the column pointers and row count in registers. The row-by-row loop of a
  // table with a term elsewhere (a sparse set), or shared with other
  // archetypes' entities, stays inline too: a call taking `f` would leave
  // what `f` captures (a system's running sum, say) in memory through every
  // loop. In a shared table the archetype's rows are taken in runs, found
  // by a call that does not see `f`.
  template <class F>
  [[gnu::always_inline]] void for_each(F&& f) const {
    World& w = *ctx_.world;
    if (!state_->world_may_match(ctx_)) return;
    for (const typename State::Place& p : state_->places()) {
      Archetype& a = *p.archetype;
      const std::vector<Entity>& rows = a.table_rows();
      const uint32_t n = static_cast<uint32_t>(rows.size());
      const uint32_t own = a.own_rows();
      if (own == 0) continue;
      typename State::Fetch fetch{};
      state_->set_place(fetch, w, p);
      if (!state_->table_may_match(fetch, ctx_)) continue;
      const Entity* ents = rows.data();
      // Rows of other archetypes' entities lie among this one's.
      const bool mixed = own != n;
      if (!mixed && state_->all_dense(fetch)) [[likely]] {
        state_->for_each_dense(fetch, ctx_, ents, n, f);
        continue;
      }
      auto visit = [&](auto&& item) {
        if constexpr (std::is_same_v<Item, std::remove_cvref_t<Item>> && requires { std::tuple_size<Item>::value; }) {
          std::apply(f, std::forward<decltype(item)>(item));
        } else {
          f(std::forward<decltype(item)>(item));
        }
      };
      uint32_t from = 0;
      uint32_t stop = mixed ? 0 : n;
      do {
        if (mixed) {
          const uint64_t run = detail::next_run(w, a.id, ents, stop, n);
          from = static_cast<uint32_t>(run >> 32);
          stop = static_cast<uint32_t>(run);
        }
        for (uint32_t row = state_->next_row(fetch, ctx_, from, stop); row < stop;
             row = state_->next_row(fetch, ctx_, row + 1, stop)) {
          if (!state_->test_row(fetch, ctx_, ents[row], row)) continue;
          visit(state_->get(fetch, ctx_, ents[row], row));
        }
      } while (stop < n);
    }
  }

  // The item of entity `e`, if it matches.
  Maybe<Item> get(Entity e) const {
    const EntityLocation* loc = ctx_.world->location(e);
    if (!loc || !state_->matches_archetype(loc->archetype)) return Maybe<Item>();
    typename State::Fetch f{};
    state_->set_archetype(f, *ctx_.world, ctx_.world->archetype(loc->archetype));
    if (!state_->test_row(f, ctx_, e, loc->row)) return Maybe<Item>();
    return make_maybe<Item>(state_->get(f, ctx_, e, loc->row));
  }
  bool contains(Entity e) const { return get(e).has_value(); }
  // The items of several entities at once, in argument order:
  //   auto [a, b] = *q.get_many(e1, e2);
  // Fails naming the first entity that is missing or not matched, or, when
  // the query writes, the first repeated one.
  template <std::same_as<Entity>... E>
  base::Result<std::tuple<typename ItemFor<E>::type...>, QueryEntityError> get_many(E... entities) const {
    const std::array<Entity, sizeof...(E)> list{entities...};
    const FilteredAccess& a = state_->access();
    if (auto failed = detail::check_many(*ctx_.world, list, a.write_all || !a.write.empty(), &matches_thunk, this)) {
      return base::Err{*failed};
    }
    return std::tuple<typename ItemFor<E>::type...>(*get(entities)...);
  }
  // Items of the listed entities that match, in list order.
  std::vector<Maybe<Item>> iter_many(std::span<const Entity> list) const {
    std::vector<Maybe<Item>> out;
    for (Entity e : list) {
      if (auto item = get(e)) out.push_back(std::move(item));
    }
    return out;
  }
  size_t count() const {
    size_t n = 0;
    for (auto it = begin(); it != end(); ++it) ++n;
    return n;
  }
  bool is_empty() const { return begin() == end(); }
  // The only match, or nullopt when there are none or several.
  Maybe<Item> single() const {
    auto it = begin();
    if (it == end()) return Maybe<Item>();
    Maybe<Item> first = make_maybe<Item>(*it);
    ++it;
    if (it != end()) return Maybe<Item>();
    return first;
  }

 private:
  static bool matches_thunk(const void* self, Entity e) { return static_cast<const Query*>(self)->contains(e); }

  State* state_;
  FetchContext ctx_;
};

// A query that must match at least one entity; with none the system is
// skipped silently and keeps its `last_run`.
template <class... Args>
class Populated : public Query<Args...> {
 public:
  explicit Populated(Query<Args...> q) : Query<Args...>(q) {}
};

namespace detail {
template <class... Args>
struct WorldQueryState {
  std::optional<QueryState<Args...>> state;
};
}  // namespace detail

template <class... Args>
Query<Args...> World::query() {
  auto& slot = engine_data<detail::WorldQueryState<Args...>>().state;
  if (!slot) slot.emplace(*this);
  slot->update_archetypes(*this);
  return Query<Args...>(*this, *slot, last_change_tick(), change_tick());
}

}  // namespace ecs
