#pragma once
// Setting and clearing a timed wake request in the world's update pacer
// from code that holds the world rather than a system parameter. The write
// goes through the world's marking accessor, so a system skipped as
// unchanged that reads the pacer sees it; a write that would change
// nothing (the same entry again, the removal of an absent one) is not made
// and marks nothing, so a wake kept up every update does not mark the
// pacer every update. Without a pacer in the world both do nothing.

#include "ecs/world.hpp"
#include "event_loop_bridge/config.hpp"

namespace event_loop_bridge::config {

template <class Marker>
void set_pacing(ecs::World& w, WaitDuration interval, bool render_only = false) {
  const ReactiveUpdatePacer* pacer = w.get_resource<ReactiveUpdatePacer>();
  if (pacer == nullptr) return;
  if (const PacedWake* e = pacer->get<Marker>(); e && e->interval == interval && e->render_only == render_only) return;
  w.resource_mut<ReactiveUpdatePacer>()->set<Marker>(interval, render_only);
}

template <class Marker>
void clear_pacing(ecs::World& w) {
  const ReactiveUpdatePacer* pacer = w.get_resource<ReactiveUpdatePacer>();
  if (pacer != nullptr && pacer->contains<Marker>()) w.resource_mut<ReactiveUpdatePacer>()->remove<Marker>();
}

}  // namespace event_loop_bridge::config
