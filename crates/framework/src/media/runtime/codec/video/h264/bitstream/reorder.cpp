#include "vorla_framework/media/runtime/codec/video/h264/bitstream/reorder.hpp"

#include <algorithm>

namespace vorla_framework::media::runtime::codec::video::h264::bitstream {

ReorderQueue::ReorderQueue(std::uint32_t depth) : depth_(std::min(depth, MAX_DEPTH)) { entries_.reserve(depth_ + 1); }

std::optional<input::VideoFrame> ReorderQueue::push(input::VideoFrame frame, std::int64_t order) {
  entries_.push_back({std::move(frame), order});
  if (entries_.size() <= depth_) return std::nullopt;
  // min_element keeps the first of equal counts, the earliest arrived.
  const auto it = std::min_element(entries_.begin(), entries_.end(),
                                   [](const Entry& a, const Entry& b) { return a.order < b.order; });
  auto out = std::move(it->frame);
  entries_.erase(it);
  return out;
}

std::vector<input::VideoFrame> ReorderQueue::drain_sorted() {
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.order < b.order; });
  std::vector<input::VideoFrame> out;
  out.reserve(entries_.size());
  for (auto& e : entries_) out.push_back(std::move(e.frame));
  entries_.clear();
  return out;
}

}  // namespace vorla_framework::media::runtime::codec::video::h264::bitstream
