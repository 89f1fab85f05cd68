// Recording control: the toggle, the mirrored state, stopping outside a
// call and finishing at exit, with a fake recorder and then the real one;
// the tile layout track filed while a recording runs.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "../../log_capture.hpp"
#include "../../support.hpp"
#include "ecs/app/app.hpp"
#include "event_loop_bridge/config.hpp"
#include "quon_engine/features/call/record.hpp"
#include "quon_engine/features/call/record_tap.hpp"
#include "quon_engine/features/call/transcribe/kv.hpp"
#include "quon_engine/features/components.hpp"
#include "quon_engine/features/sets.hpp"

namespace quon_engine::features::call::record {
namespace {

using namespace std::chrono_literals;
namespace cs = ::fenk_protocol::entity::state::app::call::session;

// A scripted recorder that does no recording: a test sets the public fields to say what the engine
// will be told and reads the counters and saved arguments to see what it asked for. Nothing here
// moves by itself. Only an accepted start sets busy, and a stop is just counted, so a test plays
// the end of a take by clearing busy and setting status and last.
class FakeRecorder final : public Recorder {
 public:
  bool busy = false;
  int stops = 0, starts = 0, finishes = 0;
  std::string name;
  bool video = false;
  std::optional<native::RecordingWindowHandle> window;
  // When set, a start is turned down with this text. The call is still counted and its arguments
  // kept, but busy stays false.
  std::optional<std::string> refuse;
  native::RecordingStatus status{native::RecordingStatus::Idle{}};
  std::optional<std::filesystem::path> last;
  std::optional<std::uint64_t> revision;  // none: not kept
  int looks = 0;                          // asks for the status

  bool is_recording() override { return busy; }
  std::optional<std::uint64_t> state_revision() override { return revision; }
  // Leaves busy alone, as a take that is still finishing would. Repeated stop requests can
  // therefore be counted while the recorder goes on reporting that it runs.
  void stop_recording() override { ++stops; }
  base::Result<void, std::string> start_recording(std::string_view n, bool v,
                                                  std::optional<native::RecordingWindowHandle> handle) override {
    ++starts;
    name = n;
    video = v;
    window = handle;
    if (refuse) return base::Err{*refuse};
    busy = true;
    return base::ok;
  }
  native::RecordingStatus recording_status() override {
    ++looks;
    return status;
  }
  std::optional<std::filesystem::path> last_recording() override { return last; }
  void finish_recording() override { ++finishes; }
  void push_audio(std::uint64_t stem, const vorla_framework::media::runtime::record::mix::AudioChunk& chunk) override {
    pushed.emplace_back(stem, chunk);
  }
  std::vector<std::pair<std::uint64_t, vorla_framework::media::runtime::record::mix::AudioChunk>> pushed;
};

// The call status the test wants, held against the session's own systems.
struct ForcedStatus {
  std::uint8_t status = 0;
};
// Runs in the Route set of every update, so a status changed by in_call reaches the shell at the
// next update and not at once. The comparison avoids writing a code that already matches.
void force_status(ecs::Res<ForcedStatus> want,
                  ecs::Query<ecs::Mut<cs::CallSessionState>, ecs::With<common::shell::AppShell>> states) {
  for (auto s : states) {
    if (s.get().status_code() != want->status) s->set_status_code(want->status);
  }
}

// Builds a full engine around the fake recorder. Intents sent with trigger take effect at once,
// while the mirrored CallRecordState and the forced call status only move when the runner updates.
class Recording : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    build(app);
    app.init_resource<ForcedStatus>();
    app.init_resource<event_loop_bridge::config::ReactiveUpdatePacer>();
    app.add_systems(ecs::Update, ecs::system<&force_status>().in_set(EngineSet::Route));
    // Inserted after build, so the fake is the recorder service in place by the time of the first
    // update.
    app.world().insert_resource(RecorderService{fake});
    runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
  }
  ecs::World& w() { return app.world(); }
  const CallRecordState& state() { return *w().get<CallRecordState>(shell(app)); }
  // The tick of the last write to the mirrored state. Comparing two of these shows whether an
  // update wrote to it, even if the values came out equal.
  ecs::Tick changed() { return w().get_ref<CallRecordState>(shell(app)).last_changed(); }
  void in_call(bool on) { w().resource<ForcedStatus>().status = on ? 3 : 0; }
  bool paced() {
    auto* p = w().get_resource<event_loop_bridge::config::ReactiveUpdatePacer>();
    return p != nullptr && p->contains<RecordingPace>();
  }

  std::shared_ptr<FakeRecorder> fake = std::make_shared<FakeRecorder>();
  ecs::App app;
  // Declared after app, which it is constructed from, so it is destroyed before it.
  std::unique_ptr<ecs::ManualRunner> runner;
};

// Participant 1 has a microphone (track 10) and a camera (11); participant
// 2 only a camera (21).
TEST(TileLayout, OneSampleForEachMoveOfAParticipantsTile) {
  using common::event::TileMeasurement;
  using layout::TrackEntry;
  // Each entry is a track, its participant and whether the track is a microphone. Track 11
  // therefore resolves through participant 1 to microphone 10, and track 21 resolves to nothing.
  const std::vector<TrackEntry> entries{{11, 1, false}, {10, 1, true}, {21, 2, false}};
  layout::TileLayoutStore store;
  auto samples = [&store](std::uint64_t id) {
    for (const auto& t : store.tracks) {
      if (t.identifier == id) return t.samples;
    }
    return std::vector<layout::TileSample>{};
  };

  // The first measurement always files; the camera tile names the
  // microphone's track; a participant without a microphone files nothing.
  layout::record_tile_layout(store, std::vector<TileMeasurement>{{11, 0.1f, 0.1f, 0.5f, 0.5f}, {21, 0.6f, 0, 0.4f, 0.4f}},
                             entries, 100);
  ASSERT_EQ(samples(10).size(), 1u);
  EXPECT_EQ(samples(10)[0].at_ms, 100u);
  EXPECT_EQ(store.tracks.size(), 1u) << "a participant without a microphone was filed";

  // The steps share one store, so samples is the running total after the step and left belongs to
  // the newest sample, which may come from an earlier step.
  struct Step {
    std::vector<TileMeasurement> tiles;
    std::size_t samples;
    float left;  // of the last sample
  };
  const Step steps[] = {
      {{{11, 0.104f, 0.096f, 0.504f, 0.5f}}, 1, 0.1f},  // within 0.004 on every side: unchanged
      {{{11, 0.11f, 0.1f, 0.5f, 0.5f}}, 2, 0.11f},      // left moved by 0.01
      {{{11, 0.11f, 0.1f, 0.5f, std::nanf("")}}, 2, 0.11f},  // a NaN difference counts as unchanged
      // Two tiles of one participant: the later one's rectangle, once.
      {{{10, 0.5f, 0.5f, 0.2f, 0.2f}, {11, 0.3f, 0.3f, 0.2f, 0.2f}}, 3, 0.3f},
  };
  // The steps run at 300, 400, 500 and 600. The first and third file nothing, so the samples end
  // up stamped 100, 400 and 600.
  std::uint64_t at = 200;
  for (const Step& s : steps) {
    layout::record_tile_layout(store, s.tiles, entries, at += 100);
    const auto got = samples(10);
    ASSERT_EQ(got.size(), s.samples) << at;
    EXPECT_FLOAT_EQ(got.back().rect[0], s.left) << at;
  }
  EXPECT_EQ(samples(10).back().at_ms, 600u);

  // Seconds become whole milliseconds, 1.5 giving 1500. Negative and NaN times become 0, and a
  // time too large for the integer becomes its maximum instead of overflowing.
  const std::pair<double, std::uint64_t> times[] = {
      {1.5, 1500}, {-1.0, 0}, {std::nan(""), 0}, {1e30, std::numeric_limits<std::uint64_t>::max()}};
  for (const auto& [s, ms] : times) EXPECT_EQ(layout::layout_timestamp_ms(s), ms) << s;
}

// In base58 the digit for zero is 1 and the digit for one is 2. The code is padded to eight
// digits, so call 0 is all ones and call 1 differs in the last place.
TEST(RecordingName, CallCodeInBase58) {
  EXPECT_EQ(recording_name(0), "call-11111111");
  EXPECT_EQ(recording_name(1), "call-11111112");
}

TEST_F(Recording, ToggleStartsWithTheStoredVideoChoiceOrStops) {
  // The absent case has to come first, because a written setting stays for the later rounds. Only
  // the exact text 1 turns video on; the word true does not.
  for (auto [stored, video] : {std::pair<const char*, bool>{nullptr, false}, {"0", false}, {"true", false}, {"1", true}}) {
    if (stored) w().resource<transcribe::kv::Settings>().write_setting(transcribe::kv::RECORD_VIDEO, stored);
    // The previous round's start left the fake busy, and without this reset the next press would
    // be taken as a stop.
    fake->busy = false;
    w().trigger(common::event::CallRecordToggleIntent{});
    EXPECT_EQ(fake->video, video) << (stored ? stored : "absent");
  }
  // No test step sets a call id, so the name is the one for call 0.
  EXPECT_EQ(fake->name, "call-11111111");
  EXPECT_EQ(fake->starts, 4);
  // While running or finishing, a press only asks to stop again.
  w().trigger(common::event::CallRecordToggleIntent{});
  w().trigger(common::event::CallRecordToggleIntent{});
  EXPECT_EQ(fake->stops, 2);
  EXPECT_EQ(fake->starts, 4);

  testing::LogCapture logs({"quon_engine::features::call::record"});
  // With busy cleared the press is a start again, and the refusal has to surface as a single
  // warning that carries the recorder's own text.
  fake->busy = false;
  fake->refuse = "Video recording requires the app window";
  w().trigger(common::event::CallRecordToggleIntent{});
  EXPECT_EQ(logs.at("warning"), std::vector<std::string>{"record start failed: Video recording requires the app window"});
}

TEST_F(Recording, AVideoTakeRecordsTheOnePrimaryWindow) {
  namespace sp = ecs::std_plugins;
  w().resource<transcribe::kv::Settings>().write_setting(transcribe::kv::RECORD_VIDEO, "1");
  const auto toggle = [&] {
    fake->busy = false;
    // Cleared before each press, so the returned handle can only be one that this press passed on.
    fake->window.reset();
    w().trigger(common::event::CallRecordToggleIntent{});
    return fake->window;
  };
  EXPECT_FALSE(toggle()) << "no window";
  w().spawn(sp::PrimaryWindow{}, sp::RawHandleWrapper{0x4a00007, 0x1});
  w().spawn(sp::RawHandleWrapper{0x4c00001, 0x1});  // another window
  const auto one = toggle();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->kind, native::RecordingWindowHandle::Kind::X11);
  EXPECT_EQ(one->id, 0x4a00007u);
  // With two primary windows there is no single one to choose, so the start gets no handle rather
  // than either of them.
  const ecs::Entity second = w().spawn(sp::PrimaryWindow{}, sp::RawHandleWrapper{0x4e00001, 0x1});
  EXPECT_FALSE(toggle()) << "two primary windows";
  // Leaves one valid primary window again, so the host's handle is tested against a real
  // competitor.
  w().despawn(second);
  // A host's own window handle wins over the primary window.
  w().insert_resource(PrimaryWindowHandle{native::RecordingWindowHandle{native::RecordingWindowHandle::Kind::X11, 7}});
  const auto host = toggle();
  ASSERT_TRUE(host);
  EXPECT_EQ(host->id, 7u);
}

// The tap advances a stream's position by each frame's length whether or not a take runs, so audio
// offered before the take leaves its gap in the positions.
TEST(RecordingTap, FeedsTheRunningTakeOnTheStreamsOwnSampleClock) {
  namespace input = vorla_framework::media::runtime::input;
  auto fake = std::make_shared<FakeRecorder>();
  RecordingAudioTap tap(fake);
  const auto frame = [](input::ChannelLayout layout, std::size_t samples, std::uint64_t frames) {
    input::AudioFrame f;
    f.samples = input::SampleBuffer::f32(std::vector<float>(samples, 0.25f));
    f.frames = frames;
    f.sample_rate = 48000;
    f.layout = layout;
    return f;
  };
  // No take: nothing is pushed, yet the clock runs on.
  tap.offer(5, frame(input::ChannelLayout::Mono, 960, 960));
  EXPECT_TRUE(fake->pushed.empty());
  fake->busy = true;
  tap.offer(5, frame(input::ChannelLayout::Mono, 960, 960));
  // A frame that states no length counts its sample groups.
  tap.offer(5, frame(input::ChannelLayout::Stereo, 1920, 0));
  tap.offer(5, frame(input::ChannelLayout::Mono, 0, 0));  // empty: dropped
  tap.offer(5, frame(input::ChannelLayout::Mono, 480, 480));
  ASSERT_EQ(fake->pushed.size(), 3u);
  // The first 960 frames passed without a take, so pushing begins at 960. The stereo frame's 1920
  // samples make 960 groups, which puts the last chunk at 960 + 960 + 960 = 2880; the empty frame
  // adds nothing.
  const std::uint64_t positions[] = {960, 1920, 2880};
  const std::uint64_t lengths[] = {960, 960, 480};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [stem, chunk] = fake->pushed[i];
    EXPECT_EQ(stem, 5u);
    EXPECT_EQ(chunk.position, positions[i]) << i;
    EXPECT_EQ(chunk.frames, lengths[i]) << i;
    EXPECT_EQ(chunk.sample_rate, 48000u);
  }
  EXPECT_EQ(fake->pushed[1].second.layout, input::ChannelLayout::Stereo);
  EXPECT_EQ(fake->pushed[1].second.samples.size(), 1920u);
}

TEST_F(Recording, StateIsMirroredAndARecordingStopsOutsideACall) {
  in_call(true);
  runner->update();
  const ecs::Tick idle = changed();
  runner->update();
  EXPECT_EQ(changed(), idle);  // nothing changed: not marked

  fake->busy = true;
  fake->status = {native::RecordingStatus::Recording{1.5, 4096}};
  runner->update();
  EXPECT_TRUE(state().recording);
  EXPECT_EQ(state().bytes_written, 4096u);
  EXPECT_TRUE(paced());
  fake->status = {native::RecordingStatus::Recording{1.6, 8192}};
  runner->update();
  EXPECT_DOUBLE_EQ(state().elapsed_secs, 1.6);

  // Leaving: every update that still sees a recording asks it to stop.
  in_call(false);
  // Counted from here so that only requests made after leaving are compared. Two updates give two
  // requests only if the new status is applied before the stop check within the first of them.
  const int stops = fake->stops;
  runner->update();
  runner->update();
  EXPECT_EQ(fake->stops - stops, 2);
  EXPECT_TRUE(state().recording);  // finishing

  // The take ends here: not busy, idle, and a last path that the next update copies into
  // saved_path.
  fake->busy = false;
  fake->status = {native::RecordingStatus::Idle{}};
  fake->last = "/tmp/call-11111111.mkv";
  runner->update();
  EXPECT_FALSE(state().recording);
  EXPECT_EQ(state().saved_path, "/tmp/call-11111111.mkv");
  EXPECT_FALSE(paced());

  // The fake still returns the earlier path from last_recording, yet a failure shows the error and
  // no saved path.
  fake->status = {native::RecordingStatus::Failed{"Recording worker stopped unexpectedly"}};
  runner->update();
  EXPECT_EQ(state().error, "Recording worker stopped unexpectedly");
  EXPECT_TRUE(state().saved_path.empty());
}

TEST_F(Recording, AKeptRevisionStandsForTheRecorderUntilItMoves) {
  fake->revision = 1;
  in_call(true);
  runner->update();
  // Taken after an update that has already seen revision 1, so the two updates that follow should
  // add no status request.
  const int looks = fake->looks;
  runner->update();
  runner->update();
  EXPECT_EQ(fake->looks, looks) << "asked again with the revision unchanged";

  fake->last = "/tmp/call-11111111.mkv";
  fake->revision = 2;
  runner->update();
  EXPECT_EQ(state().saved_path, "/tmp/call-11111111.mkv") << "a moved revision is a new look";

  // The shell's state rewritten elsewhere is set back from the kept look.
  *w().get_mut<CallRecordState>(shell(app)) = CallRecordState{};
  runner->update();
  EXPECT_EQ(state().saved_path, "/tmp/call-11111111.mkv");

  // A running take is asked in every update: its time moves on its own.
  fake->busy = true;
  fake->status = {native::RecordingStatus::Recording{1.5, 4096}};
  // The revision stays at 3 for both updates below, so the second elapsed time can only arrive if
  // a busy recorder is asked regardless of it.
  fake->revision = 3;
  runner->update();
  EXPECT_TRUE(state().recording);
  fake->status = {native::RecordingStatus::Recording{1.6, 4096}};
  runner->update();
  EXPECT_DOUBLE_EQ(state().elapsed_secs, 1.6);
}

TEST_F(Recording, TilesAreFiledOnlyWhileRecording) {
  w().spawn(::fenk_protocol::entity::call::session::track::CallSessionTrack::new_(70, 100, 0, 0, 7, 1));
  auto filed = [this] {
    std::size_t n = 0;
    for (const auto& t : w().resource<layout::TileLayoutStore>().tracks) {
      if (t.identifier == 70) n += t.samples.size();
    }
    return n;
  };
  const std::size_t before = filed();
  w().trigger(common::event::CallTilesMeasured{{}, {{70, 0.2f, 0.2f, 0.3f, 0.3f}}});
  EXPECT_EQ(filed(), before) << "filed while no recording runs";
  fake->busy = true;
  // No update runs between this and the trigger, so the mirrored state has not been refreshed: the
  // filing has to go by the recorder itself. Its elapsed 2.5 seconds become the sample's 2500 ms.
  fake->status = native::RecordingStatus{native::RecordingStatus::Recording{2.5, 0}};
  w().trigger(common::event::CallTilesMeasured{{}, {{70, 0.6f, 0.2f, 0.3f, 0.3f}}});
  ASSERT_EQ(filed(), before + 1);
  for (const auto& t : w().resource<layout::TileLayoutStore>().tracks) {
    if (t.identifier == 70) {
      EXPECT_EQ(t.samples.back().at_ms, 2500u);
    }
  }
}

// Two exit messages wait in the same update, and the recorder must still be finished a single
// time.
TEST_F(Recording, ExitFinishesOnce) {
  w().resource<ecs::Messages<ecs::AppExit>>().write(ecs::AppExit::success());
  w().resource<ecs::Messages<ecs::AppExit>>().write(ecs::AppExit::success());
  runner->update();
  EXPECT_EQ(fake->finishes, 1);
}

TEST_F(Recording, TheRealRecorderSavesAnAudioTake) {
  namespace rec = native;
  rec::RecorderServices services;
  services.downloads = [dir = dir_] { return std::optional<std::filesystem::path>(dir); };
  std::filesystem::create_directories(dir_);
  auto recorder = std::make_shared<NativeRecorder>(std::move(services));
  // Takes the place of the fake from SetUp. The video setting is not written in this test, which
  // makes the take audio only.
  w().insert_resource(RecorderService{recorder});
  in_call(true);
  runner->update();
  w().trigger(common::event::CallRecordToggleIntent{});
  runner->update();
  EXPECT_TRUE(state().recording) << state().error;
  in_call(false);  // leaving the call stops it
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The state only changes inside an update, so the loop has to keep running them while the
  // recorder finishes. It ends once the recording is over and a path is known, on an error, or at
  // the deadline, which keeps a stuck recorder from hanging the test.
  while ((state().recording || state().saved_path.empty()) && state().error.empty() &&
         std::chrono::steady_clock::now() < deadline) {
    runner->update();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(state().error.empty()) << state().error;
  ASSERT_FALSE(state().saved_path.empty());
  EXPECT_NE(state().saved_path.find("call-11111111"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(state().saved_path));
  // Called directly because this test writes no exit message that would make the engine do it.
  recorder->finish_recording();
}

}  // namespace
}  // namespace quon_engine::features::call::record
