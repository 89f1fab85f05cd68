#pragma once
// Test helper: spawns a decorated surface in a render world whose write plan
// is made by hand — its packed record beside `properties`, an instance slot
// with its record's write, and its place in the plan's surface list.

#include <cstdint>
#include <utility>

#include "ecs/world.hpp"
#include "instance_slot.hpp"
#include "reactive_render/plan/records.hpp"
#include "reactive_render/plan/resources.hpp"
#include "reactive_render/plan/surface_pack.hpp"

namespace reactive_render::testing {

inline ecs::Entity spawn_decorated_surface(ecs::World& world, const surface::ReactiveSurface& s,
                                           plan::PreparedInstanceProperties properties, uint32_t slot) {
  plan::PreparedReactiveSurface prepared;
  prepared.packed = *plan::validate_reactive_surface(s);
  const ecs::Entity e = world.spawn(std::move(properties), std::move(prepared));
  auto writes = world.resource_mut<plan::GpuWritePlan>();
  place_instance(*writes, e, slot);
  writes->decorated_surfaces.push_back(e);
  return e;
}

}  // namespace reactive_render::testing
