/*
 * Connects a running camera to a reader through a bounded queue that favours fresh pictures. The
 * sink sends frames in, discards old ones when the queue is full, and calls an optional hook after
 * each successful send. Reading returns at most the newest waiting frame, while pausing and
 * resuming stop and restart the source and clear what was queued.
 */
#include "vorla_framework/media/runtime/input/video/source/camera/native.hpp"

#include "base/log.hpp"

namespace vorla_framework::media::runtime::input::video::source::camera::native {
namespace {

QUON_LOG_TARGET("vorla_framework::media::runtime::input::video::source::camera::native")

using output::video::Receiver;
using output::video::Sender;
using output::video::TryRecv;
using output::video::TrySend;

// Keeps the newest frames: when the queue is full the oldest waiting frame
// is taken out and dropped before sending.
class QueueSink final : public VideoFrameSink {
 public:
  QueueSink(Sender<VideoFrame> tx, Receiver<VideoFrame> rx, std::shared_ptr<NativeCameraSession::FrameHook> hook)
      : tx_(std::move(tx)), rx_(std::move(rx)), hook_(std::move(hook)) {}
  void on_frame(VideoFrame frame) override {
    // Removing one frame may not be enough, as another sender can fill the gap first. After four
    // full results the new frame is given up, so the capture callback does not loop forever.
    for (int attempt = 0; attempt < 4; ++attempt) {
      switch (tx_.try_send(frame)) {
        case TrySend::Sent: {
          // The hook runs with the lock held, so set_on_frame waits for a call in progress, and
          // the old hook is no longer running once it returns.
          std::lock_guard lock(hook_->mutex);
          if (hook_->call) hook_->call();
          return;
        }
        case TrySend::Disconnected:
          return;
        case TrySend::Full: {
          VideoFrame oldest;
          (void)rx_.try_recv(oldest);
          break;
        }
      }
    }
  }
  void on_audio(std::span<const float>, std::uint32_t, std::uint16_t) override {}
  void on_error(MediaError error) override { log().warn("camera capture error: {}", debug(error)); }
  void on_start() override {}
  void on_stop() override {}

 private:
  Sender<VideoFrame> tx_;
  Receiver<VideoFrame> rx_;
  std::shared_ptr<NativeCameraSession::FrameHook> hook_;
};

}  // namespace

NativeCameraSession::NativeCameraSession(std::unique_ptr<CameraSource> source)
    : NativeCameraSession(output::video::bounded<VideoFrame>(CAMERA_QUEUE_FRAMES), std::move(source)) {}

std::shared_ptr<VideoFrameSink> NativeCameraSession::make_sink() const {
  return std::make_shared<QueueSink>(tx_, rx_, hook_);
}

void NativeCameraSession::set_on_frame(std::function<void()> on_frame) {
  std::lock_guard lock(hook_->mutex);
  hook_->call = std::move(on_frame);
}

void NativeCameraSession::drain() {
  VideoFrame dropped;
  while (rx_.try_recv(dropped) == TryRecv::Received) {
  }
}

std::vector<VideoFrame> NativeCameraSession::read_frames() {
  // Frames left over from before a stop are thrown away, so a paused camera does not show an old
  // picture.
  if (!source_->is_running()) {
    drain();
    return {};
  }
  // Each received frame replaces the one before. With three frames waiting, the first two are
  // dropped and the third is returned.
  std::optional<VideoFrame> newest;
  VideoFrame f;
  while (rx_.try_recv(f) == TryRecv::Received) newest = std::move(f);
  if (!newest) return {};
  std::vector<VideoFrame> out;
  out.push_back(std::move(*newest));
  return out;
}

base::Result<void, std::string> NativeCameraSession::pause() {
  if (!source_->is_running()) return base::ok;
  drain();
  if (auto r = source_->stop(); !r) return base::Err{"pause camera: " + debug(r.error())};
  return base::ok;
}

base::Result<void, std::string> NativeCameraSession::resume() {
  if (source_->is_running()) return base::ok;
  // Clears frames that slipped in between the drain and the stop in pause. The new sink uses the
  // same queue and hook, so the reader needs no new setup.
  drain();
  if (auto r = source_->start(make_sink()); !r) return base::Err{"resume camera: " + debug(r.error())};
  return base::ok;
}

}  // namespace vorla_framework::media::runtime::input::video::source::camera::native
