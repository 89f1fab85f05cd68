#pragma once
// Holding and withdrawing one pacer key without marking the pacer changed
// when nothing differs.

#include "ecs/params.hpp"
#include "event_loop_bridge/config.hpp"

namespace vorla_framework::widgets::detail {

using event_loop_bridge::config::ReactiveUpdatePacer;
using event_loop_bridge::config::WaitDuration;

template <class Key>
void hold_wake(ecs::ResMut<ReactiveUpdatePacer>& pacer, bool wanted, WaitDuration interval) {
  const auto* held = pacer.get().get<Key>();
  if (wanted) {
    if (!held || held->interval != interval || held->render_only) pacer->set<Key>(interval);
  } else if (held) {
    pacer->remove<Key>();
  }
}

}  // namespace vorla_framework::widgets::detail
