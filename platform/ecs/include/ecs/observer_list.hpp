#pragma once
// The observer lists a trigger walks, apart from the rest of the observer
// index (observer.hpp) so that the world's typed trigger can walk the
// global observers of an event inline, without a call before the first
// observer. The index owns every list; the world only reads them.

#include <cstdint>
#include <vector>

#include "ecs/component.hpp"
#include "ecs/entity.hpp"
#include "ecs/tick.hpp"

namespace ecs {

class System;
class World;

namespace detail {

// System::BareRun, named here for the lists without the system's header.
using BareObserverRun = bool (*)(System& s, World& w, void* input, Tick this_run);

// One listed observer.
struct ObserverSlot {
  Entity observer;
  // Null once the observer was removed while some list was walked; such
  // slots leave when no walk runs any more.
  System* system;
  ComponentId component;
  // Set when the system has been initialised and has a bare run
  // (System::bare_run: an observer returning nothing whose parameters are
  // fetched straight from the world): the direct call and the system's
  // last-run tick, so that a walk runs it without reading the system first.
  // Null for every other observer, and once removed: a walk that finds
  // `bare` set need not test `system`, and one that finds `last_run` set
  // after a run knows the observer is still listed.
  BareObserverRun bare = nullptr;
  Tick* last_run = nullptr;

  // Marks the slot removed.
  void forget() {
    system = nullptr;
    bare = nullptr;
    last_run = nullptr;
  }
};
using ObserverList = std::vector<ObserverSlot>;

// What every walk shares with the index.
struct ObserverWalks {
  uint32_t running = 0;  // lists being walked (nested triggers)
  bool removed_while_running = false;
  // By detail::event_index: the global list of that event, `none` when the
  // event has no entry, so that a walk tests no pointer before the list.
  std::vector<ObserverList*> global_by_index;
  // global_by_index.size(), kept beside it: one load for the bounds test.
  uint32_t global_count = 0;
  ObserverList none;  // always empty
};

}  // namespace detail
}  // namespace ecs
