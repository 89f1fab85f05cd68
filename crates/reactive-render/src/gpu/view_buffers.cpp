/*
 * Keeps two GPU buffers with one slot per view, one for view uniforms and one for lighting, and
 * stages records into them. Sizing comes first and reports whether the buffers were replaced. The
 * writers take that as a flag: with unchanged buffers they write what the plan lists, and with new
 * ones they write the views that have a slot. Both find a view's place from its slot number in the
 * plan.
 */
#include "reactive_render/gpu/view_buffers.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <unordered_set>

#include "reactive_render/gpu/clip_regions.hpp"
#include "reactive_render/gpu/view_records.hpp"
#include "reactive_render/plan/records.hpp"

namespace reactive_render::gpu {

namespace {

// The span points into the record, so a temporary passed here must be used within the same full
// expression, as the writers below do.
template <class T>
std::span<const std::byte> bytes_of(const T& record) {
  return std::as_bytes(std::span(&record, 1));
}

const plan::GpuWritePlan::Slot* view_slot(const plan::GpuWritePlan& plan, ecs::Entity e) {
  auto it = plan.view_slots.find(e);
  return it == plan.view_slots.end() ? nullptr : &it->second;
}

}  // namespace

// The cascade count is capped at the 32-bit maximum before it is added.
uint64_t view_slots_needed(uint32_t camera_views, uint64_t cascades, uint64_t local_shadow_views) {
  // Summed in 64 bits: a 32-bit sum could wrap to fewer slots than the
  // views use.
  const uint64_t saturated = std::min<uint64_t>(cascades, std::numeric_limits<uint32_t>::max());
  return uint64_t{camera_views} + saturated + local_shadow_views;
}

// Returns true when both buffers were replaced. They then hold none of the earlier records, so the
// writers must be called with grew set. A request for 0 still makes one slot.
base::Result<bool, std::string> size_view_buffers(::gpu::Device& device, ViewBuffers& buffers, uint64_t needed,
                                                  uint32_t extra_usage) {
  const uint64_t want = std::max<uint64_t>(needed, 1);
  // Buffers that are large enough are kept as they are, so a changed extra_usage has no effect
  // until the next growth.
  if (buffers.capacity >= want && buffers.uniforms) return false;
  // Rounding up to a power of two keeps small increases from reallocating each time: a need of 5
  // gives 8 slots, which then serves up to 8. Capacity does not shrink.
  const uint64_t capacity = std::max(buffers.capacity, std::bit_ceil(want));
  const uint32_t usage = ::gpu::buffer_usage::UNIFORM | ::gpu::buffer_usage::COPY_DST | extra_usage;
  auto uniforms = device.create_buffer({"reactive-view-uniforms", capacity * VIEW_SLOT_BYTES, usage});
  if (!uniforms) return base::Err{"reactive-view-uniforms: " + uniforms.error().message};
  auto lighting = device.create_buffer({"reactive-view-lighting", capacity * VIEW_SLOT_BYTES, usage});
  if (!lighting) {
    device.destroy_buffer(*uniforms);
    return base::Err{"reactive-view-lighting: " + lighting.error().message};
  }
  // The old buffers are released after both new ones exist, so a failed creation leaves the
  // current pair usable.
  if (buffers.uniforms) device.destroy_buffer(buffers.uniforms);
  if (buffers.lighting) device.destroy_buffer(buffers.lighting);
  buffers = {*uniforms, *lighting, capacity};
  return true;
}

// Returns the number of records written. The first failure ends the call, though writes staged
// before it stay in the encoder.
base::Result<uint64_t, std::string> write_view_uniforms(::gpu::StagingBelt& belt, ::gpu::CommandEncoder& encoder,
                                                        const ViewBuffers& buffers, ecs::World& render,
                                                        const plan::GpuWritePlan& plan, bool grew) {
  uint64_t writes = 0;
  const auto write = [&](uint64_t offset, const plan::PreparedViewUniform& v) -> base::Result<void, std::string> {
    auto r = write_staged(belt, encoder, buffers.uniforms, offset, bytes_of(pack_view_uniform(v)));
    if (r) ++writes;
    return r;
  };
  if (!grew) {
    for (const plan::GpuBufferWrite& w : plan.view_uniform_writes) {
      // The plan may list an entity that no longer exists or has lost its component; such writes
      // are skipped and not counted.
      if (!render.contains(w.entity)) continue;
      if (const auto* v = render.get<plan::PreparedViewUniform>(w.entity)) {
        if (auto r = write(w.offset, *v); !r) return base::Err{r.error()};
      }
    }
    return writes;
  }
  for (auto [e, v] : render.query<ecs::Entity, const plan::PreparedViewUniform&>()) {
    // A view without a slot has no place in the buffer and is passed over. Slot 3 starts at 3 *
    // VIEW_SLOT_BYTES.
    if (const auto* s = view_slot(plan, e)) {
      if (auto r = write(s->slot * VIEW_SLOT_BYTES, v); !r) return base::Err{r.error()};
    }
  }
  return writes;
}

base::Result<uint64_t, std::string> write_view_lighting(::gpu::StagingBelt& belt, ::gpu::CommandEncoder& encoder,
                                                        const ViewBuffers& buffers, ecs::World& render,
                                                        const plan::GpuWritePlan& plan,
                                                        std::span<const plan::DirectionalShadowPass> cascades,
                                                        std::span<const ecs::Entity> every_frame,
                                                        uint64_t frame_count, bool grew) {
  uint64_t writes = 0;
  const auto write = [&](uint64_t offset, ecs::Entity e,
                         const plan::PreparedViewLighting& l) -> base::Result<void, std::string> {
    auto r = write_staged(belt, encoder, buffers.lighting, offset,
                          bytes_of(pack_lighting_uniform(l, cascades, e, frame_count)));
    if (r) ++writes;
    return r;
  };
  if (grew) {
    for (auto [e, l] : render.query<ecs::Entity, const plan::PreparedViewLighting&>()) {
      const auto* s = view_slot(plan, e);
      // A view also needs an entry in the plan's lighting revisions; having the component and a
      // slot is not enough.
      if (s == nullptr || !plan.view_lighting_revisions.contains(e)) continue;
      if (auto r = write(s->slot * VIEW_SLOT_BYTES, e, l); !r) return base::Err{r.error()};
    }
    return writes;
  }
  std::unordered_set<ecs::Entity> listed;
  for (const plan::GpuBufferWrite& w : plan.view_lighting_writes) {
    // Recorded before the checks below, so the every-frame loop does not handle a listed view a
    // second time, even if its write was skipped here.
    listed.insert(w.entity);
    if (!render.contains(w.entity)) continue;
    if (const auto* l = render.get<plan::PreparedViewLighting>(w.entity)) {
      if (auto r = write(w.offset, w.entity, *l); !r) return base::Err{r.error()};
    }
  }
  // Lighting that changes with the frame count is written every frame.
  for (ecs::Entity e : every_frame) {
    if (listed.contains(e) || !render.contains(e)) continue;
    const auto* l = render.get<plan::PreparedViewLighting>(e);
    const auto* s = view_slot(plan, e);
    if (l == nullptr || s == nullptr) continue;
    if (auto r = write(s->slot * VIEW_SLOT_BYTES, e, *l); !r) return base::Err{r.error()};
  }
  return writes;
}

}  // namespace reactive_render::gpu
