#pragma once
// Display-order queue for decoded H.264 pictures: holds up to `depth` frames
// and releases the one with the smallest picture order count (the earliest
// arrived among equal counts).

#include <cstdint>
#include <optional>
#include <vector>

#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::runtime::codec::video::h264::bitstream {

class ReorderQueue {
 public:
  static constexpr std::uint32_t MAX_DEPTH = 16;
  explicit ReorderQueue(std::uint32_t depth);

  // Appends the frame; returns the smallest-count frame once more than
  // `depth` are held (at once with depth 0).
  std::optional<input::VideoFrame> push(input::VideoFrame frame, std::int64_t order);
  // Every held frame in ascending order count (arrival order among equals).
  std::vector<input::VideoFrame> drain_sorted();
  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }
  std::uint32_t depth() const { return depth_; }

 private:
  struct Entry {
    input::VideoFrame frame;
    std::int64_t order;
  };
  std::vector<Entry> entries_;
  std::uint32_t depth_;
};

}  // namespace vorla_framework::media::runtime::codec::video::h264::bitstream
