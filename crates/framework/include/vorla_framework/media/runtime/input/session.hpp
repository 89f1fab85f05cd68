#pragma once
// The capture session interfaces that the call track pipelines poll, and the
// sink through which capture workers report.
//
// Threads: a session is used by one thread at a time, the thread of the
// pipeline that owns it. A sink runs on the capture worker's thread. Dropping a
// session ends the capture and discards queued frames.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::runtime::input {

// The audio processing settings; their content belongs to audio processing.
// The capture sessions only pass them on or ignore them.
struct ProcessingSettings;

class AudioCaptureSession {
 public:
  virtual ~AudioCaptureSession() = default;
  // Every frame delivered since the last call, oldest first.
  virtual std::vector<AudioFrame> read_frames() = 0;
  virtual base::Result<void, MediaError> start() = 0;
  // Clamped to 0..1.
  virtual void set_gain(float gain) = 0;
  virtual void configure_processing(const ProcessingSettings& settings) = 0;
  virtual void set_muted(bool muted) = 0;
  virtual CaptureCapabilities platform_dsp() const = 0;
  virtual bool has_failed() const = 0;
  // True suspends the pipeline's check for missing samples.
  virtual bool is_idle() const = 0;
  virtual bool is_delivering() const = 0;
  // Called on the capture thread after each frame the session queued, as
  // `VideoCaptureSession::set_on_frame` is.
  virtual void set_on_frame(std::function<void()> on_frame) { (void)on_frame; }
};

class VideoCaptureSession {
 public:
  virtual ~VideoCaptureSession() = default;
  // At most one frame per call.
  virtual std::vector<VideoFrame> read_frames() = 0;
  virtual std::optional<double> frame_rate() const = 0;
  virtual bool is_stalled() const = 0;
  virtual std::optional<std::uint64_t> frames_delivered() const = 0;
  virtual std::optional<std::uint64_t> frames_repeated() const = 0;
  virtual base::Result<void, std::string> start() = 0;
  virtual bool has_failed() const = 0;
  virtual bool is_starting() const = 0;
  virtual bool has_ended() const = 0;
  virtual base::Result<void, std::string> pause() = 0;
  virtual base::Result<void, std::string> resume() = 0;
  virtual bool is_live() const = 0;
  // Called on the capture thread after each frame the session queued, so
  // that its owner can take the frame at once instead of at its next tick.
  // Replaces the previous one; an empty function stops the calls. Sessions
  // that cannot tell when a frame came never call it.
  virtual void set_on_frame(std::function<void()> on_frame) { (void)on_frame; }
};

// A capture worker calls `on_start` before its first frame, `on_stop` when it
// ends, and `on_error` with the error that prevented or ended the capture.
class VideoFrameSink {
 public:
  virtual ~VideoFrameSink() = default;
  virtual void on_frame(VideoFrame frame) = 0;
  // Loopback audio: interleaved samples.
  virtual void on_audio(std::span<const float> samples, std::uint32_t sample_rate, std::uint16_t channels) = 0;
  virtual void on_error(MediaError error) = 0;
  virtual void on_start() = 0;
  virtual void on_stop() = 0;
};

}  // namespace vorla_framework::media::runtime::input
