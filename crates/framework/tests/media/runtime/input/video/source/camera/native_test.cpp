#include "vorla_framework/media/runtime/input/video/source/camera/native.hpp"

#include <gtest/gtest.h>

namespace vorla_framework::media::runtime::input::video::source::camera::native {
namespace {

// A camera the test drives: running flag, scripted failures, the last sink.
class FakeCamera final : public CameraSource {
 public:
  struct State {
    bool running = true;
    std::optional<MediaError> fail;
    std::shared_ptr<VideoFrameSink> sink;
    int starts = 0, stops = 0;
  };
  explicit FakeCamera(std::shared_ptr<State> s) : s_(std::move(s)) {}
  bool is_running() const override { return s_->running; }
  base::Result<void, MediaError> stop() override {
    ++s_->stops;
    if (s_->fail) return base::Err{*s_->fail};
    s_->running = false;
    return base::ok;
  }
  base::Result<void, MediaError> start(std::shared_ptr<VideoFrameSink> sink) override {
    ++s_->starts;
    if (s_->fail) return base::Err{*s_->fail};
    s_->sink = std::move(sink);
    s_->running = true;
    return base::ok;
  }

 private:
  std::shared_ptr<State> s_;
};

VideoFrame frame(int64_t ts) {
  VideoFrame f;
  f.timestamp_us = ts;
  f.data = cpu_frame_data({{1, 2}}, {2});
  return f;
}

TEST(NativeCameraSession, TakesTheNewestFrame) {
  auto state = std::make_shared<FakeCamera::State>();
  NativeCameraSession session(std::make_unique<FakeCamera>(state));
  auto sink = session.make_sink();
  for (int64_t t = 1; t <= 3; ++t) sink->on_frame(frame(t));  // a queue of two keeps 2 and 3
  auto frames = session.read_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].timestamp_us, 3);
  EXPECT_TRUE(session.read_frames().empty());

  // Stopped: nothing, and the queue is emptied.
  sink->on_frame(frame(4));
  state->running = false;
  EXPECT_TRUE(session.read_frames().empty());
  state->running = true;
  EXPECT_TRUE(session.read_frames().empty());
}

// The frame hook is called once per queued frame by every sink of the
// session, one made before the hook was set too, and stops with an empty
// hook.
TEST(NativeCameraSession, EachQueuedFrameCallsTheFrameHook) {
  auto state = std::make_shared<FakeCamera::State>();
  NativeCameraSession session(std::make_unique<FakeCamera>(state));
  auto early = session.make_sink();
  int calls = 0;
  session.set_on_frame([&calls] { ++calls; });
  auto later = session.make_sink();
  early->on_frame(frame(1));
  later->on_frame(frame(2));
  later->on_frame(frame(3));  // the queue of two was full: the oldest made room
  EXPECT_EQ(calls, 3);
  session.set_on_frame({});
  early->on_frame(frame(4));
  EXPECT_EQ(calls, 3);
}

TEST(NativeCameraSession, PauseAndResume) {
  auto state = std::make_shared<FakeCamera::State>();
  NativeCameraSession session(std::make_unique<FakeCamera>(state));
  auto sink = session.make_sink();

  sink->on_frame(frame(1));
  ASSERT_TRUE(session.pause());
  EXPECT_EQ(state->stops, 1);
  EXPECT_FALSE(session.is_live());
  ASSERT_TRUE(session.pause());  // already stopped: nothing
  EXPECT_EQ(state->stops, 1);

  ASSERT_TRUE(session.resume());
  EXPECT_EQ(state->starts, 1);
  state->sink->on_frame(frame(7));  // the new sink feeds the same queue
  auto frames = session.read_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].timestamp_us, 7);
  ASSERT_TRUE(session.resume());  // already running: nothing
  EXPECT_EQ(state->starts, 1);

  state->fail = MediaError::capture("device gone");
  auto p = session.pause();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "pause camera: " + debug(MediaError::capture("device gone")));
  state->running = false;
  auto r = session.resume();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("resume camera: CaptureError", 0), 0u) << r.error();
}

}  // namespace
}  // namespace vorla_framework::media::runtime::input::video::source::camera::native
