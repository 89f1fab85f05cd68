#pragma once
// Decorated surfaces on the GPU: each surface's element ranges in the paint,
// gradient-stop, shadow and cutout buffers (kept while its element counts
// stay the same), the buffers' power-of-two growth, and the staged writes of
// the surfaces that changed (or of all after growth).

#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/result.hpp"
#include "ecs/ecs.hpp"
#include "gpu/staging_belt.hpp"
#include "reactive_render/gpu/instance_buffers.hpp"
#include "reactive_render/gpu/range_allocator.hpp"
#include "reactive_render/plan/records.hpp"
#include "reactive_render/plan/surface_pack.hpp"

namespace reactive_render::gpu {

struct PreparedSurfaceEntry {
  plan::PackedReactiveSurface packed;
  GpuRange paints, stops, shadows, cutouts;
};

class SurfaceRangeTable {
 public:
  // Forgets the surface and frees its four ranges; unknown entities are
  // ignored.
  void remove(uint64_t entity);
  // Stores the surface's new description: its ranges stay when all four
  // element counts are unchanged, else they are freed and allocated anew
  // (an empty count takes [0, 0) without touching its allocator).
  void prepare(uint64_t entity, plan::PackedReactiveSurface packed);

  const PreparedSurfaceEntry* find(uint64_t entity) const;
  const std::unordered_map<uint64_t, PreparedSurfaceEntry>& entries() const { return entries_; }
  const GpuRangeAllocator& paint_ranges() const { return paints_; }
  const GpuRangeAllocator& stop_ranges() const { return stops_; }
  const GpuRangeAllocator& shadow_ranges() const { return shadows_; }
  const GpuRangeAllocator& cutout_ranges() const { return cutouts_; }

 private:
  std::unordered_map<uint64_t, PreparedSurfaceEntry> entries_;
  GpuRangeAllocator paints_, stops_, shadows_, cutouts_;
};

// The frame's surface preparation: removed surfaces first, then the
// changed ones that still have a packed description.
void prepare_surfaces(SurfaceRangeTable& table, ecs::World& render, const plan::GpuWritePlan& plan);

// "reactive-decorated-surface-paints", "-stops", "-shadows", "-cutouts"
// with their capacities in elements.
struct SurfaceElementBuffers {
  InstanceBuffer paints{{}, sizeof(SurfacePaint)};
  InstanceBuffer stops{{}, sizeof(GradientStop)};
  InstanceBuffer shadows{{}, sizeof(SurfaceShadow)};
  InstanceBuffer cutouts{{}, sizeof(SurfaceCutout)};
  uint64_t paint_capacity = 0, stop_capacity = 0, shadow_capacity = 0, cutout_capacity = 0;
};

// Grows each buffer that its allocator's high-water mark outgrew (at least
// one element), without copying. Answers whether any was replaced; the
// caller then clears the surface bind groups and retained draws.
base::Result<bool, std::string> size_surface_buffers(::gpu::Device& device, SurfaceElementBuffers& buffers,
                                                     const SurfaceRangeTable& table, uint32_t extra_usage = 0);

// Writes header (at the surface's instance slot), paints, stops, shadows and
// cutouts of each surface: the plan's changed surfaces, or with `all` every
// prepared surface by ascending entity. Surfaces without an instance slot
// are skipped; empty element lists are not written. Returns the number of
// staged writes.
base::Result<uint64_t, std::string> write_surfaces(::gpu::StagingBelt& belt, ::gpu::CommandEncoder& encoder,
                                                   ::gpu::BufferHandle headers, const SurfaceElementBuffers& buffers,
                                                   const SurfaceRangeTable& table, const plan::GpuWritePlan& plan,
                                                   bool all);

}  // namespace reactive_render::gpu
