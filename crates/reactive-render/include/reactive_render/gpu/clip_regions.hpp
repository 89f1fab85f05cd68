#pragma once
// Clip chains of the drawn instances in the buffer "reactive-clip-regions":
// which element range each instance owns across frames, when the buffer
// grows, and which chains a frame uploads.
//
// Per frame: `release` instances that left, `update` the instances the
// write plan lists, `size_clip_buffer`, then `take_uploads` and
// `upload_clip_chains` on the frame encoder.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "gpu/staging_belt.hpp"
#include "reactive_render/clip.hpp"
#include "reactive_render/gpu/range_allocator.hpp"
#include "reactive_render/gpu/records.hpp"

namespace reactive_render::gpu {

// Records a staged copy of `bytes` into [offset, offset + size) of `target`
// on the frame encoder. Empty bytes are a broken contract.
base::Result<void, std::string> write_staged(::gpu::StagingBelt& belt, ::gpu::CommandEncoder& encoder,
                                             ::gpu::BufferHandle target, uint64_t offset,
                                             std::span<const std::byte> bytes);

// The chain as consecutive `ClipRegion` records (`plan::pack_clip_region`).
std::vector<std::byte> pack_clip_chain(std::span<const clip::ReactiveClipRegion> chain);

// The chain as drawn: without the regions that cannot cut what another
// region of it leaves. A region is left out when it equals an earlier one,
// or when its corners are sharp, it measures in the same local axes and
// scale as another region, and its rectangle holds that region's whole
// rectangle: every point then lies at least as deep inside it as inside
// the other, so its coverage is never the smaller. Each region the shaders
// evaluate costs every fragment of the draw, on a software rasteriser
// whichever branch the fragment takes. The chain itself when nothing is
// left out (and for a chain of more than 64 regions, which is not looked
// at).
clip::ComputedReactiveClips drawn_clip_chain(const clip::ComputedReactiveClips& chain);

struct ClipAllocation {
  clip::ComputedReactiveClips chain;
  GpuRange range;
};

class ClipRegionTable {
 public:
  // Frees the instance's range, if it has one.
  void release(uint64_t entity);
  // Takes the instance's current chain: an equal chain keeps everything, a
  // changed chain of the same length keeps its range and is uploaded, any
  // other chain gets a new range; an empty chain releases the range.
  void update(uint64_t entity, const clip::ComputedReactiveClips& chain);

  const ClipAllocation* find(uint64_t entity) const;
  const std::unordered_map<uint64_t, ClipAllocation>& allocations() const { return allocations_; }
  const GpuRangeAllocator& ranges() const { return ranges_; }
  // Whether an instance gained, lost or resized its range since the last
  // `take_uploads`.
  bool clipping_changed() const { return clipping_changed_; }

  // The entities to upload this frame: the changed ones, or after the
  // buffer grew every allocation in ascending entity order. Clears the
  // frame's state.
  std::vector<uint64_t> take_uploads(bool buffer_grew);

 private:
  std::unordered_map<uint64_t, ClipAllocation> allocations_;
  GpuRangeAllocator ranges_;
  std::vector<uint64_t> dirty_;
  bool clipping_changed_ = false;
};

// Capacity in elements a buffer needs for a high-water mark: at least one
// element, growing to the next power of two.
uint64_t clip_buffer_capacity(uint64_t current_capacity, uint64_t high_water_mark);

struct ClipRegionBuffer {
  ::gpu::BufferHandle buffer;
  uint64_t capacity = 0;  // elements
};

// Creates the buffer (one element at first) or replaces it with a larger
// one, without copying. Answers whether the buffer was replaced; the caller
// then rebuilds the bind groups that refer to it. `extra_usage` adds usage
// bits to storage and copy-dst (read-back in tests).
base::Result<bool, std::string> size_clip_buffer(::gpu::Device& device, ClipRegionBuffer& buffer,
                                                 uint64_t high_water_mark, uint32_t extra_usage = 0);

// One staged write per entity of `uploads` that still has a range.
base::Result<void, std::string> upload_clip_chains(::gpu::StagingBelt& belt, ::gpu::CommandEncoder& encoder,
                                                   const ClipRegionBuffer& buffer, const ClipRegionTable& table,
                                                   std::span<const uint64_t> uploads);

}  // namespace reactive_render::gpu
