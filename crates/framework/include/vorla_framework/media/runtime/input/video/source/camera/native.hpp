#pragma once
// The camera's capture session: frames from the camera source's capture
// thread arrive through a queue of two that always keeps the newest frames;
// the session's owner takes the newest one and drops the rest.
//
// `read_frames` (take frames): running, the newest waiting frame (older ones
// dropped); stopped, nothing, and the queue is emptied. `pause` stops a
// running source after emptying the queue; `resume` empties the queue and
// starts a stopped source with a fresh sink on the same queue. Both are
// idempotent; a source failure comes back as "pause camera: <error>" or
// "resume camera: <error>" with the media error's debug form.
//
// `set_on_frame` is called by every sink of the session (those made before
// it too) after each frame it queued.
//
// Threads: the capture thread writes through the sink; the owner calls the
// session. Neither side ever blocks, apart from the frame hook's own lock,
// held only while the hook is swapped or called. No pixels are copied.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "vorla_framework/media/runtime/input/session.hpp"
#include "vorla_framework/media/runtime/output/video/channel.hpp"

namespace vorla_framework::media::runtime::input::video::source::camera::native {

// The platform camera (V4L2, or a synthetic camera in tests).
class CameraSource {
 public:
  virtual ~CameraSource() = default;
  virtual bool is_running() const = 0;
  virtual base::Result<void, MediaError> stop() = 0;
  virtual base::Result<void, MediaError> start(std::shared_ptr<VideoFrameSink> sink) = 0;
  // The rate the camera delivers at (its chosen or started mode), once known.
  virtual std::optional<double> frame_rate() const { return std::nullopt; }
};

inline constexpr std::size_t CAMERA_QUEUE_FRAMES = 2;

class NativeCameraSession final : public VideoCaptureSession {
 public:
  // Starts nothing: the source runs (or not) as it was handed over.
  explicit NativeCameraSession(std::unique_ptr<CameraSource> source);

  // A sink that feeds this session's queue, dropping the oldest frame when
  // the queue is full.
  std::shared_ptr<VideoFrameSink> make_sink() const;

  std::vector<VideoFrame> read_frames() override;
  // The source's delivery rate (the camera mode's), once it knows one.
  std::optional<double> frame_rate() const override { return source_->frame_rate(); }
  bool is_stalled() const override { return false; }
  std::optional<std::uint64_t> frames_delivered() const override { return std::nullopt; }
  std::optional<std::uint64_t> frames_repeated() const override { return std::nullopt; }
  base::Result<void, std::string> start() override { return resume(); }
  bool has_failed() const override { return false; }
  bool is_starting() const override { return false; }
  bool has_ended() const override { return false; }
  base::Result<void, std::string> pause() override;
  base::Result<void, std::string> resume() override;
  bool is_live() const override { return source_->is_running(); }
  void set_on_frame(std::function<void()> on_frame) override;

  // The frame hook the session's sinks share.
  struct FrameHook {
    std::mutex mutex;
    std::function<void()> call;
  };

 private:
  NativeCameraSession(std::pair<output::video::Sender<VideoFrame>, output::video::Receiver<VideoFrame>> ends,
                      std::unique_ptr<CameraSource> source)
      : tx_(std::move(ends.first)),
        rx_(std::move(ends.second)),
        source_(std::move(source)),
        hook_(std::make_shared<FrameHook>()) {}
  void drain();

  output::video::Sender<VideoFrame> tx_;
  output::video::Receiver<VideoFrame> rx_;
  std::unique_ptr<CameraSource> source_;
  std::shared_ptr<FrameHook> hook_;
};

}  // namespace vorla_framework::media::runtime::input::video::source::camera::native
