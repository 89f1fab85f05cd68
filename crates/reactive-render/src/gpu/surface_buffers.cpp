/*
 * Keeps each decorated surface's paints, stops, shadows and cutouts in ranges of four shared
 * buffers and uploads its records there. Work goes in three steps: prepare_surfaces updates the
 * range table from the plan, size_surface_buffers grows the buffers to the table's high-water
 * marks, and write_surfaces stages the records. That order matters, since offsets come from the
 * table and must fit the buffers. A replaced buffer starts without the old records, so its
 * surfaces need writing again, which is what the `all` mode of write_surfaces is for.
 */
#include "reactive_render/gpu/surface_buffers.hpp"

#include <algorithm>
#include <bit>
#include <span>

#include "reactive_render/gpu/clip_regions.hpp"

namespace reactive_render::gpu {

namespace {

// A surface without elements of a kind takes no space and gets the default range, without asking
// the allocator.
GpuRange allocate(GpuRangeAllocator& allocator, uint64_t count) {
  return count == 0 ? GpuRange{} : allocator.allocate(count);
}

// Capacities grow to powers of two and do not shrink: current 4 with mark 5 gives 8, while current
// 8 with mark 3 stays 8. A mark of 0 counts as 1, so that a buffer is never empty.
uint64_t element_capacity(uint64_t current, uint64_t high_water_mark) {
  const uint64_t needed = std::max<uint64_t>(high_water_mark, 1);
  return current >= needed ? current : std::bit_ceil(needed);
}

}  // namespace

// Returns all four ranges to their allocators before the entry that records them is erased. An
// unknown entity is ignored.
void SurfaceRangeTable::remove(uint64_t entity) {
  auto it = entries_.find(entity);
  if (it == entries_.end()) return;
  paints_.free(it->second.paints);
  stops_.free(it->second.stops);
  shadows_.free(it->second.shadows);
  cutouts_.free(it->second.cutouts);
  entries_.erase(it);
}

void SurfaceRangeTable::prepare(uint64_t entity, plan::PackedReactiveSurface packed) {
  const plan::SurfaceElementCounts counts = plan::surface_element_counts(packed);
  auto it = entries_.find(entity);
  // Equal counts keep the ranges, so the surface's offsets stay put and just the contents change.
  if (it != entries_.end() && plan::surface_element_counts(it->second.packed) == counts) {
    it->second.packed = std::move(packed);
    return;
  }
  // With different counts, say 2 paints becoming 3, the old ranges are freed first so that the new
  // ones can reuse their space.
  remove(entity);
  PreparedSurfaceEntry entry;
  entry.paints = allocate(paints_, counts.paints);
  entry.stops = allocate(stops_, counts.stops);
  entry.shadows = allocate(shadows_, counts.shadows);
  entry.cutouts = allocate(cutouts_, counts.cutouts);
  entry.packed = std::move(packed);
  entries_.insert_or_assign(entity, std::move(entry));
}

const PreparedSurfaceEntry* SurfaceRangeTable::find(uint64_t entity) const {
  auto it = entries_.find(entity);
  return it == entries_.end() ? nullptr : &it->second;
}

void prepare_surfaces(SurfaceRangeTable& table, ecs::World& render, const plan::GpuWritePlan& plan) {
  // Removals come first, so the space they free is open to this frame's surfaces, and an entity in
  // both lists ends up prepared.
  for (ecs::Entity e : plan.removed_decorated_surfaces) table.remove(e.bits());
  for (ecs::Entity e : plan.decorated_surfaces) {
    if (!render.contains(e)) continue;
    const auto* prepared = render.get<plan::PreparedReactiveSurface>(e);
    // A surface with no packed data keeps its earlier table entry, if it had one.
    if (prepared == nullptr || !prepared->packed) continue;
    table.prepare(e.bits(), *prepared->packed);
  }
}

// Returns true when at least one buffer was replaced, which tells the caller that handles and
// contents have changed.
base::Result<bool, std::string> size_surface_buffers(::gpu::Device& device, SurfaceElementBuffers& buffers,
                                                     const SurfaceRangeTable& table, uint32_t extra_usage) {
  struct Spec {
    InstanceBuffer* target;
    uint64_t* capacity;
    uint64_t high_water_mark;
    const char* label;
  } specs[] = {
      {&buffers.paints, &buffers.paint_capacity, table.paint_ranges().high_water_mark(),
       "reactive-decorated-surface-paints"},
      {&buffers.stops, &buffers.stop_capacity, table.stop_ranges().high_water_mark(),
       "reactive-decorated-surface-stops"},
      {&buffers.shadows, &buffers.shadow_capacity, table.shadow_ranges().high_water_mark(),
       "reactive-decorated-surface-shadows"},
      {&buffers.cutouts, &buffers.cutout_capacity, table.cutout_ranges().high_water_mark(),
       "reactive-decorated-surface-cutouts"},
  };
  bool replaced = false;
  for (const Spec& spec : specs) {
    const uint64_t capacity = element_capacity(*spec.capacity, spec.high_water_mark);
    // The handle is tested too, so a missing buffer is created even if its recorded capacity
    // already fits.
    if (capacity == *spec.capacity && spec.target->buffer) continue;
    auto created = device.create_buffer({spec.label, capacity * spec.target->bytes_per_slot,
                                         ::gpu::buffer_usage::STORAGE | ::gpu::buffer_usage::COPY_DST | extra_usage});
    if (!created) return base::Err{std::string(spec.label) + ": " + created.error().message};
    // The old buffer goes just after its successor exists; a failed creation leaves it in place.
    if (spec.target->buffer) device.destroy_buffer(spec.target->buffer);
    spec.target->buffer = *created;
    *spec.capacity = capacity;
    replaced = true;
  }
  return replaced;
}

// Writes every surface in the table when `all` is set, otherwise those the plan lists. Returns the
// number of non-empty writes staged, at most five for each surface.
base::Result<uint64_t, std::string> write_surfaces(::gpu::StagingBelt& belt, ::gpu::CommandEncoder& encoder,
                                                   ::gpu::BufferHandle headers, const SurfaceElementBuffers& buffers,
                                                   const SurfaceRangeTable& table, const plan::GpuWritePlan& plan,
                                                   bool all) {
  std::vector<uint64_t> list;
  if (all) {
    list.reserve(table.entries().size());
    for (const auto& [entity, entry] : table.entries()) list.push_back(entity);
    // Sorting makes the write order depend on the entities alone, not on how the table stores
    // them.
    std::sort(list.begin(), list.end());
  } else {
    list.reserve(plan.decorated_surfaces.size());
    for (ecs::Entity e : plan.decorated_surfaces) list.push_back(e.bits());
  }
  uint64_t writes = 0;
  const auto write = [&](::gpu::BufferHandle target, uint64_t offset, auto&& records) -> base::Result<void, std::string> {
    auto bytes = std::as_bytes(std::span(records));
    if (bytes.empty()) return {};
    auto r = write_staged(belt, encoder, target, offset, bytes);
    if (r) ++writes;
    return r;
  };
  for (uint64_t entity : list) {
    auto slot = plan.instance_slots.find(ecs::Entity::from_bits(entity));
    const PreparedSurfaceEntry* entry = table.find(entity);
    // The header's place comes from the instance slot, so a surface without a slot cannot be
    // written.
    if (slot == plan.instance_slots.end() || entry == nullptr) continue;
    const plan::PackedReactiveSurface& packed = entry->packed;
    const plan::SurfaceRecordRanges ranges{entry->paints.start, entry->stops.start, entry->shadows.start,
                                           entry->cutouts.start};
    std::array<SurfaceHeader, 1> header{plan::pack_surface_header(packed, ranges)};
    // The header is placed by instance slot and the elements by range start, so a paint range
    // starting at 4 is written at 4 paint records. Paints also receive the start of the stop
    // range, because their gradients refer to stops in the shared buffer. All five writes are
    // attempted before the results are checked.
    base::Result<void, std::string> steps[] = {
        write(headers, uint64_t{slot->second.slot} * sizeof(SurfaceHeader), header),
        write(buffers.paints.buffer, entry->paints.start * sizeof(SurfacePaint),
              plan::pack_surface_paints(packed, entry->stops.start)),
        write(buffers.stops.buffer, entry->stops.start * sizeof(GradientStop), plan::pack_surface_stops(packed)),
        write(buffers.shadows.buffer, entry->shadows.start * sizeof(SurfaceShadow),
              plan::pack_surface_shadows(packed)),
        write(buffers.cutouts.buffer, entry->cutouts.start * sizeof(SurfaceCutout),
              plan::pack_surface_cutouts(packed)),
    };
    for (auto& step : steps) {
      if (!step) return base::Err{step.error()};
    }
  }
  return writes;
}

}  // namespace reactive_render::gpu
