#pragma once
// One engine entity per monitor the windowing layer reports, and the table
// that links each monitor handle to its entity.
//
// `refresh_monitors` runs on every loop iteration (main thread, outside any
// schedule). A monitor's values, the primary marker included, are read once
// when it is first seen and never refreshed; a monitor that disappears
// loses its entity, and one plugged back in gets a new entity.

#include <optional>
#include <utility>
#include <vector>

#include "ecs/ecs.hpp"
#include "windowing/backend.hpp"

namespace event_loop_bridge::monitors {

// (monitor handle, monitor entity) in the order the monitors were first seen.
struct BridgeMonitors {
  std::vector<std::pair<windowing::MonitorHandle, ecs::Entity>> entries;
  // The windowing layer's primary monitor at the latest pass (for systems,
  // which have no event loop at hand).
  std::optional<windowing::MonitorHandle> primary;

  const std::pair<windowing::MonitorHandle, ecs::Entity>* find(const windowing::MonitorHandle& m) const;
  const std::pair<windowing::MonitorHandle, ecs::Entity>* find(ecs::Entity e) const;
};

// Spawns entities for new monitors and despawns those of monitors no longer
// listed (logging "Monitor removed {}"), through `commands`.
void refresh_monitors(const windowing::ActiveEventLoop& loop, ecs::Commands& commands, BridgeMonitors& monitors);

}  // namespace event_loop_bridge::monitors
