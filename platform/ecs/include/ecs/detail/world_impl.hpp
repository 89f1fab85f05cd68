#pragma once
// Template members of World. Not a public header: world.hpp includes it at
// its end, and nothing else may.

#include <array>
#include <cstring>
#include <tuple>

namespace ecs {

namespace detail {

template <class... Ts>
inline constexpr bool distinct_v = true;
template <class T, class... Rest>
inline constexpr bool distinct_v<T, Rest...> = (!std::is_same_v<T, Rest> && ...) && distinct_v<Rest...>;

std::string required_error(std::string_view t, std::string_view r, bool archetype_exists);

}  // namespace detail

template <class T>
[[gnu::always_inline]] inline ComponentId World::register_component() {
  static_assert(!std::is_reference_v<T> && !std::is_const_v<T>);
  const uint32_t t = detail::type_index<T>();
  if (const ComponentId c = cached_component_id(t); c != INVALID_COMPONENT) [[likely]] return c;
  return register_component_of_type(t, detail::component_descriptor<T>);
}

namespace detail {
template <class R>
void default_construct(void* dst) {
  ::new (dst) R();
}
void add_required(World& w, ComponentId id, ComponentId required, void (*construct)(void*));
template <class T, class... R>
void push_requires(World& w, ComponentId id, Requires<R...>*) {
  (add_required(w, id, w.register_component<R>(), &default_construct<R>), ...);
}
template <class T>
void register_required_of(World& w, ComponentId id) {
  push_requires<T>(w, id, static_cast<typename T::Required*>(nullptr));
}
}  // namespace detail

template <class T>
ComponentId World::component_id() const {
  if (const ComponentId c = cached_component_id(detail::type_index<T>()); c != INVALID_COMPONENT) return c;
  return component_id(TypeId::of<T>());
}

template <class T, class R>
Result<> World::register_required_components(std::function<R()> ctor) {
  const ComponentId t = register_component<T>();
  const ComponentId r = register_component<R>();
  if (has_archetype_with(t)) {
    return err(detail::required_error(component_info(t).name, component_info(r).name, true));
  }
  auto& info = const_cast<ComponentInfo&>(component_info(t));
  for (const auto& req : info.required) {
    if (req.id == r) return err(detail::required_error(info.name, component_info(r).name, false));
  }
  info.required.push_back(RequiredComponent{r, [ctor = std::move(ctor)](void* dst) { ::new (dst) R(ctor()); }});
  return base::ok;
}

namespace detail {
template <class... Ts>
std::vector<ComponentId> bundle_ids(World& w) {
  return {w.register_component<Ts>()...};
}
}  // namespace detail

// ------------------------------------------------------- structural fast paths
// Defined here, inline, so that the typed operations below compile them
// into their callers.

[[gnu::always_inline]] inline void World::unlink_row(Entity e, Archetype& from, uint32_t row) {
  Table& t = from.table;
  const Entity last = t.entities.back();
  t.entities[row] = last;
  t.entities.pop_back();
  from.count_row_out();
  if (last != e) entities_.location_mut(last.index).row = row;
}

[[gnu::always_inline]] inline void World::link_row(Entity e, EntityLocation& loc, Archetype& a) {
  Table& t = a.table;
  const uint32_t row = static_cast<uint32_t>(t.entities.size());
  loc.archetype = a.id;
  loc.row = row;
  t.entities.push_back(e);
  a.count_row_in();
}

[[gnu::always_inline]] inline void World::relink(EntityLocation& loc, Archetype& from, Archetype& to) {
  loc.archetype = to.id;
  from.count_row_out();
  to.count_row_in();
}

// A plain edge of a sparse-set component joins two archetypes of one
// table (they differ by that component alone).
[[gnu::always_inline]] inline void World::insert_sparse_plain(Entity e, EntityLocation& loc, const ArchetypeEdge& edge,
                                                             void* value) {
  relink(loc, *edge.source, *edge.target);
  edge.sparse->push_new(e, value, change_tick());
}

// Moves a row along a plain edge: the column pairs are in the edge. Rows of
// byte copies between tables with nothing to settle or log go straight;
// the rest take the checked row operations, out of line, as does an edge
// between two archetypes of one table, which moves no row.
[[gnu::always_inline]] inline bool World::move_plain(Entity e, EntityLocation& loc, const ArchetypeEdge& edge) {
  Table& from = *edge.source_table;
  Table& dst = *edge.target_table;
  if (!edge.byte_rows || !Table::both_quiet(from, dst)) [[unlikely]] {
    move_plain_checked(e, loc, edge);
    return false;
  }
  // Every column of a table holds as many rows as its entity list: the
  // last row, and whether the row leaves a hole, are found once for all.
  const uint32_t row = loc.row;
  const size_t last = from.entities.size() - 1;
  const size_t at = dst.entities.size();
  dst.make_room();
  Entity* const rows = from.entities.data();
  if (row != last) [[likely]] {
    for (const ArchetypeEdge::ColumnMove& m : edge.moves) m.from->move_quiet_row_to(row, last, at, *m.to);
    for (Column* c : edge.drops) c->swap_remove_quiet(row, last);
    const Entity filler = rows[last];
    rows[row] = filler;
    entities_.location_mut(filler.index).row = row;
  } else {
    for (const ArchetypeEdge::ColumnMove& m : edge.moves) m.from->move_quiet_last_row_to(last, at, *m.to);
    for (Column* c : edge.drops) c->pop_trivial(last);
  }
  from.entities.pop_back();
  loc.archetype = edge.to;
  loc.row = static_cast<uint32_t>(at);
  dst.entities.push_back(e);
  if (edge.counts_rows) [[unlikely]] {
    edge.source->count_row_out();
    edge.target->count_row_in();
  }
  return true;
}

[[gnu::always_inline]] inline const ArchetypeEdge* World::plain_edge(std::vector<const ArchetypeEdge*> Archetype::*by_id,
                                                                     PlainEdgeMemo& memo, ArchetypeId from,
                                                                     ComponentId id) {
  // Lifecycle observers see every add and remove, so they need the full path.
  if (lifecycle_observed()) return nullptr;
  const uint64_t key = (uint64_t{from} << 32) | id;
  if (memo.key == key) [[likely]] return memo.edge;
  const std::vector<const ArchetypeEdge*>& listed = (*archetypes_[from]).*by_id;
  if (id >= listed.size() || !listed[id]) return nullptr;
  memo = PlainEdgeMemo{key, listed[id]};
  return memo.edge;
}

[[gnu::always_inline]] inline World::PlainMove World::remove_one_plain(Entity e, ComponentId id) {
  if (entities_.needs_flush()) return PlainMove::Full;
  EntityLocation* loc = entities_.location_mut(e);
  if (!loc) return PlainMove::Missing;
  const ArchetypeEdge* edge = plain_edge(&Archetype::remove_one, last_remove_, loc->archetype, id);
  if (!edge) return PlainMove::Full;
  if (edge->sparse) [[unlikely]] {
    // The two archetypes share the table: only the set gives up the value.
    edge->sparse->remove_present(e);
    relink(*loc, *edge->source, *edge->target);
  } else {
    (void)move_plain(e, *loc, *edge);
  }
  stamp_registered_presence(id, change_tick());
  removed_.push(id, e);
  return PlainMove::Done;
}

[[gnu::always_inline]] inline bool World::despawn_plain(Entity e, EntityLocation& loc) {
  Archetype& arch = *archetypes_[loc.archetype];
  // Nothing to react, nothing sparse, no removal reader: the row just goes.
  if (!arch.plain_despawn || lifecycle_observed() || removed_.any_watched()) return false;
  stamp_archetype_presence(arch, change_tick());
  const uint32_t row = loc.row;
  Table& table = arch.table;
  // Every column holds as many rows as the table: its last row is known,
  // and whether the row leaves a hole is one test for them all.
  const size_t last = table.entities.size() - 1;
  if (!arch.trivial_rows) {
    for (Column& col : table.columns) col.swap_remove(row);
    unlink_row(e, arch, row);
    entities_.free_live(e.index);
  } else {
    // Byte copies destroy nothing and run no code: the entity goes first,
    // so that little else is held in registers across the column loop.
    unlink_row(e, arch, row);
    entities_.free_live(e.index);
    const bool quiet = table.quiet();
    if (row == last) {
      for (Column& col : table.columns) col.pop_trivial(last);
    } else if (quiet) {
      for (Column& col : table.columns) col.swap_remove_quiet(row, last);
    } else {
      for (Column& col : table.columns) col.swap_remove_trivial(row, last);
    }
  }
  flush_after_plain_move();
  return true;
}

// The global observers of one event, in registration order, as
// ObserverIndex walks its lists: observers added meanwhile wait for the next
// trigger, removed ones are passed over, and the lists are compacted once
// no walk runs. Global lists hold no component-specific slots.
[[gnu::always_inline]] inline void World::trigger_global(TypeId event_type, std::atomic<uint32_t>& number,
                                                        void* event) {
  // An event not numbered yet is past every world's lists too.
  const uint32_t index = number.load(std::memory_order_relaxed);
  if (index >= walks_.global_count) [[unlikely]] {
    if (index == detail::UNNUMBERED) trigger_unnumbered(event_type, number, event);
    return;
  }
  detail::ObserverList* const list = walks_.global_by_index.data()[index];
  if (list->empty()) return;
  TriggerContext ctx;
  ctx.event_type = event_type;
  ctx.event = event;
  struct Walk {
    World& w;
    explicit Walk(World& world) : w(world) { ++w.walks_.running; }
    ~Walk() {
      if (--w.walks_.running == 0 && w.walks_.removed_while_running) w.compact_observers();
    }
  } walk(*this);
  // Walked by byte offset into the list's data, read again after every
  // call: an observer may add others, moving the list. The offset is the
  // walk's one counter (an index beside it would not fit in registers next
  // to a caller's loop, and go through memory).
  using Slot = detail::ObserverSlot;
  const size_t end = list->size() * sizeof(Slot);
  const char* data = reinterpret_cast<const char*>(list->data());
  for (size_t at = 0; at != end; at += sizeof(Slot)) {
    const Slot& slot = *reinterpret_cast<const Slot*>(data + at);
    System* const sys = slot.system;
    const detail::BareObserverRun bare = slot.bare;
    if (!bare) [[unlikely]] {
      // Not bare yet, or removed (a removed slot keeps neither).
      if (sys) run_observer_slot(*list, at / sizeof(Slot), ctx);
      data = reinterpret_cast<const char*>(list->data());
      continue;
    }
    // Observers run with exclusive use of the world: no atomic tick draw.
    const Tick this_run = increment_change_tick_exclusive();
    handler_panic() = false;
    bool ran_it = true;
    try {
      ran_it = bare(*sys, *this, &ctx, this_run);
    } catch (...) {
      observer_panicked(*list, at / sizeof(Slot), this_run);
    }
    // The slot is found again rather than kept across the call, which
    // leaves the walk its registers: walks only append to a list and mark
    // removed slots, so it is at its offset still. An observer removed by
    // its own run may be gone, and keeps no tick; one skipped for a missing
    // parameter keeps its own.
    data = reinterpret_cast<const char*>(list->data());
    const Slot& ran = *reinterpret_cast<const Slot*>(data + at);
    if (ran_it) {
      if (Tick* const last_run = ran.last_run) *last_run = this_run;
    }
  }
}

inline bool World::despawn(Entity e) {
  flush_entities();
  EntityLocation* at = entities_.location_mut(e);
  if (!at) return false;
  if (despawn_plain(e, *at)) [[likely]] return true;
  return despawn_full(e);
}

template <class... Ts>
[[gnu::always_inline]] inline Entity World::spawn(Ts&&... components) {
  if constexpr (sizeof...(Ts) == 0) {
    return spawn_empty();
  } else {
    static_assert(detail::distinct_v<std::decay_t<Ts>...>, "a bundle names each component once");
    if constexpr ((std::is_nothrow_constructible_v<std::decay_t<Ts>, Ts&&> && ...)) {
      // Straight into the target archetype of a plain bundle (see
      // spawn_plain), each value built in its column from its argument.
      const uint32_t bundle = detail::type_index<std::tuple<std::decay_t<Ts>...>>();
      const BundleInfo* info = plain_bundle(bundle);
      if (info && !lifecycle_observed() && !entities_.needs_flush()) [[likely]] {
        const Entity e = entities_.alloc_flushed();
        Table& table = *info->table;
        const Tick now = change_tick();
        Column* const* columns = info->columns.data();
        size_t k = 0;
        EntityLocation& loc = entities_.location_mut(e.index);
        if (table.quiet()) {
          // Any of the table's columns speaks for its room (make_room).
          if (columns[0]->size() == columns[0]->capacity()) table.grow_rows();
          (columns[k++]->template emplace_quiet<std::decay_t<Ts>>(std::forward<Ts>(components), now), ...);
        } else {
          (columns[k++]->template emplace_new<std::decay_t<Ts>>(std::forward<Ts>(components), now), ...);
        }
        Archetype& a = *archetypes_[info->target];
        link_row(e, loc, a);
        stamp_archetype_presence(a, now);
        return e;
      }
    }
    return spawn_general(std::forward<Ts>(components)...);
  }
}

template <class... Ts>
[[gnu::noinline]] Entity World::spawn_general(Ts&&... components) {
  std::tuple<std::decay_t<Ts>...> values(std::forward<Ts>(components)...);
  const BundleInfo& info = bundle_info(detail::type_index<std::tuple<std::decay_t<Ts>...>>(),
                                       &detail::bundle_ids<std::decay_t<Ts>...>);
  std::array<void*, sizeof...(Ts)> ptrs;
  size_t i = 0;
  std::apply([&](auto&... v) { ((ptrs[i++] = &v), ...); }, values);
  Entity e;
  if (spawn_plain(info, ptrs.data(), e)) return e;
  e = spawn_empty();
  std::array<BundleItem, sizeof...(Ts)> items;
  for (size_t k = 0; k < items.size(); ++k) items[k] = BundleItem{info.ids[k], ptrs[k]};
  insert_erased(e, items, InsertMode::Replace, HookCaller::Direct);
  flush();
  return e;
}

// The typed insert and remove are inline in their callers, forcibly, as
// spawn and despawn are: a one-component move along a plain edge is a few
// stores per column, and the call around it (saved registers, spills, the
// world's fields loaded again) cost about a tenth as much again. Bundles
// that cannot take the plain move inline only the call to the general path.
template <class... Ts>
[[gnu::always_inline]] inline bool World::insert_bundle(Entity e, InsertMode mode, Ts&&... components) {
  static_assert(detail::distinct_v<std::decay_t<Ts>...>, "a bundle names each component once");
  if constexpr (sizeof...(Ts) == 1 && (!std::is_reference_v<Ts> && ...) && (!std::is_const_v<Ts> && ...) &&
                (std::is_nothrow_move_constructible_v<Ts> && ...)) {
    // One component handed over as a temporary: it moves straight from the
    // argument along its cached move when nothing reacts to it (both modes
    // agree there: the entity lacks the component).
    const ComponentId id = register_component<std::decay_t<Ts>...>();
    if (!entities_.needs_flush()) [[likely]] {
      EntityLocation* loc = entities_.location_mut(e);
      if (!loc) return false;
      if (const ArchetypeEdge* edge = plain_edge(&Archetype::insert_one, last_insert_, loc->archetype, id)) [[likely]] {
        const Tick now = change_tick();
        if (edge->sparse) [[unlikely]] {
          // A plain sparse-set edge joins two archetypes of one table.
          (edge->sparse->template emplace_new<Ts>(e, std::move(components), now), ...);
          relink(*loc, *edge->source, *edge->target);
        } else if (move_plain(e, *loc, *edge)) [[likely]] {
          // The straight move made room in every column of the target.
          (edge->written->template emplace_quiet<Ts>(std::move(components), now), ...);
        } else if (edge->target->quiet()) {
          // The checked move grew the moved columns alone: this one sees
          // to its own room.
          edge->written->reserve_one();
          (edge->written->template emplace_quiet<Ts>(std::move(components), now), ...);
        } else {
          (edge->written->template emplace_new<Ts>(std::move(components), now), ...);
        }
        // A registered component: the presence list covers it.
        stamp_registered_presence(id, now);
        flush_after_plain_move();
        return true;
      }
    }
  }
  return insert_general(e, mode, std::forward<Ts>(components)...);
}

template <class... Ts>
[[gnu::noinline]] bool World::insert_general(Entity e, InsertMode mode, Ts&&... components) {
  if constexpr (sizeof...(Ts) == 1 && (!std::is_reference_v<Ts> && ...) && (!std::is_const_v<Ts> && ...)) {
    // A temporary moves from the argument without a copy, and stays
    // untouched for a missing entity.
    const PlainMove m = insert_one_plain(e, register_component<std::decay_t<Ts>...>(), &components...);
    if (m == PlainMove::Done) [[likely]] {
      flush_after_plain_move();
      return true;
    }
    if (m == PlainMove::Missing) return false;
  }
  if (!contains(e)) return false;
  std::tuple<std::decay_t<Ts>...> values(std::forward<Ts>(components)...);
  std::array<BundleItem, sizeof...(Ts)> items;
  size_t i = 0;
  std::apply([&](auto&... v) { ((items[i++] = BundleItem{register_component<std::decay_t<decltype(v)>>(), &v}), ...); }, values);
  // A single component goes straight along its cached move when nothing
  // reacts to it (both modes agree there: the entity lacks the component).
  if constexpr (sizeof...(Ts) == 1) {
    if (insert_one_plain(e, items[0].id, items[0].value) == PlainMove::Done) [[likely]] {
      flush_after_plain_move();
      return true;
    }
  }
  insert_erased(e, items, mode, HookCaller::Direct);
  flush();
  return true;
}

template <class... Ts>
[[gnu::always_inline]] inline bool World::insert(Entity e, Ts&&... components) {
  return insert_bundle(e, InsertMode::Replace, std::forward<Ts>(components)...);
}

template <class... Ts>
[[gnu::always_inline]] inline bool World::insert_if_new(Entity e, Ts&&... components) {
  return insert_bundle(e, InsertMode::KeepExisting, std::forward<Ts>(components)...);
}

template <class... Ts>
[[gnu::always_inline]] inline bool World::remove(Entity e) {
  if constexpr (sizeof...(Ts) == 1) {
    const PlainMove m = remove_one_plain(e, register_component<Ts...>());
    if (m == PlainMove::Done) [[likely]] {
      flush_after_plain_move();
      return true;
    }
    if (m == PlainMove::Missing) return false;
  }
  return remove_general<Ts...>(e);
}

template <class... Ts>
[[gnu::noinline]] bool World::remove_general(Entity e) {
  std::array<ComponentId, sizeof...(Ts)> ids{register_component<Ts>()...};
  if (!contains(e)) return false;
  remove_erased(e, ids, nullptr, HookCaller::Direct);
  flush();
  return true;
}

template <class T>
std::optional<T> World::take(Entity e) {
  if (!has<T>(e)) return std::nullopt;
  const ComponentId id = component_id<T>();
  alignas(T) std::byte buf[sizeof(T)];
  void* into[1] = {buf};
  remove_erased(e, std::span<const ComponentId>(&id, 1), into, HookCaller::Direct);
  T* p = std::launder(reinterpret_cast<T*>(buf));
  std::optional<T> out(std::move(*p));
  p->~T();
  flush();
  return out;
}

template <class T>
const T* World::get(Entity e) const {
  const ComponentId c = component_id<T>();
  if (c == INVALID_COMPONENT) return nullptr;
  return static_cast<const T*>(const_cast<World*>(this)->get_erased(e, c));
}

template <class T>
bool World::has(Entity e) const {
  return get<T>(e) != nullptr;
}

template <class T>
Mut<T> World::get_mut(Entity e) {
  TickCells t;
  void* value = get_with_ticks(e, TypeId::of<T>(), t);
  return value ? Mut<T>(static_cast<T*>(value), t) : Mut<T>();
}

template <class T>
Ref<T> World::get_ref(Entity e) {
  TickCells t;
  const void* value = get_with_ticks(e, TypeId::of<T>(), t);
  return value ? Ref<T>(static_cast<const T*>(value), t) : Ref<T>();
}

// ----------------------------------------------------------------- resources

template <class T>
Entity World::resource_entity_for() {
  return resource_entity(TypeId::of<T>());
}

inline bool World::locate_resource(ResourceSlot& slot, ComponentId c, TypeId t, ResourcePlace& out, bool settle) {
  if (slot.generation != resource_generation_ || slot.world != id_) [[unlikely]] resolve_resource_slot(slot, c, t);
  if (slot.holder == Entity::PLACEHOLDER) return false;
  if (slot.set) {
    const uint32_t row = slot.set->row(slot.holder);
    if (row == SparseSet::NONE) return false;
    Column& dense = slot.set->dense();
    ComponentTicks& ticks = dense.row_ticks()[row];
    out = ResourcePlace{dense.get(row), &ticks.added, &ticks.changed, &dense};
    return true;
  }
  const EntityLocation* loc = entities_.location(slot.holder);
  if (!loc) return false;
  if (loc->archetype != slot.archetype) [[unlikely]] {
    slot.archetype = loc->archetype;
    slot.column = archetypes_[loc->archetype]->column(c);
  }
  Column* col = slot.column;
  if (!col) return false;
  if (settle) col->settle();
  ComponentTicks& ticks = col->row_ticks()[loc->row];
  out = ResourcePlace{col->get(loc->row), &ticks.added, &ticks.changed, col};
  return true;
}

namespace detail {
[[noreturn]] void missing_resource(std::string_view type);
}

template <class T>
void World::insert_resource(T value) {
  insert_resource_erased(detail::component_descriptor<T>, &value);
}

template <class T>
T& World::init_resource() {
  if (T* r = get_resource<T>()) return *r;
  if constexpr (requires(World& w) { T::from_world(w); }) insert_resource<T>(T::from_world(*this));
  else insert_resource<T>(T{});
  return *get_resource<T>();
}

template <class T>
std::optional<T> World::remove_resource() {
  const TypeId t = TypeId::of<T>();
  const Entity e = resource_entity(t);
  if (e == Entity::PLACEHOLDER) return std::nullopt;
  std::optional<T> v = take<T>(e);
  resources_.erase(t);
  resources_changed();
  despawn(e);
  return v;
}

template <class T>
T* World::get_resource() {
  return static_cast<T*>(get_resource_erased(TypeId::of<T>()));
}

template <class T>
T* World::get_resource(ResourceSlot& slot) {
  const TypeId t = TypeId::of<T>();
  if (slot.generation != resource_generation_ || slot.world != id_) [[unlikely]] {
    const ComponentId c = component_id(t);
    if (c == INVALID_COMPONENT) return nullptr;
    resolve_resource_slot(slot, c, t);
    slot.id = c;
  }
  ResourcePlace p;
  if (!locate_resource(slot, slot.id, t, p, false)) return nullptr;
  return static_cast<T*>(p.value);
}

template <class T>
T& World::resource() {
  T* r = get_resource<T>();
  if (!r) detail::missing_resource(type_name<T>());
  return *r;
}

template <class T>
Mut<T> World::resource_mut() {
  const Entity e = resource_entity(TypeId::of<T>());
  if (e == Entity::PLACEHOLDER) detail::missing_resource(type_name<T>());
  return get_mut<T>(e);
}

template <class T>
bool World::contains_resource() const {
  return resource_entity(TypeId::of<T>()) != Entity::PLACEHOLDER;
}

// ------------------------------------------------------------------ non-send

template <class T>
void World::insert_non_send(T value) {
  assert_owner_thread();
  const Tick now = change_tick();
  if (NonSendSlot* slot = non_send_slot(TypeId::of<T>())) {
    *static_cast<T*>(slot->value.get()) = std::move(value);
    slot->ticks.changed = now;
    return;
  }
  // The value is built before its entry exists: a slot is never left
  // empty by a constructor that throws, since an entry means a value.
  std::shared_ptr<void> built = std::make_shared<T>(std::move(value));
  NonSendSlot& slot = non_send_[TypeId::of<T>()];
  slot.value = std::move(built);
  slot.ticks = ComponentTicks{now, now};
  ++non_send_generation_;
}

template <class T>
T& World::init_non_send() {
  if (T* v = get_non_send<T>()) return *v;
  insert_non_send<T>(T{});
  return *get_non_send<T>();
}

template <class T>
T* World::get_non_send() {
  assert_owner_thread();
  auto it = non_send_.find(TypeId::of<T>());
  return it == non_send_.end() ? nullptr : static_cast<T*>(it->second.value.get());
}

template <class T>
T& World::non_send() {
  T* v = get_non_send<T>();
  if (!v) detail::missing_resource(type_name<T>());
  return *v;
}

template <class T>
std::optional<T> World::remove_non_send() {
  assert_owner_thread();
  auto it = non_send_.find(TypeId::of<T>());
  if (it == non_send_.end()) return std::nullopt;
  std::optional<T> v(std::move(*static_cast<T*>(it->second.value.get())));
  non_send_.erase(it);
  ++non_send_generation_;
  return v;
}

template <class T>
T& World::engine_data() {
  auto& slot = engine_data_[TypeId::of<T>()];
  if (!slot) slot = std::make_shared<T>();
  return *static_cast<T*>(slot.get());
}

}  // namespace ecs
