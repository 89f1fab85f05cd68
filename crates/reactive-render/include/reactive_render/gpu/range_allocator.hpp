#pragma once
// First-fit allocation of element ranges inside one GPU buffer: a free list
// sorted by start and coalesced, and a high-water mark that never shrinks.
// Used for the clip regions, the decorated-surface element buffers and the
// mesh arenas.

#include <cstdint>
#include <vector>

namespace reactive_render::gpu {

struct GpuRange {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t size() const { return end - start; }
  friend bool operator==(const GpuRange&, const GpuRange&) = default;
};

class GpuRangeAllocator {
 public:
  // A range of `count` elements (count >= 1): the first free range that
  // holds it, else the elements above the high-water mark.
  GpuRange allocate(uint64_t count);
  // Returns [start, end) to the free list; an empty range is ignored.
  void free(GpuRange range);

  uint64_t high_water_mark() const { return end_; }
  const std::vector<GpuRange>& free_ranges() const { return free_; }

 private:
  std::vector<GpuRange> free_;
  uint64_t end_ = 0;
};

}  // namespace reactive_render::gpu
