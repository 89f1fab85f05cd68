#pragma once
// The output mixer of one playback device: one queue of frames per playback
// session, all summed into the device's stream.
//
// - A queued frame is converted on the caller's thread to the device's rate
//   (linear, with per-queue state so consecutive frames join without clicks)
//   and channel count (mono is copied to every channel, several channels
//   down to mono are averaged, otherwise channels map by position), so the
//   device thread only adds samples.
// - `render` sums the head of every queue, applies the volume and clamps to
//   [-1, 1]. That mixed block, exactly as the device plays it, is written
//   once into every far-end reference buffer set by a session on this
//   device; a reference therefore holds the sum of all remote speakers at
//   their playing position, never their frames one after another.
// - `skip(n)` drops the n oldest frames of a queue (the playing one first);
//   `take_back_newest` drops the newest one only while `render` has read
//   none of it; `cut_newest` drops what `render` has not read of it.
// - `last_read_frames` is the size of the block the device read last (0
//   before its first read): how much of a queue the device takes at once.
//
// Thread: `QueueHandle` calls come from the session's pipeline thread,
// `render` from the device thread; one mutex guards the queues and is held
// only while samples are copied.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "vorla_framework/media/processing/audio/aec.hpp"
#include "vorla_framework/media/processing/audio/resample.hpp"

namespace vorla_framework::media::runtime::playback {

using processing::audio::aec::AecReferenceBuffer;

class OutputMixer;

// One session's queue in the mixer; removed when destroyed.
class QueueHandle {
 public:
  QueueHandle(std::shared_ptr<OutputMixer> mixer, std::uint64_t id) : mixer_(std::move(mixer)), id_(id) {}
  ~QueueHandle();
  QueueHandle(const QueueHandle&) = delete;
  QueueHandle& operator=(const QueueHandle&) = delete;

  // Converts interleaved samples to the device format and queues them as one frame.
  void push(std::span<const float> interleaved, std::uint32_t rate, std::uint32_t channels);
  std::size_t queued() const;
  // Queued frames of which `render` has read nothing yet.
  std::size_t unread() const;
  // Sample frames (device rate) queued that `render` has not read yet.
  std::size_t unread_samples() const;
  void skip(std::size_t frames);
  // Drops the newest frame if `render` has read nothing of it; true when it did.
  bool take_back_newest();
  // Drops what `render` has not read of the newest frame; returns the
  // sample frames (device rate) dropped.
  std::size_t cut_newest();
  void set_reference(std::shared_ptr<AecReferenceBuffer> buffer);

 private:
  std::shared_ptr<OutputMixer> mixer_;
  std::uint64_t id_;
  // Conversion state, touched only by the session's thread.
  std::vector<processing::audio::resample::LinearResampler> resamplers_;
  std::uint32_t resampler_rate_ = 0;
};

class OutputMixer : public std::enable_shared_from_this<OutputMixer> {
 public:
  OutputMixer(std::uint32_t device_rate, std::uint32_t device_channels);

  std::unique_ptr<QueueHandle> add_queue();
  // Fills `out` (interleaved, device format) with the mix. Device thread.
  // `output_latency_ms`, the device's reported latency, is handed on to the
  // echo reference rings that hear the mix.
  void render(std::span<float> out, std::optional<std::uint32_t> output_latency_ms = std::nullopt);
  void set_volume(float volume);

  std::uint32_t sample_rate() const { return rate_; }
  std::uint32_t channels() const { return channels_; }
  // Sample frames (device rate) of the last block `render` filled.
  std::size_t last_read_frames() const { return last_read_frames_.load(std::memory_order_relaxed); }

 private:
  friend class QueueHandle;
  struct Frame {
    std::vector<float> samples;  // device format
    std::size_t read = 0;
  };
  struct Queue {
    std::deque<Frame> frames;
    std::shared_ptr<AecReferenceBuffer> reference;
  };

  const std::uint32_t rate_;
  const std::uint32_t channels_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Queue> queues_;
  std::map<AecReferenceBuffer*, std::pair<std::shared_ptr<AecReferenceBuffer>, processing::audio::aec::ReferenceTap>>
      taps_;
  std::uint64_t next_id_ = 0;
  std::atomic<float> volume_{1.0f};
  std::atomic<std::size_t> last_read_frames_{0};
};

}  // namespace vorla_framework::media::runtime::playback
