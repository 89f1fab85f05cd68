#include "reactive_render/gpu/instance_buffers.hpp"

#include <bit>
#include <cstring>
#include <span>

#include "reactive_render/plan/instance_pack.hpp"
#include "reactive_render/plan/records.hpp"

namespace reactive_render::gpu {

namespace {

template <class T>
std::span<const std::byte> bytes_of(const T& record) {
  return std::as_bytes(std::span(&record, 1));
}

InstanceProperties pack_instance(const plan::PreparedInstanceProperties& p, ecs::Entity e,
                                 const ClipRegionTable& clips) {
  const ClipAllocation* a = clips.find(e.bits());
  return a == nullptr ? plan::pack_instance_properties(p, 0, 0)
                      : plan::pack_instance_properties(p, a->range.start, a->range.size());
}

}  // namespace

uint64_t instance_capacity(uint64_t current_capacity, uint64_t slots_needed) {
  // A buffer always holds at least one slot.
  const uint64_t needed = std::max<uint64_t>(slots_needed, 1);
  if (current_capacity >= needed) return current_capacity;
  return std::bit_ceil(needed);
}

base::Result<bool, std::string> size_instance_buffers(::gpu::Device& device, InstanceBuffers& buffers,
                                                      uint64_t slots_needed, uint32_t extra_usage) {
  uint64_t capacity = instance_capacity(buffers.capacity, slots_needed);
  if (capacity == buffers.capacity && buffers.instance.buffer) return false;
  struct Spec {
    InstanceBuffer* target;
    const char* label;
  } specs[] = {{&buffers.instance, "reactive-instance-properties"},
               {&buffers.lit, "reactive-lit-instance-properties"},
               {&buffers.transmission, "reactive-transmission-instance-properties"},
               {&buffers.surface_instance, "reactive-surface-instance-properties"},
               {&buffers.surface_headers, "reactive-decorated-surface-headers"}};
  for (const Spec& spec : specs) {
    auto created = device.create_buffer({spec.label, capacity * spec.target->bytes_per_slot,
                                         ::gpu::buffer_usage::STORAGE | ::gpu::buffer_usage::COPY_DST | extra_usage});
    if (!created) return base::Err{std::string(spec.label) + ": " + created.error().message};
    if (spec.target->buffer) device.destroy_buffer(spec.target->buffer);
    spec.target->buffer = *created;
  }
  buffers.capacity = capacity;
  return true;
}

base::Result<uint64_t, std::string> write_instance_records(::gpu::StagingBelt& belt, ::gpu::CommandEncoder& encoder,
                                                           const InstanceBuffers& buffers, ecs::World& render,
                                                           const plan::GpuWritePlan& plan,
                                                           const ClipRegionTable& clips, bool replaced) {
  uint64_t writes = 0;
  std::string failure;
  const auto write = [&](const InstanceBuffer& target, uint64_t offset, std::span<const std::byte> bytes) {
    if (!failure.empty()) return;
    auto r = write_staged(belt, encoder, target.buffer, offset, bytes);
    if (!r) {
      failure = r.error();
      return;
    }
    ++writes;
  };
  const auto slot_of = [&](ecs::Entity e) -> const plan::GpuWritePlan::Slot* {
    auto it = plan.instance_slots.find(e);
    return it == plan.instance_slots.end() ? nullptr : &it->second;
  };
  const auto* transmissions = render.get_resource<plan::PreparedTransmissionInstances>();
  const auto transmission_of = [&](ecs::Entity e) -> const plan::PreparedTransmissionInstances::Entry* {
    if (transmissions == nullptr) return nullptr;
    auto it = transmissions->entries.find(e);
    return it == transmissions->entries.end() ? nullptr : &it->second;
  };

  if (!replaced) {
    for (const plan::GpuBufferWrite& w : plan.instance_writes) {
      if (!render.contains(w.entity)) continue;
      if (const auto* p = render.get<plan::PreparedInstanceProperties>(w.entity)) {
        write(buffers.instance, w.offset, bytes_of(pack_instance(*p, w.entity, clips)));
      }
    }
    for (const plan::GpuBufferWrite& w : plan.transmission_instance_writes) {
      if (!render.contains(w.entity)) continue;
      if (const auto* t = transmission_of(w.entity)) {
        write(buffers.transmission, w.offset, bytes_of(plan::pack_transmission_instance_properties(*t)));
      }
    }
    for (const plan::GpuBufferWrite& w : plan.lit_instance_writes) {
      if (!render.contains(w.entity)) continue;
      if (const auto* p = render.get<plan::PreparedLitInstanceProperties>(w.entity)) {
        write(buffers.lit, w.offset, bytes_of(plan::pack_lit_instance_properties(*p)));
      }
    }
    for (const plan::GpuBufferWrite& w : plan.surface_instance_writes) {
      if (!render.contains(w.entity)) continue;
      if (const auto* p = render.get<plan::PreparedSurfaceInstanceProperties>(w.entity)) {
        write(buffers.surface_instance, w.offset, bytes_of(plan::pack_surface_instance_properties(*p)));
      }
    }
  } else {
    for (auto [e, p] : render.query<ecs::Entity, const plan::PreparedInstanceProperties&>()) {
      if (const auto* s = slot_of(e)) {
        write(buffers.instance, s->slot * buffers.instance.bytes_per_slot, bytes_of(pack_instance(p, e, clips)));
      }
    }
    if (transmissions != nullptr) {
      for (const auto& [e, t] : transmissions->entries) {
        const auto* s = slot_of(e);
        if (s == nullptr || !plan.transmission_instance_revisions.contains(e)) continue;
        write(buffers.transmission, s->slot * buffers.transmission.bytes_per_slot,
              bytes_of(plan::pack_transmission_instance_properties(t)));
      }
    }
    for (auto [e, p] : render.query<ecs::Entity, const plan::PreparedLitInstanceProperties&>()) {
      const auto* s = slot_of(e);
      if (s == nullptr || !plan.lit_instance_revisions.contains(e)) continue;
      write(buffers.lit, s->slot * buffers.lit.bytes_per_slot, bytes_of(plan::pack_lit_instance_properties(p)));
    }
    for (auto [e, p] : render.query<ecs::Entity, const plan::PreparedSurfaceInstanceProperties&>()) {
      if (const auto* s = slot_of(e)) {
        write(buffers.surface_instance, s->slot * buffers.surface_instance.bytes_per_slot,
              bytes_of(plan::pack_surface_instance_properties(p)));
      }
    }
  }
  if (!failure.empty()) return base::Err{failure};
  return writes;
}

}  // namespace reactive_render::gpu
