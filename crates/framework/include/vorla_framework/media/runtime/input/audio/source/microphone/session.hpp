#pragma once
// The microphone session: a microphone backend pushes `AudioFrame`s from its
// own threads into a queue; the call pipeline drains it every 10 ms through
// the `AudioCaptureSession` interface. The session applies its own gain,
// mutes (discarding what was queued) and, when the caller asked for a
// target rate, normalises every frame to that rate.
//
// The queue holds at most 128 frames (about 1.3 s of 10 ms blocks): a
// warmed session nobody drains drops its oldest frames and counts them, so it
// never grows without limit. A backend that reports an error (its device
// went away) makes `has_failed` true, which ends the track's capture.
//
// A session's frame hook (`set_on_frame`) runs after each push, on the
// backend's thread and outside the queue's lock, so the pipeline can take a
// frame as it comes rather than at its next tick.
//
// Threads: the sink runs on the backend's threads; the session's operations
// on the owner's thread. They share only the queue (locked) and atomics.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/capture/microphone/device_layer.hpp"
#include "vorla_framework/media/runtime/input/audio/rate.hpp"
#include "vorla_framework/media/runtime/input/session.hpp"

namespace vorla_framework::media::runtime::input::audio::source::microphone::session {

using capture::microphone::device_layer::MicrophoneBackend;

inline constexpr std::size_t MICROPHONE_QUEUE_FRAMES = 128;

// Shared by the sink and the session.
struct FrameQueue {
  std::mutex mutex;
  std::deque<AudioFrame> frames;          // guarded by mutex
  std::atomic<std::uint64_t> dropped{0};  // frames discarded to keep the bound
  std::atomic<bool> delivered{false};     // a frame with samples has arrived
  std::atomic<bool> failed{false};        // the backend reported an error

  // Appends, discarding the oldest frames so that at most 128 stay queued,
  // then calls the hook set last.
  void push(AudioFrame frame);
  std::deque<AudioFrame> take_all();
  // Replaces the hook; an empty function removes it.
  void set_on_push(std::function<void()> on_push);

 private:
  std::shared_ptr<const std::function<void()>> on_push_;  // guarded by mutex
};

class MicrophoneSession final : public AudioCaptureSession {
 public:
  MicrophoneSession(std::shared_ptr<FrameQueue> queue, std::unique_ptr<MicrophoneBackend> backend);
  ~MicrophoneSession() override;

  std::vector<AudioFrame> read_frames() override;
  base::Result<void, MediaError> start() override { return base::ok; }
  void set_gain(float gain) override;
  void configure_processing(const ProcessingSettings&) override {}
  void set_muted(bool muted) override;
  CaptureCapabilities platform_dsp() const override { return {}; }
  bool has_failed() const override { return queue_->failed.load(); }
  bool is_idle() const override { return false; }
  bool is_delivering() const override { return queue_->delivered.load(std::memory_order_acquire); }
  void set_on_frame(std::function<void()> on_frame) override { queue_->set_on_push(std::move(on_frame)); }

  float gain() const { return gain_; }
  // Frames discarded because nobody drained the queue in time.
  std::uint64_t dropped_frames() const { return queue_->dropped.load(); }

 private:
  void set_backend_muted(bool muted);

  std::shared_ptr<FrameQueue> queue_;
  std::mutex backend_mutex_;
  std::unique_ptr<MicrophoneBackend> backend_;
  float gain_ = 1.0f;
  bool muted_ = false;
};

class RateNormalizingSession final : public AudioCaptureSession {
 public:
  RateNormalizingSession(std::unique_ptr<MicrophoneSession> inner, std::uint32_t target_rate);

  std::vector<AudioFrame> read_frames() override;
  base::Result<void, MediaError> start() override { return inner_->start(); }
  void set_gain(float gain) override { inner_->set_gain(gain); }
  void configure_processing(const ProcessingSettings& s) override { inner_->configure_processing(s); }
  void set_muted(bool muted) override { inner_->set_muted(muted); }
  CaptureCapabilities platform_dsp() const override { return inner_->platform_dsp(); }
  bool has_failed() const override { return inner_->has_failed(); }
  bool is_idle() const override { return false; }
  bool is_delivering() const override { return inner_->is_delivering(); }
  void set_on_frame(std::function<void()> on_frame) override { inner_->set_on_frame(std::move(on_frame)); }

  MicrophoneSession& inner() { return *inner_; }

 private:
  std::unique_ptr<MicrophoneSession> inner_;
  std::mutex converter_mutex_;
  std::optional<rate::RateConverter> converter_;
  std::uint32_t target_rate_;
};

// Starts `backend` into a queue sink and returns the session over it: a
// `RateNormalizingSession` when `target_rate` is not 0. Failure: "mic start:
// {}" with the backend's error in its debug form.
base::Result<std::unique_ptr<AudioCaptureSession>, std::string> open_microphone_session(
    std::unique_ptr<MicrophoneBackend> backend, std::uint32_t target_rate);

}  // namespace vorla_framework::media::runtime::input::audio::source::microphone::session
