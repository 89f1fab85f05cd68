#pragma once
// The framework resources a windowless engine host lacks. A real app gets
// the ReactiveUpdatePacer from the framework's core plugin and the clock
// from its time plugin; a test or tool host without them calls
// `add_update_pacer` before the app finishes. Either resource already in the
// world is kept.
//
// The clock added here stands still: it moves only when the host advances it
// or adds the time plugin, so no test depends on wall-clock time.
//
// Thread: main thread, while the app is being built.

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/time.hpp"
#include "event_loop_bridge/config.hpp"

namespace quon_engine::testing {

inline void add_update_pacer(ecs::App& app) {
  app.init_resource<event_loop_bridge::config::ReactiveUpdatePacer>();
  app.init_resource<ecs::std_plugins::Time<>>();
}

}  // namespace quon_engine::testing
