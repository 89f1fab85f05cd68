/*
 * Moves entities between archetypes and keeps their locations, table columns, sparse sets, change
 * ticks and reactions in step through inserts, removals and despawns. A structural change takes a
 * cached edge out of the entity's archetype, or builds one, and the edge tells which columns move,
 * appear or go. Single-component changes without hooks can take a shorter plain path; the rest go
 * through the erased functions, which run hooks and observers around the write. Those reactions
 * may change the world, so the entity is looked up again before work on it goes on. Resources are
 * components on entities of their own, found by type.
 */
#include "ecs/world.hpp"

#include <algorithm>
#include <atomic>

#include "base/log.hpp"
#include "ecs/commands.hpp"
#include "ecs/observer.hpp"
#include "ecs/relationship.hpp"
#include "ecs/removed.hpp"
#include "ecs/small_vec.hpp"
#include "ecs/system.hpp"

namespace ecs {
namespace {
QUON_LOG_TARGET("ecs")
std::atomic<uint32_t> next_world_id{1};

// Scratch buffer for one value of a type-erased component.
struct ValueBuffer {
  // Allocates raw storage only. Whoever uses the buffer constructs the value in it and destroys
  // that value before the buffer goes, as the required-component loop in insert_erased does.
  explicit ValueBuffer(const ComponentInfo& info)
      : ptr(::operator new(info.size, std::align_val_t(info.align))), align(info.align) {}
  // Memory from the aligned operator new must be released by the aligned operator delete with the
  // same alignment, which is why `align` is kept beside the pointer.
  ~ValueBuffer() { ::operator delete(ptr, std::align_val_t(align)); }
  ValueBuffer(const ValueBuffer&) = delete;
  void* ptr;
  size_t align;
};
}  // namespace

namespace detail {
void missing_resource(std::string_view type) {
  base::fatal(fmt::format("Requested resource {} does not exist", type));
}
// Here `t` is the component that has the requirement and `r` the one it requires. With
// `archetype_exists` set, the text says that the requirement came too late; otherwise it says that
// it is a duplicate.
std::string required_error(std::string_view t, std::string_view r, bool archetype_exists) {
  if (archetype_exists) {
    return fmt::format("cannot register {} as required by {}: an archetype containing {} already exists", r, t, t);
  }
  return fmt::format("{} is already registered as required by {}", r, t);
}
}  // namespace detail

World::World()
    : id_(next_world_id.fetch_add(1)),
      owner_thread_(std::this_thread::get_id()),
      observers_(std::make_unique<ObserverIndex>(walks_)),
      lifecycle_count_(&observers_->lifecycle_count()) {
  // Ids never repeat: the epochs of two worlds start 2^40 apart (and
  // never at 0, which a reader's empty cell holds).
  resource_epoch_.store((uint64_t{id_} << 40) + 1, std::memory_order_relaxed);
  // World 1 starts at 2^40 + 1 and world 2 at 2^41 + 1. The cast to 64 bits comes before the
  // shift, since shifting the id at its own width would lose it.
  presence_epoch_ = (uint64_t{id_} << 40) + 1;
  // Archetype 0 is the empty archetype.
  find_or_create_archetype({});
  // These come after the empty archetype, which must be the first one created: spawn_empty and
  // materialise_reserved address it as archetypes_[0].
  register_component<IsResource>();
  register_component<Internal>();
  last_change_tick_ = change_tick();
  last_check_tick_ = change_tick();
}

World::~World() {
  // Values are destroyed without hooks or observers.
  tables_.clear();
  // `tables_` holds plain pointers to tables that live inside archetypes (their `home`), so the
  // column values are destroyed here and not by the line above.
  archetypes_.clear();
  sparse_sets_.clear();
  non_send_.clear();
  internal_queue_.clear();
}

void World::assert_owner_thread() const {
  QUON_CHECK(std::this_thread::get_id() == owner_thread_,
             "non-send data accessed from a thread that does not own the world");
}

// The caller must have checked that the type is not registered yet. For a known type the emplace
// would keep the old id while a second ComponentInfo was still appended. Ids are positions in
// `components_`, and `sparse_sets_` and `presence_` are indexed by the same ids, so they grow
// together here; a table component leaves a null entry in `sparse_sets_`.
ComponentId World::register_info(ComponentInfo info) {
  const ComponentId id = static_cast<ComponentId>(components_.size());
  info.id = id;
  component_ids_.emplace(info.type, id);
  const bool sparse = info.storage == StorageKind::SparseSet;
  components_.push_back(std::make_unique<ComponentInfo>(std::move(info)));
  sparse_sets_.resize(components_.size());
  if (sparse) sparse_sets_[id] = std::make_unique<SparseSet>(components_[id].get());
  if (presence_.size() < components_.size()) presence_.resize(components_.size(), 0);
  return id;
}

ComponentInfo make_component_info(const detail::ComponentDescriptor& d) {
  ComponentInfo info;
  static_cast<ComponentLayout&>(info) = d;
  info.name = std::string(d.name);
  return info;
}

ComponentId World::cache_component_id(uint32_t type_index, ComponentId c) {
  // With 3 entries and type index 7 the list grows to 8, and entries 3 to 6 read as
  // INVALID_COMPONENT until their own types are cached.
  if (type_index >= component_by_type_.size()) component_by_type_.resize(type_index + 1, INVALID_COMPONENT);
  component_by_type_[type_index] = c;
  return c;
}

// Registering a known type again returns its first id and changes nothing.
ComponentId World::register_component(const detail::ComponentDescriptor& d) {
  if (auto it = component_ids_.find(d.type); it != component_ids_.end()) return it->second;
  const ComponentId id = register_info(make_component_info(d));
  // Runs after the type has its id, so a requirement that leads back to this type finds it
  // registered and ends there instead of recursing.
  if (d.register_required) d.register_required(*this, id);
  return id;
}

// A type that is already registered keeps its info as it is, including `is_send`. Unlike
// register_component, this does not run the descriptor's `register_required`.
ComponentId World::register_non_send_id(const detail::ComponentDescriptor& d) {
  if (ComponentId c = component_id(d.type); c != INVALID_COMPONENT) return c;
  ComponentInfo info = make_component_info(d);
  info.is_send = false;
  return register_info(std::move(info));
}

namespace detail {
// Edges built by build_insert_edge keep pointers to entries of `required`, and push_back may move
// those entries. Requirements therefore have to be added before an edge is built that brings in
// component `id`.
void add_required(World& w, ComponentId id, ComponentId required, void (*construct)(void*)) {
  auto& info = const_cast<ComponentInfo&>(w.component_info(id));
  info.required.push_back(RequiredComponent{required, construct});
}
}  // namespace detail

// Stores a resource as a component on a holder entity. The first insert of a type spawns the
// holder and tags it with IsResource; later inserts replace the value on that same entity, so the
// holder stays the same.
void World::insert_resource_erased(const detail::ComponentDescriptor& d, void* value) {
  const ComponentId id = register_component(d);
  Entity e = resource_entity(d.type);
  if (e == Entity::PLACEHOLDER) {
    const ComponentId marker = register_component<IsResource>();
    e = spawn_empty();
    // Recorded before the insert, so that a hook or observer run by the insert already finds the
    // holder through resource_entity.
    resources_.emplace(d.type, e);
    resources_changed();
    IsResource tag;
    // Both go in as one bundle, so the holder moves once, straight to an archetype that has the
    // marker. That archetype is the one whose columns count resource writes.
    BundleItem items[2] = {{marker, &tag}, {id, value}};
    insert_erased(e, items, InsertMode::Replace, HookCaller::Direct);
  } else {
    BundleItem item{id, value};
    insert_erased(e, std::span<BundleItem>(&item, 1), InsertMode::Replace, HookCaller::Direct);
  }
  flush();
}

// Returns null when the type has no holder, when it was never registered, or when the holder
// exists but no longer has the component.
void* World::get_resource_erased(TypeId t) {
  const Entity e = resource_entity(t);
  if (e == Entity::PLACEHOLDER) return nullptr;
  const ComponentId c = component_id(t);
  if (c == INVALID_COMPONENT) return nullptr;
  return get_erased(e, c);
}

ComponentId World::component_id(TypeId t) const {
  auto it = component_ids_.find(t);
  return it == component_ids_.end() ? INVALID_COMPONENT : it->second;
}

// Archetypes count even when no entity is in them, so this stays true after the last entity with
// the component is gone.
bool World::has_archetype_with(ComponentId c) const {
  for (const auto& a : archetypes_) {
    if (a->contains(c)) return true;
  }
  return false;
}

void World::resolve_resource_slot(ResourceSlot& slot, ComponentId c, TypeId t) {
  slot = ResourceSlot{};
  // Generation and world are written before the lookup result is known, so a slot that found
  // nothing carries them too.
  slot.generation = resource_generation_;
  slot.world = id_;
  slot.holder = resource_entity(t);
  if (slot.holder == Entity::PLACEHOLDER || c >= components_.size()) {
    slot.holder = Entity::PLACEHOLDER;
    return;
  }
  if (components_[c]->storage == StorageKind::SparseSet) slot.set = sparse_sets_[c].get();
  // The table column is found at the first use (the holder's archetype).
}

// Stops counting writes to this component for good: nothing here sets the flag back. Existing
// columns are detached below, and find_or_create_archetype reads the flag, so resource archetypes
// made later do not attach theirs. A second call returns at once.
void World::uncount_resource_writes(ComponentId c) {
  if (c >= components_.size() || components_[c]->writes_uncounted) return;
  components_[c]->writes_uncounted = true;
  for (const auto& a : archetypes_) {
    // Only resource archetypes had their columns attached to the epoch, so the others have nothing
    // to detach.
    if (!a->is_resource) continue;
    if (Column* col = a->column(c)) col->count_writes_in(nullptr);
  }
  if (sparse_sets_[c]) sparse_sets_[c]->dense().count_writes_in(nullptr);
  // What readers kept of the type was kept as counted.
  note_resource_write();
}

Entity World::resource_entity(TypeId t) const {
  auto it = resources_.find(t);
  return it == resources_.end() ? Entity::PLACEHOLDER : it->second;
}

NonSendSlot* World::non_send_slot(TypeId t) {
  auto it = non_send_.find(t);
  return it == non_send_.end() ? nullptr : &it->second;
}

ErrorHandler World::error_handler() {
  if (auto* h = get_resource<FallbackErrorHandler>()) return h->handler;
  return default_error_handler;
}

// ------------------------------------------------------------------ archetypes

ArchetypeId World::find_or_create_archetype(std::vector<ComponentId> ids) {
  // Sorted ids without duplicates are the key form, so {5, 2, 5} and {2, 5} find the same
  // archetype. column_index and the set difference in build_remove_edge also rely on the sorted
  // order.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (auto it = archetype_index_.find(ids); it != archetype_index_.end()) return it->second;
  // Tables are keyed by the table-stored components alone. If A and B are table-stored and S is
  // sparse, {A, B} and {A, B, S} both give {A, B} here and share one table, so adding or removing
  // S moves no column data.
  std::vector<ComponentId> tabled;
  for (ComponentId c : ids) {
    if (components_[c]->storage == StorageKind::Table) tabled.push_back(c);
  }
  Table* existing = nullptr;
  if (auto it = table_index_.find(tabled); it != table_index_.end()) existing = it->second;
  auto a = std::make_unique<Archetype>(existing);
  if (!existing) {
    // The first archetype with this set of table components hosts the table in its own `home`;
    // later ones are constructed on the existing table.
    make_table(a->home, tabled);
    a->columns = a->home.columns;
  }
  Table& table = a->table;
  a->id = static_cast<ArchetypeId>(archetypes_.size());
  a->components = ids;
  a->table_components = std::move(tabled);
  // Walks the sorted ids, so `sparse_components` ends up sorted too. The hook flags are gathered
  // once here, which lets a despawn decide whether any hook applies without visiting the
  // components.
  for (ComponentId c : ids) {
    const ComponentInfo& info = *components_[c];
    if (info.storage == StorageKind::SparseSet) a->sparse_components.push_back(c);
    a->any_replace_hook |= info.hooks.on_replace != nullptr;
    a->any_remove_hook |= info.hooks.on_remove != nullptr;
    a->any_despawn_hook |= info.hooks.on_despawn != nullptr;
    a->is_resource |= info.type == TypeId::of<IsResource>();
  }
  a->index_places();
  if (a->is_resource) {
    // A resource of a sparse-set type lives in the set's column, shared
    // with the type's other rows: their writes count too.
    for (Column& c : a->columns) {
      if (!c.info().writes_uncounted) c.count_writes_in(&resource_epoch_);
    }
    for (ComponentId c : a->sparse_components) {
      if (!components_[c]->writes_uncounted) sparse_sets_[c]->dense().count_writes_in(&resource_epoch_);
    }
  }
  // True for an archetype without columns as well, since all_of over nothing is true.
  a->trivial_rows = std::all_of(a->columns.begin(), a->columns.end(), [](const Column& c) {
    return c.info().trivially_relocatable && c.info().trivially_destructible;
  });
  // A plain despawn has no hook to call, no sparse set to update and no resource entry to drop.
  // Observers are not part of this flag, because they can come and go after the archetype is made.
  a->plain_despawn = !a->any_replace_hook && !a->any_remove_hook && !a->any_despawn_hook &&
                     a->sparse_components.empty() && !a->is_resource;
  const ArchetypeId id = a->id;
  // The reference stays good after the move below: the unique_ptr changes hands, but the archetype
  // itself stays where it is. The same holds when `archetypes_` grows later.
  Archetype& made = *a;
  archetypes_.push_back(std::move(a));
  archetype_index_.emplace(std::move(ids), id);
  table.archetypes.push_back(&made);
  if (table.archetypes.size() > 1) {
    // The first archetype keeps every row it has; the newcomer has none
    // and counts its own from here.
    table.shared = true;
    // The first archetype was made while it was alone on the table, so it has to learn of the
    // sharing now, together with the newcomer.
    for (Archetype* member : table.archetypes) member->shared = true;
    made.counted = true;
  }
  return id;
}

// `ids` must be the sorted table-stored components, as column positions follow it and column_index
// searches by that order. `t` must stay at its address, because `tables_`, `table_index_` and the
// columns' attention counter all point into it.
void World::make_table(Table& t, const std::vector<ComponentId>& ids) {
  // Room is reserved up front so that appending does not reallocate. Edges and bundle infos later
  // keep pointers to single columns.
  t.columns.reserve(ids.size());
  for (ComponentId c : ids) t.columns.emplace_back(components_[c].get());
  for (Column& c : t.columns) c.count_attention_in(&t.attention);
  tables_.push_back(&t);
  table_index_.emplace(ids, &t);
}


namespace {
// Gives the position of `c` among the table's columns. With table components {2, 5, 9}, 5 gives 1,
// while 4 stops at 5, does not match and gives NO_COLUMN. A sparse component also gives NO_COLUMN,
// and callers use that to send it to its sparse set.
uint32_t column_index(const Archetype& a, ComponentId c) {
  auto it = std::lower_bound(a.table_components.begin(), a.table_components.end(), c);
  if (it == a.table_components.end() || *it != c) return NO_COLUMN;
  return static_cast<uint32_t>(it - a.table_components.begin());
}
}  // namespace

// Private members used only here are defined `inline` so that the hot
// paths below can inline them (the library is built position-independent,
// where an ordinary member function may not be inlined).
inline const ArchetypeEdge& World::insert_edge(ArchetypeId from, std::span<const BundleItem> items) {
  if (items.size() == 1) {
    // The common single-component insert needs no key list.
    const uint64_t h = edge_hash(&items[0].id, 1);
    if (const ArchetypeEdge* hit = archetypes_[from]->insert_edges.find(&items[0].id, 1, h)) return *hit;
  }
  return build_insert_edge(from, items);
}

// Works out once what inserting this bundle into this archetype does, and stores it for later
// inserts. Example: the source has {A}, the bundle is {A, B} and B requires C. Then `present` is
// 1, 0, `present_count` is 1, B is fresh, `required_ids` is {C}, and the target is {A, B, C}.
const ArchetypeEdge& World::build_insert_edge(ArchetypeId from, std::span<const BundleItem> items) {
  SmallVec<ComponentId, 16> key;
  // The key keeps the bundle's order, since `present` and `columns` are read by item position. {A,
  // B} and {B, A} need edges of their own.
  for (const BundleItem& it : items) key.push_back(it.id);
  const uint64_t h = edge_hash(key.data(), key.size());
  if (const ArchetypeEdge* hit = archetypes_[from]->insert_edges.find(key.data(), key.size(), h)) return *hit;

  auto edge = std::make_unique<ArchetypeEdge>();
  edge->from = from;
  edge->ids = SmallVec<ComponentId, 4>(key.begin(), key.end());
  edge->hash = h;
  std::vector<ComponentId> fresh;
  {
    const Archetype& src = *archetypes_[from];
    for (const BundleItem& it : items) {
      const bool present = src.contains(it.id);
      edge->present.push_back(present ? 1 : 0);
      edge->present_count += present ? 1 : 0;
      if (!present) fresh.push_back(it.id);
    }
    std::vector<ComponentId> seen;
    // Only fresh components bring requirements in. One that is already present does not restore a
    // required component that was removed since.
    for (ComponentId id : fresh) collect_required(id, src, items, edge->required, seen);
    edge->required_ids = std::move(seen);
  }
  std::vector<ComponentId> ids = archetypes_[from]->components;
  ids.insert(ids.end(), fresh.begin(), fresh.end());
  ids.insert(ids.end(), edge->required_ids.begin(), edge->required_ids.end());
  // With nothing fresh the entity stays where it is, and move_entity returns early on that.
  // Requirements exist only with a fresh component, so this test covers them too.
  edge->to = fresh.empty() ? from : find_or_create_archetype(std::move(ids));
  const Archetype& src = *archetypes_[from];
  const Archetype& dst = *archetypes_[edge->to];
  for (ComponentId c : src.table_components) edge->column_map.push_back(column_index(dst, c));
  for (size_t i = 0; i < items.size(); ++i) {
    const ComponentInfo& info = *components_[items[i].id];
    edge->columns.push_back(column_index(dst, items[i].id));
    // A present component can only have its value replaced, so it concerns the replace and insert
    // hooks; a new one concerns the add and insert hooks. Insert hooks are flagged apart for the
    // two cases, as a present component gets no insert reaction when its old value is kept.
    if (edge->present[i]) {
      edge->replace_hook |= info.hooks.on_replace != nullptr;
      edge->insert_hook_present |= info.hooks.on_insert != nullptr;
    } else {
      edge->add_hook |= info.hooks.on_add != nullptr;
      edge->insert_hook_new |= info.hooks.on_insert != nullptr;
    }
  }
  for (ComponentId id : edge->required_ids) {
    const ComponentInfo& info = *components_[id];
    edge->required_columns.push_back(column_index(dst, id));
    edge->add_hook |= info.hooks.on_add != nullptr;
    edge->insert_hook_new |= info.hooks.on_insert != nullptr;
  }
  // The plain path takes one new component with no requirements and no add or insert hook.
  // Replacing a value is not plain, because the old value has to be dealt with.
  if (items.size() == 1 && edge->present[0] == 0 && edge->required_ids.empty() && !edge->add_hook &&
      !edge->insert_hook_new) {
    make_plain(*edge);
    if (edge->columns[0] != NO_COLUMN) edge->written = &archetypes_[edge->to]->columns[edge->columns[0]];
    else edge->sparse = sparse_sets_[items[0].id].get();
  }
  Archetype& src_mut = *archetypes_[from];
  const ArchetypeEdge& added = src_mut.insert_edges.add(std::move(edge));
  if (items.size() == 1) remember_single(src_mut.insert_one, items[0].id, added);
  return added;
}

// Resolves the edge's ids and indices to direct pointers for the plain path, and records which
// shortcuts its rows allow. Both archetypes must exist and `column_map` must be filled.
void World::make_plain(ArchetypeEdge& edge) {
  Archetype& src = *archetypes_[edge.from];
  Archetype& dst = *archetypes_[edge.to];
  edge.plain = true;
  edge.source = &src;
  edge.target = &dst;
  edge.source_table = &src.table;
  edge.target_table = &dst.table;
  // Set if either side keeps its own row count, so that a move over this edge knows there is one
  // to adjust.
  edge.counts_rows = src.counted || dst.counted;
  edge.trivial_moves = true;
  edge.trivial_drops = true;
  // Between archetypes of one table nothing moves (move_plain_checked).
  if (&src.table == &dst.table) return;
  for (size_t i = 0; i < src.columns.size(); ++i) {
    const uint32_t d = edge.column_map[i];
    const ComponentInfo& info = src.columns[i].info();
    // A source column with no place in the target is dropped, which happens on removals; an insert
    // keeps every source column. Any one column that is not trivial clears the flag for its whole
    // group.
    if (d == NO_COLUMN) {
      edge.drops.push_back(&src.columns[i]);
      edge.trivial_drops &= info.trivially_relocatable && info.trivially_destructible;
    } else {
      edge.moves.push_back({&src.columns[i], &dst.columns[d]});
      edge.trivial_moves &= info.trivially_relocatable && !dst.columns[d].tracks_changes();
    }
  }
  edge.byte_rows = edge.trivial_moves && edge.trivial_drops;
}

// Moves one row along a plain edge, choosing the cheapest copy that the columns allow. On an
// insert the new component's column has no value for the row yet, so the caller must push it right
// after.
void World::move_plain_checked(Entity e, EntityLocation& loc, const ArchetypeEdge& edge) {
  Archetype& from = *edge.source;
  Archetype& dst = *edge.target;
  if (&from.table == &dst.table) {
    relink(loc, from, dst);
    return;
  }
  const uint32_t row = loc.row;
  const Tick now = change_tick();
  const bool quiet = from.quiet() && dst.quiet();
  if (edge.trivial_moves && quiet) {
    dst.make_room();
    // `last` and `at` are read while neither archetype's entity list has changed. With 5 source
    // rows and 3 target rows, the row lands at index 3, and source row 4 is the one left to fill a
    // gap at any earlier row.
    const size_t last = from.entities.size() - 1;
    const size_t at = dst.entities.size();
    for (const ArchetypeEdge::ColumnMove& m : edge.moves) {
      if (row != last) m.from->move_quiet_row_to(row, last, at, *m.to);
      else m.from->move_quiet_last_row_to(last, at, *m.to);
    }
  } else if (edge.trivial_moves) {
    for (const ArchetypeEdge::ColumnMove& m : edge.moves) m.from->move_trivial_row_to(row, *m.to, now);
  } else {
    for (const ArchetypeEdge::ColumnMove& m : edge.moves) m.from->move_row_to(row, *m.to, now);
  }
  if (edge.trivial_drops) {
    // Still the old last row, since unlink_row comes after all columns have been handled.
    // Unlinking first would make this index one too small.
    const size_t last = from.entities.size() - 1;
    if (row == last) {
      for (Column* c : edge.drops) c->pop_trivial(last);
    } else if (quiet) {
      for (Column* c : edge.drops) c->swap_remove_quiet(row, last);
    } else {
      for (Column* c : edge.drops) c->swap_remove_trivial(row, last);
    }
  } else {
    for (Column* c : edge.drops) c->swap_remove(row);
  }
  unlink_row(e, from, row);
  link_row(e, loc, dst);
}

// Keeps a direct index from component id to edge, for plain edges only. A null entry means that no
// plain edge is known, not that the component cannot be inserted or removed.
void World::remember_single(std::vector<const ArchetypeEdge*>& by_id, ComponentId id, const ArchetypeEdge& edge) {
  if (!edge.plain) return;
  if (id >= by_id.size()) by_id.resize(id + 1, nullptr);
  by_id[id] = &edge;
}

inline const ArchetypeEdge& World::remove_edge(ArchetypeId from, std::span<const ComponentId> ids) {
  const uint64_t h = edge_hash(ids.data(), ids.size());
  if (const ArchetypeEdge* hit = archetypes_[from]->remove_edges.find(ids.data(), ids.size(), h)) return *hit;
  return build_remove_edge(from, ids, h);
}

// Counterpart of build_insert_edge for removals. Ids that the archetype lacks are marked absent
// and otherwise ignored, and components that a removed one required stay.
const ArchetypeEdge& World::build_remove_edge(ArchetypeId from, std::span<const ComponentId> ids, uint64_t h) {
  auto edge = std::make_unique<ArchetypeEdge>();
  edge->from = from;
  edge->ids = SmallVec<ComponentId, 4>(ids.data(), ids.data() + ids.size());
  edge->hash = h;
  std::vector<ComponentId> gone;
  {
    const Archetype& src = *archetypes_[from];
    for (ComponentId id : ids) {
      const bool present = src.contains(id);
      edge->present.push_back(present ? 1 : 0);
      edge->columns.push_back(present ? column_index(src, id) : NO_COLUMN);
      if (!present) continue;
      ++edge->present_count;
      gone.push_back(id);
      const ComponentInfo& info = *components_[id];
      edge->replace_hook |= info.hooks.on_replace != nullptr;
      edge->remove_hook |= info.hooks.on_remove != nullptr;
    }
  }
  if (gone.empty()) {
    edge->to = from;
  } else {
    // set_difference needs both ranges sorted; `ids` comes in the caller's order, while an
    // archetype's components are sorted already. {1, 3, 5, 8} without {3, 8} leaves {1, 5}.
    std::sort(gone.begin(), gone.end());
    std::vector<ComponentId> rest;
    const Archetype& src = *archetypes_[from];
    std::set_difference(src.components.begin(), src.components.end(), gone.begin(), gone.end(),
                        std::back_inserter(rest));
    edge->to = find_or_create_archetype(std::move(rest));
  }
  const Archetype& src = *archetypes_[from];
  const Archetype& dst = *archetypes_[edge->to];
  for (ComponentId c : src.table_components) edge->column_map.push_back(column_index(dst, c));
  if (ids.size() == 1 && edge->present[0] != 0 && !edge->replace_hook && !edge->remove_hook) {
    make_plain(*edge);
    if (edge->columns[0] == NO_COLUMN) edge->sparse = sparse_sets_[ids[0]].get();
  }
  Archetype& src_mut = *archetypes_[from];
  const ArchetypeEdge& added = src_mut.remove_edges.add(std::move(edge));
  if (ids.size() == 1) remember_single(src_mut.remove_one, ids[0], added);
  return added;
}

// Moves the entity's table row to the edge's target; a column without a place there has its value
// removed. Sparse values are not touched. After an insert edge the new columns are one row short
// of the entity list until the caller pushes into them.
[[gnu::always_inline]] inline void World::move_entity(Entity e, EntityLocation& loc, const ArchetypeEdge& edge) {
  if (loc.archetype == edge.to) return;
  Archetype& from = *archetypes_[loc.archetype];
  Archetype& dst = *archetypes_[edge.to];
  if (&from.table == &dst.table) {
    relink(loc, from, dst);
    return;
  }
  const uint32_t row = loc.row;
  const Tick now = change_tick();
  for (size_t i = 0; i < from.columns.size(); ++i) {
    const uint32_t d = edge.column_map[i];
    if (d != NO_COLUMN) from.columns[i].move_row_to(row, dst.columns[d], now);
    else from.columns[i].swap_remove(row);
  }
  unlink_row(e, from, row);
  link_row(e, loc, dst);
}

// Tries the short insert. Missing means that the entity has no location, and Full that the caller
// must use the full path. Nothing has been changed in either case, so falling back is free of side
// effects.
World::PlainMove World::insert_one_plain(Entity e, ComponentId id, void* value) {
  if (entities_.needs_flush()) return PlainMove::Full;
  EntityLocation* loc = entities_.location_mut(e);
  if (!loc) return PlainMove::Missing;
  const ArchetypeEdge* edge = plain_edge(&Archetype::insert_one, last_insert_, loc->archetype, id);
  if (!edge) return PlainMove::Full;
  // Read once, so the value's added and changed ticks and the presence stamp agree.
  const Tick now = change_tick();
  if (edge->sparse) insert_sparse_plain(e, *loc, *edge, value);
  else if (move_plain(e, *loc, *edge)) edge->written->push_quiet(value, now);  // room made, nothing to log
  else edge->written->push(value, ComponentTicks{now, now}, false);
  // A registered component: the presence list covers it.
  stamp_registered_presence(id, now);
  return PlainMove::Done;
}


// -------------------------------------------------------------------- entities

Entity World::spawn_empty() {
  // Reserved entities get their rows before a new id is allocated, so allocation starts from
  // settled entity storage.
  flush_entities();
  const Entity e = entities_.alloc();
  link_row(e, entities_.location_mut(e.index), *archetypes_[0]);
  return e;
}

void World::materialise_reserved() {
  Archetype& empty = *archetypes_[0];
  entities_.flush([&](Entity e, EntityLocation& loc) { link_row(e, loc, empty); });
}

// Caches what spawning this bundle type needs. A bundle is plain if its components are all
// table-stored, without add or insert hooks and without requirements; one exception sends the
// bundle to the full path. Only a plain bundle gets a target archetype and column pointers.
const BundleInfo& World::make_bundle_info(uint32_t bundle_type_index, std::vector<ComponentId> (*ids)(World&)) {
  auto info = std::make_unique<BundleInfo>();
  info->ids = ids(*this);
  info->plain = true;
  for (ComponentId c : info->ids) {
    const ComponentInfo& ci = *components_[c];
    if (ci.storage != StorageKind::Table || ci.hooks.on_add || ci.hooks.on_insert || !ci.required.empty()) {
      info->plain = false;
    }
  }
  if (info->plain) {
    info->target = find_or_create_archetype(info->ids);
    const Archetype& a = *archetypes_[info->target];
    info->table = &archetypes_[info->target]->table;
    for (ComponentId c : info->ids) info->columns.push_back(&archetypes_[info->target]->columns[column_index(a, c)]);
  }
  if (info->plain) {
    // The array of plain bundles is indexed by bundle type and grows to just fit. For index 4 with
    // 2 entries it becomes 5 long, and entries 2 and 3 stay null, which marks them as not plain or
    // not yet built.
    if (bundle_type_index >= plain_bundle_count_) {
      const uint32_t count = bundle_type_index + 1;
      auto grown = std::make_unique<const BundleInfo*[]>(count);  // nulls
      std::copy(plain_bundles_.get(), plain_bundles_.get() + plain_bundle_count_, grown.get());
      plain_bundles_ = std::move(grown);
      plain_bundle_count_ = count;
    }
    // The plain pointer outlives the move into `bundles_` below, as only ownership changes and the
    // object stays in place.
    plain_bundles_[bundle_type_index] = info.get();
  }
  if (bundle_type_index >= bundles_.size()) bundles_.resize(bundle_type_index + 1);
  bundles_[bundle_type_index] = std::move(info);
  return *bundles_[bundle_type_index];
}

// `values` must follow the order of `info.ids`, because values and columns are paired by index.
// When it returns false, nothing was spawned and `out` is unchanged.
bool World::spawn_plain(const BundleInfo& info, void* const* values, Entity& out) {
  // Observers of lifecycle events need the full path. A requirement cannot
  // be registered later: its component has an archetype (`target`).
  if (!info.plain || lifecycle_observed()) return false;
  flush_entities();
  const Entity e = entities_.alloc();
  Archetype& a = *archetypes_[info.target];
  const Tick now = change_tick();
  const size_t n = info.ids.size();
  // One value goes onto each column and then link_row adds the entity, so columns and entity list
  // end at the same length.
  for (size_t i = 0; i < n; ++i) info.columns[i]->push(values[i], {now, now}, false);
  link_row(e, entities_.location_mut(e.index), a);
  // Every component here is registered, so the presence list covers it.
  // The bundle's components are exactly the archetype's.
  stamp_archetype_presence(a, now);
  out = e;
  return true;
}

void* World::get_erased(Entity e, ComponentId c) {
  const EntityLocation* loc = entities_.location(e);
  // The bound check also keeps an id unknown to this world from indexing `components_`.
  if (!loc || c >= components_.size()) return nullptr;
  Archetype& a = *archetypes_[loc->archetype];
  if (!a.contains(c)) return nullptr;
  if (components_[c]->storage == StorageKind::SparseSet) return sparse_sets_[c]->get(e);
  return a.column(c)->get(loc->row);
}

// `ticks` is written only on success; after a null result it still holds what the caller put
// there.
void* World::get_with_ticks(Entity e, TypeId type, TickCells& ticks) {
  const ComponentId c = component_id(type);
  if (c == INVALID_COMPONENT) return nullptr;
  TickCells t;
  if (!ticks_erased(e, c, t.added, t.changed, t.column)) return nullptr;
  t.last_run = last_change_tick_;
  t.this_run = change_tick();
  ticks = t;
  return get_erased(e, c);
}

// Returns pointers into the storage itself, so they are good only until the entity's row moves or
// the column reallocates. The outputs are left alone when the result is false.
bool World::ticks_erased(Entity e, ComponentId c, Tick*& added, Tick*& changed, Column*& column) {
  const EntityLocation* loc = entities_.location(e);
  if (!loc || c >= components_.size()) return false;
  Archetype& a = *archetypes_[loc->archetype];
  if (!a.contains(c)) return false;
  if (components_[c]->storage == StorageKind::SparseSet) {
    SparseSet& s = *sparse_sets_[c];
    added = s.added(e);
    changed = s.changed(e);
    column = &s.dense();
  } else {
    column = a.column(c);
    column->settle();  // a handle to one row needs that row's own tick
    added = &column->row_ticks()[loc->row].added;
    changed = &column->row_ticks()[loc->row].changed;
  }
  return true;
}

// ----------------------------------------------------------- lifecycle phases

void World::run_hooks(ComponentHook ComponentHooks::*which, Entity e, std::span<const ComponentId> ids,
                      HookCaller caller) {
  // Runs the hooks component by component in the order of `ids`. The list must not belong to
  // something that a hook can change, so callers pass their own copies.
  for (ComponentId c : ids) {
    if (ComponentHook h = components_[c]->hooks.*which) h(DeferredWorld(*this), HookContext{e, c, caller});
  }
}

void World::run_lifecycle(TypeId event, ComponentHook ComponentHooks::*which, Entity e,
                          std::span<const ComponentId> ids, HookCaller caller) {
  // Hooks for the whole list run before any observer. For {A, B} the order is hook A, hook B,
  // observers of A, observers of B.
  run_hooks(which, e, ids, caller);
  if (!observers_->has_lifecycle(event)) return;
  for (ComponentId c : ids) observers_->run_lifecycle(*this, event, e, c, caller);
}

// Gathers missing requirements depth first and without repeats, and the first one found supplies
// the constructor. If A requires B and C, and B also requires C, the result is B, then C as B
// defines it; A's own entry for C is skipped. Marking an id as seen before descending also ends
// circular requirements.
void World::collect_required(ComponentId id, const Archetype& arch, std::span<const BundleItem> items,
                             std::vector<const RequiredComponent*>& out, std::vector<ComponentId>& seen) {
  for (const RequiredComponent& r : components_[id]->required) {
    if (arch.contains(r.id)) continue;
    if (std::any_of(items.begin(), items.end(), [&](const BundleItem& b) { return b.id == r.id; })) continue;
    if (std::find(seen.begin(), seen.end(), r.id) != seen.end()) continue;
    seen.push_back(r.id);
    out.push_back(&r);
    collect_required(r.id, arch, items, out, seen);
  }
}

// The full insert: discard reactions, the move and the writes, then add and insert reactions. In a
// mode other than Replace, components that the entity already has keep their values and ticks and
// get no insert reaction. Inserting into a dead entity does nothing.
void World::insert_erased(Entity e, std::span<BundleItem> items, InsertMode mode, HookCaller caller) {
  flush_entities();
  if (!contains(e)) return;
  // Any result but Done has left the entity as it was, so the full path can start from the
  // beginning.
  if (items.size() == 1 && insert_one_plain(e, items[0].id, items[0].value) == PlainMove::Done) return;
  EntityLocation* loc = &entities_.location_mut(e.index);
  const ArchetypeEdge* edge = &insert_edge(loc->archetype, items);
  const bool observed = observers_->lifecycle_observers() != 0;
  const bool replace = mode == InsertMode::Replace;
  // The items of the bundle that `present` selects, in bundle order.
  auto select = [&](bool present, SmallVec<ComponentId, 16>& out) {
    for (size_t i = 0; i < items.size(); ++i) {
      if ((edge->present[i] != 0) == present) out.push_back(items[i].id);
    }
  };

  // 1. Discard reactions for values about to be replaced (old value readable).
  if (replace && edge->present_count != 0 && (observed || edge->replace_hook)) {
    // A copy of the ids, since the edge may be exchanged after the reactions have run.
    SmallVec<ComponentId, 16> existing;
    select(true, existing);
    const ArchetypeId before = loc->archetype;
    run_lifecycle(TypeId::of<Replace>(), &ComponentHooks::on_replace, e, existing, caller);
    if (!contains(e)) return;
    // A reaction may have despawned the entity or changed its components. The location is fetched
    // again, and a new archetype needs a new edge, as the old one's column indices belong to
    // another source.
    loc = &entities_.location_mut(e.index);
    if (loc->archetype != before) edge = &insert_edge(loc->archetype, items);
  }

  // 2. Structural write, adding missing required components.
  move_entity(e, *loc, *edge);
  const Tick now = change_tick();
  Archetype& arch = *archetypes_[loc->archetype];
  const uint32_t row = loc->row;
  // Must run after move_entity: `row` is the row in the target, where a new component's column is
  // one short, so its push lands on exactly that row. A present component already has a value
  // there and is replaced in place.
  auto write = [&](ComponentId id, uint32_t column, void* value, bool is_new) {
    if (column == NO_COLUMN) sparse_sets_[id]->insert(e, value, now);
    else if (is_new) arch.columns[column].push(value, ComponentTicks{now, now}, false);
    else arch.columns[column].replace(row, value, now);
  };
  for (size_t i = 0; i < items.size(); ++i) {
    const bool is_new = edge->present[i] == 0;
    if (!is_new && !replace) continue;
    write(items[i].id, edge->columns[i], items[i].value, is_new);
  }
  for (size_t k = 0; k < edge->required.size(); ++k) {
    const ComponentId id = edge->required_ids[k];
    // Required components have no value in the bundle, so one is built in a buffer, written, and
    // then destroyed. The destroy is needed because the buffer frees only its memory.
    ValueBuffer tmp(*components_[id]);
    edge->required[k]->construct(tmp.ptr);
    write(id, edge->required_columns[k], tmp.ptr, true);
    components_[id]->destroy(tmp.ptr);
  }
  // Presence records that a component came or went, so replaced values are left out.
  for (size_t i = 0; i < items.size(); ++i) {
    if (edge->present[i] == 0) stamp_presence(items[i].id);
  }
  for (ComponentId id : edge->required_ids) stamp_presence(id);

  // True if the archetype gained something. For two items of which one was present, 1 != 2 holds;
  // for two present items without requirements it does not, and add reactions are skipped.
  const bool fresh = edge->present_count != items.size() || !edge->required_ids.empty();
  const bool insert_reactions =
      observed || edge->insert_hook_new || (replace && edge->insert_hook_present);
  if (!insert_reactions && !(fresh && edge->add_hook)) return;
  // 3. Add reactions for new components: explicit ones, then required ones.
  SmallVec<ComponentId, 16> added;
  select(false, added);
  for (ComponentId id : edge->required_ids) added.push_back(id);
  if (!added.empty()) run_lifecycle(TypeId::of<Add>(), &ComponentHooks::on_add, e, added, caller);
  // 4. Insert reactions for every inserted component.
  if (!insert_reactions) return;
  SmallVec<ComponentId, 16> inserted;
  for (size_t i = 0; i < items.size(); ++i) {
    if (replace || edge->present[i] == 0) inserted.push_back(items[i].id);
  }
  for (ComponentId id : edge->required_ids) inserted.push_back(id);
  // An add reaction may have despawned the entity, and then there is nothing left to announce as
  // inserted.
  if (!contains(e)) return;
  run_lifecycle(TypeId::of<Insert>(), &ComponentHooks::on_insert, e, inserted, caller);
}

// `take_into`, if given, runs parallel to `ids`: a non-null entry receives that value, and a null
// entry means the value is destroyed. An entry whose component is absent is not written to, so the
// caller must be able to tell.
void World::remove_erased(Entity e, std::span<const ComponentId> ids, void* const* take_into, HookCaller caller) {
  flush_entities();
  if (!contains(e)) return;
  if (ids.size() == 1 && !take_into && remove_one_plain(e, ids[0]) == PlainMove::Done) return;
  EntityLocation* loc = &entities_.location_mut(e.index);
  const ArchetypeEdge* edge = &remove_edge(loc->archetype, ids);
  if (edge->present_count == 0) return;
  if (observers_->lifecycle_observers() != 0 || edge->replace_hook || edge->remove_hook) {
    SmallVec<ComponentId, 16> present;
    for (size_t i = 0; i < ids.size(); ++i) {
      if (edge->present[i]) present.push_back(ids[i]);
    }
    const ArchetypeId before = loc->archetype;
    run_lifecycle(TypeId::of<Replace>(), &ComponentHooks::on_replace, e, present, caller);
    run_lifecycle(TypeId::of<Remove>(), &ComponentHooks::on_remove, e, present, caller);
    if (!contains(e)) return;
    loc = &entities_.location_mut(e.index);
    // The reactions may have removed some of these components themselves. The new edge counts only
    // what is left, and if that is none, the removal ends here without stamping presence or
    // logging.
    if (loc->archetype != before) {
      edge = &remove_edge(loc->archetype, ids);
      if (edge->present_count == 0) return;
    }
  }
  // Taken values leave before the move; the rest are destroyed by it.
  Archetype& from = *archetypes_[loc->archetype];
  // Sparse values are taken out here, because move_entity deals with table columns only.
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!edge->present[i]) continue;
    void* into = take_into ? take_into[i] : nullptr;
    if (edge->columns[i] == NO_COLUMN) {
      if (into) sparse_sets_[ids[i]]->remove_relocate(e, into);
      else sparse_sets_[ids[i]]->remove(e);
    } else if (into) {
      // Move the taken value out; the moved-from value is destroyed by the move.
      Column& col = from.columns[edge->columns[i]];
      col.info().move_construct(into, col.get(loc->row));
    }
  }
  move_entity(e, *loc, *edge);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!edge->present[i]) continue;
    // Stamped and logged only after the removal is complete, and only for components that the edge
    // found present.
    stamp_presence(ids[i]);
    removed_.push(ids[i], e);
  }
}

// On the full path the result is true even if the entity did not have the component; it tells that
// the entity was alive.
bool World::remove_one_applied(Entity e, ComponentId id) {
  const PlainMove m = remove_one_plain(e, id);
  if (m == PlainMove::Done) [[likely]] {
    flush_after_plain_move();
    return true;
  }
  if (m == PlainMove::Missing || !contains(e)) return false;
  remove_erased(e, std::span<const ComponentId>(&id, 1), nullptr, HookCaller::Direct);
  flush();
  return true;
}

bool World::despawn_applied(Entity e) { return despawn(e); }

// `e` must be alive, as its location is used without a check. Returns false if a reaction
// despawned the entity first.
bool World::despawn_full(Entity e) {
  {
    const Archetype& arch = *archetypes_[entities_.location(e)->archetype];
    // Reactions only when something listens: hooks here or lifecycle observers.
    const bool observed = observers_->lifecycle_observers() != 0;
    if (arch.any_replace_hook || arch.any_remove_hook || arch.any_despawn_hook || observed) {
      // The list is fixed before the reactions run, so all three events cover the components held
      // at the start, even if a hook removes one of them.
      const std::vector<ComponentId> all = arch.components;
      run_lifecycle(TypeId::of<Replace>(), &ComponentHooks::on_replace, e, all, HookCaller::Despawn);
      run_lifecycle(TypeId::of<Remove>(), &ComponentHooks::on_remove, e, all, HookCaller::Despawn);
      run_lifecycle(TypeId::of<Despawn>(), &ComponentHooks::on_despawn, e, all, HookCaller::Despawn);
      if (!contains(e)) return false;
    }
  }
  // Looked up again, since the reactions may have moved the entity to another archetype; what
  // follows must clean up the one it is in now.
  EntityLocation& loc = entities_.location_mut(e.index);
  Archetype& arch = *archetypes_[loc.archetype];
  for (ComponentId c : arch.sparse_components) sparse_sets_[c]->remove(e);
  // Every component here is registered, so the presence list covers it.
  const Tick now = change_tick();
  Tick* presence = presence_.data();
  for (ComponentId c : arch.components) presence[c] = now;
  ++presence_epoch_;
  if (removed_.any_watched()) {
    for (ComponentId c : arch.components) removed_.push(c, e);
  }
  // The columns give up the row while `loc.row` is still right; unlink_row then takes the entity
  // itself out.
  for (Column& col : arch.columns) col.swap_remove(loc.row);
  unlink_row(e, arch, loc.row);
  if (arch.is_resource) {
    // The map is keyed by type, so the holder has to be searched for by entity. Without the erase,
    // resource_entity would go on returning a dead entity.
    for (auto it = resources_.begin(); it != resources_.end(); ++it) {
      if (it->second == e) {
        resources_.erase(it);
        resources_changed();
        break;
      }
    }
  }
  entities_.free(e);
  // Comes last, so commands queued by the reactions see the entity already gone.
  flush();
  return true;
}

bool World::clear_entity(Entity e) {
  if (!contains(e)) return false;
  // Copied because the entity leaves this archetype during the call. The entity itself stays
  // alive, without components, unless a reaction despawns it.
  std::vector<ComponentId> all = archetypes_[entities_.location(e)->archetype]->components;
  remove_erased(e, all, nullptr, HookCaller::Direct);
  flush();
  return true;
}

// Empties the world without running hooks or lifecycle reactions. Archetypes, tables, component
// ids and cached edges stay, so later spawns reuse them.
void World::clear_all() {
  for (auto& t : tables_) {
    for (Column& c : t->columns) c.clear();
    t->entities.clear();
  }
  for (auto& a : archetypes_) {
    a->rows = 0;
  }
  for (auto& sp : sparse_sets_) {
    if (sp) sp->clear();
  }
  entities_.clear();
  resources_.clear();
  resources_changed();
  non_send_.clear();
  ++non_send_generation_;
  observers_->clear();
  const Tick now = change_tick();
  // Stamps every component as changed, including ones that no entity had.
  std::fill(presence_.begin(), presence_.end(), now);
  forget_presence_stamps();
}

// ----------------------------------------------------------------- ticks

void World::forget_presence_stamps() {
  // An archetype's stamp lets later code assume that its components' presence ticks are current.
  // Once those ticks are rewritten from outside, the stamps have to go.
  for (auto& a : archetypes_) a->presence_stamped = Archetype::PRESENCE_UNSTAMPED;
  // A clear or the age check rewrote presence ticks; a jump of the clock
  // moved every tick's age at once.
  ++presence_epoch_;
}

void World::clear_trackers() {
  removed_.rotate();
  // The new value becomes the base for later change checks, so changes made before this call count
  // as old.
  last_change_tick_ = increment_change_tick();
}

void World::add_tick_checker(std::weak_ptr<SystemMeta> meta) {
  // Metas may come and go between checks: the gone ones leave before the
  // list grows.
  if (tick_checkers_.size() == tick_checkers_.capacity()) {
    // Pruning only when the vector is full keeps most calls to a plain append, and may free enough
    // room to avoid growing.
    std::erase_if(tick_checkers_, [](const std::weak_ptr<SystemMeta>& m) { return m.expired(); });
  }
  tick_checkers_.push_back(std::move(meta));
}

bool World::check_change_ticks() {
  const Tick now = change_tick();
  // What is compared is the distance since the last check: with a threshold of 100 and a last
  // check at 40, a clock at 139 returns false and one at 140 goes on.
  if (static_cast<Tick>(now - last_check_tick_) < CHECK_TICK_THRESHOLD) return false;
  note_resource_write();
  for (auto& t : tables_) {
    for (Column& c : t->columns) c.check_ticks(now);
  }
  for (auto& s : sparse_sets_) {
    if (s) s->dense().check_ticks(now);
  }
  for (auto& info : components_) {
    if (info->tracks_column_changes) Column::check_summary_cell(info->changed_summary.value, now);
  }
  for (Tick& t : presence_) {
    // Zero is the value a presence entry gets at registration, and it stays zero here instead of
    // being turned into a tick.
    if (t != 0) check_tick(t, now);
  }
  forget_presence_stamps();
  for (auto& [_, slot] : non_send_) {
    check_tick(slot.ticks.added, now);
    check_tick(slot.ticks.changed, now);
  }
  std::erase_if(tick_checkers_, [](const std::weak_ptr<SystemMeta>& m) { return m.expired(); });
  for (const std::weak_ptr<SystemMeta>& m : tick_checkers_) {
    // lock() keeps the meta alive while its tick is adjusted, and gives null if the meta has gone.
    if (const std::shared_ptr<SystemMeta> meta = m.lock()) check_tick(meta->last_run, now);
  }
  last_check_tick_ = now;
  return true;
}

// --------------------------------------------------------------- commands

void World::flush_pending() {
  // Reserved entities get their rows first, so that the queued commands can find them. The loop
  // runs until the queue is empty, which includes commands queued by the ones it applies.
  flush_entities();
  while (!internal_queue_.empty()) internal_queue_.apply(*this);
}

Commands World::commands() { return Commands(internal_queue_, *this); }

// ----------------------------------------------------------------- events

void World::trigger_erased(TypeId event_type, void* event, Entity target, ComponentId component,
                           bool propagates, Entity (*traverse)(const World&, Entity)) {
  TriggerContext ctx;
  ctx.event_type = event_type;
  ctx.event = event;
  ctx.original = target;
  ctx.current = target;
  ctx.component = component;
  ctx.propagate = propagates;
  // An event without a target reaches global observers only, and there is nothing to propagate
  // from.
  if (target == Entity::PLACEHOLDER) {
    observers_->run_global(*this, ctx);
    return;
  }
  // Each hop runs the global observers, then those of the current entity.
  std::vector<Entity> visited;
  for (;;) {
    observers_->run_global(*this, ctx);
    observers_->run_entity(*this, ctx);
    // Read after the observers have run on the same `ctx`. Without a traversal function the event
    // stays at its first target.
    if (!ctx.propagate || !traverse) break;
    const Entity next = traverse(*this, ctx.current);
    if (next == Entity::PLACEHOLDER || !contains(next)) break;
    if (std::find(visited.begin(), visited.end(), next) != visited.end()) break;  // a cycle
    visited.push_back(ctx.current);
    ctx.current = next;
  }
}

// A traversal for trigger_erased that climbs from child to parent. An entity without ChildOf gives
// PLACEHOLDER, which ends the walk at the root.
Entity parent_traversal(const World& w, Entity e) {
  const ChildOf* c = w.get<ChildOf>(e);
  return c ? c->parent : Entity::PLACEHOLDER;
}

}  // namespace ecs
