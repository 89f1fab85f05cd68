#pragma once
// Events for observers.
//
// A global event derives from `ecs::Event`; an entity event derives from
// `ecs::EntityEvent` and names its target. An entity event may declare
// `static constexpr bool auto_propagate = true;` to hop along the `ChildOf`
// parent (or along `static Entity traverse(const World&, Entity)` when it
// defines one) until an observer calls `propagate(false)` or no parent is left.

#include <atomic>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "ecs/component.hpp"
#include "ecs/entity.hpp"
#include "ecs/type_id.hpp"

namespace ecs {

struct Event {};

struct EntityEvent {
  Entity target = Entity::PLACEHOLDER;
};

// Lifecycle events: each targets the entity and names one component.
struct Add : EntityEvent {};
struct Insert : EntityEvent {};
struct Replace : EntityEvent {};
struct Remove : EntityEvent {};
struct Despawn : EntityEvent {};

template <class E>
inline constexpr bool is_entity_event_v = std::is_base_of_v<EntityEvent, E>;

namespace detail {
// A dense process-wide number per event type, given on first use, so that
// a typed trigger finds its observer lists by indexing rather than hashing.
// Thread-safe.
uint32_t event_index(TypeId event);

// The number of E as a typed trigger reads it: UNNUMBERED until its first
// trigger asks (note_event_index), so that the trigger's one bounds test on
// its world's lists also catches an event not numbered yet, with no guard
// of a function-local static before it. Constant-initialised, so it is
// right at any point of start-up; relaxed, since once set it never changes.
inline constexpr uint32_t UNNUMBERED = UINT32_MAX;
template <class E>
inline constinit std::atomic<uint32_t> typed_event_index{UNNUMBERED};
// Numbers `event` and keeps the number in `slot` (its typed_event_index).
uint32_t note_event_index(TypeId event, std::atomic<uint32_t>& slot);
}  // namespace detail

template <class E>
constexpr bool auto_propagates() {
  if constexpr (requires { E::auto_propagate; }) return E::auto_propagate;
  else return false;
}

// What an observer sees of the trigger that runs it.
struct TriggerContext {
  TypeId event_type;
  const void* event = nullptr;
  Entity current = Entity::PLACEHOLDER;   // the entity at this hop
  Entity original = Entity::PLACEHOLDER;  // the first target
  ComponentId component = INVALID_COMPONENT;
  bool propagate = false;
  HookCaller caller = HookCaller::Direct;
};

// The first parameter of an observer: `On<E>` or `On<E, C>` for lifecycle
// events of component C.
template <class E, class C = void>
class On {
 public:
  explicit On(TriggerContext* ctx) : ctx_(ctx) {}
  const E& event() const { return *static_cast<const E*>(ctx_->event); }
  const E* operator->() const { return static_cast<const E*>(ctx_->event); }
  // The entity whose observers run now (changes as the event propagates).
  Entity entity() const { return ctx_->current; }
  Entity original_entity() const { return ctx_->original; }
  ComponentId component() const { return ctx_->component; }
  HookCaller caller() const { return ctx_->caller; }
  // Stops (or resumes) propagation after the observers of the current hop.
  void propagate(bool p) { ctx_->propagate = p; }
  bool propagating() const { return ctx_->propagate; }

 private:
  TriggerContext* ctx_;
};

}  // namespace ecs
