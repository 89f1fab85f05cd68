#pragma once
// Handing video frames from worker threads to the renderer:
//  - `send_newest`: publish into a frame slot without blocking, keeping the
//    frame with the highest sequence number;
//  - `FrameState`: the per-track table of shared-texture frames the bridge
//    keeps alive (at most three per track);
//  - `VideoFrameSlot`: the slot a track pipeline posts its frames and size to;
//  - `VideoSlot`: the component of a video track entity holding its slot,
//    and `VideoReady`, the message its producer posts after each frame.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "vorla_framework/media/runtime/input/frame.hpp"
#include "vorla_framework/media/runtime/output/video/channel.hpp"

namespace vorla_framework::media::runtime::output::video {

// Publishes `frame` (which has an unsigned `sequence`) into the slot channel.
// A full slot never blocks the producer; a late or duplicate frame never
// replaces a newer one; on equal numbers the frame being sent wins. Readers
// peek by taking a frame out and putting it back with send_newest.
template <class Frame>
void send_newest(Sender<Frame>& tx, Receiver<Frame>& rx, Frame frame) {
  for (;;) {
    switch (tx.try_send(frame)) {
      case TrySend::Sent:
      case TrySend::Disconnected: return;
      case TrySend::Full: break;
    }
    Frame held{};
    switch (rx.try_recv(held)) {
      case TryRecv::Received:
        if (held.sequence > frame.sequence) frame = std::move(held);
        break;
      case TryRecv::Disconnected: return;
      case TryRecv::Empty: break;
    }
  }
}

// The per-track table of shared frames; a render-side resource with no
// locking of its own.
template <class Key, class SharedFrame>
class FrameState {
 public:
  struct Entry {
    std::optional<std::uint64_t> last_published;
    std::optional<std::pair<std::uint64_t, std::uint32_t>> repeat;
    std::deque<SharedFrame> shared_frames;  // oldest first, at most 3
    std::uint64_t last_seen = 0;
  };
  static constexpr std::size_t MAX_SHARED = 3;

  std::uint64_t generation() const { return generation_; }
  void advance_generation() { ++generation_; }

  // True when the entry was created by this call.
  bool touch(const Key& key) {
    auto [it, created] = entries_.try_emplace(key);
    it->second.last_seen = generation_;
    return created;
  }
  // A success: records `id`, forgets a repeat count and keeps the frame.
  void push_shared_frame(const Key& key, std::uint64_t id, SharedFrame frame) {
    auto& e = entries_[key];
    e.last_published = id;
    e.repeat.reset();
    e.shared_frames.push_back(std::move(frame));
    while (e.shared_frames.size() > MAX_SHARED) e.shared_frames.pop_front();
  }
  void note_repeat(const Key& key, std::uint64_t id) {
    auto& e = entries_[key];
    if (e.repeat && e.repeat->first == id) {
      ++e.repeat->second;
    } else {
      e.repeat = std::pair{id, 1u};
    }
  }
  void remove(const Key& key) { entries_.erase(key); }
  // Drops every entry not touched in the current generation.
  void remove_untouched() {
    std::erase_if(entries_, [&](const auto& entry) { return entry.second.last_seen != generation_; });
  }
  const Entry* find(const Key& key) const {
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }

 private:
  std::map<Key, Entry> entries_;
  std::uint64_t generation_ = 0;
};

// One frame travelling through a slot.
struct SlotFrame {
  std::uint64_t sequence = 0;
  input::VideoFrame frame;
};

// The slot of one video track, shared by the pipeline thread (one writer) and
// the engine side (readers).
class VideoFrameSlot {
 public:
  static std::shared_ptr<VideoFrameSlot> make() { return std::shared_ptr<VideoFrameSlot>(new VideoFrameSlot()); }

  Sender<SlotFrame>& sender() { return tx_; }
  Receiver<SlotFrame>& receiver() { return rx_; }
  void publish(SlotFrame frame) {
    const std::uint64_t seq = frame.sequence;
    send_newest(tx_, rx_, std::move(frame));
    std::uint64_t seen = latest_sequence_.load(std::memory_order_relaxed);
    while (seen < seq && !latest_sequence_.compare_exchange_weak(seen, seq, std::memory_order_release)) {
    }
  }

  // The newest frame when its sequence is above `after`, read without taking
  // it away: the frame is put back (keeping any newer one published
  // meanwhile) and a copy sharing its planes or texture is returned, so each
  // reader sees the newest frame once. Nothing when the slot holds nothing
  // newer than `after` or its publisher is gone.
  std::optional<SlotFrame> latest_after(std::uint64_t after) {
    if (latest_sequence_.load(std::memory_order_acquire) <= after) return std::nullopt;
    SlotFrame held;
    if (rx_.try_recv(held) != TryRecv::Received) return std::nullopt;
    SlotFrame copy = held;  // shares the planes (reference counts only)
    send_newest(tx_, rx_, std::move(held));
    if (copy.sequence <= after) return std::nullopt;
    return copy;
  }

  // Writer side: stores the size under the sequence counter.
  void set_size(std::uint32_t width, std::uint32_t height) {
    size_sequence_.fetch_add(1, std::memory_order_acq_rel);  // odd: writing
    size_.store((std::uint64_t{width} << 32) | height, std::memory_order_release);
    size_sequence_.fetch_add(1, std::memory_order_acq_rel);  // even: stable
  }
  // The current size, each half clamped to 65535; never blocks the writer.
  std::pair<std::uint16_t, std::uint16_t> size() const {
    for (;;) {
      const auto before = size_sequence_.load(std::memory_order_acquire);
      if (before & 1u) {
        std::this_thread::yield();
        continue;
      }
      const auto value = size_.load(std::memory_order_acquire);
      if (size_sequence_.load(std::memory_order_acquire) != before) continue;
      const auto hi = static_cast<std::uint32_t>(value >> 32);
      const auto lo = static_cast<std::uint32_t>(value);
      return {static_cast<std::uint16_t>(std::min<std::uint32_t>(hi, 65535)),
              static_cast<std::uint16_t>(std::min<std::uint32_t>(lo, 65535))};
    }
  }

  // The highest sequence published so far; 0 before the first frame.
  std::uint64_t latest_sequence() const { return latest_sequence_.load(std::memory_order_acquire); }

  // Used by the pipelines, the bridge and the statistics.
  std::atomic<std::uint64_t> published{0};
  std::atomic<std::uint8_t> flags{0};

 private:
  VideoFrameSlot() : VideoFrameSlot(bounded<SlotFrame>(1)) {}
  explicit VideoFrameSlot(std::pair<Sender<SlotFrame>, Receiver<SlotFrame>> ends)
      : tx_(std::move(ends.first)), rx_(std::move(ends.second)) {}

  Sender<SlotFrame> tx_;
  Receiver<SlotFrame> rx_;
  std::atomic<std::uint64_t> size_sequence_{0};
  std::atomic<std::uint64_t> size_{0};
  // The highest sequence published, raised by `publish`, never lowered.
  std::atomic<std::uint64_t> latest_sequence_{0};
};

// The slot of a video track entity: the one component the track's producer
// (a remote track's playout, a local camera's preview) writes and the video
// bridge reads. Two components are the same slot when they share one
// `VideoFrameSlot`.
struct VideoSlot {
  // Replaced rarely and read by readers gated on their inputs: a column
  // summary lets them pass over every track with one compare.
  static constexpr bool tracks_column_changes = true;
  std::shared_ptr<VideoFrameSlot> slot = VideoFrameSlot::make();
};

// Posted through the external render message channel by a producer after
// publishing a frame into a `VideoSlot`; its arrival only wakes a
// render-only pass.
struct VideoReady {};

}  // namespace vorla_framework::media::runtime::output::video
