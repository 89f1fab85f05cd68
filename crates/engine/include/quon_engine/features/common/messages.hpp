#pragma once
// A run condition for systems that read a message store their import marks
// changed in every update (so the unchanged skip never holds for them).
//
//   app.add_systems(ecs::Update, ecs::system<&receive>().run_if<&holds_messages<Done>>());
//
// It peeks and consumes nothing: it holds while the store keeps any message
// (one is kept for the update it was written in and the next), so a system
// that missed a message (its parameters did not validate) still meets it
// in the next update, as it would without the condition.

#include "ecs/conditions.hpp"
#include "ecs/message.hpp"
#include "ecs/params.hpp"

namespace quon_engine::features::common {

template <class T>
bool holds_messages(ecs::Res<ecs::Messages<T>> store) {
  return !store->empty();
}

}  // namespace quon_engine::features::common

// Answered as the built-in conditions are: a look at the store, with no
// run of a system (the store is looked at on every evaluation).
template <auto F, class T>
struct ecs::detail::ConditionForm<F, bool (*)(ecs::Res<ecs::Messages<T>>)> {
  static std::unique_ptr<ecs::System> make() {
    return F == &quon_engine::features::common::holds_messages<T> ? ecs::direct_condition<F>() : nullptr;
  }
};
