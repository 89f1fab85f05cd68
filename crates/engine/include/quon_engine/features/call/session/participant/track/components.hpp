#pragma once
// Components the attach steps put on a track beside its PipelineHandle, and
// the marks of the local track and subscription logic. Each is removed again
// by EndTrackPipeline.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ecs/app/external.hpp"
#include "vorla_framework/media/runtime/output/video/slot.hpp"

namespace quon_engine::features::call::session::participant::track::entity {

// A local track's pipeline wants its capture running (false while the
// user's switch is off but the pipeline is kept, as for the camera).
struct CaptureWanted {
  std::shared_ptr<std::atomic<bool>> wanted = std::make_shared<std::atomic<bool>>(true);
};
// Whether anyone receives a local camera track (it has a subscriber): its
// pipeline encodes only while someone does.
struct EncodeAudience {
  std::shared_ptr<std::atomic<bool>> present = std::make_shared<std::atomic<bool>>(true);
};
// The device key a local track's capture was opened with.
struct LiveDevice {
  std::uint64_t key = 0;
};
// A local screen share announced to the room, and the frame count it waits
// past before announcing.
struct ShareAnnounced {};
struct ShareAwaitingFrames {
  std::uint32_t frames = 0;
};
// A remote track whose subscribe request is in flight.
struct Subscribing {};

// One remote audio packet, as routing hands it to the track's pipeline.
struct AudioPacket {
  std::shared_ptr<const std::vector<std::uint8_t>> payload;  // one Opus packet
  std::uint64_t sequence = 0;
  std::int64_t pts = 0;  // media timestamp, ms
  std::uint64_t duration = 20;
  struct {
    std::uint32_t num = 1, den = 1000;
  } timescale;
  std::uint8_t voice_level = 0;
  std::uint64_t arrival_ms = 0;  // main world's elapsed time
};

// One remote video frame.
struct VideoPacket {
  std::shared_ptr<const std::vector<std::uint8_t>> payload;
  std::int64_t pts = 0;  // ms, also the decoding time
  bool key = false;
  std::uint8_t codec = 0;
  std::uint8_t rate = 0;
};

// The packets routed to one remote track's pipeline thread. Bounded: media
// is perishable, so when the pipeline falls behind the oldest packet is
// dropped and counted, and a stalled pipeline cannot grow memory.
// Thread: the main thread pushes, the pipeline thread drains.
template <class T>
class PacketQueue {
 public:
  explicit PacketQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  // False when an older packet had to make room.
  bool push(T p) {
    std::lock_guard lock(mutex_);
    bool room = true;
    if (items_.size() >= capacity_) {
      items_.pop_front();
      ++dropped_;
      room = false;
    }
    items_.push_back(std::move(p));
    if (on_push_) on_push_();
    return room;
  }
  // Called after each push, under the queue's lock: wakes the pipeline that
  // drains the queue, which may sleep until a packet comes.
  void set_on_push(std::function<void()> on_push) {
    std::lock_guard lock(mutex_);
    on_push_ = std::move(on_push);
  }
  std::optional<T> pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T p = std::move(items_.front());
    items_.pop_front();
    return p;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  std::uint64_t dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
  std::function<void()> on_push_;
  std::size_t capacity_;
  std::uint64_t dropped_ = 0;
};

// 2 s of 20 ms audio frames; 4 s of video at 60 frames per second.
inline constexpr std::size_t AUDIO_PACKET_QUEUE = 100;
inline constexpr std::size_t VIDEO_PACKET_QUEUE = 240;

// The inbound ends of a remote audio or video track's pipeline.
struct AudioPacketSink {
  std::shared_ptr<PacketQueue<AudioPacket>> packets = std::make_shared<PacketQueue<AudioPacket>>(AUDIO_PACKET_QUEUE);
};
struct PacketSink {
  std::shared_ptr<PacketQueue<VideoPacket>> packets = std::make_shared<PacketQueue<VideoPacket>>(VIDEO_PACKET_QUEUE);
};

// The frame slot of a video track: a local track's preview, or the pictures
// a remote track's receive thread presents. The pipeline thread writes it;
// the main thread and the renderer's video bridge read it (the bridge's
// own component type).
using VideoSlot = ::vorla_framework::media::runtime::output::video::VideoSlot;
// Posted after each picture published into a `VideoSlot`.
using VideoReady = ::vorla_framework::media::runtime::output::video::VideoReady;
// The writer of `VideoReady` (a resource while the video bridge is built).
using VideoReadyWriter = ::ecs::ExternalMessageWriter<VideoReady>;

// A producer's after-publish callback: posts one `VideoReady` through a copy
// of `writer` (callable from the producer's thread); empty without a writer.
inline std::function<void()> post_video_ready(const VideoReadyWriter* writer) {
  if (writer == nullptr) return {};
  return [w = *writer]() mutable { (void)w.write({}); };
}

}  // namespace quon_engine::features::call::session::participant::track::entity
