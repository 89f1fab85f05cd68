#include "reactive_render/gpu/instance_buffers.hpp"

#include <algorithm>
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

// Records for consecutive slots go out as one staged write, up to one
// staging chunk each, so that rewriting every record after growth costs a
// few large copies instead of one per instance.
template <class Record>
class SlotRuns {
 public:
  explicit SlotRuns(size_t expected) { records_.reserve(expected); }
  void add(uint32_t slot, const Record& record) { records_.push_back({slot, record}); }

  base::Result<uint64_t, std::string> write(::gpu::StagingBelt& belt, ::gpu::CommandEncoder& encoder,
                                            ::gpu::BufferHandle target) {
    const auto by_slot = [](const Entry& a, const Entry& b) { return a.slot < b.slot; };
    if (!std::is_sorted(records_.begin(), records_.end(), by_slot)) {
      std::sort(records_.begin(), records_.end(), by_slot);
    }
    constexpr size_t max_run = ::gpu::StagingBelt::DEFAULT_CHUNK_SIZE / sizeof(Record);
    uint64_t writes = 0;
    std::vector<Record> run;
    run.reserve(std::min(max_run, records_.size()));
    for (size_t i = 0; i < records_.size();) {
      const uint32_t first = records_[i].slot;
      run.clear();
      // A slot listed twice starts a new run, so the later record wins.
      while (i < records_.size() && run.size() < max_run && records_[i].slot == first + run.size()) {
        run.push_back(records_[i].record);
        ++i;
      }
      auto r = write_staged(belt, encoder, target, uint64_t{first} * sizeof(Record), std::as_bytes(std::span(run)));
      if (!r) return base::Err{r.error()};
      ++writes;
    }
    return writes;
  }

 private:
  struct Entry {
    uint32_t slot;
    Record record;
  };
  std::vector<Entry> records_;
};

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
    const size_t expected = plan.instance_slots.size();
    SlotRuns<InstanceProperties> instances(expected);
    for (auto [e, p] : render.query<ecs::Entity, const plan::PreparedInstanceProperties&>()) {
      if (const auto* s = slot_of(e)) instances.add(s->slot, pack_instance(p, e, clips));
    }
    SlotRuns<TransmissionInstanceProperties> transmission(transmissions ? transmissions->entries.size() : 0);
    if (transmissions != nullptr) {
      for (const auto& [e, t] : transmissions->entries) {
        const auto* s = slot_of(e);
        if (s == nullptr || !plan.transmission_instance_revisions.contains(e)) continue;
        transmission.add(s->slot, plan::pack_transmission_instance_properties(t));
      }
    }
    SlotRuns<LitInstanceProperties> lit(plan.lit_instance_revisions.size());
    for (auto [e, p] : render.query<ecs::Entity, const plan::PreparedLitInstanceProperties&>()) {
      const auto* s = slot_of(e);
      if (s == nullptr || !plan.lit_instance_revisions.contains(e)) continue;
      lit.add(s->slot, plan::pack_lit_instance_properties(p));
    }
    SlotRuns<SurfaceInstanceProperties> surface_instances(expected);
    for (auto [e, p] : render.query<ecs::Entity, const plan::PreparedSurfaceInstanceProperties&>()) {
      if (const auto* s = slot_of(e)) surface_instances.add(s->slot, plan::pack_surface_instance_properties(p));
    }
    for (auto r : {instances.write(belt, encoder, buffers.instance.buffer),
                   transmission.write(belt, encoder, buffers.transmission.buffer),
                   lit.write(belt, encoder, buffers.lit.buffer),
                   surface_instances.write(belt, encoder, buffers.surface_instance.buffer)}) {
      if (!r) return base::Err{r.error()};
      writes += *r;
    }
  }
  if (!failure.empty()) return base::Err{failure};
  return writes;
}

}  // namespace reactive_render::gpu
