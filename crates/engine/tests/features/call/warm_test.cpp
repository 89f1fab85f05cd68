// Pre-call warm microphone sessions on the engine's world: the request and
// its status in CallView, release when the switch goes off or the call's
// media end, and adoption (or not) by the call's microphone attach.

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
#include "quon_engine/features/call/settings/processors.hpp"
#include "quon_engine/features/call/view.hpp"
#include "../../log_capture.hpp"
#include "../../support.hpp"
#include "ecs/app/app.hpp"

namespace quon_engine::features::call::session::participant::track::local::capture::warm {
namespace {

namespace rt = ::vorla_framework::media::runtime;
namespace te = track::entity;
namespace prim = ::fenk_protocol::entity::primitives;
using CallSessionState = ::fenk_protocol::entity::state::app::call::session::CallSessionState;
using ConnectionState = ::fenk_protocol::entity::state::app::connection::ConnectionState;

// What the fake microphones saw, shared with the sessions they opened.
struct Mics {
  std::mutex mutex;
  std::vector<std::string> opened;  // "id/bypass" per open
  std::atomic<int> closed{0};
  std::atomic<bool> refuse{false};
  std::atomic<bool> delivering{false};
  std::atomic<bool> failed{false};
  std::atomic<float> gain{-1.0f};
  std::size_t opens() {
    std::lock_guard lock(mutex);
    return opened.size();
  }
};

class FakeSession final : public rt::input::AudioCaptureSession {
 public:
  explicit FakeSession(std::shared_ptr<Mics> mics) : mics_(std::move(mics)) {}
  ~FakeSession() override { ++mics_->closed; }
  std::vector<rt::input::AudioFrame> read_frames() override { return {}; }
  base::Result<void, rt::MediaError> start() override { return base::ok; }
  void set_gain(float gain) override { mics_->gain = gain; }
  void configure_processing(const rt::input::ProcessingSettings&) override {}
  void set_muted(bool) override {}
  rt::input::CaptureCapabilities platform_dsp() const override { return {}; }
  bool has_failed() const override { return mics_->failed.load(); }
  bool is_idle() const override { return true; }
  bool is_delivering() const override { return mics_->delivering.load(); }

 private:
  std::shared_ptr<Mics> mics_;
};

class FakeMicSource final : public rt::input::audio::source::AudioInputSource {
 public:
  explicit FakeMicSource(std::shared_ptr<Mics> mics) : mics_(std::move(mics)) {}
  base::Result<std::vector<rt::input::InputSourceInfo>, rt::MediaError> list_sources() override {
    return std::vector<rt::input::InputSourceInfo>{};
  }
  base::Result<std::unique_ptr<rt::input::AudioCaptureSession>, rt::MediaError> open_with_options(
      std::string_view id, std::uint32_t, bool bypass) override {
    {
      std::lock_guard lock(mics_->mutex);
      mics_->opened.push_back(std::string(id) + (bypass ? "/custom" : "/native"));
    }
    // The input source's own words for a device it does not list.
    if (mics_->refuse) return base::Err{rt::MediaError::capture("mic '" + std::string(id) + "' not found")};
    return std::unique_ptr<rt::input::AudioCaptureSession>(std::make_unique<FakeSession>(mics_));
  }
  std::uint64_t revision() const override { return 0; }

 private:
  std::shared_ptr<Mics> mics_;
};

// Waits for `done` on the pipeline's own thread (a generous bound that only
// a failure reaches; nothing here runs another update meanwhile).
bool capture_test_wait(const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

class PrecallMic : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    build(app);
    app.insert_resource(rt::input::audio::source::AudioInputSourceService{std::make_shared<FakeMicSource>(mics)});
    runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
    (void)take_records(app);
    view()->set_microphone(1);  // the pre-call microphone switch is on
  }
  ecs::World& w() { return app.world(); }
  ecs::Mut<CallView> view() { return w().get_mut<CallView>(shell(app)); }
  std::uint8_t status() { return w().get<CallView>(shell(app))->microphone_request(); }
  std::uint8_t wanted() { return w().get<CallView>(shell(app))->microphone(); }
  MicWarmed& warmed() { return w().non_send<MicWarmed>(); }
  ecs::Mut<CallSettingState> settings() { return w().get_mut<CallSettingState>(shell(app)); }
  void choose_mic(std::string_view id) {
    settings::set_device_choice(*w().get_mut<CallSettingState>(shell(app)), 1, settings::DeviceText::from_str_truncated(id));
  }
  void request() {
    w().trigger(common::event::PrecallMicRequestIntent{});
    runner->update();
  }
  bool notified() {
    for (std::uint32_t tag : take_notices(app)) {
      if (tag == CallView::TAG) return true;
    }
    return false;
  }

  std::shared_ptr<Mics> mics = std::make_shared<Mics>();
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
};

TEST_F(PrecallMic, OpensOncePerKeyAndAnotherBackendReopens) {
  request();
  ASSERT_EQ(mics->opens(), 1u);
  EXPECT_EQ(mics->opened[0], "/native") << "the default microphone with the native backend";
  EXPECT_EQ(status(), REQUEST_OPENED);
  EXPECT_TRUE(notified());
  request();
  EXPECT_EQ(mics->opens(), 1u) << "the same device is already warm";
  EXPECT_FALSE(notified());

  settings()->set_dsp_backend(1);  // the custom backend: another key
  request();
  ASSERT_EQ(mics->opens(), 2u);
  EXPECT_EQ(mics->opened[1], "/custom");
  EXPECT_EQ(mics->closed.load(), 1) << "the session warmed for the native backend was closed";
  EXPECT_EQ(warmed().key(), mic_key(1, ""));
}

TEST_F(PrecallMic, AFailedRequestTurnsTheSwitchOffOnlyWhenNothingIsWarm) {
  mics->refuse = true;
  request();
  EXPECT_EQ(status(), REQUEST_FAILED);
  EXPECT_EQ(wanted(), 0);
  EXPECT_TRUE(notified());

  view()->set_microphone(1);
  mics->refuse = false;
  request();
  EXPECT_EQ(status(), REQUEST_OPENED) << "a new request after a failure starts again";
  mics->refuse = true;
  choose_mic("usb");
  request();
  EXPECT_EQ(status(), REQUEST_FAILED);
  EXPECT_EQ(wanted(), 1) << "the default microphone is still warm";
  EXPECT_TRUE(warmed().holds());
}

TEST_F(PrecallMic, StatusFollowsTheWarmSessionAndItIsReleasedWithItsSwitch) {
  request();
  (void)notified();
  mics->delivering = true;
  runner->update();
  EXPECT_EQ(status(), REQUEST_READY);
  EXPECT_TRUE(notified());
  runner->update();
  EXPECT_FALSE(notified()) << "an unchanged status is not restated";

  mics->failed = true;
  runner->update();
  EXPECT_EQ(status(), REQUEST_FAILED);
  EXPECT_EQ(wanted(), 0);
  EXPECT_FALSE(warmed().holds()) << "the failed session is dropped";
  EXPECT_EQ(mics->closed.load(), 1);

  mics->failed = false;
  view()->set_microphone(1);
  request();
  ASSERT_TRUE(warmed().holds());
  view()->set_microphone(0);  // the switch goes off
  runner->update();
  EXPECT_FALSE(warmed().holds());
  EXPECT_EQ(mics->closed.load(), 2);

  view()->set_microphone(1);
  request();
  ASSERT_TRUE(warmed().holds());
  w().trigger(lifecycle::EndCallMedia{1});
  EXPECT_FALSE(warmed().holds()) << "the call's media ended";
}

// The call's microphone attach adopts the warm session of the same device
// and backend; a session warmed for another device is closed and the
// pipeline opens the chosen one itself.
TEST_F(PrecallMic, TheCallAdoptsTheWarmMicrophoneOfTheChosenDeviceOnly) {
  testing::LogCapture logs({"quon_engine::features::call::session::participant::track::local::capture::warm"});
  w().get_mut<ConnectionState>(shell(app))->set_status(2);
  auto state = w().get_mut<CallSessionState>(shell(app));
  state->set_call_id(100);
  state->set_status_code(3);
  request();
  ASSERT_EQ(mics->opens(), 1u);
  settings()->set_input_volume(150);  // input volume in percent, at most full scale

  const ecs::Entity mic = w().spawn(CallSessionTrack::new_(20, 100, 0, 0, 5, 1), te::Local{}, te::Enabled{},
                                    metrics::TrackMetrics{});
  runner->update();
  ASSERT_TRUE(w().has<track::pipeline::PipelineHandle>(mic));
  EXPECT_FALSE(warmed().holds()) << "the warm session went to the pipeline";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(mics->opens(), 1u) << "the pipeline reopened a device it was handed";
  EXPECT_EQ(mics->closed.load(), 0);
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       mics->gain < 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(mics->gain.load(), 1.0f) << "the adopted session takes the call's input volume";
  // The local level wakes the loop when its rounded value changes.
  const auto* level = w().get<metrics::AudioLevel>(mic);
  ASSERT_TRUE(level && level->writer);

  // Another microphone chosen, the track re-attached: the warm session is of
  // the wrong device.
  w().despawn(mic);
  request();  // still the default microphone
  ASSERT_EQ(mics->opens(), 2u);
  choose_mic("usb");
  const ecs::Entity again = w().spawn(CallSessionTrack::new_(21, 100, 0, 0, 5, 1), te::Local{}, te::Enabled{},
                                      metrics::TrackMetrics{});
  runner->update();
  ASSERT_TRUE(w().has<track::pipeline::PipelineHandle>(again));
  const auto infos = logs.at("info");
  EXPECT_TRUE(std::any_of(infos.begin(), infos.end(), [](const std::string& l) {
    return l.rfind("the lobby warmed a different device — reopening kind=mic", 0) == 0;
  }));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (mics->opens() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(mics->opens(), 3u);
  std::lock_guard lock(mics->mutex);
  EXPECT_EQ(mics->opened[2], "usb/native");
}

// The microphone pipeline shares its processor cells with its track: seeded
// from the processor record at the attach, kept current by the settings on
// every update, and taken away with the pipeline.
TEST_F(PrecallMic, TheMicrophoneTrackCarriesTheProcessorCellsItsPipelineReads) {
  namespace procs = settings::processors;
  w().get_mut<ConnectionState>(shell(app))->set_status(2);
  auto state = w().get_mut<CallSessionState>(shell(app));
  state->set_call_id(100);
  state->set_status_code(3);
  w().trigger(procs::CallProcessorEditIntent{{}, 1u << 8, procs::AUTO_GAIN, true});
  const ecs::Entity mic = w().spawn(CallSessionTrack::new_(20, 100, 0, 0, 5, 1), te::Local{}, te::Enabled{},
                                    metrics::TrackMetrics{});
  runner->update();
  ASSERT_TRUE(w().has<track::pipeline::PipelineHandle>(mic));
  const auto* effects = w().get<procs::LiveAudioEffects>(mic);
  const auto* modes = w().get<procs::LiveAudioModes>(mic);
  ASSERT_TRUE(effects && modes);
  const procs::LiveAudioEffects shared = *effects;  // the pipeline's handle on the same value
  EXPECT_TRUE(shared.cell.get().noise_suppression_on);
  EXPECT_TRUE(shared.cell.get().auto_gain_on);
  EXPECT_TRUE(shared.cell.get().echo_cancellation_on);

  w().trigger(procs::CallProcessorEditIntent{{}, 0, procs::NOISE_SUPPRESSION, true});
  w().trigger(procs::CallProcessorEditIntent{{}, 2 | (1u << 8), procs::ECHO_CANCELLATION, true});
  runner->update();
  EXPECT_FALSE(shared.cell.get().noise_suppression_on) << "the switch did not reach the running pipeline";
  EXPECT_EQ(modes->cell.get(), (procs::AudioModes{0, 0, 1}));

  track::pipeline::EndTrackPipeline(mic)(w());
  EXPECT_FALSE(w().has<procs::LiveAudioEffects>(mic));
  EXPECT_FALSE(w().has<procs::LiveAudioModes>(mic));
}

// A microphone picked while a call runs, the way a device menu sends it: the
// settings edit with the apply flag, from early or late in an update.
template <int Stage>
struct PendingPick {
  std::string device;
};
template <int Stage>
void send_pending_pick(ecs::ResMut<PendingPick<Stage>> pick, ecs::Commands commands) {
  if (pick.bypass_change_detection().device.empty()) return;
  const auto id = settings::DeviceText::from_str_truncated(pick->device);
  settings::apply::CallSettingApplyIntent intent;
  intent.edits.push_back(settings::CallSettingEdit{settings::CallSettingEdit::MicId{id}});
  intent.apply = true;
  commands.trigger(std::move(intent));
  pick->device.clear();
}

// Choosing another microphone in a call reopens capture on it within the
// update that carried the choice: the loop of an idle window runs no further
// update on its own, so a successor that waits for one waits for whatever
// input comes next (seconds, or never).
TEST_F(PrecallMic, AMicrophoneChosenInACallOpensWithinTheUpdateOfTheChoice) {
  w().get_mut<ConnectionState>(shell(app))->set_status(2);
  auto state = w().get_mut<CallSessionState>(shell(app));
  state->set_call_id(100);
  state->set_status_code(3);
  const ecs::Entity mic = w().spawn(CallSessionTrack::new_(20, 100, 0, 0, 5, 1), te::Local{}, te::Enabled{},
                                    metrics::TrackMetrics{});
  app.init_resource<PendingPick<0>>();
  app.init_resource<PendingPick<1>>();
  app.add_systems(ecs::PreUpdate, ecs::system<&send_pending_pick<0>>());
  app.add_systems(ecs::PostUpdate, ecs::system<&send_pending_pick<1>>());
  runner->update();
  ASSERT_TRUE(w().has<track::pipeline::PipelineHandle>(mic));
  const auto opened = [&](const std::string& entry) {
    std::lock_guard lock(mics->mutex);
    return std::find(mics->opened.begin(), mics->opened.end(), entry) != mics->opened.end();
  };
  ASSERT_TRUE(capture_test_wait([&] { return opened("/native"); }));

  struct Row {
    const char* when;
    std::string device;
    std::function<void(std::string)> pick;
  };
  const Row rows[] = {
      {"before the update's systems", "usb", [&](std::string d) { w().resource_mut<PendingPick<0>>()->device = d; }},
      {"after the attach ran", "desk", [&](std::string d) { w().resource_mut<PendingPick<1>>()->device = d; }},
  };
  for (const Row& row : rows) {
    row.pick(row.device);
    const auto chosen = std::chrono::steady_clock::now();
    runner->update();  // the only update: nothing else happens in the window
    EXPECT_TRUE(capture_test_wait([&] { return opened(row.device + "/native"); }))
        << "chosen " << row.when << ": capture did not reopen on " << row.device << " without another update";
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - chosen);
    RecordProperty(std::string("reopen_ms_") + row.device, static_cast<int>(ms.count()));
    EXPECT_TRUE(w().has<track::pipeline::PipelineHandle>(mic)) << row.when;
  }
}

// A microphone that cannot open is reported in the input source's words,
// on the pre-call screen and in the call alike (the capture error's display
// form would call it a screen capture error).
TEST_F(PrecallMic, AMicrophoneThatCannotOpenIsReportedInTheSourcesWords) {
  const std::string pipeline_target = "quon_engine::features::call::session::participant::track::pipeline";
  const std::string warm_target = "quon_engine::features::call::session::participant::track::local::capture::warm";
  testing::LogCapture logs({pipeline_target, warm_target});
  mics->refuse = true;
  choose_mic("usb");
  struct Row {
    const char* path;
    std::function<void()> act;
    std::string line;
  };
  const Row rows[] = {
      {"pre-call request", [&] { request(); }, "precall mic request failed: mic 'usb' not found"},
      {"call attach",
       [&] {
         w().get_mut<ConnectionState>(shell(app))->set_status(2);
         auto state = w().get_mut<CallSessionState>(shell(app));
         state->set_call_id(100);
         state->set_status_code(3);
         w().spawn(CallSessionTrack::new_(20, 100, 0, 0, 5, 1), te::Local{}, te::Enabled{}, metrics::TrackMetrics{});
         runner->update();
       },
       "mic capture (SnowflakeId(20)) will produce no more frames: mic 'usb' not found"},
  };
  for (const Row& row : rows) {
    logs.clear();
    row.act();
    std::vector<std::string> warnings;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         warnings.empty() && std::chrono::steady_clock::now() < until;) {
      warnings = logs.at("warning");
      if (warnings.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(warnings, std::vector<std::string>{row.line}) << row.path;
  }
}

}  // namespace
}  // namespace quon_engine::features::call::session::participant::track::local::capture::warm
