/*
 * Hands out ranges of a linear space, first from freed gaps and then by moving the end forward.
 */
#include "reactive_render/gpu/range_allocator.hpp"

#include <algorithm>

#include "base/check.hpp"

namespace reactive_render::gpu {

GpuRange GpuRangeAllocator::allocate(uint64_t count) {
  QUON_CHECK(count >= 1, "GPU range allocations hold at least one element");
  // First fit: the lowest gap that is large enough gives up its front, so a request for 3 from [4,
  // 10) returns [4, 7) and leaves [7, 10).
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->size() < count) continue;
    GpuRange out{it->start, it->start + count};
    it->start += count;
    if (it->start == it->end) free_.erase(it);
    return out;
  }
  GpuRange out{end_, end_ + count};
  end_ += count;
  return out;
}

void GpuRangeAllocator::free(GpuRange range) {
  if (range.start >= range.end) return;
  free_.push_back(range);
  // Sorting by start lets one pass join touching or overlapping gaps: [0, 4) and [4, 8) become [0,
  // 8).
  std::sort(free_.begin(), free_.end(),
            [](const GpuRange& a, const GpuRange& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  std::vector<GpuRange> merged;
  merged.reserve(free_.size());
  for (const GpuRange& r : free_) {
    if (!merged.empty() && merged.back().end >= r.start) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  free_ = std::move(merged);
}

}  // namespace reactive_render::gpu
