#include "ecs/observer.hpp"

#include <algorithm>

#include "ecs/small_vec.hpp"

namespace ecs {

void ObserverState::on_add(DeferredWorld w, HookContext ctx) {
  if (const ObserverState* s = w.get<ObserverState>(ctx.entity)) w.world().observers().add(ctx.entity, *s);
}

void ObserverState::on_remove(DeferredWorld w, HookContext ctx) {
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

namespace {
bool is_lifecycle(TypeId t) {
  return t == TypeId::of<Add>() || t == TypeId::of<Insert>() || t == TypeId::of<Replace>() ||
         t == TypeId::of<Remove>() || t == TypeId::of<Despawn>();
}
}  // namespace

void ObserverIndex::add(Entity observer, const ObserverState& s) {
  if (is_lifecycle(s.event)) ++lifecycle_;
  PerEvent& pe = events_[s.event];
  if (!s.watched.empty()) {
    for (Entity e : s.watched) pe.by_entity[e].push_back(observer);
  } else if (s.component != INVALID_COMPONENT) {
    pe.by_component[s.component].push_back(observer);
  } else {
    pe.global.push_back(observer);
  }
  order_.push_back(observer);
}

void ObserverIndex::remove(Entity observer, const ObserverState& s) {
  if (is_lifecycle(s.event)) --lifecycle_;
  auto drop = [&](std::vector<Entity>& v) { v.erase(std::remove(v.begin(), v.end(), observer), v.end()); };
  auto it = events_.find(s.event);
  if (it != events_.end()) {
    PerEvent& pe = it->second;
    drop(pe.global);
    for (Entity e : s.watched) {
      if (auto f = pe.by_entity.find(e); f != pe.by_entity.end()) {
        drop(f->second);
        if (f->second.empty()) pe.by_entity.erase(f);
      }
    }
    if (s.component != INVALID_COMPONENT) {
      if (auto f = pe.by_component.find(s.component); f != pe.by_component.end()) drop(f->second);
    }
    if (pe.global.empty() && pe.by_entity.empty() &&
        std::all_of(pe.by_component.begin(), pe.by_component.end(), [](auto& kv) { return kv.second.empty(); })) {
      events_.erase(it);
    }
  }
  drop(order_);
}

void ObserverIndex::run_list(World& w, const std::vector<Entity>& list, TriggerContext& ctx) {
  // Observers added while running take effect from the next trigger.
  const SmallVec<Entity, 8> snapshot(list.data(), list.data() + list.size());
  for (Entity o : snapshot) {
    ObserverState* s = const_cast<ObserverState*>(w.get<ObserverState>(o));
    if (!s || !s->system) continue;
    // Entity-watching lifecycle observers are listed per entity, not per
    // component: keep each to the component it names.
    if (s->component != INVALID_COMPONENT && s->component != ctx.component) continue;
    System& sys = *s->system;
    // Observer commands join the world's queue: they apply once the
    // operation or trigger that ran the observer has finished.
    sys.meta().commands_to_world = true;
    sys.initialize(w);
    run_system_once(sys, w, &ctx, nullptr, ErrorContext::Kind::Observer, "Observer panicked");
  }
}

void ObserverIndex::run_global(World& w, TriggerContext& ctx) {
  auto it = events_.find(ctx.event_type);
  if (it == events_.end() || it->second.global.empty()) return;
  run_list(w, it->second.global, ctx);
}

void ObserverIndex::run_entity(World& w, TriggerContext& ctx) {
  auto it = events_.find(ctx.event_type);
  if (it == events_.end()) return;
  auto f = it->second.by_entity.find(ctx.current);
  if (f == it->second.by_entity.end() || f->second.empty()) return;
  run_list(w, f->second, ctx);
}

void ObserverIndex::run_lifecycle(World& w, TypeId event, Entity e, ComponentId c, HookCaller caller) {
  auto it = events_.find(event);
  if (it == events_.end()) return;
  TriggerContext ctx;
  ctx.event_type = event;
  EntityEvent ev{e};
  ctx.event = &ev;
  ctx.current = e;
  ctx.original = e;
  ctx.component = c;
  ctx.caller = caller;
  PerEvent& pe = it->second;
  if (!pe.global.empty()) run_list(w, pe.global, ctx);
  if (auto f = pe.by_entity.find(e); f != pe.by_entity.end()) run_list(w, f->second, ctx);
  if (auto f = pe.by_component.find(c); f != pe.by_component.end()) run_list(w, f->second, ctx);
}

}  // namespace ecs
