#include "ecs/observer.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "internal/system_run.hpp"

namespace ecs {

void ObserverState::on_insert(DeferredWorld w, HookContext ctx) {
  const ObserverState* s = w.get<ObserverState>(ctx.entity);
  if (!s) return;
  // The walk runs listed observers without checking their world each time:
  // a system set up in another world is refused here, once.
  QUON_CHECK(!s->system || !s->system->is_initialized() || s->system->meta().world_id == w.world().id(),
             "system state used with a world other than its own");
  w.world().observers().add(ctx.entity, *s);
}

void ObserverState::on_replace(DeferredWorld w, HookContext ctx) {
  if (const ObserverState* s = w.get<ObserverState>(ctx.entity)) w.world().observers().remove(ctx.entity, *s);
}

void ObservedBy::on_despawn(DeferredWorld w, HookContext ctx) {
  if (const ObservedBy* by = w.get<ObservedBy>(ctx.entity)) {
    for (Entity o : by->observers) w.commands().entity(o).try_despawn();
  }
}

namespace detail {
Entity spawn_observer(World& w, std::unique_ptr<System> system, TypeId event, ComponentId component,
                      const Entity* target) {
  ObserverState s;
  s.system = std::move(system);
  s.event = event;
  s.component = component;
  if (!target) return w.spawn(Internal{}, std::move(s));
  s.watched.push_back(*target);
  const Entity obs = w.spawn(Internal{}, std::move(s));
  if (Mut<ObservedBy> by = w.get_mut<ObservedBy>(*target)) {
    by->observers.push_back(obs);
  } else {
    w.insert(*target, ObservedBy{{obs}});
  }
  return obs;
}
}  // namespace detail

uint32_t detail::event_index(TypeId event) {
  static std::mutex mutex;
  static std::unordered_map<const void*, uint32_t> indices;
  std::lock_guard lock(mutex);
  return indices.try_emplace(event.raw(), static_cast<uint32_t>(indices.size())).first->second;
}

uint32_t detail::note_event_index(TypeId event, std::atomic<uint32_t>& slot) {
  const uint32_t index = event_index(event);
  slot.store(index, std::memory_order_relaxed);
  return index;
}

namespace {
bool is_lifecycle(TypeId t) {
  return t == TypeId::of<Add>() || t == TypeId::of<Insert>() || t == TypeId::of<Replace>() ||
         t == TypeId::of<Remove>() || t == TypeId::of<Despawn>();
}
}  // namespace

ObserverIndex::ObserverIndex(detail::ObserverWalks& walks) : table_(16), walks_(walks) {}
ObserverIndex::~ObserverIndex() = default;

ObserverIndex::PerEvent& ObserverIndex::find_or_add(TypeId event) {
  if (PerEvent* pe = find(event)) return *pe;
  if ((events_.size() + 1) * 2 > table_.size()) {
    std::vector<TableEntry> old(table_.size() * 2);
    old.swap(table_);
    const size_t mask = table_.size() - 1;
    for (const TableEntry& t : old) {
      if (!t.type) continue;
      size_t i = slot_of(t.type, mask);
      while (table_[i].type) i = (i + 1) & mask;
      table_[i] = t;
    }
  }
  const size_t mask = table_.size() - 1;
  size_t i = slot_of(event.raw(), mask);
  while (table_[i].type) i = (i + 1) & mask;
  events_.push_back(std::make_unique<PerEvent>());
  events_.back()->event = event;
  table_[i] = TableEntry{event.raw(), events_.back().get()};
  const uint32_t index = detail::event_index(event);
  auto& by_index = walks_.global_by_index;
  if (index >= by_index.size()) {
    by_index.resize(index + 1, &walks_.none);
    walks_.global_count = static_cast<uint32_t>(by_index.size());
  }
  by_index[index] = &events_.back()->global;
  return *events_.back();
}

void ObserverIndex::add(Entity observer, const ObserverState& s) {
  if (!s.system) return;
  if (is_lifecycle(s.event)) ++lifecycle_;
  // Observer commands join the world's queue: they apply once the
  // operation or trigger that ran the observer has finished.
  s.system->meta().commands_to_world = true;
  PerEvent& pe = find_or_add(s.event);
  ++pe.observers;
  const Slot slot{observer, s.system.get(), s.component};
  if (!s.watched.empty()) {
    for (Entity e : s.watched) pe.by_entity[e].push_back(slot);
  } else if (s.component != INVALID_COMPONENT) {
    pe.by_component[s.component].push_back(slot);
  } else {
    pe.global.push_back(slot);
  }
  order_.push_back(observer);
}

void ObserverIndex::remove(Entity observer, const ObserverState& s) {
  PerEvent* pe = find(s.event);
  if (!s.system || !pe) return;
  bool listed = false;
  auto drop = [&](List& list) {
    for (Slot& slot : list) {
      if (slot.observer != observer || !slot.system) continue;
      listed = true;
      slot.forget();
    }
    // A list being walked keeps its slots in place until the walk ends.
    if (walks_.running == 0) {
      std::erase_if(list, [](const Slot& slot) { return slot.system == nullptr; });
    } else {
      walks_.removed_while_running = true;
    }
  };
  drop(pe->global);
  for (Entity e : s.watched) {
    if (auto f = pe->by_entity.find(e); f != pe->by_entity.end()) {
      drop(f->second);
      if (f->second.empty() && walks_.running == 0) pe->by_entity.erase(f);
    }
  }
  if (s.component != INVALID_COMPONENT) {
    if (auto f = pe->by_component.find(s.component); f != pe->by_component.end()) drop(f->second);
  }
  if (!listed) return;
  if (is_lifecycle(s.event)) --lifecycle_;
  --pe->observers;
  order_.erase(std::remove(order_.begin(), order_.end(), observer), order_.end());
}

void ObserverIndex::clear() {
  for (auto& pe : events_) {
    for (Slot& slot : pe->global) slot.forget();
    for (auto& [e, list] : pe->by_entity) {
      for (Slot& slot : list) slot.forget();
    }
    for (auto& [c, list] : pe->by_component) {
      for (Slot& slot : list) slot.forget();
    }
    pe->observers = 0;
  }
  order_.clear();
  lifecycle_ = 0;
  walks_.removed_while_running = true;
  if (walks_.running == 0) compact();
}

void ObserverIndex::compact() {
  walks_.removed_while_running = false;
  auto removed = [](const Slot& slot) { return slot.system == nullptr; };
  for (auto& pe : events_) {
    std::erase_if(pe->global, removed);
    for (auto it = pe->by_entity.begin(); it != pe->by_entity.end();) {
      std::erase_if(it->second, removed);
      it = it->second.empty() ? pe->by_entity.erase(it) : std::next(it);
    }
    for (auto& [c, list] : pe->by_component) std::erase_if(list, removed);
  }
}

// Observers added while running take effect from the next trigger: the
// walk stops at the length the list had when it began. The list may grow
// (and move) meanwhile, so each slot is read by index.
void ObserverIndex::run_list(World& w, List& list, TriggerContext& ctx) {
  struct Walk {
    ObserverIndex& index;
    explicit Walk(ObserverIndex& i) : index(i) { ++index.walks_.running; }
    ~Walk() {
      if (--index.walks_.running == 0 && index.walks_.removed_while_running) index.compact();
    }
  } walk(*this);
  const size_t n = list.size();
  const ComponentId component = ctx.component;
  for (size_t i = 0; i < n; ++i) {
    // Only the fields the walk needs, read before the call that may move
    // the list.
    const Slot& slot = list.data()[i];
    System* const sys = slot.system;
    const ComponentId wanted = slot.component;
    const System::BareRun bare = slot.bare;
    if (!sys) continue;
    // Entity-watching lifecycle observers are listed per entity, not per
    // component: keep each to the component it names.
    if (wanted != INVALID_COMPONENT && wanted != component) continue;
    if (!bare) [[unlikely]] {
      run_slow(w, list, i, ctx);
      continue;
    }
    // A bare observer: observers run with exclusive use of the world, so
    // the tick draw needs no atomic read-modify-write, and a listed
    // observer belongs to this world (checked when it was listed). The
    // rare end of a panic is out of line, so that the walk keeps its
    // registers for itself.
    const Tick this_run = w.increment_change_tick_exclusive();
    handler_panic() = false;
    bool ran_it = true;
    try {
      ran_it = bare(*sys, w, &ctx, this_run);
    } catch (...) {
      slot_panicked(w, list, i, this_run);
    }
    // The slot is at its index still (walks only append to a list and mark
    // removed slots); an observer its own run removed may be gone, and one
    // skipped for a missing parameter keeps its tick.
    const Slot& ran = list.data()[i];
    if (ran_it && ran.last_run) *ran.last_run = this_run;
  }
}

void ObserverIndex::run_slow(World& w, List& list, size_t i, TriggerContext& ctx) {
  System& sys = *list[i].system;
  if (!sys.is_initialized()) sys.initialize(w);
  const Tick this_run = w.increment_change_tick_exclusive();
  const System::BareRun bare = sys.bare_run();
  if (!bare) {
    const Tick previous = sys.last_run();
    detail::ValidatedRun run = detail::run_validated_contained(sys, w, this_run, &ctx, nullptr);
    // As below: the run may have removed this observer, and its system.
    System* const still = list[i].system == &sys ? &sys : nullptr;
    detail::finish_validated(still, w, previous, this_run, run, ErrorContext::Kind::Observer, "Observer panicked");
    return;
  }
  handler_panic() = false;
  bool ran = true;
  try {
    ran = bare(sys, w, &ctx, this_run);
  } catch (...) {
    slot_panicked(w, list, i, this_run);
  }
  // Found again by index: the run may have added observers (moving the
  // list) or removed this one (its system may be gone).
  Slot& slot = list[i];
  if (slot.system != &sys) return;
  if (ran) sys.set_last_run(this_run);
  // Initialised now: later walks call it straight through its slot.
  slot.bare = bare;
  slot.last_run = &sys.meta().last_run;
}

void ObserverIndex::slot_panicked(World& w, List& list, size_t i, Tick this_run) {
  if (System* sys = list[i].system) {
    bare_observer_panicked(*sys, w, this_run);
    return;
  }
  // Removed by its own run: its system may be gone, so it is reported
  // without its name.
  if (handler_panic()) throw;
  detail::report_run_panic(w, ErrorContext{ErrorContext::Kind::Observer, "removed observer", this_run, {}, false},
                           "Observer panicked");
}

// The world's side of the inline walk (World::trigger_global).
void World::run_observer_slot(detail::ObserverList& list, size_t i, TriggerContext& ctx) {
  observers_->run_unlisted_slot(*this, list, i, ctx);
}
void World::trigger_unnumbered(TypeId event_type, std::atomic<uint32_t>& number, void* event) {
  (void)detail::note_event_index(event_type, number);
  trigger_global(event_type, number, event);
}
void World::compact_observers() { observers_->compact_after_walks(); }
void World::observer_panicked(detail::ObserverList& list, size_t i, Tick this_run) {
  ObserverIndex::slot_panicked(*this, list, i, this_run);
}

// Inside the handler of a bare observer's exception: rethrows what a
// handler marked to escape, reports the rest.
void ObserverIndex::bare_observer_panicked(System& sys, World& w, Tick this_run) {
  if (handler_panic()) throw;
  const Tick previous = sys.last_run();
  sys.set_last_run(this_run);
  detail::report_run_panic(w, ErrorContext{ErrorContext::Kind::Observer, sys.name(), previous, {}, false},
                           "Observer panicked");
}

void ObserverIndex::run_entity(World& w, TriggerContext& ctx) {
  PerEvent* pe = find(ctx.event_type);
  if (!pe || pe->by_entity.empty()) return;
  auto f = pe->by_entity.find(ctx.current);
  if (f == pe->by_entity.end() || f->second.empty()) return;
  run_list(w, f->second, ctx);
}

void ObserverIndex::run_lifecycle(World& w, TypeId event, Entity e, ComponentId c, HookCaller caller) {
  PerEvent* pe = find(event);
  if (!pe || pe->observers == 0) return;
  TriggerContext ctx;
  ctx.event_type = event;
  EntityEvent ev{e};
  ctx.event = &ev;
  ctx.current = e;
  ctx.original = e;
  ctx.component = c;
  ctx.caller = caller;
  if (!pe->global.empty()) run_list(w, pe->global, ctx);
  if (!pe->by_entity.empty()) {
    if (auto f = pe->by_entity.find(e); f != pe->by_entity.end()) run_list(w, f->second, ctx);
  }
  if (!pe->by_component.empty()) {
    if (auto f = pe->by_component.find(c); f != pe->by_component.end()) run_list(w, f->second, ctx);
  }
}

}  // namespace ecs
