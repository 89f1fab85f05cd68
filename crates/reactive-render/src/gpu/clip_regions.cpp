/*
 * Keeps the clip chains of all clipped entities in one GPU buffer, each chain in its own
 * contiguous range of regions. A chain is first thinned by drawn_clip_chain, then handed to
 * ClipRegionTable::update, which assigns its range and queues the entity. The buffer is then sized
 * to the table's high-water mark, take_uploads turns the queue into a list, and upload_clip_chains
 * stages those chains. Sizing has to come before take_uploads, because a recreated buffer needs
 * every chain again.
 */
#include "reactive_render/gpu/clip_regions.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/check.hpp"
#include "reactive_render/plan/instance_pack.hpp"

namespace reactive_render::gpu {

base::Result<void, std::string> write_staged(::gpu::StagingBelt& belt, ::gpu::CommandEncoder& encoder,
                                             ::gpu::BufferHandle target, uint64_t offset,
                                             std::span<const std::byte> bytes) {
  QUON_CHECK(!bytes.empty(), "reactive GPU writes are nonempty");
  auto written = belt.write(encoder, target, offset, bytes);
  if (!written) return base::Err{written.error().message};
  return {};
}

// Region i starts at byte i * sizeof(ClipRegion), the same stride that upload_clip_chains uses to
// place a whole chain.
std::vector<std::byte> pack_clip_chain(std::span<const clip::ReactiveClipRegion> chain) {
  std::vector<std::byte> out(chain.size() * sizeof(ClipRegion));
  for (size_t i = 0; i < chain.size(); ++i) {
    ClipRegion record = plan::pack_clip_region(chain[i]);
    std::memcpy(out.data() + i * sizeof(ClipRegion), &record, sizeof(ClipRegion));
  }
  return out;
}

namespace {

// Whether the local positions of `a` and `b` differ by a translation alone:
// the two matrices' x and y rows agree on the linear part.
bool same_axes(const clip::ReactiveClipRegion& a, const clip::ReactiveClipRegion& b) {
  // Column 3, the translation, is left out because it may differ. The comparison is exact, so axes
  // that differ by rounding count as different.
  for (size_t c = 0; c < 3; ++c) {
    const auto& p = a.world_to_local.cols[c];
    const auto& q = b.world_to_local.cols[c];
    if (p.x != q.x || p.y != q.y) return false;
  }
  return true;
}

// Whether `outer` cuts nothing that `inner` leaves (see drawn_clip_chain).
bool cuts_nothing_more(const clip::ReactiveClipRegion& outer, const clip::ReactiveClipRegion& inner) {
  // Tested before the corners, so that two identical rounded regions still count as redundant.
  if (outer == inner) return true;
  // A rounded outer region could cut into a corner of `inner` even when its box encloses it, so
  // only square corners go on to the box test.
  for (float r : outer.corners) {
    if (r != 0) return false;
  }
  if (!same_axes(outer, inner)) return false;
  // The centre of `inner` in the local coordinates of `outer`.
  const float dx = outer.world_to_local.cols[3].x - inner.world_to_local.cols[3].x;
  const float dy = outer.world_to_local.cols[3].y - inner.world_to_local.cols[3].y;
  // With half widths of 100 outside and 40 inside, a centre offset of 50 reaches 90 and fits,
  // while 70 reaches 110 and does not. A NaN makes the comparison false, which keeps the region.
  return std::abs(dx) + inner.half_size.x <= outer.half_size.x && std::abs(dy) + inner.half_size.y <= outer.half_size.y;
}

}  // namespace

clip::ComputedReactiveClips drawn_clip_chain(const clip::ComputedReactiveClips& chain) {
  const std::span<const clip::ReactiveClipRegion> regions = chain.regions();
  // One region or none leaves nothing to compare; a chain deeper than the
  // mask is drawn as it is.
  if (regions.size() < 2 || regions.size() > 64) return chain;
  // Bit k is set once region k is dropped.
  uint64_t dropped = 0;
  const auto is_dropped = [&](size_t k) { return (dropped >> k) & 1u; };
  for (size_t i = 0; i < regions.size(); ++i) {
    for (size_t j = 0; j < regions.size() && !is_dropped(i); ++j) {
      // Of two equal regions the later one goes.
      if (j == i || is_dropped(j) || (regions[i] == regions[j] && j > i)) continue;
      // Skipping dropped regions as `j` means a region goes only on account of one still kept, so
      // two regions cannot remove each other and at least one survives. For two equal regions, i =
      // 0 skips j = 1, then i = 1 is dropped against j = 0, leaving the mask at 2.
      if (cuts_nothing_more(regions[i], regions[j])) dropped |= uint64_t{1} << i;
    }
  }
  if (dropped == 0) return chain;
  std::vector<clip::ReactiveClipRegion> kept;
  for (size_t i = 0; i < regions.size(); ++i) {
    if (!is_dropped(i)) kept.push_back(regions[i]);
  }
  return clip::ComputedReactiveClips(std::move(kept));
}

// Does nothing for an entity without a range. An id still queued in dirty_ does no harm, since
// upload_clip_chains skips ids the table no longer holds.
void ClipRegionTable::release(uint64_t entity) {
  auto it = allocations_.find(entity);
  if (it == allocations_.end()) return;
  ranges_.free(it->second.range);
  allocations_.erase(it);
}

void ClipRegionTable::update(uint64_t entity, const clip::ComputedReactiveClips& chain) {
  auto it = allocations_.find(entity);
  if (chain.empty()) {
    if (it != allocations_.end()) clipping_changed_ = true;
    release(entity);
    return;
  }
  // A chain of unchanged length keeps its range, so only its contents are uploaded and
  // clipping_changed_ stays as it is.
  if (it != allocations_.end() && it->second.chain.size() == chain.size()) {
    // Region equality is float equality: a NaN is never equal, so such a
    // chain is uploaded again every time it is listed.
    if (it->second.chain == chain) return;
    it->second.chain = chain;
    dirty_.push_back(entity);
    return;
  }
  clipping_changed_ = true;
  // Frees the old range first so that the allocation below can reuse it. `it` is invalid from here
  // on.
  if (it != allocations_.end()) release(entity);
  GpuRange range = ranges_.allocate(chain.size());
  allocations_.insert_or_assign(entity, ClipAllocation{chain, range});
  dirty_.push_back(entity);
}

const ClipAllocation* ClipRegionTable::find(uint64_t entity) const {
  auto it = allocations_.find(entity);
  return it == allocations_.end() ? nullptr : &it->second;
}

// Hands over the ids to upload and resets the change tracking, so clipping_changed() has to be
// read before this call.
std::vector<uint64_t> ClipRegionTable::take_uploads(bool buffer_grew) {
  std::vector<uint64_t> out;
  // A new buffer holds none of the old contents, so every allocation is listed, in id order, and
  // not just the changed ones.
  if (buffer_grew) {
    out.reserve(allocations_.size());
    for (const auto& [entity, allocation] : allocations_) out.push_back(entity);
    std::sort(out.begin(), out.end());
  } else {
    out = std::move(dirty_);
  }
  dirty_.clear();
  clipping_changed_ = false;
  return out;
}

// Counts regions, not bytes, and never shrinks. A capacity of 4 with a mark of 5 gives 8, a
// capacity of 8 with a mark of 5 stays 8, and 0 with 0 gives 1, so the buffer is never empty.
uint64_t clip_buffer_capacity(uint64_t current_capacity, uint64_t high_water_mark) {
  uint64_t needed = std::max<uint64_t>(high_water_mark, 1);
  if (current_capacity >= needed) return current_capacity;
  return std::bit_ceil(needed);
}

base::Result<bool, std::string> size_clip_buffer(::gpu::Device& device, ClipRegionBuffer& buffer,
                                                 uint64_t high_water_mark, uint32_t extra_usage) {
  uint64_t capacity = clip_buffer_capacity(buffer.capacity, high_water_mark);
  if (buffer.buffer && capacity == buffer.capacity) return false;
  auto created = device.create_buffer(
      {"reactive-clip-regions", capacity * sizeof(ClipRegion), ::gpu::buffer_usage::STORAGE | ::gpu::buffer_usage::COPY_DST | extra_usage});
  if (!created) return base::Err{"reactive-clip-regions: " + created.error().message};
  // The old buffer goes only after the new one exists, so a failed creation leaves the handle and
  // capacity as they were.
  if (buffer.buffer) device.destroy_buffer(buffer.buffer);
  buffer.buffer = *created;
  buffer.capacity = capacity;
  return true;
}

base::Result<void, std::string> upload_clip_chains(::gpu::StagingBelt& belt, ::gpu::CommandEncoder& encoder,
                                                   const ClipRegionBuffer& buffer, const ClipRegionTable& table,
                                                   std::span<const uint64_t> uploads) {
  for (uint64_t entity : uploads) {
    const ClipAllocation* allocation = table.find(entity);
    if (allocation == nullptr) continue;
    std::vector<std::byte> bytes = pack_clip_chain(allocation->chain.regions());
    // The table stores no empty chain, which satisfies the nonempty check in write_staged.
    // range.start counts regions, so a start of 3 lands at byte 3 * sizeof(ClipRegion).
    auto written = write_staged(belt, encoder, buffer.buffer, allocation->range.start * sizeof(ClipRegion), bytes);
    if (!written) return written;
  }
  return {};
}

}  // namespace reactive_render::gpu
