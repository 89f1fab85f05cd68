// The local video pipeline body ticked by hand on a fake clock over a
// scripted capture session with the real H.264 encoder, and once on its own
// thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include "fenk_protocol/entity/relay/media.hpp"
#include "quon_engine/features/call/session/participant/track/local/video_pipeline.hpp"
#include "vorla_framework/media/runtime/capture/camera/device.hpp"
#include "vorla_framework/media/runtime/input/video/source/camera/service.hpp"

namespace quon_engine::features::call::session::participant::track::local::pipeline::video {
namespace {

namespace media = ::fenk_protocol::entity::relay::media;
namespace rt = ::vorla_framework::media::runtime;

// Builds a packed BGRA frame with every byte 128, so each row takes w * 4 bytes. Widening w to
// size_t first keeps the byte count from overflowing 32 bits.
VideoFrame gray(std::uint32_t w, std::uint32_t h, std::int64_t ts_us) {
  VideoFrame f;
  f.width = w;
  f.height = h;
  f.format = rt::input::PixelFormat::Bgra;
  f.timestamp_us = ts_us;
  f.captured = true;
  f.data = rt::input::cpu_frame_data({std::vector<std::uint8_t>(std::size_t{w} * h * 4, 128)}, {std::size_t{w} * 4});
  return f;
}

// The test's end of the capture session. The mutex guards the frame queue alone; the flags, the
// rate and the counters are read and written without it, so change them only where no other thread
// is ticking the body.
struct Script {
  std::mutex mutex;
  std::deque<VideoFrame> frames;
  bool starting = false, failed = false, stalled = false;
  std::optional<double> rate;
  int pauses = 0, resumes = 0;
  std::string resume_error;
};

class ScriptedSession final : public VideoCaptureSession {
 public:
  explicit ScriptedSession(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  // Hands over at most one frame a call, however many are queued, and an empty vector once the
  // queue runs dry. The tests can therefore pair n fed frames with n ticks.
  std::vector<VideoFrame> read_frames() override {
    std::lock_guard lock(s_->mutex);
    std::vector<VideoFrame> out;
    if (!s_->frames.empty()) {
      out.push_back(std::move(s_->frames.front()));
      s_->frames.pop_front();
    }
    return out;
  }
  std::optional<double> frame_rate() const override { return s_->rate; }
  bool is_stalled() const override { return s_->stalled; }
  std::optional<std::uint64_t> frames_delivered() const override { return std::nullopt; }
  std::optional<std::uint64_t> frames_repeated() const override { return std::nullopt; }
  base::Result<void, std::string> start() override { return base::ok; }
  bool has_failed() const override { return s_->failed; }
  bool is_starting() const override { return s_->starting; }
  bool has_ended() const override { return false; }
  base::Result<void, std::string> pause() override {
    ++s_->pauses;
    return base::ok;
  }
  base::Result<void, std::string> resume() override {
    // Counted before the error is looked at, so a refused resume counts too.
    ++s_->resumes;
    if (!s_->resume_error.empty()) return base::Err{s_->resume_error};
    return base::ok;
  }
  bool is_live() const override { return true; }

 private:
  std::shared_ptr<Script> s_;
};

struct Harness {
  // Shared, so that the test can still steer the session after it has moved into the body, and a
  // reopened session goes on with the same queue.
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::vector<std::string> failures;
  std::vector<std::vector<std::uint8_t>> sent;
  std::vector<bool> keys;
  int reopens = 0;

  // The callbacks capture this harness by address: it must stay in place and outlive the body. The
  // tests declare it first, so it is destroyed last.
  VideoPipelineSetup setup(std::uint8_t kind = 1) {
    VideoPipelineSetup s;
    s.call_id = 3;
    s.track_id = 11;
    s.kind = kind;
    s.session = std::make_unique<ScriptedSession>(script);
    s.reopen = [this]() -> base::Result<std::unique_ptr<VideoCaptureSession>, std::string> {
      ++reopens;
      // Converted to the base pointer by hand, which leaves the Result a single conversion to
      // make.
      return std::unique_ptr<VideoCaptureSession>(std::make_unique<ScriptedSession>(script));
    };
    s.encode.track_id = 11;
    s.encode.start = {320, 180, 30};
    s.encode.bitrate = 400'000;
    s.encode.constant_bitrate = 1;
    s.encode.counters = std::make_shared<track::metrics::SendCounters>();
    // Copies the bytes out so that a test can parse them after the call. `sent` and `keys` grow
    // together: index i is the same record in both.
    s.send = [this](std::uint64_t, std::uint8_t, ::fenk_protocol::entity::primitives::SharedBytes r, bool key) {
      sent.emplace_back(r.bytes().begin(), r.bytes().end());
      keys.push_back(key);
    };
    s.fail = [this](std::string_view reason) { failures.emplace_back(reason); };
    return s;
  }
  // Queues n frames stamped 33'333, 66'666 and so on. The stamps start over with each call, and
  // they are separate from the clock the ticks are given.
  void feed(int n, std::uint32_t w = 320, std::uint32_t h = 180) {
    std::lock_guard lock(script->mutex);
    for (int i = 0; i < n; ++i) script->frames.push_back(gray(w, h, (i + 1) * 33'333));
  }
};

TEST(LocalVideoPipeline, FramesFlowFromCaptureToTheSlotAndTheTransport) {
  Harness h;
  auto setup = h.setup();
  // Copied out before the setup is moved into the body; the test reads the preview through this
  // handle afterwards.
  auto slot = setup.slot;
  VideoPipelineBody body(std::move(setup));
  h.feed(10);
  const auto t0 = Clock::now();
  for (int i = 0; i < 10; ++i) body.tick_at(t0 + std::chrono::milliseconds(33 * i));
  ASSERT_FALSE(h.sent.empty());
  EXPECT_TRUE(h.keys.front());
  for (std::size_t i = 0; i < h.sent.size(); ++i) {
    auto rec = media::Media::parse(std::span<const std::uint8_t>(h.sent[i]));
    ASSERT_TRUE(static_cast<bool>(rec));
    // Records are numbered from 0 without a gap, in the order they were sent.
    EXPECT_EQ(rec->sequence(), i);
    EXPECT_EQ(rec->track_id(), 11u);
  }
  EXPECT_EQ(slot->size(), (std::pair<std::uint16_t, std::uint16_t>{320, 180}));
  // The slot numbers its frames from 1, so ten frames leave the newest at 10.
  EXPECT_EQ(slot->latest_after(0)->sequence, 10u);
  EXPECT_TRUE(h.failures.empty());
}

// With no one to receive it, the camera's frames still reach the preview
// but none is encoded or sent; when someone comes, the next picture sent is
// a key frame, though the encoder's one-second key frame interval has not
// run out, so the newcomer need not wait for one.
TEST(LocalVideoPipeline, NothingIsEncodedWithoutAnAudienceAndAKeyFrameGreetsTheNextOne) {
  Harness h;
  auto setup = h.setup();
  auto slot = setup.slot;
  auto audience = setup.audience;
  VideoPipelineBody body(std::move(setup));
  const auto t0 = Clock::now();
  int tick = 0;
  // `tick` lives outside the lambda, so the fake clock runs on from one call to the next: the
  // second run starts at 33 * 8 = 264 ms.
  auto run = [&](int n) {
    h.feed(n);
    for (int i = 0; i < n; ++i) body.tick_at(t0 + std::chrono::milliseconds(33 * tick++));
  };
  run(8);
  const std::size_t before = h.sent.size();
  ASSERT_GT(before, 0u);
  ASSERT_TRUE(h.keys.front());

  audience->store(false);
  run(5);
  EXPECT_EQ(h.sent.size(), before);
  // 8 frames with an audience and 5 without make 13, so the slot took every one.
  EXPECT_EQ(slot->latest_after(0)->sequence, 13u) << "the preview goes on";

  audience->store(true);
  run(5);
  ASSERT_GT(h.sent.size(), before);
  // The search starts at the first record sent after the audience came back. From the beginning,
  // the opening key frame would always match.
  EXPECT_NE(std::find(h.keys.begin() + static_cast<std::ptrdiff_t>(before), h.keys.end(), true), h.keys.end());
  EXPECT_TRUE(h.failures.empty());
}

// A camera that delivers more than the box: each frame is scaled to the
// output size before the slot and the encoder, which therefore opens once
// and encodes every frame (unscaled frames would fail the encoder's size
// check and back it off again and again).
TEST(LocalVideoPipeline, FramesAreScaledToTheirOutputSize) {
  struct Case {
    std::uint32_t w, h, box_w, box_h;
    std::uint16_t cap;
    std::pair<std::uint16_t, std::uint16_t> out;
  };
  // 640x480 is bound by the box's height: 640 * 180 / 480 gives 240x180. With the cap, 640x360
  // already fits its box, then shrinks by 400 / 640 to 400x225, and the odd side goes up to 226.
  // 320x180 in a larger box is left as it is.
  for (const Case& c : {Case{640, 360, 320, 180, 0, {320, 180}}, Case{640, 480, 320, 180, 0, {240, 180}},
                        Case{640, 360, 1280, 720, 400, {400, 226}}, Case{320, 180, 1280, 720, 0, {320, 180}}}) {
    Harness h;
    auto setup = h.setup();
    // The start size serves as the box the frames are fitted into, not as the size they must come
    // out at.
    setup.encode.start = {c.box_w, c.box_h, 30};
    setup.encode.longer_side_cap = c.cap;
    auto slot = setup.slot;
    VideoPipelineBody body(std::move(setup));
    h.feed(10, c.w, c.h);
    const auto t0 = Clock::now();
    for (int i = 0; i < 10; ++i) body.tick_at(t0 + std::chrono::milliseconds(33 * i));
    EXPECT_EQ(slot->size(), c.out) << c.w << "x" << c.h;
    // The first open does not count as a rebuild, so 0 means that one encoder served all ten
    // frames.
    EXPECT_EQ(body.encoder().rebuilds(), 0u) << c.w << "x" << c.h;
    EXPECT_EQ(body.encoder().backoff(), 0u) << c.w << "x" << c.h << ": the encoder refused the frames";
    EXPECT_GE(h.sent.size(), 9u) << c.w << "x" << c.h;
  }
}

// No case queues a frame. The first tick starts the no-frame timer and the second jumps straight
// to the time under test. The limit is inclusive: 9.9 s passes and exactly 10 s fails.
TEST(LocalVideoPipeline, CaptureHealthRules) {
  struct Case {
    const char* what;
    std::uint8_t kind;
    std::function<void(Script&)> setup;
    std::chrono::milliseconds at;  // second tick time
    std::string failure;           // empty: none
  };
  const Case cases[] = {
      {"no frame for 9.9 s: nothing yet", 1, [](Script&) {}, std::chrono::milliseconds(9'900), ""},
      {"no frame for 10 s: failed", 1, [](Script&) {}, std::chrono::milliseconds(10'000),
       "video capture opened but delivered no frames within 10 seconds"},
      {"warming up keeps the timer at zero", 1, [](Script& s) { s.starting = true; },
       std::chrono::milliseconds(20'000), ""},
      {"session failed", 2, [](Script& s) { s.failed = true; }, std::chrono::milliseconds(1), "the open session reported failed/ended"},
      {"resume refused", 1, [](Script& s) { s.resume_error = "busy"; }, std::chrono::milliseconds(1),
       "camera resume failed: busy"},
  };
  for (const Case& c : cases) {
    Harness h;
    c.setup(*h.script);
    VideoPipelineBody body(h.setup(c.kind));
    const auto t0 = Clock::now();
    body.tick_at(t0);
    body.tick_at(t0 + c.at);
    if (c.failure.empty()) {
      EXPECT_TRUE(h.failures.empty()) << c.what;
    } else {
      ASSERT_FALSE(h.failures.empty()) << c.what;
      // Compares the first reason alone, as both ticks may report one.
      EXPECT_EQ(h.failures.front(), c.failure) << c.what;
    }
  }
}

// Pause and resume are called on each tick according to the switch, not just when it changes, so
// the session must put up with repeated calls.
TEST(LocalVideoPipeline, ToggleAndNegotiatedRate) {
  Harness h;
  h.script->rate = 24.4;
  auto setup = h.setup();
  auto wanted = setup.wanted;
  VideoPipelineBody body(std::move(setup));
  const auto t0 = Clock::now();
  body.tick_at(t0);
  // Holds after a tick that had no frame to read: the rate comes from the session, not from the
  // frames.
  EXPECT_EQ(body.encoder().load().applied().fps, 24u);  // rounded, published
  wanted->store(false);
  h.feed(3);
  body.tick_at(t0 + std::chrono::milliseconds(40));
  body.tick_at(t0 + std::chrono::milliseconds(80));
  // One for each of the two ticks while off.
  EXPECT_EQ(h.script->pauses, 2);
  EXPECT_TRUE(h.sent.empty());  // frames untouched while off
  wanted->store(true);
  body.tick_at(t0 + std::chrono::milliseconds(120));
  // One from the tick at 0 ms and one from the tick at 120 ms. The latter also reads the first of
  // the three frames that stayed queued.
  EXPECT_EQ(h.script->resumes, 2);
  EXPECT_FALSE(h.sent.empty());
}

// The pattern camera delivers 30 frames a second while the stored rate is
// 60: the pipeline takes the camera's rate, so the encoder's key frames
// come at least every 30 frames (one second), not every 60 (two).
TEST(LocalVideoPipeline, KeyFramesFollowTheCamerasRealRate) {
  namespace source = ::vorla_framework::media::runtime::input::video::source::camera;
  source::NativeVideoInputSource cameras(rt::capture::camera::synthetic_camera_system());
  auto session = cameras.open("", 640, 360, 60);
  ASSERT_TRUE(session) << debug(session.error());
  Harness h;
  auto setup = h.setup();
  setup.session = std::move(*session);
  // The harness's own reopen would swap the pattern camera for a scripted session with an empty
  // queue.
  setup.reopen = {};
  setup.encode.start = {640, 360, 60};
  VideoPipelineBody body(std::move(setup));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // 70 packets are enough to tell the rates apart: an interval of 60 would put key frames at 0 and
  // 60, a gap the check below rejects. The deadline keeps a stuck pipeline from hanging the test.
  while (h.keys.size() < 70 && std::chrono::steady_clock::now() < deadline) {
    body.tick_at(Clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(h.keys.size(), 70u);
  // The nominal rate: on a machine too busy to encode in real time the load
  // control may have stepped the applied rate below it since.
  EXPECT_EQ(body.encoder().load().nominal().fps, 30u);
  std::vector<std::size_t> key_at;
  for (std::size_t i = 0; i < h.keys.size(); ++i) {
    if (h.keys[i]) key_at.push_back(i);
  }
  ASSERT_GE(key_at.size(), 2u);
  EXPECT_EQ(key_at.front(), 0u);
  // The gap is counted in packets, not in time, so a slow machine does not upset it.
  for (std::size_t i = 1; i < key_at.size(); ++i) EXPECT_LE(key_at[i] - key_at[i - 1], 30u) << "key frame " << i;
  EXPECT_TRUE(h.failures.empty());
}

TEST(LocalVideoPipeline, RunsOnItsThread) {
  Harness h;
  // Atomic because the pipeline's thread adds to it while the test polls. It is declared before
  // the handle and so outlives it.
  std::atomic<std::size_t> count{0};
  auto setup = h.setup();
  // Replaces the harness's callback, which would grow plain vectors from the pipeline's thread.
  // For the same reason the test does not read `failures`.
  setup.send = [&count](std::uint64_t, std::uint8_t, ::fenk_protocol::entity::primitives::SharedBytes, bool) {
    count.fetch_add(1);
  };
  // Queued before the thread starts, with 30 frames for the 10 packets awaited.
  h.feed(30);
  auto handle = build_video_pipeline(std::move(setup));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (count.load() < 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(count.load(), 10u);
  EXPECT_FALSE(handle.panicked());
}

}  // namespace
}  // namespace quon_engine::features::call::session::participant::track::local::pipeline::video
