#pragma once
// The engine's five system sets of the update schedule, configured in this
// order by the engine: Attach (transport pump and inbound dispatch), Install,
// Enumerate, Route, Sync. Attach runs after the import of external messages,
// so transport events imported in an update are pumped in that update.

#include "ecs/ecs.hpp"

namespace quon_engine::features {

ECS_LABEL_ENUM(EngineSet, Attach, Install, Enumerate, Route, Sync)

}  // namespace quon_engine::features
