#pragma once
// "reactive-view-uniforms" and "reactive-view-lighting": 256-byte slots
// sized together (camera views, then the cascades, then the local shadow
// views), and the staged writes of the camera views' uniforms and lighting.

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"
#include "ecs/ecs.hpp"
#include "gpu/staging_belt.hpp"
#include "reactive_render/gpu/instance_buffers.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::gpu {

inline constexpr uint64_t VIEW_SLOT_BYTES = 256;

struct ViewBuffers {
  ::gpu::BufferHandle uniforms;
  ::gpu::BufferHandle lighting;
  uint64_t capacity = 0;  // slots, shared by both
};

// Slots the frame needs: camera views + cascades (saturated to u32) + local
// shadow views, summed without wrapping.
uint64_t view_slots_needed(uint32_t camera_views, uint64_t cascades, uint64_t local_shadow_views);

// Replaces both buffers when the capacity must grow (power of two, at least
// one slot; no copy) and answers whether it did.
base::Result<bool, std::string> size_view_buffers(::gpu::Device& device, ViewBuffers& buffers, uint64_t needed,
                                                  uint32_t extra_usage = 0);

// The camera views' uniforms: the plan's writes, or after growth every view
// with a slot. Returns the number of staged writes.
base::Result<uint64_t, std::string> write_view_uniforms(::gpu::StagingBelt& belt, ::gpu::CommandEncoder& encoder,
                                                        const ViewBuffers& buffers, ecs::World& render,
                                                        const plan::GpuWritePlan& plan, bool grew);

// The camera views' lighting: after growth every lit view with a slot;
// otherwise the plan's writes and then the views in `every_frame` (shadow
// filter method 2 with shadows) that the plan did not list.
base::Result<uint64_t, std::string> write_view_lighting(::gpu::StagingBelt& belt, ::gpu::CommandEncoder& encoder,
                                                        const ViewBuffers& buffers, ecs::World& render,
                                                        const plan::GpuWritePlan& plan,
                                                        std::span<const plan::DirectionalShadowPass> cascades,
                                                        std::span<const ecs::Entity> every_frame,
                                                        uint64_t frame_count, bool grew);

}  // namespace reactive_render::gpu
