#pragma once
// The far-end reference of the echo canceller: one process-wide ring of
// samples that the playback side writes and the echo cancellation stage reads
// in 10 ms chunks.
//
// The reference must be the mix of everything the loudspeakers play. Every
// playing session therefore writes through its own `ReferenceTap`, which
// converts its audio to the ring's rate and channel count and *adds* it into
// the ring at the tap's own position on the ring's timeline (sum, then clamp
// to [-1, 1]). Sessions playing at the same time land on the same slots
// instead of being appended one after another. Slots beyond the newest
// written sample are cleared before a tap adds into them.
//
// The reader repairs an overrun (backlog above capacity: it jumps to half a
// ring behind the writer) and then copies whole chunks. The lock is held only
// while samples are copied.
// Thread: writers are playback threads, the reader the microphone pipeline's
// processing thread; one mutex guards the ring.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "vorla_framework/media/processing/audio/resample.hpp"

namespace vorla_framework::media::processing::audio::aec {

class AecReferenceBuffer {
 public:
  // capacity = max(1, channels * (rate * duration_ms / 1000)), the product in u32.
  AecReferenceBuffer(std::uint32_t sample_rate, std::uint64_t channels, std::uint32_t duration_ms);

  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint64_t channels() const { return channels_; }
  std::uint64_t capacity() const { return capacity_; }

  // Adds interleaved samples (already at the ring's rate and channel count)
  // at `*cursor`, an absolute sample position; an empty cursor, or one too far
  // from the writer frontier, is placed so the block ends at the frontier.
  // The cursor then advances past the block.
  void add_at(std::optional<std::uint64_t>& cursor, std::span<const float> samples);

  // Single-writer convenience: writes through the buffer's own cursor.
  void write(std::span<const float> samples);

  // Repairs an overrun, then copies every whole chunk of `chunk` samples
  // (all channels) that the backlog holds, oldest first.
  std::vector<std::vector<float>> read(std::uint64_t chunk);

  std::uint64_t written_total() const;
  std::uint64_t read_total() const;

  // The output latency (ms) of the device whose mix the ring hears: how long
  // a block written now waits before it is played, as the device's host
  // last reported it; 0 while unknown. Set by the playback side, read by the
  // echo canceller. Any thread.
  void set_output_latency_ms(std::uint32_t ms) { output_latency_ms_.store(ms, std::memory_order_relaxed); }
  std::uint32_t output_latency_ms() const { return output_latency_ms_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint32_t> output_latency_ms_{0};
  mutable std::mutex mutex_;
  std::vector<float> samples_;
  std::uint64_t written_total_ = 0;  // the frontier: one past the newest written sample
  std::uint64_t read_total_ = 0;
  std::uint64_t capacity_;
  std::uint64_t channels_;
  std::uint32_t sample_rate_;
  std::optional<std::uint64_t> own_cursor_;
};

// One playing session's tap into the shared ring. Converts its blocks
// (interleaved, any rate and channel count) to the ring's format and adds
// them at its own position.
class ReferenceTap {
 public:
  explicit ReferenceTap(std::shared_ptr<AecReferenceBuffer> ring) : ring_(std::move(ring)) {}
  void write(std::span<const float> interleaved, std::uint32_t rate, std::uint32_t channels);

 private:
  std::shared_ptr<AecReferenceBuffer> ring_;
  std::optional<std::uint64_t> cursor_;
  std::optional<resample::LinearResampler> resampler_;
  std::uint32_t resampler_rate_ = 0;
  std::vector<float> mono_, frame_;
};

// The platform service resource holding the process-wide ring.
struct AecReferenceService {
  std::shared_ptr<AecReferenceBuffer> buffer;
  // 48000 Hz, 1 channel, 300 ms.
  static AecReferenceService create_default();
};

}  // namespace vorla_framework::media::processing::audio::aec

namespace vorla_framework::media::processing::processor::audio::echo::cancellation::webrtc {

// Collects samples and cuts them into frames of `frame_len`, oldest first.
class ReferenceFrameQueue {
 public:
  explicit ReferenceFrameQueue(std::size_t frame_len) : frame_len_(frame_len) {}
  void push(std::span<const float> samples);
  bool empty() const { return head_ == frames_.size(); }
  std::size_t size() const { return frames_.size() - head_; }
  std::vector<float> pop_front();
  std::size_t pending() const { return pending_.size(); }

 private:
  std::size_t frame_len_;
  std::vector<float> pending_;
  std::vector<std::vector<float>> frames_;
  std::size_t head_ = 0;
};

using AudioFrameSplitter = ReferenceFrameQueue;

}  // namespace vorla_framework::media::processing::processor::audio::echo::cancellation::webrtc
