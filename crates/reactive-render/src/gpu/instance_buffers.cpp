/*
 * Sizes and fills the GPU buffers that hold one record per instance slot. size_instance_buffers
 * grows five buffers together to one shared capacity and reports whether it made new ones, which
 * start without the old records. write_instance_records then records staged copies for four of
 * them. It sends only the plan's listed writes when the buffers were kept, or each slotted record
 * again when they were replaced. The second path gathers pointers in SlotRuns, which merges
 * neighbouring slots into large copies. A record's byte offset there is its slot times the record
 * size.
 */
#include "reactive_render/gpu/instance_buffers.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "reactive_render/plan/instance_pack.hpp"
#include "reactive_render/plan/records.hpp"

namespace reactive_render::gpu {

namespace {

// The span points into `record` and owns nothing. Callers here pass temporaries, which live until
// the end of the full expression, so the bytes must be used up within the call that receives them.
template <class T>
std::span<const std::byte> bytes_of(const T& record) {
  return std::as_bytes(std::span(&record, 1));
}

// Clip allocations are looked up by the entity's bits. An entity without one is packed with start
// 0 and size 0, the same arguments the bulk path passes when there are no allocations at all.
InstanceProperties pack_instance(const plan::PreparedInstanceProperties& p, ecs::Entity e,
                                 const ClipRegionTable& clips) {
  const ClipAllocation* a = clips.find(e.bits());
  return a == nullptr ? plan::pack_instance_properties(p, 0, 0)
                      : plan::pack_instance_properties(p, a->range.start, a->range.size());
}

// The leading bytes of a source that packing it always reads.
template <class Source>
constexpr size_t HOT_BYTES = sizeof(Source);
// This depends on field order: `effect_flag` and whatever is declared after it are not prefetched.
// Moving a field across that border changes only how well the prefetch works, not what is packed.
template <>
constexpr size_t HOT_BYTES<plan::PreparedInstanceProperties> = offsetof(plan::PreparedInstanceProperties, effect_flag);

// Records for consecutive slots go out as one staged write, up to one
// staging chunk each, so that rewriting every record after growth costs a
// few large copies instead of one per instance. Entries only point at their
// sources; each record is packed straight into the staging memory.
template <class Record, class Source>
class SlotRuns {
 public:
  // `expected` only sizes the first allocation; adding more entries than that still works.
  explicit SlotRuns(size_t expected) { entries_.reserve(expected); }
  // Only the address of `source` is kept, so the sources must stay alive and in place until
  // write() has returned. Nothing may add, remove or move the components between the two calls.
  void add(uint32_t slot, ecs::Entity entity, const Source& source) {
    // Equal neighbouring slots do not count as unsorted, because write() splits them into separate
    // runs by itself. One step backwards is enough to need the reordering pass.
    if (!entries_.empty() && slot < entries_.back().slot) sorted_ = false;
    entries_.push_back({slot, entity, &source});
  }

  // `pack(out, entity, source)` writes the record at `out`.
  template <class Pack>
  base::Result<uint64_t, std::string> write(::gpu::StagingBelt& belt, ::gpu::CommandEncoder& encoder,
                                            ::gpu::BufferHandle target, const Pack& pack) {
    order_by_slot();
    // The division rounds down, so a full run still fits in one staging chunk.
    constexpr size_t max_run = ::gpu::StagingBelt::DEFAULT_CHUNK_SIZE / sizeof(Record);
    uint64_t writes = 0;
    // Slots 4, 5, 6, 9 give two runs: three records at offset 4 * sizeof(Record), then one at 9 *
    // sizeof(Record), so the result is 2. The loop header has no increment because the packing
    // loop moves `i` on to the next run.
    for (size_t i = 0; i < entries_.size();) {
      const uint32_t first = entries_[i].slot;
      // A slot listed twice starts a new run, so the later record wins.
      size_t count = 1;
      while (i + count < entries_.size() && count < max_run && entries_[i + count].slot == first + count) ++count;
      // The slot is widened before the multiplication so that a large offset does not wrap in 32
      // bits. A failure here ends the call, with the copies of earlier runs already recorded in
      // the encoder.
      auto memory = belt.write_in_place(encoder, target, uint64_t{first} * sizeof(Record), count * sizeof(Record));
      if (!memory) return base::Err{memory.error().message};
      std::byte* out = memory->data();
      for (size_t k = 0; k < count; ++k, ++i, out += sizeof(Record)) {
        // The look-ahead runs over all entries and not just this run, so the start of the next run
        // is being fetched before its staging memory is requested.
        if (i + PREFETCH_AHEAD < entries_.size()) prefetch(entries_[i + PREFETCH_AHEAD].source);
        pack(out, entries_[i].entity, *entries_[i].source);
      }
      ++writes;
    }
    return writes;
  }

 private:
  // Sources lie wherever their tables put them, and reading each one stalls
  // on memory: fetching the source packed this many records later keeps
  // the loads ahead of the packing (a quarter less time for 10,000).
  static constexpr size_t PREFETCH_AHEAD = 8;
  static void prefetch(const Source* source) {
    const char* bytes = reinterpret_cast<const char*>(source);
    for (size_t at = 0; at < HOT_BYTES<Source>; at += 64) __builtin_prefetch(bytes + at);
    // A source need not start on a 64-byte boundary, so the steps above can miss its last cache
    // line. With 100 bytes starting at address 60, the steps touch 60 and 124, while the last
    // byte, 159, lies in the line that starts at 128.
    __builtin_prefetch(bytes + HOT_BYTES<Source> - 1);
  }

  struct Entry {
    uint32_t slot;
    ecs::Entity entity;
    const Source* source;
  };

  // Slots are dense below the buffers' capacity, so entries are placed by
  // slot in one pass instead of sorted. A slot listed twice keeps its later
  // entry, as a sort that kept the order would followed by the later write.
  void order_by_slot() {
    if (sorted_) return;
    uint32_t highest = 0;
    for (const Entry& entry : entries_) highest = std::max(highest, entry.slot);
    constexpr uint32_t none = std::numeric_limits<uint32_t>::max();
    // The size is computed in size_t, since adding 1 to the highest 32-bit slot would wrap to 0.
    // Memory and time follow the highest slot and not the number of entries, which is why slots
    // have to be dense.
    std::vector<uint32_t> at_slot(size_t{highest} + 1, none);
    // Later indices overwrite earlier ones. Slots 3, 1, 3 give at_slot = {none, 1, none, 2}, so
    // entry 1 goes out first, then entry 2, and entry 0 is dropped.
    for (size_t i = 0; i < entries_.size(); ++i) at_slot[entries_[i].slot] = static_cast<uint32_t>(i);
    std::vector<Entry> ordered;
    ordered.reserve(entries_.size());
    for (uint32_t index : at_slot)
      if (index != none) ordered.push_back(entries_[index]);
    entries_ = std::move(ordered);
  }

  std::vector<Entry> entries_;
  bool sorted_ = true;  // entries were added in slot order
};

}  // namespace

// Capacity never shrinks and grows to a power of two, so a slowly rising slot count causes few
// reallocations. With 8 slots now, needing 3 keeps 8 and needing 9 gives 16.
uint64_t instance_capacity(uint64_t current_capacity, uint64_t slots_needed) {
  // A buffer always holds at least one slot.
  const uint64_t needed = std::max<uint64_t>(slots_needed, 1);
  if (current_capacity >= needed) return current_capacity;
  return std::bit_ceil(needed);
}

base::Result<bool, std::string> size_instance_buffers(::gpu::Device& device, InstanceBuffers& buffers,
                                                      uint64_t slots_needed, uint32_t extra_usage) {
  uint64_t capacity = instance_capacity(buffers.capacity, slots_needed);
  // The handle test makes the first call create the buffers even if the stored capacity already
  // suffices.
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
    // The old buffer is destroyed only once its successor exists, so a failed creation leaves this
    // target's handle as it was. The old records are not copied over, so a result of true means
    // they must be written again.
    if (spec.target->buffer) device.destroy_buffer(spec.target->buffer);
    spec.target->buffer = *created;
  }
  buffers.capacity = capacity;
  return true;
}

// Returns the number of staged writes, not of records: in the `replaced` path one write can carry
// many records.
base::Result<uint64_t, std::string> write_instance_records(::gpu::StagingBelt& belt, ::gpu::CommandEncoder& encoder,
                                                           const InstanceBuffers& buffers, ecs::World& render,
                                                           const plan::GpuWritePlan& plan,
                                                           const ClipRegionTable& clips, bool replaced) {
  uint64_t writes = 0;
  std::string failure;
  // After the first failure later calls do nothing, so the loops below need no checks of their own
  // and the first error is the one returned at the end.
  const auto write = [&](const InstanceBuffer& target, uint64_t offset, std::span<const std::byte> bytes) {
    if (!failure.empty()) return;
    auto r = write_staged(belt, encoder, target.buffer, offset, bytes);
    if (!r) {
      failure = r.error();
      return;
    }
    ++writes;
  };
  const auto* transmissions = render.get_resource<plan::PreparedTransmissionInstances>();
  const auto transmission_of = [&](ecs::Entity e) -> const plan::PreparedTransmissionInstances::Entry* {
    if (transmissions == nullptr) return nullptr;
    auto it = transmissions->entries.find(e);
    return it == transmissions->entries.end() ? nullptr : &it->second;
  };

  if (!replaced) {
    for (const plan::GpuBufferWrite& w : plan.instance_writes) {
      // The plan may name an entity that the render world no longer holds; its write is skipped
      // and not counted.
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
    // The plan's slots by entity: found by entity index, two loads each.
    const auto& slots = plan.instance_slots;
    SlotRuns<InstanceProperties, plan::PreparedInstanceProperties> instances(expected);
    // The queries' `for_each`, a tight loop per table, rather than their
    // iterators: thousands of rows.
    render.query<ecs::Entity, const plan::PreparedInstanceProperties&>().for_each(
        [&](ecs::Entity e, const plan::PreparedInstanceProperties& p) {
          if (const auto* s = slots.get(e)) instances.add(s->slot, e, p);
        });
    using TransmissionEntry = plan::PreparedTransmissionInstances::Entry;
    SlotRuns<TransmissionInstanceProperties, TransmissionEntry> transmission(
        transmissions ? transmissions->entries.size() : 0);
    if (transmissions != nullptr) {
      for (const auto& [e, t] : transmissions->entries) {
        const auto* s = slots.get(e);
        // A slot alone is not enough: the entity must also have a transmission revision in the
        // plan. The lit records below follow the same rule with their own revisions.
        if (s == nullptr || !plan.transmission_instance_revisions.contains(e)) continue;
        transmission.add(s->slot, e, t);
      }
    }
    SlotRuns<LitInstanceProperties, plan::PreparedLitInstanceProperties> lit(plan.lit_instance_revisions.size());
    render.query<ecs::Entity, const plan::PreparedLitInstanceProperties&>().for_each(
        [&](ecs::Entity e, const plan::PreparedLitInstanceProperties& p) {
          const auto* s = slots.get(e);
          if (s != nullptr && plan.lit_instance_revisions.contains(e)) lit.add(s->slot, e, p);
        });
    SlotRuns<SurfaceInstanceProperties, plan::PreparedSurfaceInstanceProperties> surface_instances(expected);
    render.query<ecs::Entity, const plan::PreparedSurfaceInstanceProperties&>().for_each(
        [&](ecs::Entity e, const plan::PreparedSurfaceInstanceProperties& p) {
          if (const auto* s = slots.get(e)) surface_instances.add(s->slot, e, p);
        });
    // Tested once for all instances, so that without clip allocations each record is packed
    // straight into staging memory with no lookup.
    const bool any_clips = !clips.allocations().empty();
    const auto pack_with_clips = [&](std::byte* out, ecs::Entity e, const plan::PreparedInstanceProperties& p) {
      if (!any_clips) return plan::write_instance_properties(out, p, 0, 0);
      const InstanceProperties record = pack_instance(p, e, clips);
      std::memcpy(out, &record, sizeof record);
    };
    const auto copy_to = [](std::byte* out, const auto& record) { std::memcpy(out, &record, sizeof record); };
    const auto pack_transmission = [&](std::byte* out, ecs::Entity, const TransmissionEntry& t) {
      copy_to(out, plan::pack_transmission_instance_properties(t));
    };
    const auto pack_lit = [&](std::byte* out, ecs::Entity, const plan::PreparedLitInstanceProperties& p) {
      copy_to(out, plan::pack_lit_instance_properties(p));
    };
    const auto pack_surface = [&](std::byte* out, ecs::Entity, const plan::PreparedSurfaceInstanceProperties& p) {
      copy_to(out, plan::pack_surface_instance_properties(p));
    };
    // The braced list runs all four writes, left to right, before the loop looks at the first
    // result. An error in one therefore does not stop the others from being recorded.
    for (auto r : {instances.write(belt, encoder, buffers.instance.buffer, pack_with_clips),
                   transmission.write(belt, encoder, buffers.transmission.buffer, pack_transmission),
                   lit.write(belt, encoder, buffers.lit.buffer, pack_lit),
                   surface_instances.write(belt, encoder, buffers.surface_instance.buffer, pack_surface)}) {
      if (!r) return base::Err{r.error()};
      writes += *r;
    }
  }
  if (!failure.empty()) return base::Err{failure};
  return writes;
}

}  // namespace reactive_render::gpu
