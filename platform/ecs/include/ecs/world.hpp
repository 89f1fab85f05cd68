#pragma once
// The world: entities, component storage, resources, ticks, the internal
// command queue and observers.
//
// A world belongs to one thread at a time. Many worlds may exist in one
// process. Structural operations run their lifecycle reactions in phases:
//   insert:  replace (existing) -> write (+ required) -> add (new) -> insert (all)
//   remove:  replace -> remove -> structural removal
//   despawn: replace -> remove -> despawn -> entity freed
// Within a phase hooks run first, then observers. Hooks and observers may
// read and mutate components and queue commands; what they queue is applied
// when the operation that set them off has finished (`flush`).

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ecs/change_detection.hpp"
#include "ecs/command_queue.hpp"
#include "ecs/component.hpp"
#include "ecs/entity.hpp"
#include "ecs/error.hpp"
#include "ecs/event.hpp"
#include "base/check.hpp"
#include "ecs/observer_list.hpp"
#include "ecs/removed.hpp"
#include "ecs/storage.hpp"
#include "ecs/tick.hpp"

namespace ecs {

class ObserverIndex;
struct SystemMeta;
template <class... Args>
class Query;
template <class In, class Out>
struct SystemId;

// What the world knows of one bundle type (a list of component types).
struct BundleInfo {
  std::vector<ComponentId> ids;
  // Table-stored only, no hooks, nothing required: a spawn can write the
  // target archetype directly when no lifecycle observer exists.
  bool plain = false;
  ArchetypeId target = INVALID_ARCHETYPE;  // from the empty archetype
  Table* table = nullptr;                  // the table of `target`
  std::vector<Column*> columns;            // per id, its column in `target`
};

// Where one resource lives, resolved by the world and kept by whoever reads
// it often (a system parameter, a skip test). The holder is looked up again
// only when the world's set of resources changed (`resource_generation`),
// the holder's column only when the holder moved to another archetype; the
// row itself is read from the holder's location on every use, so rows that
// move inside a table or a sparse set are followed.
struct ResourceSlot {
  uint64_t generation = 0;  // the world's resource_generation() at the lookup
  uint32_t world = 0;
  // The resource's component, for a slot resolved by type alone
  // (World::get_resource(slot)); kept across resolutions.
  ComponentId id = INVALID_COMPONENT;
  Entity holder = Entity::PLACEHOLDER;
  ArchetypeId archetype = INVALID_ARCHETYPE;
  Column* column = nullptr;  // table storage: the holder archetype's column
  SparseSet* set = nullptr;  // sparse-set storage
};

// The value and tick cells of a resource, as a located slot gives them.
struct ResourcePlace {
  void* value = nullptr;
  Tick* added = nullptr;
  Tick* changed = nullptr;
  Column* column = nullptr;
};

// One component value handed to a structural write; moved from.
struct BundleItem {
  ComponentId id;
  void* value;
};

enum class InsertMode : uint8_t { Replace, KeepExisting };

// Non-send values live outside entity storage, keyed by type, with their
// own ticks, and may be touched only on the world's owning thread.
struct NonSendSlot {
  std::shared_ptr<void> value;
  ComponentTicks ticks;
};

// Where one non-send value lives, kept by whoever reads it often (a system
// parameter): looked up by type again only when the world's set of
// non-send values changed (`non_send_generation`). The value and its ticks
// are read through the slot on every use, so a value replaced in place is
// followed.
struct NonSendPlace {
  uint64_t generation = 0;  // the world's non_send_generation() at the lookup
  uint32_t world = 0;
  NonSendSlot* slot = nullptr;  // null: missing at the lookup
};

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  uint32_t id() const { return id_; }

  // ---------------------------------------------------------------- entities
  Entity spawn_empty();
  template <class... Ts>
  Entity spawn(Ts&&... components);
  // Reserves an id at once (thread-safe); it becomes real at the next flush.
  Entity reserve() { return entities_.reserve(); }
  bool contains(Entity e) const { return entities_.contains(e); }
  uint32_t entity_count() const { return entities_.live_count(); }
  const EntityLocation* location(Entity e) const { return entities_.location(e); }
  // The archetype of an entity that holds a table row, unchecked: in a
  // shared table (Table::shared), it tells whose a row is.
  ArchetypeId archetype_of_row(Entity e) const { return entities_.archetype_of(e.index); }

  // Inserts (or replaces) components. Returns false for a missing entity.
  template <class... Ts>
  bool insert(Entity e, Ts&&... components);
  // Inserts only the components the entity lacks.
  template <class... Ts>
  bool insert_if_new(Entity e, Ts&&... components);
  // The insert a command applies: the out-of-line path alone. Inlining the
  // plain case there would repeat it in every command record, which is
  // already reached through a call.
  template <class... Ts>
  bool insert_applied(Entity e, InsertMode mode, Ts&&... components) {
    return insert_general(e, mode, std::forward<Ts>(components)...);
  }
  // The removal and the despawn a command applies, out of line for the
  // same reason.
  template <class... Ts>
  bool remove_applied(Entity e) {
    if constexpr (sizeof...(Ts) == 1) return remove_one_applied(e, register_component<Ts...>());
    else return remove_general<Ts...>(e);
  }
  bool despawn_applied(Entity e);
  // Removes the listed components the entity has. False for a missing entity.
  template <class... Ts>
  bool remove(Entity e);
  // Removes a component and returns its value.
  template <class T>
  std::optional<T> take(Entity e);
  // Despawns an entity (following linked relationships). False when missing.
  bool despawn(Entity e);
  // Removes every component but keeps the entity.
  bool clear_entity(Entity e);

  template <class T>
  const T* get(Entity e) const;
  template <class T>
  bool has(Entity e) const;
  // Outside systems, changes are judged against `last_change_tick`.
  template <class T>
  Mut<T> get_mut(Entity e);
  template <class T>
  Ref<T> get_ref(Entity e);
  // A query for use outside systems (defined in query.hpp). Changes are
  // judged against `last_change_tick`, as for get_mut; the query's state
  // is kept by the world, one per query type.
  template <class... Args>
  Query<Args...> query();
  // Raw access for engine code: pointer and ticks, or nulls.
  void* get_erased(Entity e, ComponentId c);
  bool ticks_erased(Entity e, ComponentId c, Tick*& added, Tick*& changed, Column*& column);
  // The component of type `t` and its ticks, judged against
  // `last_change_tick`; null (and `ticks` untouched) when missing.
  void* get_with_ticks(Entity e, TypeId t, TickCells& ticks);

  // -------------------------------------------------------------- components
  template <class T>
  ComponentId register_component();
  ComponentId register_component(const detail::ComponentDescriptor& d);
  template <class T>
  ComponentId component_id() const;
  ComponentId component_id(TypeId t) const;
  const ComponentInfo& component_info(ComponentId c) const { return *components_[c]; }
  size_t component_count() const { return components_.size(); }
  // Registers R as required by T, built with `ctor`. Fails when an
  // archetype holding T exists already or the pair is registered.
  template <class T, class R>
  Result<> register_required_components(std::function<R()> ctor = [] { return R{}; });

  // --------------------------------------------------------------- resources
  template <class T>
  void insert_resource(T value);
  // Inserts a default value only when absent. Returns the resource.
  template <class T>
  T& init_resource();
  template <class T>
  std::optional<T> remove_resource();
  // A missing resource is a fatal stop.
  template <class T>
  T& resource();
  template <class T>
  Mut<T> resource_mut();
  template <class T>
  T* get_resource();
  // The same through a slot the caller keeps (one per caller and type): no
  // lookup by type while the world's set of resources stays the same.
  template <class T>
  T* get_resource(ResourceSlot& slot);
  template <class T>
  bool contains_resource() const;
  Entity resource_entity(TypeId t) const;
  // Moves *value (left alive, moved-from) into the resource of its type.
  void insert_resource_erased(const detail::ComponentDescriptor& d, void* value);
  // The resource of type `t`, or null.
  void* get_resource_erased(TypeId t);
  // Changes whenever a resource is added or removed (never 0).
  uint64_t resource_generation() const { return resource_generation_; }
  // Moves whenever a skip test's reading of a resource may have changed:
  // a changed tick written into a column that holds resources (Column::
  // count_writes_in), a resource added or removed, a tick check. A reader
  // that kept the changed tick of a resource whose writes count
  // (ComponentInfo::writes_uncounted) keeps it while the epoch stays. A
  // holder moved between archetypes keeps its ticks; one that loses the
  // resource's component stamps the component's presence, newer than any
  // tick kept, and readers read presence every time. The epochs of two
  // worlds never meet.
  uint64_t resource_write_epoch() const { return resource_epoch_.load(std::memory_order_relaxed); }
  // Leaves the writes of resource type `c` out of the epoch, for a type
  // whose readers read something else than its changed tick (a message
  // store, read by its newest message, which an import marks changed on
  // every run).
  void uncount_resource_writes(ComponentId c);
  // The resource of type `t` (component `c`) through `slot`, resolving the
  // slot when the world changed under it. False when the resource is
  // missing. `settle` prepares a table column for a handle to the row's
  // own ticks (what a parameter hands out); a reader of the changed tick
  // alone passes false and reads `ResourcePlace::column`'s bulk tick itself.
  bool locate_resource(ResourceSlot& slot, ComponentId c, TypeId t, ResourcePlace& out, bool settle = true);

  // ---------------------------------------------------------------- non-send
  template <class T>
  void insert_non_send(T value);
  template <class T>
  T& init_non_send();
  template <class T>
  T* get_non_send();
  template <class T>
  T& non_send();
  // Takes a non-send value out of the world (e.g. into a worker context).
  template <class T>
  std::optional<T> remove_non_send();
  NonSendSlot* non_send_slot(TypeId t);
  // The same through a place the caller keeps: no lookup by type while the
  // world's set of non-send values stays the same. Null when missing.
  NonSendSlot* non_send_slot(NonSendPlace& place, TypeId t) {
    if (place.generation != non_send_generation_ || place.world != id_) [[unlikely]] {
      place = NonSendPlace{non_send_generation_, id_, non_send_slot(t)};
    }
    return place.slot;
  }
  // Changes whenever a non-send value is added or removed (never 0).
  uint64_t non_send_generation() const { return non_send_generation_; }
  // A component id describing non-send type T (marked not thread-safe), so
  // accesses and the unchanged test can name it.
  template <class T>
  ComponentId register_non_send_id() {
    return register_non_send_id(detail::component_descriptor<T>);
  }
  ComponentId register_non_send_id(const detail::ComponentDescriptor& d);
  void assert_owner_thread() const;
  void set_owner_thread(std::thread::id t) { owner_thread_ = t; }

  // ------------------------------------------------------------------- ticks
  Tick change_tick() const { return change_tick_.load(std::memory_order_relaxed); }
  // The counter itself, for stores that stamp their writes with it.
  const std::atomic<Tick>& change_tick_cell() const { return change_tick_; }
  Tick increment_change_tick() { return change_tick_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // As increment_change_tick, for a caller with exclusive use of the world
  // (observers, which run inside triggers and structural operations): no
  // other thread draws ticks meanwhile, so no atomic read-modify-write.
  Tick increment_change_tick_exclusive() {
    const Tick t = change_tick_.load(std::memory_order_relaxed) + 1;
    change_tick_.store(t, std::memory_order_relaxed);
    return t;
  }
  // Moves the clock forward by `n` at once, as a long session would.
  void advance_change_tick(Tick n) {
    change_tick_.fetch_add(n, std::memory_order_relaxed);
    // A jump may come back round to a tick an archetype remembers.
    forget_presence_stamps();
  }
  Tick last_change_tick() const { return last_change_tick_; }
  void set_last_change_tick(Tick t) { last_change_tick_ = t; }
  // End of an update: rotate removal streams, then last_change_tick = ++tick.
  void clear_trackers();
  // Clamps every tick older than MAX_CHANGE_AGE, once the world tick has
  // advanced CHECK_TICK_THRESHOLD since the last check. Returns true if run.
  bool check_change_ticks();
  Tick presence_tick(ComponentId c) const { return c < presence_.size() ? presence_[c] : 0; }
  // Moves whenever a presence tick may have been written or every tick
  // moved (a clear, the age check, a jump of the clock). While it stays,
  // presence ticks judged unchanged for a last run stay so for it: they
  // keep their values and only grow older. Never 0; the epochs of two
  // worlds never meet.
  uint64_t presence_epoch() const { return presence_epoch_; }
  // Registered with the age check: the last run of a meta kept outside the
  // world's systems, clamped while the meta lives and dropped after it.
  void add_tick_checker(std::weak_ptr<SystemMeta> meta);

  // -------------------------------------------------- one-shot systems
  // Member forms of the functions in one_shot.hpp (defined there).
  template <auto F>
  auto register_system();
  template <class I, class O>
  auto unregister_system(SystemId<I, O> id);
  template <class I, class O>
  auto run_system_with(SystemId<I, O> id, I input);
  template <auto F, class I>
  auto run_system_cached_with(I input);

  // ---------------------------------------------------------------- commands
  // Materialises reserved entities, then applies the internal queue.
  void flush() {
    if (entities_.needs_flush() || !internal_queue_.empty()) flush_pending();
  }
  void flush_entities() {
    if (entities_.needs_flush()) materialise_reserved();
  }
  CommandQueue& internal_queue() { return internal_queue_; }
  Commands commands();

  // ---------------------------------------------------------------- events
  // Runs the observers of `event` at once (propagating if it does), then flushes.
  template <class E>
  void trigger(E event);
  void trigger_erased(TypeId event_type, void* event, Entity target, ComponentId component,
                      bool propagates, Entity (*traverse)(const World&, Entity));
  // trigger_erased for an event without a target: the global observers
  // only. `number` is detail::typed_event_index of `event_type`. Inline:
  // the common observer runs without a call before it.
  void trigger_global(TypeId event_type, std::atomic<uint32_t>& number, void* event);
  ObserverIndex& observers() { return *observers_; }
  RemovedStreams& removed() { return removed_; }

  // -------------------------------------------------------------- archetypes
  const std::vector<std::unique_ptr<Archetype>>& archetypes() const { return archetypes_; }
  Archetype& archetype(ArchetypeId a) { return *archetypes_[a]; }
  SparseSet* sparse_set(ComponentId c) {
    return c < sparse_sets_.size() ? sparse_sets_[c].get() : nullptr;
  }

  // ------------------------------------------------------------------ errors
  ErrorHandler error_handler();
  void report(const Error& e, const ErrorContext& ctx) { error_handler()(e, ctx); }

  // Drops every entity and resource: destructors run, hooks and observers
  // do not; every presence tick becomes now.
  void clear_all();

  // Structural writes for engine code.
  void insert_erased(Entity e, std::span<BundleItem> items, InsertMode mode, HookCaller caller);
  void remove_erased(Entity e, std::span<const ComponentId> ids, void* const* take_into, HookCaller caller);
  ComponentId register_info(ComponentInfo info);
  bool has_archetype_with(ComponentId c) const;

  // Stores arbitrary engine data keyed by type (query states, caches).
  template <class T>
  T& engine_data();

 private:
  ArchetypeId find_or_create_archetype(std::vector<ComponentId> ids);
  // trigger_global of an event whose typed number is not kept yet.
  [[gnu::cold, gnu::noinline]] void trigger_unnumbered(TypeId event_type, std::atomic<uint32_t>& number,
                                                       void* event);
  // The parts of trigger_global's walk that need the observer index.
  void run_observer_slot(detail::ObserverList& list, size_t i, TriggerContext& ctx);
  void compact_observers();
  // Inside the handler of the exception of the bare observer of list[i].
  void observer_panicked(detail::ObserverList& list, size_t i, Tick this_run);
  void flush_pending();
  // Makes the next spawn and despawn of every archetype stamp presence again.
  void forget_presence_stamps();
  void materialise_reserved();
  // The cached move of `items` (insert) or `ids` (remove) out of archetype
  // `from`, built on first use.
  const ArchetypeEdge& insert_edge(ArchetypeId from, std::span<const BundleItem> items);
  const ArchetypeEdge& remove_edge(ArchetypeId from, std::span<const ComponentId> ids);
  const ArchetypeEdge& build_insert_edge(ArchetypeId from, std::span<const BundleItem> items);
  const ArchetypeEdge& build_remove_edge(ArchetypeId from, std::span<const ComponentId> ids, uint64_t hash);
  void move_entity(Entity e, EntityLocation& loc, const ArchetypeEdge& edge);
  // Single-component edges that need no reactions (ArchetypeEdge::plain).
  void make_plain(ArchetypeEdge& edge);
  // Lists a plain single-component edge by its component (Archetype::insert_one).
  static void remember_single(std::vector<const ArchetypeEdge*>& by_id, ComponentId id, const ArchetypeEdge& edge);
  // The last plain edge found, by its source archetype (high half of the
  // key) and component: edges live as long as the world and never change,
  // so a run of like moves finds theirs without a lookup.
  struct PlainEdgeMemo {
    uint64_t key = ~uint64_t{0};
    const ArchetypeEdge* edge = nullptr;
  };
  // The plain edge of `id` out of archetype `from`, listed in `by_id` of
  // the archetype, unless lifecycle observers exist.
  const ArchetypeEdge* plain_edge(std::vector<const ArchetypeEdge*> Archetype::*by_id, PlainEdgeMemo& memo,
                                  ArchetypeId from, ComponentId id);
  // Some observer of a lifecycle event exists: structural changes take the
  // full path, which runs them.
  bool lifecycle_observed() const { return *lifecycle_count_ != 0; }
  // Stamps the presence of every component of `a` at `now` (a spawn or a
  // despawn there), once per tick (Archetype::presence_stamped).
  void stamp_archetype_presence(Archetype& a, Tick now) {
    if (a.presence_stamped == now) return;
    Tick* presence = presence_.data();
    for (ComponentId c : a.components) presence[c] = now;
    ++presence_epoch_;
    a.presence_stamped = now;
  }
  // A despawn of `e`, at `loc`, that `plain_despawn` allows: the row goes
  // straight out. False (nothing done) when the archetype needs the full
  // path or something watches despawns.
  bool despawn_plain(Entity e, EntityLocation& loc);
  // The part of despawn past the plain case (hooks, observers, sparse
  // components, resources, removal streams), for a live entity.
  bool despawn_full(Entity e);
  // True when the move went straight (ArchetypeEdge::byte_rows, both tables
  // quiet), with room made in every column of the target.
  bool move_plain(Entity e, EntityLocation& loc, const ArchetypeEdge& edge);
  // The rest of move_plain: the checked row operations.
  void move_plain_checked(Entity e, EntityLocation& loc, const ArchetypeEdge& edge);
  // One component inserted into or removed from an entity along a plain
  // edge. Nothing is done for a missing entity, nor (`Full`) when the move
  // needs the full path: reserved ids to materialise, an edge not built
  // yet or one with reactions, lifecycle observers.
  enum class PlainMove : uint8_t { Done, Missing, Full };
  PlainMove insert_one_plain(Entity e, ComponentId id, void* value);
  // The insert along a plain edge of a sparse-set component (its
  // `sparse`): the entity changes archetype within its table, and the set
  // takes the value moved from `value` (left alive).
  void insert_sparse_plain(Entity e, EntityLocation& loc, const ArchetypeEdge& edge, void* value);
  PlainMove remove_one_plain(Entity e, ComponentId id);
  // remove<T>, out of line.
  bool remove_one_applied(Entity e, ComponentId id);
  // After a plain move: applies what was queued before (the move queues
  // nothing and left no reserved id pending).
  void flush_after_plain_move() {
    if (!internal_queue_.empty()) flush_pending();
  }
  // Removes the entity's row from its table's entity list, filling the hole.
  void unlink_row(Entity e, Archetype& from, uint32_t row);
  // Makes `e`, whose values were just appended to the table of `a`, the
  // table's last row, an entity of `a`.
  static void link_row(Entity e, EntityLocation& loc, Archetype& a);
  // Moves an entity from `from` to `to`, which share its table: the row stays.
  static void relink(EntityLocation& loc, Archetype& from, Archetype& to);
  // Makes `t`, the home of the first archetype of the table components
  // `ids` (sorted), their table.
  void make_table(Table& t, const std::vector<ComponentId>& ids);
  // A component id registered through its type, or INVALID_COMPONENT.
  ComponentId cached_component_id(uint32_t type_index) const {
    return type_index < component_by_type_.size() ? component_by_type_[type_index] : INVALID_COMPONENT;
  }
  ComponentId cache_component_id(uint32_t type_index, ComponentId c);
  // The first registration through a type: registers it and caches its id.
  [[gnu::noinline]] ComponentId register_component_of_type(uint32_t type_index, const detail::ComponentDescriptor& d) {
    return cache_component_id(type_index, register_component(d));
  }
  void run_hooks(ComponentHook ComponentHooks::*which, Entity e, std::span<const ComponentId> ids, HookCaller caller);
  void run_lifecycle(TypeId event, ComponentHook ComponentHooks::*which, Entity e,
                     std::span<const ComponentId> ids, HookCaller caller);
  void collect_required(ComponentId id, const Archetype& arch, std::span<const BundleItem> items,
                        std::vector<const RequiredComponent*>& out, std::vector<ComponentId>& seen);
  [[gnu::always_inline]] void stamp_presence(ComponentId c) {
    if (c >= presence_.size()) presence_.resize(c + 1, 0);
    stamp_registered_presence(c, change_tick());
  }
  // Stamps the presence of `c`, which the presence list covers, at `now`.
  // The epoch moves only when the tick does: a loop of moves within one
  // tick stamps it once.
  [[gnu::always_inline]] void stamp_registered_presence(ComponentId c, Tick now) {
    if (presence_[c] == now) return;
    presence_[c] = now;
    ++presence_epoch_;
  }
  template <class T>
  Entity resource_entity_for();
  void resolve_resource_slot(ResourceSlot& slot, ComponentId c, TypeId t);
  void note_resource_write() { resource_epoch_.fetch_add(1, std::memory_order_relaxed); }
  // A resource added or removed.
  void resources_changed() {
    ++resource_generation_;
    note_resource_write();
  }
  template <class... Ts>
  bool insert_bundle(Entity e, InsertMode mode, Ts&&... components);
  // The paths of spawn, insert and remove past their inline plain cases.
  template <class... Ts>
  Entity spawn_general(Ts&&... components);
  template <class... Ts>
  bool insert_general(Entity e, InsertMode mode, Ts&&... components);
  template <class... Ts>
  bool remove_general(Entity e);
  const BundleInfo& bundle_info(uint32_t bundle_type_index, std::vector<ComponentId> (*ids)(World&)) {
    if (bundle_type_index < bundles_.size() && bundles_[bundle_type_index]) return *bundles_[bundle_type_index];
    return make_bundle_info(bundle_type_index, ids);
  }
  const BundleInfo& make_bundle_info(uint32_t bundle_type_index, std::vector<ComponentId> (*ids)(World&));
  const BundleInfo* plain_bundle(uint32_t bundle_type_index) const {
    return bundle_type_index < plain_bundle_count_ ? plain_bundles_[bundle_type_index] : nullptr;
  }
  // Spawns an entity straight into the target archetype of a plain bundle
  // and writes its values there. False (nothing done) when the bundle needs
  // the full insert path.
  bool spawn_plain(const BundleInfo& info, void* const* values, Entity& out);

  uint32_t id_;
  std::thread::id owner_thread_;
  std::vector<std::unique_ptr<ComponentInfo>> components_;
  std::unordered_map<TypeId, ComponentId> component_ids_;
  // By detail::type_index: the ids of types registered through their type.
  std::vector<ComponentId> component_by_type_;
  Entities entities_;
  std::vector<std::unique_ptr<Archetype>> archetypes_;
  std::map<std::vector<ComponentId>, ArchetypeId> archetype_index_;
  std::vector<std::unique_ptr<SparseSet>> sparse_sets_;
  std::vector<Tick> presence_;
  uint64_t presence_epoch_ = 1;  // presence_epoch()
  std::atomic<Tick> change_tick_{1};
  Tick last_change_tick_ = 0;
  Tick last_check_tick_ = 0;
  std::unordered_map<TypeId, Entity> resources_;
  uint64_t resource_generation_ = 1;  // bumped with every change of resources_
  // Node-based: a slot stays where it is until its value is removed.
  std::unordered_map<TypeId, NonSendSlot> non_send_;
  uint64_t non_send_generation_ = 1;  // bumped with every change of non_send_'s keys
  std::unordered_map<TypeId, std::shared_ptr<void>> engine_data_;
  std::vector<std::unique_ptr<BundleInfo>> bundles_;  // by detail::type_index
  // The plain ones again (BundleInfo::plain), by type index, for the typed
  // spawn's one test: null for the others and for bundles not seen yet.
  std::unique_ptr<const BundleInfo*[]> plain_bundles_;
  uint32_t plain_bundle_count_ = 0;
  std::vector<std::weak_ptr<SystemMeta>> tick_checkers_;
  CommandQueue internal_queue_;
  // What observers_ shares with its walks, held here so that a typed
  // trigger reaches its list from the world without a further load
  // (before observers_, which keeps a reference to it).
  detail::ObserverWalks walks_;
  std::unique_ptr<ObserverIndex> observers_;
  RemovedStreams removed_;
  const size_t* lifecycle_count_;  // ObserverIndex::lifecycle_count of observers_
  PlainEdgeMemo last_insert_;
  PlainEdgeMemo last_remove_;
  // By their table components; each lives in its first archetype (home).
  // After the fields the hot paths read, which keep their places.
  std::vector<Table*> tables_;
  std::map<std::vector<ComponentId>, Table*> table_index_;
  bool flushing_ = false;
  // Last, on a line of its own: resource writers on every thread move it.
  alignas(64) std::atomic<uint64_t> resource_epoch_{0};
};

// Resource slots for a function that reads a resource of whichever world
// it is given and has no place of its own to keep a slot (one object per
// function and type, `thread_local`): one slot per world id modulo their
// count. Each slot checks its world itself, so worlds that share one only
// resolve it again; an app and a sub-app updated on one thread (ids in a
// row) keep theirs apart.
struct ResourceSlotsByWorld {
  ResourceSlot slots[8];
  ResourceSlot& of(const World& w) { return slots[w.id() % 8]; }
};

// The default propagation path of entity events: the `ChildOf` parent.
Entity parent_traversal(const World& w, Entity e);

// A world view for hooks and observers: components may be read and
// mutated and commands queued, but nothing structural happens directly.
class DeferredWorld {
 public:
  explicit DeferredWorld(World& w) : world_(&w) {}
  template <class T>
  const T* get(Entity e) const { return world_->get<T>(e); }
  template <class T>
  Mut<T> get_mut(Entity e) { return world_->get_mut<T>(e); }
  template <class T>
  bool has(Entity e) const { return world_->has<T>(e); }
  bool contains(Entity e) const { return world_->contains(e); }
  template <class T>
  T* get_resource() { return world_->get_resource<T>(); }
  template <class T>
  T& resource() { return world_->resource<T>(); }
  template <class T>
  Mut<T> resource_mut() { return world_->resource_mut<T>(); }
  template <class E>
  void trigger(E event);
  Commands commands();
  Tick change_tick() const { return world_->change_tick(); }
  // Engine use only: the world behind this view.
  World& world() { return *world_; }
  const World& world() const { return *world_; }

 private:
  World* world_;
};

}  // namespace ecs

#include "ecs/detail/world_impl.hpp"
