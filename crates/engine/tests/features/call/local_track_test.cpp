// Local tracks on the engine's world: publish requests from the call's
// establishment, completion on the reply, the user's toggle, the mirror of
// the toggle into the capture thread and the microphone's and camera's
// attachment.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "ecs/app/app.hpp"
#include "quon_engine/features/call/session/participant/track/local/capture/camera.hpp"
#include "vorla_framework/media/runtime/capture/host/synthetic.hpp"
#include "vorla_framework/media/runtime/input/audio/source/native.hpp"
#include "vorla_framework/media/runtime/input/video/source.hpp"
#include <optional>

#include "quon_engine/features/call/session/participant/track/local/enable.hpp"
#include "quon_engine/features/call/settings/screen.hpp"
#include "quon_engine/features/call/settings/thumbs.hpp"
#include "quon_engine/features/call/view.hpp"
#include "../../log_capture.hpp"
#include "../../recording_transport.hpp"
#include "../../support.hpp"

namespace quon_engine::features::call::session::participant::track::local {
namespace {

namespace te = track::entity;
namespace prim = ::fenk_protocol::entity::primitives;
using ConnectionState = ::fenk_protocol::entity::state::app::connection::ConnectionState;

class LocalTracks : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    build(app);
    // The toggles are tested here, not the sound server: the microphone is
    // a synthetic device that always opens, so no capture failure (a busy
    // or missing server) walks a toggle back under the test.
    auto host = std::make_shared<::vorla_framework::media::runtime::capture::host::SyntheticInputHost>();
    host->add_device({.name = "test-mic"});
    app.insert_resource(::vorla_framework::media::runtime::input::audio::source::AudioInputSourceService{
        std::make_shared<::vorla_framework::media::runtime::input::audio::source::NativeAudioInputSource>(host)});
    testing::record_requests(app, sent_records);
    runner = std::make_unique<ecs::ManualRunner>(app);
    w().get_mut<ConnectionState>(shell(app))->set_status(2);
    runner->update();
    auto state = w().get_mut<CallSessionState>(shell(app));
    state->set_call_id(100);
    state->set_status_code(3);
    w().get_mut<CallView>(shell(app))->set_microphone(1);  // microphone wanted
    w().spawn(CallSession::new_(100), session::entity::Anonymous{});
    w().spawn(CallSessionParticipant::new_(5, 100, 1, 0x10, 3, prim::string::FixedString<48>{}), te::Local{});
    mic = w().spawn(CallSessionTrack::new_(20, 100, 0, 0, 5, 0), te::Local{}, metrics::TrackMetrics{});
  }
  ecs::World& w() { return app.world(); }
  std::uint32_t tag(std::size_t i) { return prim::RecordView(sent.at(i)).tag(); }
  PublishReply publish_reply(std::size_t i, std::uint64_t track, std::uint8_t enabled) {
    auto r = *PublishReply::parse(sent.at(i));
    r.set_track_id(track);
    r.set_enabled(enabled);
    return r;
  }

  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
  std::shared_ptr<testing::ControlRecords::Records> sent_records = std::make_shared<testing::ControlRecords::Records>();
  testing::ControlRecords::Records& sent = *sent_records;
  ecs::Entity mic;
};

TEST_F(LocalTracks, PublishThenToggleTheMicrophone) {
  w().trigger(event::PublishTracks{100, 5});
  ASSERT_EQ(sent.size(), 3u);
  for (std::uint8_t kind = 0; kind < 3; ++kind) {
    auto req = *PublishReply::parse(sent[kind]);
    EXPECT_EQ(req.call_id(), 100u);
    EXPECT_EQ(req.participant_id(), 5u);
    EXPECT_EQ(req.track_kind(), kind);
    EXPECT_EQ(req.enabled(), kind == 0 ? 1 : 0) << "the wanted byte of CallView goes with each kind";
  }

  // A reply for a track whose push has not come yet is parked.
  const std::size_t parked = w().resource<pending::Deferred>().entries.size();
  w().trigger(publish_reply(1, 999, 0));
  EXPECT_EQ(w().resource<pending::Deferred>().entries.size(), parked + 1);

  w().trigger(publish_reply(0, 20, 1));
  EXPECT_TRUE(w().has<te::LocalTrackPublished>(mic));
  EXPECT_TRUE(w().has<te::Enabled>(mic));
  runner->update();
  ASSERT_TRUE(w().has<track::pipeline::PipelineHandle>(mic)) << "the enabled microphone was not attached";
  ASSERT_TRUE(w().has<te::CaptureWanted>(mic));
  EXPECT_TRUE(w().get<te::CaptureWanted>(mic)->wanted->load());

  // Off: the room is told, capture pauses, the pipeline stays.
  const std::size_t before = sent.size();
  w().trigger(common::event::TrackEnabledSetIntent{{}, false, 0});
  EXPECT_FALSE(w().has<te::Enabled>(mic));
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(tag(before), TrackStateRequest::TAG);
  EXPECT_EQ(TrackStateRequest::parse(sent[before])->enabled(), 0);
  EXPECT_EQ(w().get<CallView>(shell(app))->microphone(), 0);
  runner->update();
  EXPECT_FALSE(w().get<te::CaptureWanted>(mic)->wanted->load());
  EXPECT_TRUE(w().has<track::pipeline::PipelineHandle>(mic));

  // On again: the same pipeline resumes.
  w().trigger(common::event::TrackEnabledSetIntent{{}, true, 0});
  runner->update();
  EXPECT_TRUE(w().get<te::CaptureWanted>(mic)->wanted->load());
  EXPECT_EQ(TrackStateRequest::parse(sent.back())->enabled(), 1);
}

TEST_F(LocalTracks, AFailedCaptureWalksTheToggleBack) {
  w().trigger(event::PublishTracks{100, 5});
  w().trigger(publish_reply(0, 20, 1));
  runner->update();
  ASSERT_TRUE(w().has<track::pipeline::CaptureFailed>(mic));
  const std::size_t before = sent.size();
  // What the pipeline's failure report (or a panic on its thread) leaves.
  w().get<track::pipeline::CaptureFailed>(mic)->failed->store(true);
  runner->update();
  EXPECT_FALSE(w().has<te::Enabled>(mic));
  EXPECT_FALSE(w().has<track::pipeline::PipelineHandle>(mic)) << "the failed pipeline was kept";
  EXPECT_EQ(w().get<CallView>(shell(app))->microphone(), 0) << "the user's switch still shows on";
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(TrackStateRequest::parse(sent.back())->enabled(), 0);
  // Switching on again attaches a fresh pipeline.
  w().trigger(common::event::TrackEnabledSetIntent{{}, true, 0});
  runner->update();
  EXPECT_TRUE(w().has<track::pipeline::PipelineHandle>(mic));
}

TEST_F(LocalTracks, AToggleBeforePublishIsAppliedWhenThePublishCompletes) {
  w().trigger(event::PublishTracks{100, 5});
  w().trigger(common::event::TrackEnabledSetIntent{{}, false, 0});  // not published yet
  EXPECT_EQ(w().get<CallView>(shell(app))->microphone(), 0);
  w().trigger(publish_reply(0, 20, 1));  // published on, but the user turned it off meanwhile
  runner->update();
  EXPECT_TRUE(w().has<te::LocalTrackPublished>(mic));
  EXPECT_FALSE(w().has<te::Enabled>(mic));
}


// A camera that cannot be opened: the attach starts the pipeline with the
// stored capture settings, the pipeline thread's open fails, and the track
// walks its switch back, taking the pipeline and its slot with it.
namespace vsrc = ::vorla_framework::media::runtime::input::video::source;
class RefusingCamera final : public vsrc::VideoInputSource {
 public:
  base::Result<std::vector<::vorla_framework::media::runtime::input::InputSourceInfo>,
               ::vorla_framework::media::runtime::MediaError>
  list_sources() override {
    return std::vector<::vorla_framework::media::runtime::input::InputSourceInfo>{};
  }
  base::Result<std::unique_ptr<::vorla_framework::media::runtime::input::VideoCaptureSession>,
               ::vorla_framework::media::runtime::MediaError>
  open(std::string_view, std::uint32_t width, std::uint32_t height, std::uint32_t fps) override {
    asked.store((std::uint64_t{width} << 40) | (std::uint64_t{height} << 16) | fps);
    // The refusal waits for the test (bounded), which looks at the attached
    // track first: refused at once, the open can fail, and the switch walk
    // back, within the update that attached it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!released.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return base::Err{::vorla_framework::media::runtime::MediaError::capture("no camera here")};
  }
  std::uint64_t revision() const override { return 0; }
  std::atomic<std::uint64_t> asked{0};
  std::atomic<bool> released{false};
};

TEST_F(LocalTracks, ACameraThatCannotOpenWalksItsSwitchBack) {
  auto camera = std::make_shared<RefusingCamera>();
  w().insert_resource(vsrc::VideoInputSourceService{camera});
  w().get_mut<CallView>(shell(app))->set_camera(1);  // camera wanted
  const ecs::Entity cam = w().spawn(CallSessionTrack::new_(21, 100, 1, 0, 5, 0), te::Local{}, metrics::TrackMetrics{});
  w().trigger(event::PublishTracks{100, 5});
  auto reply = *PublishReply::parse(sent.at(1));
  reply.set_track_id(21);
  reply.set_enabled(1);
  w().trigger(reply);
  runner->update();
  ASSERT_TRUE(w().has<track::pipeline::PipelineHandle>(cam)) << "the enabled camera was not attached";
  for (bool present : {w().has<te::VideoSlot>(cam), w().has<metrics::SendMetrics>(cam),
                       w().has<track::pipeline::CaptureFailed>(cam), w().has<te::CaptureWanted>(cam),
                       w().has<te::LiveDevice>(cam)}) {
    EXPECT_TRUE(present);
  }
  camera->released.store(true);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!w().get<track::pipeline::CaptureFailed>(cam)->failed->load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The stored defaults: 3840 x 2160 at 60 frames per second.
  EXPECT_EQ(camera->asked.load(), (std::uint64_t{3840} << 40) | (std::uint64_t{2160} << 16) | 60);
  ASSERT_TRUE(w().get<track::pipeline::CaptureFailed>(cam)->failed->load()) << "the failed open was not reported";
  runner->update();
  EXPECT_FALSE(w().has<te::Enabled>(cam));
  EXPECT_FALSE(w().has<track::pipeline::PipelineHandle>(cam));
  EXPECT_FALSE(w().has<te::VideoSlot>(cam));
  EXPECT_EQ(w().get<CallView>(shell(app))->camera(), 0) << "the camera switch still shows on";
}

// A machine without a camera: the camera source lists none, and an open
// would fail. The user's camera switch is refused at once as a pre-call
// camera that cannot open is: the switch stays off, its request state reads
// failed with a CallView notice, the track is not enabled, no pipeline opens
// and nothing is sent to the room. A camera plugged in later switches on.
class NoCamera final : public vsrc::VideoInputSource {
 public:
  base::Result<std::vector<::vorla_framework::media::runtime::input::InputSourceInfo>,
               ::vorla_framework::media::runtime::MediaError>
  list_sources() override {
    if (plugged.load()) return std::vector<::vorla_framework::media::runtime::input::InputSourceInfo>{{"cam0", "Cam"}};
    return std::vector<::vorla_framework::media::runtime::input::InputSourceInfo>{};
  }
  base::Result<std::unique_ptr<::vorla_framework::media::runtime::input::VideoCaptureSession>,
               ::vorla_framework::media::runtime::MediaError>
  open(std::string_view, std::uint32_t, std::uint32_t, std::uint32_t) override {
    ++opens;
    // As the refusing camera's: the answer waits (bounded) for the test, so
    // no walk-back races the checks of the switched-on camera.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!released.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return base::Err{::vorla_framework::media::runtime::MediaError::capture("no camera device")};
  }
  std::uint64_t revision() const override { return 0; }
  std::atomic<int> opens{0};
  std::atomic<bool> plugged{false}, released{false};
};

TEST_F(LocalTracks, WithNoCameraTheCameraSwitchReportsTheMissingDeviceAndNothingIsSent) {
  auto camera = std::make_shared<NoCamera>();
  w().insert_resource(vsrc::VideoInputSourceService{camera});
  const ecs::Entity cam = w().spawn(CallSessionTrack::new_(21, 100, 1, 0, 5, 0), te::Local{}, metrics::TrackMetrics{});
  w().trigger(event::PublishTracks{100, 5});
  w().trigger(publish_reply(1, 21, 0));
  runner->update();
  take_notices(app);
  const std::size_t before = sent.size();

  testing::LogCapture log({"quon_engine::features::call::session::participant::track::local::enable"});
  w().trigger(common::event::TrackEnabledSetIntent{{}, true, 1});
  for (int i = 0; i < 3; ++i) runner->update();
  const std::vector<std::uint32_t> notices = take_notices(app);
  EXPECT_NE(std::find(notices.begin(), notices.end(), CallView::TAG), notices.end())
      << "no CallView notice for the refused switch";
  const CallView& view = *w().get<CallView>(shell(app));
  EXPECT_EQ(view.camera(), 0) << "the switch shows a camera that is not there";
  EXPECT_EQ(view.camera_request(), 3) << "the missing camera is not reported";
  EXPECT_EQ(sent.size(), before) << "the room was told of a camera";
  EXPECT_FALSE(w().has<te::Enabled>(cam));
  EXPECT_FALSE(w().has<track::pipeline::PipelineHandle>(cam));
  EXPECT_EQ(camera->opens.load(), 0);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back(), "warning camera switch: no camera device (none listed); the camera stays off");

  camera->plugged.store(true);
  w().trigger(common::event::TrackEnabledSetIntent{{}, true, 1});
  runner->update();
  EXPECT_EQ(w().get<CallView>(shell(app))->camera(), 1);
  EXPECT_EQ(w().get<CallView>(shell(app))->camera_request(), 0) << "the old failure still shows";
  EXPECT_TRUE(w().has<te::Enabled>(cam));
  camera->released.store(true);
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(TrackStateRequest::parse(sent.back())->enabled(), 1);
}

// A screen that cannot be captured: the share attaches only once a source
// was picked and the picker's previews have ended, the pipeline thread asks
// for the chosen window with the screen settings, and the share, which
// never went live, switches itself off without telling the room.
class RefusingScreen final : public vsrc::ScreenInputSource {
 public:
  base::Result<std::unique_ptr<::vorla_framework::media::runtime::input::VideoCaptureSession>,
               ::vorla_framework::media::runtime::MediaError>
  open_screen_source(std::uint64_t id, bool window, std::uint32_t width, std::uint32_t height,
                     std::uint32_t fps) override {
    {
      std::lock_guard lock(mutex);
      asked = {id, window, width, height, fps};
    }
    // As the refusing camera's: the refusal waits (bounded) until the test
    // has looked at the attached share.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!released.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return base::Err{::vorla_framework::media::runtime::MediaError::capture("no screen here")};
  }
  struct Ask {
    std::uint64_t id = 0;
    bool window = false;
    std::uint32_t width = 0, height = 0, fps = 0;
  };
  std::mutex mutex;
  std::optional<Ask> asked;
  std::atomic<bool> released{false};
};

TEST_F(LocalTracks, AScreenShareWaitsForItsPickThenWalksBackWhenItCannotOpen) {
  namespace screen = settings::screen::sources;
  auto screens = std::make_shared<RefusingScreen>();
  w().insert_resource(vsrc::ScreenInputSourceService{screens});
  auto& preview = w().resource<screen::thumbs::lifecycle::PreviewLifecycle>();
  const ecs::Entity share =
      w().spawn(CallSessionTrack::new_(22, 100, 2, 0, 5, 0), te::Local{}, metrics::TrackMetrics{});
  w().trigger(event::PublishTracks{100, 5});
  auto reply = *PublishReply::parse(sent.at(2));
  reply.set_track_id(22);
  reply.set_enabled(0);
  w().trigger(reply);
  w().trigger(common::event::TrackEnabledSetIntent{{}, true, 2});
  const std::size_t before = sent.size();
  runner->update();
  EXPECT_FALSE(w().has<track::pipeline::PipelineHandle>(share)) << "attached without a picked source";

  for (ecs::Entity call : w().query<ecs::Entity, ecs::With<CallSession>>()) {
    w().insert(call, screen::state::ChosenScreenSource{77, 1});
  }
  preview.in_flight->store(1);
  runner->update();
  EXPECT_FALSE(w().has<track::pipeline::PipelineHandle>(share)) << "attached while a preview still captures";
  preview.in_flight->store(0);
  runner->update();
  ASSERT_TRUE(w().has<track::pipeline::PipelineHandle>(share));
  screens->released.store(true);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!w().get<track::pipeline::CaptureFailed>(share)->failed->load() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard lock(screens->mutex);
    ASSERT_TRUE(screens->asked);
    EXPECT_EQ(screens->asked->id, 77u);
    EXPECT_TRUE(screens->asked->window);
    EXPECT_EQ(screens->asked->width, 3840u);  // the stored screen defaults
    EXPECT_EQ(screens->asked->height, 2160u);
    EXPECT_EQ(screens->asked->fps, 60u);
  }
  runner->update();
  EXPECT_FALSE(w().has<te::Enabled>(share));
  EXPECT_FALSE(w().has<track::pipeline::PipelineHandle>(share));
  EXPECT_EQ(w().get<CallView>(shell(app))->screen_share(), 0);
  EXPECT_EQ(sent.size(), before) << "a share that never went live was reported off";
}

// A camera pipeline encodes only while someone may receive it: another
// participant present in the call, or a subscriber of the track (whose
// notice can come before the roster's record).
TEST_F(LocalTracks, ACameraEncodesOnlyWhileSomeoneElseIsThere) {
  const ecs::Entity camera = w().spawn(CallSessionTrack::new_(21, 100, 1, 0, 5, 0), te::Local{});
  te::EncodeAudience audience;
  w().insert(camera, audience);
  runner->update();
  EXPECT_FALSE(audience.present->load()) << "alone in the call";

  const ecs::Entity other =
      w().spawn(CallSessionParticipant::new_(6, 100, 2, 0x10, 3, prim::string::FixedString<48>{}), te::Remote{});
  runner->update();
  EXPECT_TRUE(audience.present->load()) << "someone joined";
  w().get_mut<CallSessionParticipant>(other)->set_roster_flags(0);
  const ecs::Entity elsewhere =
      w().spawn(CallSessionParticipant::new_(8, 101, 4, 0x10, 3, prim::string::FixedString<48>{}), te::Remote{});
  runner->update();
  EXPECT_FALSE(audience.present->load()) << "they left; the one present is in another call";
  w().despawn(elsewhere);

  w().trigger(event::TrackSubscribed{21, 6, 0});
  w().trigger(event::TrackSubscribed{21, 7, 0});
  w().trigger(event::TrackUnsubscribed{21, 6});
  runner->update();
  EXPECT_TRUE(audience.present->load()) << "a subscriber is left";
  w().trigger(event::TrackUnsubscribed{21, 7});
  runner->update();
  EXPECT_FALSE(audience.present->load());
}

TEST(CameraEncodeSetup, FollowsTheStoredSettings) {
  using capture::camera::CallSettingState;
  struct Row {
    std::uint8_t resolution;
    std::uint16_t fps, kbps;
    std::uint8_t a, b;
    std::uint16_t cap;
    std::uint32_t width, height, want_fps, bitrate;
    std::uint8_t hevc;
  };
  const Row rows[] = {
      {4, 60, 5000, 5, 1, 0, 3840, 2160, 60, 5'000'000, 1},  // the stored defaults
      {0, 30, 2500, 0, 0, 640, 1280, 720, 30, 2'500'000, 0},
      {1, 0, 0, 1, 7, 0, 854, 480, 1, 1'000, 1},  // rate and bitrate 0 read as 1
      {3, 24, 800, 5, 1, 0, 1920, 1080, 24, 800'000, 1},
      {9, 15, 100, 5, 1, 0, 3840, 2160, 15, 100'000, 1},  // an unknown size index
  };
  for (const Row& r : rows) {
    CallSettingState s = CallSettingState::default_();
    s.set_camera_resolution(r.resolution);
    s.set_camera_frame_rate(r.fps);
    s.set_camera_bitrate(r.kbps);
    s.set_camera_codec(r.a);
    s.set_camera_rate_control(r.b);
    s.set_camera_send_cap(r.cap);
    const auto e = capture::camera::camera_encode_setup(s, 7);
    EXPECT_EQ(e.start.width, r.width) << int(r.resolution);
    EXPECT_EQ(e.start.height, r.height) << int(r.resolution);
    EXPECT_EQ(e.start.fps, r.want_fps) << int(r.resolution);
    EXPECT_EQ(e.bitrate, r.bitrate) << int(r.resolution);
    EXPECT_EQ(e.hevc, r.hevc) << int(r.resolution);
    EXPECT_EQ(e.pass_through, 255);
    EXPECT_EQ(e.constant_bitrate, r.b);
    EXPECT_EQ(e.longer_side_cap, r.cap);
    EXPECT_EQ(e.track_id, 7u);
  }
  // The screen group: its own defaults, and the first setting byte 1.
  const auto screen = capture::camera::screen_encode_setup(CallSettingState::default_(), 8);
  EXPECT_EQ(screen.start, (pipeline::video::adapt::Settings{3840, 2160, 60}));
  EXPECT_EQ(screen.bitrate, 10'000'000u);
  EXPECT_EQ(screen.pass_through, 1);
  // The stored defaults are those of the first row.
  const CallSettingState d = CallSettingState::default_();
  EXPECT_EQ(d.camera_resolution(), 4);
  EXPECT_EQ(d.camera_frame_rate(), 60);
  EXPECT_EQ(d.camera_bitrate(), 5000);
}

// A switched-on share is told to the room once its pipeline has sent a frame
// past the count noted when it was switched on; other kinds never are.
TEST_F(LocalTracks, ALiveShareIsAnnouncedOnceItSentAFrame) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::optional<std::uint32_t> baseline;  // ShareAwaitingFrames
    std::uint32_t sent;                     // TrackMetrics frames
    bool announced;
  };
  const Case cases[] = {
      {"as many frames as the baseline", 2, 7, 7, false},
      {"one frame past the baseline", 2, 7, 8, true},
      {"no baseline, nothing sent", 2, std::nullopt, 0, false},
      {"no baseline, one frame sent", 2, std::nullopt, 1, true},
      {"a camera", 1, std::nullopt, 50, false},
      {"a microphone", 0, 0, 50, false},
  };
  std::uint64_t track_id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    metrics::TrackMetrics m;
    m.frames = c.sent;
    const ecs::Entity e = w().spawn(CallSessionTrack::new_(++track_id, 100, c.kind, 0, 5, 1), te::Local{}, m,
                                    te::Enabled{},
                                    track::pipeline::PipelineHandle(std::make_shared<track::pipeline::PipelineState>(),
                                                                    track::pipeline::JoinHandle{}));
    if (c.baseline) w().insert(e, te::ShareAwaitingFrames{*c.baseline});
    const std::size_t before = sent.size();
    runner->update();
    EXPECT_EQ(w().has<te::ShareAnnounced>(e), c.announced);
    ASSERT_EQ(sent.size(), before + (c.announced ? 1 : 0));
    if (c.announced) {
      EXPECT_FALSE(w().has<te::ShareAwaitingFrames>(e));
      auto req = *TrackStateRequest::parse(sent.back());
      EXPECT_EQ(req.track_id(), track_id);
      EXPECT_EQ(req.enabled(), 1);
      // Announced once, whatever the counters do next.
      w().get_mut<metrics::TrackMetrics>(e)->frames += 10;
      runner->update();
      EXPECT_EQ(sent.size(), before + 1);
    }
    w().despawn(e);
  }
}

}  // namespace
}  // namespace quon_engine::features::call::session::participant::track::local
