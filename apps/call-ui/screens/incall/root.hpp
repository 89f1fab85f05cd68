#pragma once
// The root of an in-call screen: a full-size column flow node marked
// `InCallRoot`. The screen host spawns it when the call starts and despawns
// it, with everything below, when the call ends.

#include "ecs/commands.hpp"

namespace quon_call_ui::active {

struct InCallRoot {};

// Queues the root (width and height relative 1.0, no centring) and returns
// its entity, reserved at once.
ecs::Entity spawn_incall_root(ecs::Commands& commands);

}  // namespace quon_call_ui::active
