#pragma once
// Packing of the prepared per-instance records into the GPU records the
// material shaders read (`reactive_render/gpu/records.hpp`). Pure functions,
// run for every range the write plan lists.

#include <cstdint>

#include "reactive_render/gpu/records.hpp"
#include "reactive_render/plan/records.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::plan {

// `first_clip` and `clip_count` locate the instance's clip regions in the
// shared clip-region array. Stops the program when either does not fit in
// 32 bits, before anything is written.
gpu::InstanceProperties pack_instance_properties(const PreparedInstanceProperties& p, uint64_t first_clip,
                                                 uint64_t clip_count);
gpu::LitInstanceProperties pack_lit_instance_properties(const PreparedLitInstanceProperties& p);
gpu::SurfaceInstanceProperties pack_surface_instance_properties(const PreparedSurfaceInstanceProperties& p);
gpu::TransmissionInstanceProperties pack_transmission_instance_properties(
    const PreparedTransmissionInstances::Entry& t);
gpu::ClipRegion pack_clip_region(const clip::ReactiveClipRegion& r);

}  // namespace reactive_render::plan
