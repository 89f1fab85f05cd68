#pragma once
// The instance-indexed buffers: sized together for the plan's instance
// slots, and written record by record from the plan's write lists (or all
// again after they were replaced).

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "ecs/ecs.hpp"
#include "gpu/staging_belt.hpp"
#include "reactive_render/gpu/clip_regions.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::gpu {

struct InstanceBuffer {
  ::gpu::BufferHandle buffer;
  uint64_t bytes_per_slot = 0;
};

// "reactive-instance-properties", "reactive-lit-instance-properties",
// "reactive-transmission-instance-properties",
// "reactive-surface-instance-properties" and
// "reactive-decorated-surface-headers", with one shared capacity in slots.
struct InstanceBuffers {
  InstanceBuffer instance{{}, sizeof(InstanceProperties)};
  InstanceBuffer lit{{}, sizeof(LitInstanceProperties)};
  InstanceBuffer transmission{{}, sizeof(TransmissionInstanceProperties)};
  InstanceBuffer surface_instance{{}, sizeof(SurfaceInstanceProperties)};
  InstanceBuffer surface_headers{{}, sizeof(SurfaceHeader)};
  uint64_t capacity = 0;
};

// The capacity for `slots_needed`: unchanged when it suffices, else the
// smallest power of two that holds them.
uint64_t instance_capacity(uint64_t current_capacity, uint64_t slots_needed);

// Creates the five buffers anew when the capacity must grow (the old ones
// are dropped without copying) and answers whether it did. The caller then
// rebuilds the bind groups and drops the retained draws.
base::Result<bool, std::string> size_instance_buffers(::gpu::Device& device, InstanceBuffers& buffers,
                                                      uint64_t slots_needed, uint32_t extra_usage = 0);

// Writes the instance, transmission, lit and surface-instance records:
// the plan's write lists when the buffers kept their capacity, every
// record at its slot when they were replaced (records of consecutive slots
// then share one staged write). Instances are packed with their current
// clip range. Returns the number of staged writes.
base::Result<uint64_t, std::string> write_instance_records(::gpu::StagingBelt& belt, ::gpu::CommandEncoder& encoder,
                                                           const InstanceBuffers& buffers, ecs::World& render,
                                                           const plan::GpuWritePlan& plan,
                                                           const ClipRegionTable& clips, bool replaced);

}  // namespace reactive_render::gpu
