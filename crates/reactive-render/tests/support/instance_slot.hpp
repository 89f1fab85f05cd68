#pragma once
// Test helper: gives an entity an instance slot in a hand-made write plan
// and queues the write of its instance record there.

#include <algorithm>
#include <cstdint>

#include "ecs/entity.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::testing {

inline void place_instance(plan::GpuWritePlan& writes, ecs::Entity e, uint32_t slot) {
  writes.instance_slots[e] = {slot, 1};
  writes.next_instance_slot = std::max(writes.next_instance_slot, slot + 1);
  writes.instance_writes.push_back({e, slot * plan::INSTANCE_STRIDE, plan::INSTANCE_STRIDE});
}

}  // namespace reactive_render::testing
