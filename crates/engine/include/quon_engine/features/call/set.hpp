#pragma once
// CallSet: the five system sets in which every call system of the engine
// runs, chained in `Update` by CallPlugin in this order.

#include "ecs/schedule.hpp"

namespace quon_engine::features::call::set {

ECS_LABEL_ENUM(CallSet, Attach, Install, Enumerate, Route, Sync)

}  // namespace quon_engine::features::call::set
