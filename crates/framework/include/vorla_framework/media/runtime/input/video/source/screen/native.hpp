#pragma once
// The screen session: turns the irregular stream of desktop pictures (a
// picture only when something changed) into a steady one. Every read returns
// one picture, repeating the last when nothing new came, with timestamps
// laid out at the capture's frame rate. Timestamps never go back across the
// screen sessions that share one clock (those a `NativeScreenSource` opens,
// i.e. one app's): each one is at least the previous one plus its step.
//
// Capture errors set `has_failed` (the last picture keeps being repeated);
// a shared window that closes ends the capture that way.
//
// Threads: the sink runs on the capture thread, the session on the pipeline
// thread; they meet through a channel of two frames that keeps the newest,
// and atomics.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "vorla_framework/media/runtime/capture/host/input.hpp"
#include "vorla_framework/media/runtime/capture/screen/capture.hpp"
#include "vorla_framework/media/runtime/input/session.hpp"
#include "vorla_framework/media/runtime/input/video/source.hpp"
#include "vorla_framework/media/runtime/output/video/channel.hpp"

namespace vorla_framework::media::runtime::input::video::source::screen::native {

inline constexpr std::size_t SCREEN_QUEUE_FRAMES = 2;

// The pacing state of one session.
struct ScreenFramePacer {
  bool base_set = false;
  std::uint64_t base_us = 0;
  std::optional<VideoFrame> last;
  std::uint64_t rate = 1;
  std::uint64_t counter = 0;
};

// The clock shared by the screen sessions of one source: the origin instant
// (its creation) and the last timestamp handed out. Any thread.
struct ScreenClock {
  std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> last{0};
};

// Stamps `frame` as the pacer's next frame (timestamp and duration).
void pace_frame(ScreenFramePacer& pacer, ScreenClock& clock, VideoFrame& frame);

class ScreenSession final : public VideoCaptureSession {
 public:
  struct Shared {
    std::atomic<bool> failed{false};
    std::atomic<std::uint64_t> delivered{0};
    std::atomic<std::uint64_t> repeated{0};
  };

  ScreenSession(std::unique_ptr<capture::screen::ScreenCapture> capture, output::video::Receiver<VideoFrame> rx,
                std::shared_ptr<Shared> shared, double frame_rate, std::shared_ptr<ScreenClock> clock);
  ~ScreenSession() override;

  std::vector<VideoFrame> read_frames() override;
  std::optional<double> frame_rate() const override { return frame_rate_; }
  bool is_stalled() const override { return false; }
  std::optional<std::uint64_t> frames_delivered() const override { return shared_->delivered.load(); }
  std::optional<std::uint64_t> frames_repeated() const override { return shared_->repeated.load(); }
  base::Result<void, std::string> start() override { return base::ok; }
  bool has_failed() const override { return shared_->failed.load(); }
  bool is_starting() const override { return false; }
  bool has_ended() const override { return false; }
  base::Result<void, std::string> pause() override { return base::ok; }
  base::Result<void, std::string> resume() override { return base::ok; }
  bool is_live() const override { return true; }

 private:
  std::unique_ptr<capture::screen::ScreenCapture> capture_;
  output::video::Receiver<VideoFrame> rx_;
  std::shared_ptr<Shared> shared_;
  std::mutex queue_mutex_;
  std::deque<VideoFrame> queue_;
  std::mutex pacer_mutex_;
  ScreenFramePacer pacer_;
  std::shared_ptr<ScreenClock> clock_;
  double frame_rate_;
};

// The sink the capture thread feeds: zero-sized frames are dropped, others
// counted and sent, the oldest waiting frame dropped when the channel is
// full; errors set the failed flag.
std::shared_ptr<VideoFrameSink> make_screen_sink(output::video::Sender<VideoFrame> tx,
                                                 output::video::Receiver<VideoFrame> rx,
                                                 std::shared_ptr<ScreenSession::Shared> shared);

// Opens a display (`window` false) or a window by id. Errors: "window {} not
// found", "display {} not found", "enumerate displays: {}", "enumerate
// windows: {}", "screen capture start: {}" (as `CaptureError` texts);
// NotSupported in a Wayland session. The session stamps its frames on `clock`.
base::Result<std::unique_ptr<VideoCaptureSession>, MediaError> open_screen_source(std::uint64_t id, bool window,
                                                                                 std::uint32_t width,
                                                                                 std::uint32_t height,
                                                                                 std::uint32_t fps,
                                                                                 std::shared_ptr<ScreenClock> clock);

// Every session it opens shares its one clock.
class NativeScreenSource final : public ScreenInputSource {
 public:
  base::Result<std::unique_ptr<VideoCaptureSession>, MediaError> open_screen_source(std::uint64_t id, bool window,
                                                                                    std::uint32_t width,
                                                                                    std::uint32_t height,
                                                                                    std::uint32_t fps) override {
    return native::open_screen_source(id, window, width, height, fps, clock_);
  }

 private:
  std::shared_ptr<ScreenClock> clock_ = std::make_shared<ScreenClock>();
};

}  // namespace vorla_framework::media::runtime::input::video::source::screen::native
