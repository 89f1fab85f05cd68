// The call view: layout intents, level smoothing, the tile list and the
// call metrics, through the engine's systems.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../../recording_transport.hpp"
#include "../../support.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/call/session/participant.hpp"
#include "quon_engine/features/call/session/participant/track/pipeline.hpp"
#include "quon_engine/features/call/view.hpp"

namespace quon_engine::features::call::view {
namespace {

namespace te = session::participant::track::entity;
namespace tm = session::participant::track::metrics;
namespace ev = common::event;
namespace cs = ::fenk_protocol::entity::state::app::call::session;
namespace cm = ::fenk_protocol::entity::state::app::call::metrics;
using ecs::std_plugins::Time;

TEST(LevelSmoothing, FastRiseSlowFall) {
  float l = 0;
  const float rising[] = {153.0f, 214.2f, 238.68f};
  for (float want : rising) {
    l = smoothed_level(l, 255);
    EXPECT_NEAR(l, want, 1e-3);
  }
  l = 255;
  const float falling[] = {224.4f, 197.472f};
  for (float want : falling) {
    l = smoothed_level(l, 0);
    EXPECT_NEAR(l, want, 1e-3);
  }
  EXPECT_EQ(level_byte(-3.0f), 0);
  EXPECT_EQ(level_byte(254.6f), 255);
  EXPECT_EQ(level_byte(std::nanf("")), 0);

  // A wake-up only when the rounded byte changes; the channel holds one.
  ecs::App app;
  auto writer = ecs::add_external_message<AudioLevelReady>(app, 1);
  ASSERT_TRUE(writer);
  tm::AudioLevel level{*writer};
  level.counts = std::make_shared<LevelNotifications>();
  LevelNotifications& n = *level.counts;
  const auto before = n.total.load();
  level.smooth_audio_level(0);  // 0 → 0: no change
  EXPECT_EQ(n.total.load(), before);
  level.smooth_audio_level(255);
  level.smooth_audio_level(255);
  EXPECT_EQ(n.total.load() - before, 2u);
  EXPECT_GE(n.not_queued.load(), 1u);  // the second found the channel full
}

class CallView : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    build(app);
    app.init_resource<Time<>>();
    runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
    set_call(100);
  }
  ecs::World& w() { return app.world(); }
  void set_call(std::uint64_t call) {
    w().get_mut<CallSessionState>(shell(app))->set_call_id(call);
  }
  ecs::Entity add_track(std::uint64_t id, std::uint64_t participant, std::uint8_t kind, bool local, bool live,
                        std::uint64_t call = 100) {
    auto record = CallSessionTrack::new_(id, call, kind, 0, participant, local ? 0 : (live ? 1 : 0));
    ecs::Entity e = w().spawn(std::move(record), tm::TrackMetrics{});
    if (local) w().insert(e, te::Local{});
    if (local && live) w().insert(e, te::Enabled{});
    return e;
  }
  // A handle without a thread: the track counts as attached (its toggle is
  // not walked back), and its counters stay the ones the test adds to.
  void attach(ecs::Entity track, const tm::SendMetrics& send) {
    w().insert(track, send,
               session::participant::track::pipeline::PipelineHandle(
                   std::make_shared<session::participant::track::pipeline::PipelineState>(),
                   session::participant::track::pipeline::JoinHandle{}));
  }
  const CallSessionState& state() { return *w().get<CallSessionState>(shell(app)); }
  const LayoutIntent& layout() { return *w().get<LayoutIntent>(shell(app)); }
  ecs::Tick state_changed() { return w().get_ref<CallSessionState>(shell(app)).last_changed(); }

  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
};

TEST_F(CallView, LayoutAndPinIntents) {
  w().trigger(ev::TilePinIntent{{}, 7});
  EXPECT_EQ(layout().pinned, 7u);
  EXPECT_EQ(layout().mode, 2);
  w().trigger(ev::TilePinIntent{{}, 7});
  EXPECT_EQ(layout().pinned, 0u);
  EXPECT_EQ(layout().mode, 0);
  w().trigger(ev::TilePinIntent{{}, 5});
  w().trigger(ev::CallLayoutSetIntent{{}, 2});
  EXPECT_EQ(layout().pinned, 5u);
  w().trigger(ev::CallLayoutSetIntent{{}, 1});
  EXPECT_EQ(layout().pinned, 0u);
  EXPECT_EQ(layout().mode, 1);
  w().trigger(ev::CallLayoutSetIntent{{}, 9});
  EXPECT_EQ(layout().mode, 0);
}

TEST_F(CallView, TilesFeaturedTrackAndLevels) {
  runner->update();
  EXPECT_EQ(state().entry_count(), 0);  // no tracks: no tiles
  EXPECT_EQ(state().featured_track(), 0u);

  const ecs::Entity mic = add_track(30, 1, 0, true, true);
  tm::AudioLevel level;
  level.level->store(200.4f);
  w().insert(mic, level);
  add_track(20, 2, 1, false, true);                // a live remote camera
  const ecs::Entity share_a = add_track(40, 2, 2, false, true);
  const ecs::Entity share_b = add_track(50, 3, 2, false, true);
  w().insert(share_a, te::ShareEpoch{4});
  w().insert(share_b, te::ShareEpoch{3});
  add_track(10, 4, 2, false, false);               // a share that is not live
  w().insert(*w().query<ecs::Entity, ecs::Without<te::ShareEpoch>, ecs::With<CallSessionTrack>>().begin(), te::ShareEpoch{9});
  add_track(60, 5, 1, false, true, 200);           // another call
  runner->update();

  auto tiles = state().entries();
  ASSERT_EQ(tiles.size(), 5u);
  std::vector<std::uint64_t> ids;
  for (const auto& t : tiles) ids.push_back(t.track_id());
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{10, 20, 30, 40, 50}));
  EXPECT_EQ(tiles[2].local(), 1);   // local
  EXPECT_EQ(tiles[2].audio_level(), 200);  // the microphone's level, rounded
  EXPECT_EQ(state().featured_track(), 40u);  // Auto: the newest live share
  EXPECT_EQ(state().layout(), 0);

  // Unchanged: not marked.
  runner->update();
  const auto tick = state_changed();
  runner->update();
  EXPECT_EQ(state_changed(), tick);

  // Focus with a pin that left falls back to the share, then to the first
  // live remote track.
  w().trigger(ev::TilePinIntent{{}, 999});
  runner->update();
  EXPECT_EQ(state().featured_track(), 40u);
  w().despawn(share_a);
  w().despawn(share_b);
  runner->update();
  EXPECT_EQ(state().featured_track(), 20u);
  w().trigger(ev::CallLayoutSetIntent{{}, 1});
  runner->update();
  EXPECT_EQ(state().featured_track(), 0u);

  // A disabled local microphone contributes level 0.
  w().remove<te::Enabled>(mic);
  runner->update();
  for (const auto& t : state().entries()) EXPECT_EQ(t.audio_level(), 0) << t.track_id();
}

TEST_F(CallView, MoreThanThirtyTwoTracksAreNotRewrittenEveryUpdate) {
  for (std::uint64_t i = 1; i <= 40; ++i) add_track(i, i, 1, false, true);
  runner->update();
  EXPECT_EQ(state().entry_count(), 32u);
  EXPECT_EQ(state().entries().back().track_id(), 32u);
  runner->update();
  const auto tick = state_changed();
  runner->update();
  EXPECT_EQ(state_changed(), tick);
}

TEST_F(CallView, MetricsWindows) {
  auto& time = w().resource<Time<>>();
  const ecs::Entity cam = add_track(7, 1, 1, true, true);
  const ecs::Entity mic = add_track(8, 1, 0, true, true);
  tm::SendMetrics send;
  attach(cam, send);
  attach(mic, tm::SendMetrics{});
  time.advance_by(std::chrono::seconds(5));
  runner->update();  // first window: reaches back to the clock's start
  time.advance_by(std::chrono::milliseconds(400));
  runner->update();
  const auto after_first = w().get<CallMetricsState>(shell(app))->entries();
  ASSERT_EQ(after_first.size(), 2u);

  // 250,000 bytes and 30 frames in a 1 s window; a drained block with no
  // frame counts nothing.
  send.counters->bytes += 999;
  runner->update();
  EXPECT_EQ(w().get<tm::TrackMetrics>(cam)->bytes, 0u);
  send.counters->bytes += 250000;
  send.counters->frames += 30;
  send.counters->resolution = (1280u << 16) | 720u;
  auto& m = w().get_mut<tm::TrackMetrics>(mic).bypass_change_detection();
  m.latency_sum_us = 40000;
  m.latency_count = 2;
  auto& c = w().get_mut<tm::TrackMetrics>(cam).bypass_change_detection();
  (void)c;
  time.advance_by(std::chrono::milliseconds(600));  // 1.0 s since the last report
  runner->update();
  const auto& metrics = *w().get<CallMetricsState>(shell(app));
  auto entries = metrics.entries();
  ASSERT_EQ(entries.size(), 2u);
  auto of = [&](std::uint64_t id) {
    for (const auto& e : entries) {
      if (e.track_id() == id) return e;
    }
    ADD_FAILURE() << "no entry for track " << id;
    return entries[0];
  };
  EXPECT_EQ(of(7).bitrate(), 2'000'000u);
  EXPECT_EQ(of(7).frame_rate(), 30);
  EXPECT_EQ(of(7).width(), 1280);
  EXPECT_EQ(of(7).remote(), 0);  // local
  EXPECT_EQ(metrics.upstream_bps(), 2'000'000u);
  EXPECT_EQ(of(8).frame_rate(), 0);       // audio: no frame rate
  EXPECT_EQ(of(8).timing() >> 48, 20u);  // audio latency in the top bits (ms)
  EXPECT_EQ(of(8).timing() & 0xffff, 0u);

  // The call ends: one report of zeros, then nothing.
  w().despawn(cam);
  w().despawn(mic);
  time.advance_by(std::chrono::seconds(1));
  runner->update();
  EXPECT_EQ(w().get<CallMetricsState>(shell(app))->upstream_bps(), 0u);
  EXPECT_TRUE(w().get<CallMetricsState>(shell(app))->entries().empty());
  const auto tick = w().get_ref<CallMetricsState>(shell(app)).last_changed();
  time.advance_by(std::chrono::seconds(1));
  runner->update();
  EXPECT_EQ(w().get_ref<CallMetricsState>(shell(app)).last_changed(), tick);
}

// Records to count as routed into the remote tracks' metrics, standing in
// for the inbound routing, which runs in the update's RenderOnly schedule.
struct RoutedBacklog {
  std::uint32_t records = 0;
};
void route_backlog(ecs::ResMut<RoutedBacklog> backlog,
                   ecs::Query<ecs::Mut<tm::TrackMetrics>, ecs::Without<te::Local>> remote) {
  if (backlog->records == 0) return;
  for (ecs::Mut<tm::TrackMetrics> m : remote) {
    m.get_mut().frames += backlog->records;
    m.get_mut().bytes += 1000u * backlog->records;
  }
  backlog->records = 0;
}

// A window closes after the update's routing: records that piled up while
// the loop was busy (two seconds of a 30 fps camera) and are routed by the
// update that closes the window count in it, so no window reads twice the
// rate the sender sends.
class CallViewOrder : public testing::EngineTest {
 protected:
  ecs::App app;
};

TEST_F(CallViewOrder, AWindowCountsWhatItsOwnUpdateRouted) {
  build(app);
  app.init_resource<Time<>>();
  app.init_resource<RoutedBacklog>();
  app.add_systems(ecs::RenderOnly, ecs::system<&route_backlog>());
  ecs::ManualRunner runner(app);
  runner.update();
  ecs::World& w = app.world();
  const ecs::Entity shell_entity = shell(app);
  w.get_mut<CallSessionState>(shell_entity)->set_call_id(100);
  w.spawn(CallSessionTrack::new_(9, 100, 1, 0, 2, 1), tm::TrackMetrics{});
  auto& time = w.resource<Time<>>();
  time.advance_by(std::chrono::seconds(5));
  runner.update();  // the first window reaches back to the clock's start

  const auto fps = [&] {
    const auto entries = w.get<CallMetricsState>(shell_entity)->entries();
    return entries.empty() ? -1 : int(entries[0].frame_rate());
  };
  for (int window = 0; window < 3; ++window) {
    w.resource_mut<RoutedBacklog>()->records = 60;
    time.advance_by(std::chrono::seconds(2));
    runner.update();
    EXPECT_EQ(fps(), 30) << "window " << window;
  }
}

// Only the current call's live tracks are reported, and a known round trip
// never reads as the 0 that means none.
TEST_F(CallView, MetricsListOnlyLiveTracksOfTheCallAndRoundTheRoundTrip) {
  auto backend = std::make_shared<testing::RecordingTransport>();
  w().insert_resource(vorla_framework::transport::TransportService(backend));
  auto& time = w().resource<Time<>>();
  attach(add_track(1, 1, 0, true, true), tm::SendMetrics{});  // our microphone, on
  add_track(2, 1, 1, true, false);         // our camera, off
  add_track(3, 2, 1, false, true);         // the peer's camera, on
  add_track(4, 2, 2, false, false);        // the peer's screen, announced off
  add_track(5, 3, 1, false, true, 200);    // a camera of another call
  struct Case {
    std::optional<std::chrono::microseconds> rtt;
    std::uint16_t ms;
  };
  for (const Case c : {Case{std::nullopt, 0}, Case{std::chrono::microseconds(180), 1},
                       Case{std::chrono::microseconds(1499), 1}, Case{std::chrono::microseconds(1500), 2},
                       Case{std::chrono::seconds(70), 65535}}) {
    backend->rtt = c.rtt;
    time.advance_by(std::chrono::seconds(1));
    runner->update();
    const CallMetricsState& metrics = *w().get<CallMetricsState>(shell(app));
    std::vector<std::uint64_t> listed;
    for (const auto& e : metrics.entries()) listed.push_back(e.track_id());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(metrics.rtt_ms(), c.ms) << (c.rtt ? c.rtt->count() : -1);
  }
}

}  // namespace
}  // namespace quon_engine::features::call::view
