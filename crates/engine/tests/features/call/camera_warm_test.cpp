// Pre-call warm camera sessions on the engine's world: the request and its
// status in CallView, release with the switch, and adoption (or not) by the
// call's camera attach, all with the chosen camera resolved against the
// listed devices.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "quon_engine/features/call/session/participant/track/local/capture/warm.hpp"
#include "quon_engine/features/call/session/participant/track/local/enable.hpp"
#include "quon_engine/features/call/settings/apply.hpp"
#include "quon_engine/features/call/settings/devices.hpp"
#include "quon_engine/features/call/settings/processors.hpp"
#include "quon_engine/features/call/view.hpp"
#include "../../log_capture.hpp"
#include "../../support.hpp"
#include "ecs/app/app.hpp"

namespace quon_engine::features::call::session::participant::track::local::capture::warm {
namespace {

namespace rt = ::vorla_framework::media::runtime;
namespace te = track::entity;
namespace dev = ::fenk_protocol::entity::state::app::call::devices;
using CallSessionState = ::fenk_protocol::entity::state::app::call::session::CallSessionState;
using ConnectionState = ::fenk_protocol::entity::state::app::connection::ConnectionState;

// What the fake cameras saw, shared with the sessions they opened.
struct Cameras {
  // Guards the list of opens, because a call's pipeline can open a camera from its own thread
  // while the test reads. The other fields are atomics for the same reason.
  std::mutex mutex;
  std::vector<std::string> opened;  // "id wxh@fps" per open
  // Counts destroyed sessions; for these fakes, being destroyed is what closing means.
  std::atomic<int> closed{0};
  std::atomic<bool> refuse{false};
  std::atomic<bool> live{false};
  std::atomic<bool> failed{false};
  std::atomic<int> reads{0};
  // Counts attempts, so a refused open is included.
  std::size_t opens() {
    std::lock_guard lock(mutex);
    return opened.size();
  }
  // Returns a copy, since the list may grow on another thread once the lock is released; an index
  // out of range throws.
  std::string open(std::size_t i) {
    std::lock_guard lock(mutex);
    return opened.at(i);
  }
};

class FakeCameraSession final : public rt::input::VideoCaptureSession {
 public:
  explicit FakeCameraSession(std::shared_ptr<Cameras> cams) : cams_(std::move(cams)) {}
  ~FakeCameraSession() override { ++cams_->closed; }
  std::vector<rt::input::VideoFrame> read_frames() override {
    // Delivers no frames. The counter alone tells a test that somebody is polling the session.
    ++cams_->reads;
    return {};
  }
  std::optional<double> frame_rate() const override { return std::nullopt; }
  bool is_stalled() const override { return false; }
  std::optional<std::uint64_t> frames_delivered() const override { return std::nullopt; }
  std::optional<std::uint64_t> frames_repeated() const override { return std::nullopt; }
  base::Result<void, std::string> start() override { return base::ok; }
  // Read from the shared flags, so setting one changes every session opened from these cameras,
  // including sessions opened later.
  bool has_failed() const override { return cams_->failed.load(); }
  bool is_starting() const override { return false; }
  bool has_ended() const override { return false; }
  base::Result<void, std::string> pause() override { return base::ok; }
  base::Result<void, std::string> resume() override { return base::ok; }
  bool is_live() const override { return cams_->live.load(); }

 private:
  std::shared_ptr<Cameras> cams_;
};

class FakeCameraSource final : public rt::input::video::source::VideoInputSource {
 public:
  explicit FakeCameraSource(std::shared_ptr<Cameras> cams) : cams_(std::move(cams)) {}
  // Stays empty because the tests put the device list into the world themselves, through
  // list_cameras.
  base::Result<std::vector<rt::input::InputSourceInfo>, rt::MediaError> list_sources() override {
    return std::vector<rt::input::InputSourceInfo>{};
  }
  base::Result<std::unique_ptr<rt::input::VideoCaptureSession>, rt::MediaError> open(std::string_view id,
                                                                                      std::uint32_t width,
                                                                                      std::uint32_t height,
                                                                                      std::uint32_t fps) override {
    {
      std::lock_guard lock(cams_->mutex);
      // Written as, for example, "back 0x0@24". The default camera has an empty id, so its entry
      // starts with the space.
      cams_->opened.push_back(std::string(id) + " " + std::to_string(width) + "x" + std::to_string(height) + "@" +
                              std::to_string(fps));
    }
    // Checked after the attempt has been recorded, so tests can still see what was asked for.
    if (cams_->refuse) return base::Err{rt::MediaError::capture("no such camera")};
    return std::unique_ptr<rt::input::VideoCaptureSession>(std::make_unique<FakeCameraSession>(cams_));
  }
  std::uint64_t revision() const override { return 0; }

 private:
  std::shared_ptr<Cameras> cams_;
};

class PrecallCamera : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    build(app);
    // Inserted after the engine is built and before its first update, so no update runs without
    // the fake cameras in place.
    app.insert_resource(rt::input::video::source::VideoInputSourceService{std::make_shared<FakeCameraSource>(cams)});
    runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
    (void)take_records(app);
    view()->set_camera(1);  // the pre-call camera switch is on
  }
  // The engine (its storage worker may still be writing the device choice)
  // ends before its storage directory is removed.
  void TearDown() override {
    // The runner was built on the app, so it goes first. After owned is reset the app reference
    // dangles and no helper may be used.
    runner.reset();
    owned.reset();
    EngineTest::TearDown();
  }
  ecs::World& w() { return app.world(); }
  ecs::Mut<CallView> view() { return w().get_mut<CallView>(shell(app)); }
  std::uint8_t status() { return w().get<CallView>(shell(app))->camera_request(); }
  std::uint8_t wanted() { return w().get<CallView>(shell(app))->camera(); }
  CameraWarmed& warmed() { return w().non_send<CameraWarmed>(); }
  // Changes the stored choice and nothing else: no update runs and no camera is opened until a
  // request or a camera attach resolves it.
  void choose_camera(std::string_view id) {
    settings::set_device_choice(*w().get_mut<CallSettingState>(shell(app)), 0,
                                settings::DeviceText::from_str_truncated(id));
  }
  void list_cameras(std::initializer_list<const char*> ids) {
    std::vector<dev::DeviceRecord> records;
    for (const char* id : ids) records.push_back(dev::DeviceRecord::new_(0, id, id));
    w().get_mut<CallDevicesState>(shell(app))->set_entries(records);
  }
  // The update belongs to the request: after it the status, the switch and the warm session can be
  // checked.
  void request() {
    w().trigger(common::event::PrecallCameraRequestIntent{});
    runner->update();
  }
  // Takes the notices out of the world, so a call reports on what has come since the last one.
  // Tests also call it just to discard earlier notices.
  bool notified() {
    for (std::uint32_t tag : take_notices(app)) {
      if (tag == CallView::TAG) return true;
    }
    return false;
  }
  // Polls every 5 ms for up to 20 seconds and returns silently on timeout, so callers must check
  // the condition afterwards. It runs no engine updates; it suits work done on other threads.
  void wait_for(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::shared_ptr<Cameras> cams = std::make_shared<Cameras>();
  // Declared before the app reference, because members are initialised in this order and the
  // reference binds to the object owned here.
  std::unique_ptr<ecs::App> owned = std::make_unique<ecs::App>();
  ecs::App& app = *owned;
  std::unique_ptr<ecs::ManualRunner> runner;
};

TEST_F(PrecallCamera, OpensTheResolvedCameraOnceAtTheSourceDefaultsAndStoredRate) {
  w().get_mut<CallSettingState>(shell(app))->set_camera_frame_rate(0);  // rate 0 goes to the source as is
  list_cameras({"front", "back"});
  choose_camera("gone");
  request();
  ASSERT_EQ(cams->opens(), 1u);
  // The empty id, the zero size and the zero rate all reach the source unchanged.
  EXPECT_EQ(cams->open(0), " 0x0@0") << "a camera no longer listed falls back to the default one";
  EXPECT_EQ(status(), REQUEST_OPENED);
  EXPECT_TRUE(notified());
  EXPECT_EQ(warmed().key(), "");
  request();
  EXPECT_EQ(cams->opens(), 1u) << "the same camera is already warm";
  EXPECT_FALSE(notified());

  w().get_mut<CallSettingState>(shell(app))->set_camera_frame_rate(24);
  choose_camera("back");
  // The warm session is held for the default camera, so resolving to "back" replaces it: a second
  // open and one close.
  request();
  ASSERT_EQ(cams->opens(), 2u);
  EXPECT_EQ(cams->open(1), "back 0x0@24");
  EXPECT_EQ(cams->closed.load(), 1) << "the default camera's warm session was closed";
  EXPECT_EQ(warmed().key(), "back");
}

TEST_F(PrecallCamera, FailuresShowAndTurnTheSwitchOffUnlessAnotherCameraIsWarm) {
  testing::LogCapture logs({"quon_engine::features::call::session::participant::track::local::capture::warm"});
  cams->refuse = true;
  request();
  EXPECT_EQ(status(), REQUEST_FAILED);
  EXPECT_EQ(wanted(), 0);
  EXPECT_TRUE(notified());
  const auto warns = logs.at("warning");
  // rfind with position 0 is a starts-with test; the reason behind the prefix is not compared
  // here.
  EXPECT_TRUE(std::any_of(warns.begin(), warns.end(), [](const std::string& l) {
    return l.rfind("precall camera request failed: ", 0) == 0;
  }));

  // The failure switched the camera off, so the switch has to be turned on again before the retry.
  view()->set_camera(1);
  cams->refuse = false;
  request();
  EXPECT_EQ(status(), REQUEST_OPENED) << "a new request after a failure starts again";
  cams->refuse = true;
  choose_camera("usb");
  request();
  // The failure shows that "usb" was really tried: had it resolved to the default camera, the
  // request would have found that one warm already. The older session survives, which is why the
  // switch stays on.
  EXPECT_EQ(status(), REQUEST_FAILED);
  EXPECT_EQ(wanted(), 1) << "the default camera is still warm";
  EXPECT_TRUE(warmed().holds());
  EXPECT_EQ(w().get<CallView>(shell(app))->microphone_request(), 0) << "the microphone's status is not touched";
}

// A camera that cannot open is reported in the camera source's words, on
// the pre-call screen and in the call alike (the capture error's display
// form would call it a screen capture error).
TEST_F(PrecallCamera, ACameraThatCannotOpenIsReportedInTheSourcesWords) {
  const std::string pipeline_target = "quon_engine::features::call::session::participant::track::pipeline";
  const std::string warm_target = "quon_engine::features::call::session::participant::track::local::capture::warm";
  testing::LogCapture logs({pipeline_target, warm_target});
  cams->refuse = true;
  // One way of reaching the camera, the action that takes it and the exact warning expected from
  // it.
  struct Row {
    const char* path;
    std::function<void()> act;
    std::string line;
  };
  // Both rows run in one world with opening refused. The first leaves no warm session behind, so
  // the attach in the second has nothing to adopt and must open the camera itself.
  const Row rows[] = {
      {"pre-call request", [&] { request(); }, "precall camera request failed: no such camera"},
      {"call attach",
       [&] {
         w().get_mut<ConnectionState>(shell(app))->set_status(2);
         auto state = w().get_mut<CallSessionState>(shell(app));
         state->set_call_id(100);
         state->set_status_code(3);
         // The track id 21 is the number that appears in the expected warning.
         w().spawn(CallSessionTrack::new_(21, 100, 1, 0, 5, 0), te::Local{}, te::Enabled{}, metrics::TrackMetrics{});
         runner->update();
       },
       "video capture (SnowflakeId(21)) will produce no more frames: no such camera"},
  };
  for (const Row& row : rows) {
    // Drops the warnings of the row before, since the list is compared as a whole below.
    logs.clear();
    row.act();
    std::vector<std::string> warnings;
    // The attach may report from the pipeline's thread, after the update has returned, so the
    // warning is awaited.
    wait_for([&] {
      warnings = logs.at("warning");
      return !warnings.empty();
    });
    EXPECT_EQ(warnings, std::vector<std::string>{row.line}) << row.path;
  }
}

TEST_F(PrecallCamera, StatusFollowsTheWarmSessionAndItIsReleasedWithItsSwitch) {
  request();
  (void)notified();
  // The session becomes live without a new request; the next update alone must move the status
  // from opened to ready.
  cams->live = true;
  runner->update();
  EXPECT_EQ(status(), REQUEST_READY);
  EXPECT_TRUE(notified());
  runner->update();
  EXPECT_FALSE(notified()) << "an unchanged status is not restated";

  // The live flag is still set, so this also shows that a failure wins over a live session.
  cams->failed = true;
  runner->update();
  EXPECT_EQ(status(), REQUEST_FAILED);
  EXPECT_EQ(wanted(), 0);
  EXPECT_FALSE(warmed().holds()) << "the failed session is dropped";
  EXPECT_EQ(cams->closed.load(), 1);

  // The flag is shared with later sessions and must be cleared first, or the new session would
  // count as failed too.
  cams->failed = false;
  view()->set_camera(1);
  request();
  ASSERT_TRUE(warmed().holds());
  view()->set_camera(0);
  runner->update();
  EXPECT_FALSE(warmed().holds()) << "the switch went off";
  // One close came from the failed session and the second from the switch.
  EXPECT_EQ(cams->closed.load(), 2);
}

// The call's camera attach adopts the warm session of the resolved camera;
// a session warmed for another camera is closed and the pipeline opens the
// chosen one itself.
TEST_F(PrecallCamera, TheCallAdoptsTheWarmCameraOfTheChosenDeviceOnly) {
  testing::LogCapture logs({"quon_engine::features::call::session::participant::track::local::capture::warm"});
  w().get_mut<ConnectionState>(shell(app))->set_status(2);
  auto state = w().get_mut<CallSessionState>(shell(app));
  state->set_call_id(100);
  state->set_status_code(3);
  list_cameras({"front"});
  choose_camera("gone");  // resolves to the default camera on both paths
  // Warms the default camera before the track exists, so the attach below finds a session ready to
  // adopt.
  request();
  ASSERT_EQ(cams->opens(), 1u);

  const ecs::Entity cam = w().spawn(CallSessionTrack::new_(21, 100, 1, 0, 5, 0), te::Local{}, te::Enabled{},
                                    metrics::TrackMetrics{});
  runner->update();
  ASSERT_TRUE(w().has<track::pipeline::PipelineHandle>(cam));
  EXPECT_FALSE(warmed().holds()) << "the warm session went to the pipeline";
  // Reads happen on the pipeline's side, so a count above zero proves that it took over this very
  // session and did not just drop it.
  wait_for([&] { return cams->reads.load() > 0; });
  ASSERT_GT(cams->reads.load(), 0) << "the pipeline does not read the adopted session";
  EXPECT_EQ(cams->opens(), 1u) << "the pipeline reopened a camera it was handed";
  EXPECT_EQ(cams->closed.load(), 0);

  // Another camera chosen, the track re-attached: the warm one is the wrong one.
  w().despawn(cam);
  // Ending the pipeline closes the adopted session; waiting for that keeps the close apart from
  // the second warm-up.
  wait_for([&] { return cams->closed.load() == 1; });
  request();
  ASSERT_EQ(cams->opens(), 2u);
  // The choice changes without a new request, so the warm session still belongs to the default
  // camera when the track attaches.
  choose_camera("front");
  const ecs::Entity again = w().spawn(CallSessionTrack::new_(22, 100, 1, 0, 5, 0), te::Local{}, te::Enabled{},
                                      metrics::TrackMetrics{});
  runner->update();
  ASSERT_TRUE(w().has<track::pipeline::PipelineHandle>(again));
  const auto infos = logs.at("info");
  EXPECT_TRUE(std::any_of(infos.begin(), infos.end(), [](const std::string& l) {
    return l.rfind("the lobby warmed a different device — reopening kind=camera", 0) == 0;
  }));
  // The pipeline opens the replacement itself, possibly after the update has returned. The opens
  // so far are the two warm-ups; the third is "front".
  wait_for([&] { return cams->opens() >= 3; });
  ASSERT_EQ(cams->opens(), 3u);
  // Compares the id and its space, six characters, and leaves the size and rate the pipeline asks
  // for open.
  EXPECT_EQ(cams->open(2).substr(0, 6), "front ");
}

// The attach seeds the camera's effect cell from the processor settings in
// force; the settings keep it current while the pipeline runs, and it goes
// with the pipeline.
TEST_F(PrecallCamera, TheCameraTrackCarriesItsEffectsCellFromAttachToPipelineEnd) {
  namespace proc = settings::processors;
  w().get_mut<ConnectionState>(shell(app))->set_status(2);
  w().trigger(proc::CallProcessorEditIntent{{}, 0x100, proc::BLUR, false});  // blur on, 50 %
  const ecs::Entity cam = w().spawn(CallSessionTrack::new_(21, 100, 1, 0, 5, 0), te::Local{}, te::Enabled{},
                                    metrics::TrackMetrics{});
  runner->update();
  ASSERT_TRUE(w().has<proc::LiveEffects>(cam));
  // The copy is a handle on the same cell, so later edits are visible through it and it can still
  // be read after the component is removed.
  const proc::Cell<proc::EffectParameters> cell = w().get<proc::LiveEffects>(cam)->cell;
  EXPECT_EQ(cell.get().background, 1);
  EXPECT_EQ(cell.get().blur, 30.0f);

  // The new level sits in the upper sixteen bits. The blur grows by 0.6 per percent: 50 gave 30
  // above, and 80 gives 48.
  w().trigger(proc::CallProcessorEditIntent{{}, (80u << 16) | 1u, proc::BLUR, false});
  runner->update();
  EXPECT_EQ(cell.get().blur, 48.0f) << "the running pipeline's cell was not refreshed";

  // The command is applied to the world directly, so both components must be gone without another
  // update.
  track::pipeline::EndTrackPipeline(cam)(w());
  EXPECT_FALSE(w().has<proc::LiveEffects>(cam));
  EXPECT_FALSE(w().has<track::pipeline::PipelineHandle>(cam));
}

}  // namespace
}  // namespace quon_engine::features::call::session::participant::track::local::capture::warm
