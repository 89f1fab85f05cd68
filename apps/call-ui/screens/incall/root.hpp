#pragma once
// The in-call screen's root: a full-size column flow node marked
// `InCallRoot`. A screen host that only spawns the screen needs this header
// alone; the rest of the screen is declared in `view.hpp`.

#include "ecs/fwd.hpp"

namespace quon_call_ui::active {

struct InCallRoot {};

// Queues the root (width and height relative 1.0, no centring) and returns
// its entity, reserved at once.
ecs::Entity spawn_incall_root(ecs::Commands& commands);

}  // namespace quon_call_ui::active
