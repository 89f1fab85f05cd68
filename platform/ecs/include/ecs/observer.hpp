#pragma once
// Observers: systems run when an event is triggered.
//
// An observer is an entity carrying `ObserverState` (and `Internal`). Global
// observers see every trigger of their event; entity observers watch listed
// entities and are despawned with them; lifecycle observers (`On<Add, T>`)
// see one component. Observers of one event run in registration order:
// global ones first, then those of the current entity, then the
// component-specific ones.
//
// The index lists, per event, the observers' systems themselves: a trigger
// finds its event's lists through a small table keyed by event type, and
// runs the systems without looking their entities up. Lists are walked in
// place; an observer added while its event runs takes effect from the next
// trigger, and one removed while it runs is passed over from then on. A
// typed trigger of an event without a target finds its global list in a
// dense table by event number and walks it inline (World::trigger_global),
// calling each initialised observer with a bare run (its event alone, or
// parameters fetched straight from the world) through its slot.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/observer_list.hpp"
#include "ecs/params.hpp"
#include "ecs/system.hpp"

namespace ecs {

struct ObserverState {
  static constexpr auto storage = StorageKind::SparseSet;
  std::unique_ptr<System> system;
  TypeId event;
  ComponentId component = INVALID_COMPONENT;  // lifecycle observers only
  std::vector<Entity> watched;

  // Listed when inserted; unlisted when replaced, removed or despawned (the
  // replace phase runs first in each), while the value is still present.
  static void on_insert(DeferredWorld w, HookContext ctx);
  static void on_replace(DeferredWorld w, HookContext ctx);
};

// On an observed entity: its entity observers, despawned with it.
struct ObservedBy {
  static constexpr auto storage = StorageKind::SparseSet;
  std::vector<Entity> observers;
  static void on_despawn(DeferredWorld w, HookContext ctx);
};

class ObserverIndex {
 public:
  // `walks` is the owning world's (World::walks_), which outlives the index.
  explicit ObserverIndex(detail::ObserverWalks& walks);
  ~ObserverIndex();
  ObserverIndex(const ObserverIndex&) = delete;
  ObserverIndex& operator=(const ObserverIndex&) = delete;

  void add(Entity observer, const ObserverState& s);
  void remove(Entity observer, const ObserverState& s);
  // Forgets every observer (the world dropped them without hooks).
  void clear();
  bool has_lifecycle(TypeId event) const {
    const PerEvent* pe = find(event);
    return pe && pe->observers != 0;
  }
  // Observers of Add, Insert, Replace, Remove or Despawn, all components.
  size_t lifecycle_observers() const { return lifecycle_; }
  // The same count, by address: the world reads it inline on structural paths.
  const size_t& lifecycle_count() const { return lifecycle_; }
  void run_global(World& w, TriggerContext& ctx) {
    PerEvent* pe = find(ctx.event_type);
    if (pe && !pe->global.empty()) run_list(w, pe->global, ctx);
  }
  // The lists the world's typed trigger walks (World::trigger_global).
  detail::ObserverWalks& walks() { return walks_; }
  // Runs the observer of list[i] that the inline walk passes over (one not
  // initialised yet, or not bare), and makes the slot bare when it can be.
  void run_unlisted_slot(World& w, detail::ObserverList& list, size_t i, TriggerContext& ctx) {
    run_slow(w, list, i, ctx);
  }
  // Drops the slots removed while lists ran (once no walk runs).
  void compact_after_walks() { compact(); }
  // Inside the handler of the exception of list[i]'s bare observer:
  // rethrows what a handler marked to escape, reports the rest (also for
  // an observer its own run removed).
  [[gnu::cold, gnu::noinline]] static void slot_panicked(World& w, detail::ObserverList& list, size_t i,
                                                         Tick this_run);
  void run_entity(World& w, TriggerContext& ctx);
  void run_lifecycle(World& w, TypeId event, Entity e, ComponentId c, HookCaller caller);
  // Every observer entity, in registration order (introspection).
  std::vector<Entity> all() const { return order_; }

 private:
  using Slot = detail::ObserverSlot;
  using List = detail::ObserverList;
  struct PerEvent {
    TypeId event;
    size_t observers = 0;
    List global;
    std::unordered_map<Entity, List> by_entity;
    std::unordered_map<ComponentId, List> by_component;
  };
  // Open addressing on the event type's identity; the value is the
  // event's entry in events_ (which never moves).
  struct TableEntry {
    const void* type = nullptr;
    PerEvent* event = nullptr;
  };
  static size_t slot_of(const void* type, size_t mask) {
    // Type tags are distinct static objects: mix the address bits.
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(type) >> 3) * 0x9E3779B97F4A7C15ull >> 32) & mask;
  }
  const PerEvent* find(TypeId event) const {
    const size_t mask = table_.size() - 1;
    for (size_t i = slot_of(event.raw(), mask);; i = (i + 1) & mask) {
      const TableEntry& t = table_[i];
      if (t.type == event.raw()) return t.event;
      if (!t.type) return nullptr;
    }
  }
  PerEvent* find(TypeId event) { return const_cast<PerEvent*>(std::as_const(*this).find(event)); }
  PerEvent& find_or_add(TypeId event);
  void run_list(World& w, List& list, TriggerContext& ctx);
  // The walk past its bare slots: initialises, validates and runs the
  // observer of list[i], and makes its slot bare when it can be.
  void run_slow(World& w, List& list, size_t i, TriggerContext& ctx);
  [[gnu::cold, gnu::noinline]] static void bare_observer_panicked(System& sys, World& w, Tick this_run);
  // Drops the slots removed while lists ran, and entity lists left empty.
  void compact();

  std::vector<std::unique_ptr<PerEvent>> events_;  // dense, in first-seen order
  std::vector<TableEntry> table_;                  // a power of two, at most half full
  std::vector<Entity> order_;
  size_t lifecycle_ = 0;
  detail::ObserverWalks& walks_;
};

namespace detail {
template <class T>
struct OnTraits;
template <class E, class C>
struct OnTraits<On<E, C>> {
  using Event = E;
  using Component = C;
};

// Spawns the observer entity running `system` for `event` (and
// `component`, for lifecycle observers); with a `target`, it watches that
// entity and is despawned with it (a missing target adds nothing).
Entity spawn_observer(World& w, std::unique_ptr<System> system, TypeId event, ComponentId component,
                      const Entity* target);

template <auto F>
Entity add_observer(World& w, const Entity* target) {
  using Input = typename FunctionSystem<F>::Input;
  static_assert(is_on<Input>::value, "an observer's first parameter is On<E> or On<E, C>");
  using E = typename OnTraits<Input>::Event;
  using C = typename OnTraits<Input>::Component;
  ComponentId component = INVALID_COMPONENT;
  if constexpr (!std::is_void_v<C>) component = w.register_component<C>();
  return spawn_observer(w, make_system<F>(), TypeId::of<E>(), component, target);
}
}  // namespace detail

// Adds a global observer; returns its entity.
template <auto F>
Entity add_observer(World& w) {
  return detail::add_observer<F>(w, nullptr);
}

// Adds an observer watching `target`; it is despawned with `target`.
template <auto F>
Entity observe_entity(World& w, Entity target) {
  if (!w.contains(target)) return Entity::PLACEHOLDER;
  return detail::add_observer<F>(w, &target);
}

template <auto F>
EntityCommands& EntityCommands::observe() {
  const Entity e = entity_;
  cmds_.queue_ref().push([e](World& w) { observe_entity<F>(w, e); }, "observe");
  return *this;
}

}  // namespace ecs
