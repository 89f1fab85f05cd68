#pragma once
// Deferred world changes.
//
// `Commands` pushes closures onto a command queue (a system's own buffer or
// the world's internal queue). They are applied in FIFO order at the next
// sync point; after each command the world flushes, so whatever a command
// sets off (hooks, observers and their commands) is applied before the next.
// Entity ids from `spawn` are reserved at once and valid to store.
//
// An entity command aimed at a missing entity reports a Warning to the
// world's error handler, unless it is a `try_` form (silently dropped) or
// carries its own handler.

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ecs/command_queue.hpp"
#include "ecs/world.hpp"

namespace ecs {

class EntityCommands;

namespace detail {
void report_missing_entity(World& w, Entity e, std::string_view command, ErrorHandler handler);
void add_child(World& w, Entity parent, Entity child);
void insert_child(World& w, Entity parent, size_t index, Entity child);
void replace_children(World& w, Entity parent, std::vector<Entity> children);
}  // namespace detail

class Commands {
  template <class E>
  struct TriggerCommand {
    E event;
    void operator()(World& w) { w.trigger(std::move(event)); }
    void prefetch() const noexcept {
      if constexpr (requires(const E& e) { e.prefetch(); }) event.prefetch();
    }
  };

 public:
  Commands(CommandQueue& queue, World& world) : queue_(&queue), world_(&world) {}

  template <class... Ts>
  EntityCommands spawn(Ts&&... components);
  EntityCommands spawn_empty();
  EntityCommands entity(Entity e);

  template <class T>
  void insert_resource(T value) {
    queue_->push([v = std::move(value)](World& w) mutable { w.insert_resource<T>(std::move(v)); },
                  "insert_resource");
  }
  template <class T>
  void init_resource() {
    queue_->push([](World& w) { w.init_resource<T>(); }, "init_resource");
  }
  template <class T>
  void remove_resource() {
    queue_->push([](World& w) { w.remove_resource<T>(); }, "remove_resource");
  }
  // Deferred trigger: runs every observer (and propagation hop), then what
  // they queued, before the next command. An event with a `prefetch()`
  // member is asked to bring its memory into the cache a few commands
  // before its own is applied (see CommandQueue::apply).
  template <class E>
  void trigger(E event) {
    queue_->push(TriggerCommand<E>{std::move(event)}, "trigger");
  }
  // Deferred one-shot runs (defined in one_shot.hpp).
  template <class I, class O>
  void run_system_with(SystemId<I, O> id, I input);
  template <auto F, class I>
  void run_system_cached_with(I input);
  // A custom command with exclusive world access.
  template <class F>
  void queue(F&& f, std::string_view name = "custom command") {
    queue_->push(std::forward<F>(f), name);
  }
  // A fallible custom command (`f(World&) -> Result<>`) with its own handler.
  template <class F>
  void queue_handled(F&& f, ErrorHandler handler, std::string_view name = "custom command") {
    queue_->push(
        [fn = std::forward<F>(f), handler, name](World& w) mutable {
          auto r = fn(w);
          if (!r) handler(r.error(), ErrorContext{ErrorContext::Kind::Command, name, 0, {}, false});
        },
        name);
  }

  Entity reserve() { return world_->reserve(); }
  CommandQueue& queue_ref() { return *queue_; }
  World& world_ref() { return *world_; }

 private:
  CommandQueue* queue_;
  World* world_;
};

class EntityCommands {
 public:
  EntityCommands(Commands cmds, Entity e) : cmds_(cmds), entity_(e) {}
  Entity id() const { return entity_; }
  Commands& commands() { return cmds_; }

  template <class... Ts>
  EntityCommands& insert(Ts&&... components) {
    push_insert<InsertMode::Replace, true>(std::forward<Ts>(components)...);
    return *this;
  }
  template <class... Ts>
  EntityCommands& insert_if_new(Ts&&... components) {
    push_insert<InsertMode::KeepExisting, true>(std::forward<Ts>(components)...);
    return *this;
  }
  // Silently dropped when the entity is gone.
  template <class... Ts>
  EntityCommands& try_insert(Ts&&... components) {
    push_insert<InsertMode::Replace, false>(std::forward<Ts>(components)...);
    return *this;
  }
  template <class... Ts>
  EntityCommands& remove() {
    const Entity e = entity_;
    cmds_.queue_ref().push(
        [e](World& w) {
          if (!w.contains(e)) return detail::report_missing_entity(w, e, "remove", nullptr);
          w.remove_applied<Ts...>(e);
        },
        "remove");
    return *this;
  }
  template <class... Ts>
  EntityCommands& try_remove() {
    const Entity e = entity_;
    cmds_.queue_ref().push([e](World& w) { w.remove_applied<Ts...>(e); }, "try_remove");
    return *this;
  }
  // Despawns the entity, following linked relationships.
  void despawn() {
    const Entity e = entity_;
    cmds_.queue_ref().push(
        [e](World& w) {
          if (!w.despawn_applied(e)) detail::report_missing_entity(w, e, "despawn", nullptr);
        },
        "despawn");
  }
  void try_despawn() {
    const Entity e = entity_;
    cmds_.queue_ref().push([e](World& w) { w.despawn_applied(e); }, "try_despawn");
  }
  EntityCommands& clear() {
    const Entity e = entity_;
    cmds_.queue_ref().push(
        [e](World& w) {
          if (!w.clear_entity(e)) detail::report_missing_entity(w, e, "clear", nullptr);
        },
        "clear");
    return *this;
  }
  EntityCommands& add_child(Entity child) {
    const Entity e = entity_;
    cmds_.queue_ref().push([e, child](World& w) { detail::add_child(w, e, child); }, "add_child");
    return *this;
  }
  // Makes `child` a child of this entity at position `index` of its
  // Children (at the end when past it), moving it if it is one already.
  EntityCommands& insert_child(size_t index, Entity child) {
    const Entity e = entity_;
    cmds_.queue_ref().push([e, index, child](World& w) { detail::insert_child(w, e, index, child); },
                           "insert_child");
    return *this;
  }
  EntityCommands& replace_children(std::span<const Entity> children) {
    const Entity e = entity_;
    cmds_.queue_ref().push(
        [e, list = std::vector<Entity>(children.begin(), children.end())](World& w) mutable {
          detail::replace_children(w, e, std::move(list));
        },
        "replace_children");
    return *this;
  }
  // A custom command on this entity: `f(World&, Entity)`.
  template <class F>
  EntityCommands& queue(F&& f) {
    const Entity e = entity_;
    cmds_.queue_ref().push([e, fn = std::forward<F>(f)](World& w) mutable { fn(w, e); }, "entity command");
    return *this;
  }
  // Adds an observer watching this entity (declared in observer.hpp).
  template <auto F>
  EntityCommands& observe();

 private:
  template <InsertMode Mode, bool Report, class... Ts>
  void push_insert(Ts&&... components) {
    const Entity e = entity_;
    cmds_.queue_ref().push(
        [e, values = std::make_tuple(std::decay_t<Ts>(std::forward<Ts>(components))...)](World& w) mutable {
          if (!w.contains(e)) {
            if constexpr (Report) detail::report_missing_entity(w, e, "insert", nullptr);
            return;
          }
          std::apply([&](auto&... v) { w.insert_applied(e, Mode, std::move(v)...); }, values);
        },
        "insert");
  }

  Commands cmds_;
  Entity entity_;
};

template <class... Ts>
EntityCommands Commands::spawn(Ts&&... components) {
  EntityCommands ec = spawn_empty();
  if constexpr (sizeof...(Ts) > 0) ec.insert(std::forward<Ts>(components)...);
  return ec;
}

inline EntityCommands Commands::spawn_empty() {
  // The reserved id becomes real when the queue is applied (flush first).
  const Entity e = world_->reserve();
  return EntityCommands(*this, e);
}

inline EntityCommands Commands::entity(Entity e) { return EntityCommands(*this, e); }

inline Commands DeferredWorld::commands() { return world_->commands(); }

template <class E>
void World::trigger(E event) {
  if constexpr (is_entity_event_v<E>) {
    Entity (*traverse)(const World&, Entity) = nullptr;
    if constexpr (auto_propagates<E>()) {
      if constexpr (requires(const World& w, Entity e) { E::traverse(w, e); }) traverse = &E::traverse;
      else traverse = &parent_traversal;
    }
    trigger_erased(TypeId::of<E>(), &event, event.target, INVALID_COMPONENT, auto_propagates<E>(), traverse);
  } else {
    trigger_global(TypeId::of<E>(), detail::typed_event_index<E>, &event);
  }
  flush();
}

template <class E>
void DeferredWorld::trigger(E event) {
  commands().trigger(std::move(event));
}

}  // namespace ecs
