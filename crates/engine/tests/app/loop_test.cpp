// The engine inside the real event loop (SDL under the test environment's
// virtual display, no window): an idle app sleeps with no update at all,
// and each worker that posts into the engine's external sources (the
// storage worker, the transport) wakes it for an update that sees the
// result; received media takes render-only passes and wakes a full update
// only for a remote speaker level that moved.
//
// One windowing loop per process: each test runs in its own process under
// CTest.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ecs/app/external.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/plugin.hpp"
#include "fenk_protocol/entity/relay/media.hpp"
#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/call/view.hpp"
#include "../support.hpp"
#include "windowing/sdl.hpp"
#include "ecs/app/app.hpp"

namespace quon_engine {
namespace {

using namespace std::chrono_literals;
namespace sp = ecs::std_plugins;
namespace tr = vorla_framework::transport;
namespace st = resources::storage;

struct Seen {
  std::atomic<uint64_t> updates{0};
  std::mutex mutex;
  std::vector<uint64_t> storage_ids;
  std::vector<uint8_t> statuses;
};
struct SeenRes {
  std::shared_ptr<Seen> seen;
};
struct Quit {};

void observe(ecs::Res<SeenRes> res, ecs::MessageReader<st::StorageResult> results,
             ecs::MessageReader<tr::TransportEvent> events, ecs::MessageReader<Quit> quit,
             ecs::MessageWriter<ecs::AppExit> exit) {
  Seen& s = *res->seen;
  s.updates.fetch_add(1);
  std::lock_guard lock(s.mutex);
  results.for_each([&](const st::StorageResult& r) { s.storage_ids.push_back(r.id); });
  events.for_each([&](const tr::TransportEvent& e) {
    if (const auto* status = std::get_if<tr::TransportEvent::Status>(&e.value)) s.statuses.push_back(status->status);
  });
  if (quit.len() > 0) exit.write(ecs::AppExit::success());
  quit.clear();
}

class EngineLoop : public testing::EngineTest {
 protected:
  // An engine app in the real loop, updating only on demand, with the
  // observer counting its full updates; `backend` is the windowing layer.
  void build_loop_app(ecs::App& app, std::unique_ptr<windowing::WindowingBackend>& backend) {
    app.add_plugins(sp::InputPlugin{});
    // Built in place as the argument, not moved into it: a move right after
    // the reset reads, to GCC's flow analysis at -O1, as a copy of an
    // uninitialised window.
    app.add_plugins([] {
      sp::WindowPlugin wp;
      wp.primary_window.reset();
      wp.exit_condition = sp::ExitCondition::DontExit;
      return wp;
    }());
    app.add_plugins(event_loop_bridge::BridgePlugin([&backend] { return std::move(backend); }));
    // The framework's settings: update only on demand, never on a timer.
    const event_loop_bridge::config::Reactive on_demand{event_loop_bridge::config::WaitDuration::max(), false, true,
                                                        true};
    app.insert_resource(event_loop_bridge::config::BridgeSettings{on_demand, on_demand});
    app.add_plugins(services());
    app.add_plugins(EnginePlugin{});
    quon_engine::testing::add_update_pacer(app);
    event_loop_bridge::external::add_external_message<Quit>(app, 1);
    app.insert_resource(SeenRes{seen});
    app.add_systems(ecs::Update, ecs::system<&observe>()
                                     .after(ecs::ExternalMessageSystems::Import)
                                     .unchanged_skip(ecs::UnchangedSkip::Never));
  }
  // Polls `done` every 10 ms for up to `limit`.
  static bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 10000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Waits until the update count stays put for 500 ms; returns it.
  uint64_t settle() {
    uint64_t last = seen->updates.load();
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(500ms);
      const uint64_t now = seen->updates.load();
      if (now == last) return now;
      last = now;
    }
    return last;
  }
  bool saw_storage(uint64_t id) {
    std::lock_guard lock(seen->mutex);
    return std::find(seen->storage_ids.begin(), seen->storage_ids.end(), id) != seen->storage_ids.end();
  }

  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
};

TEST_F(EngineLoop, WorkerPostsWakeASleepingHeadlessApp) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  auto made = windowing::make_sdl_backend();
  if (!made) GTEST_SKIP() << "no windowing loop: " << made.error().message;
  std::unique_ptr<windowing::WindowingBackend> backend = std::move(made).value();

  std::shared_ptr<tr::TransportBackend> transport;
  factories_.transport = [&transport](ecs::ExternalMessageWriter<tr::TransportEvent> events)
      -> base::Result<std::shared_ptr<tr::TransportBackend>, std::string> {
    transport = std::make_shared<app::UnavailableTransport>(std::move(events));
    return transport;
  };

  ecs::App app;
  build_loop_app(app, backend);
  auto quit = app.world().resource<ecs::ExternalMessageWriter<Quit>>();
  st::StorageService storage = app.world().resource<st::StorageService>();

  std::string failure;
  uint64_t idle = 0, after_storage = 0, idle_again = 0;
  std::jthread driver([&] {
    idle = settle();
    std::this_thread::sleep_for(1s);
    if (seen->updates.load() != idle) failure = "an idle app ran updates";
    storage.write(7, "loop.key", std::string_view("value"));  // the storage worker posts the result
    if (!wait_for([&] { return saw_storage(7); })) failure += " the storage result never arrived";
    after_storage = settle();
    idle_again = seen->updates.load();
    transport->connect(tr::ConnectConfig{});  // the transport posts its status from this thread
    if (!wait_for([&] {
          std::lock_guard lock(seen->mutex);
          return !seen->statuses.empty();
        })) {
      failure += " the transport event never arrived";
    }
    quit.write(Quit{});
  });
  const ecs::AppExit outcome = app.run();
  driver.join();
  EXPECT_TRUE(outcome.is_success());
  EXPECT_EQ(failure, "");
  EXPECT_GE(idle, 1u);                  // the start-up updates
  EXPECT_GE(after_storage, idle + 1);   // woken by the storage worker
  EXPECT_GE(seen->updates.load(), idle_again + 1);  // and by the transport
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->statuses, std::vector<uint8_t>{tr::STATUS_FAILED});
}

namespace te = features::call::session::participant::track::entity;
namespace tm = features::call::session::participant::track::metrics;
namespace media = fenk_protocol::entity::relay::media;
using CallSessionTrack = fenk_protocol::entity::call::session::track::CallSessionTrack;
using CallSessionState = fenk_protocol::entity::state::app::call::session::CallSessionState;

constexpr std::uint64_t CALL = 100, VIDEO_TRACK = 10, AUDIO_TRACK = 11, PEER = 2;
constexpr std::size_t PAYLOAD = 700;

// One relay media record of the peer's, as the transport receives it.
tr::TransportEvent record(media::MediaKind kind, std::uint64_t track, std::uint64_t seq, std::uint8_t level) {
  const std::vector<std::uint8_t> payload(PAYLOAD, static_cast<std::uint8_t>(seq));
  const bool video = kind == media::MediaKind::Video;
  const auto made = media::Media::new_(static_cast<std::uint8_t>(kind), video && seq == 0 ? 0 : 1, video ? 5 : 16, 0,
                                       video ? 30 : 50, level, CALL, track, seq, static_cast<std::int64_t>(seq) * 33,
                                       0, payload)
                        .into_bytes();
  return tr::TransportEvent{tr::TransportEvent::Media{tr::SharedBytes::copy_of(made.bytes())}};
}

// What the tracks held when the test asked the app to quit (the world is
// gone once the loop ends).
struct TrackFigures {
  std::uint32_t frames = 0;
  std::uint64_t bytes = 0;
  std::uint32_t dropped = 0;
};
struct Figures {
  std::mutex mutex;
  TrackFigures video, audio;
  std::uint8_t shown_level = 0;
};
struct FiguresRes {
  std::shared_ptr<Figures> figures;
};

void take_figures(ecs::Res<FiguresRes> res, ecs::MessageReader<Quit> quit,
                  ecs::Query<const CallSessionTrack&, const tm::TrackMetrics&> tracks,
                  ecs::Query<const CallSessionState&> states) {
  if (quit.is_empty()) return;
  quit.clear();
  Figures& f = *res->figures;
  std::lock_guard lock(f.mutex);
  for (auto [track, m] : tracks) {
    TrackFigures& into = track.track_id() == VIDEO_TRACK ? f.video : f.audio;
    into = TrackFigures{m.frames, m.bytes, m.dropped};
  }
  for (const CallSessionState& state : states) {
    for (const auto& tile : state.entries()) {
      if (tile.participant_id() == PEER) f.shown_level = std::max(f.shown_level, tile.audio_level());
    }
  }
}

TEST_F(EngineLoop, ReceivedMediaTakesRenderOnlyPassesAndOnlyASpeakingPeerWakesAnUpdate) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  auto made = windowing::make_sdl_backend();
  if (!made) GTEST_SKIP() << "no windowing loop: " << made.error().message;
  std::unique_ptr<windowing::WindowingBackend> backend = std::move(made).value();

  ecs::App app;
  build_loop_app(app, backend);
  // Render-only passes are offered, as in a window's app; each is counted.
  auto passes = std::make_shared<std::atomic<std::uint64_t>>(0);
  app.insert_resource(ecs::RenderOnlyUpdate{true, [passes](ecs::App&) { passes->fetch_add(1); }});
  auto figures = std::make_shared<Figures>();
  app.insert_resource(FiguresRes{figures});
  app.add_systems(ecs::PostUpdate, ecs::system<&take_figures>().unchanged_skip(ecs::UnchangedSkip::Never));
  auto quit = app.world().resource<ecs::ExternalMessageWriter<Quit>>();
  // The transport's sink, as the QUIC transport gets it.
  app::TransportEventRouter router(app.world().resource<ecs::ExternalMessageWriter<tr::TransportEvent>>(),
                                   app.world().resource<ecs::ExternalMessageWriter<features::transport::pump::ReceivedMedia>>());

  // In call 100 with the peer's remote camera and microphone attached.
  ecs::World& w = app.world();
  w.get_mut<CallSessionState>(shell(app))->set_call_id(CALL);
  te::PacketSink video_sink;
  te::AudioPacketSink audio_sink;
  w.spawn(CallSessionTrack::new_(VIDEO_TRACK, CALL, 1, 0, PEER, 1), te::Remote{}, tm::TrackMetrics{}, video_sink);
  w.spawn(CallSessionTrack::new_(AUDIO_TRACK, CALL, 0, 0, PEER, 1), te::Remote{}, tm::TrackMetrics{}, audio_sink,
          tm::AudioLevel{});

  constexpr std::uint64_t WARM_UP = 6, FRAMES = 120, PACKETS = 50;
  std::string failure;
  std::uint64_t idle = 0, after_video = 0, after_silence = 0, after_speech = 0, passes_after_video = 0;
  std::jthread driver([&] {
    settle();
    // The loop's remaining forced start-up updates go first: each of these
    // wakes takes a loop iteration of its own.
    for (std::uint64_t i = 0; i < WARM_UP; ++i) {
      router.write(record(media::MediaKind::Data, VIDEO_TRACK, i, 0));
      std::this_thread::sleep_for(30ms);
    }
    idle = settle();
    // A camera's four seconds, written from this thread as the transport's
    // I/O thread would.
    for (std::uint64_t i = 0; i < FRAMES; ++i) {
      router.write(record(media::MediaKind::Video, VIDEO_TRACK, WARM_UP + i, 0));
      std::this_thread::sleep_for(1ms);
    }
    if (!wait_for([&] { return video_sink.packets->size() == FRAMES; })) failure += " the frames never all arrived";
    after_video = settle();
    passes_after_video = passes->load();
    // A peer whose microphone sends silence moves no level.
    for (std::uint64_t i = 0; i < PACKETS; ++i) {
      router.write(record(media::MediaKind::Audio, AUDIO_TRACK, i, 0));
      std::this_thread::sleep_for(1ms);
    }
    if (!wait_for([&] { return audio_sink.packets->size() == PACKETS; })) failure += " the silence never arrived";
    after_silence = settle();
    // A speaking peer does.
    for (std::uint64_t i = PACKETS; i < 2 * PACKETS; ++i) {
      router.write(record(media::MediaKind::Audio, AUDIO_TRACK, i, 200));
      std::this_thread::sleep_for(1ms);
    }
    if (!wait_for([&] { return audio_sink.packets->size() == std::min<std::size_t>(2 * PACKETS, te::AUDIO_PACKET_QUEUE); })) {
      failure += " the speech never arrived";
    }
    after_speech = settle();
    quit.write(Quit{});
  });
  const ecs::AppExit outcome = app.run();
  driver.join();
  EXPECT_TRUE(outcome.is_success());
  EXPECT_EQ(failure, "");
  EXPECT_EQ(after_video, idle) << "the camera's frames woke full updates";
  EXPECT_GE(passes_after_video, 1u) << "no render-only pass routed the frames";
  EXPECT_EQ(after_silence, after_video) << "a silent peer woke full updates";
  EXPECT_GE(after_speech, after_silence + 1) << "a speaking peer never woke an update";

  // Every frame reached the pipeline's sink, in order, and was counted.
  for (std::uint64_t i = 0; i < FRAMES; ++i) {
    auto p = video_sink.packets->pop();
    ASSERT_TRUE(p) << "frame " << i;
    EXPECT_EQ(p->pts, static_cast<std::int64_t>(WARM_UP + i) * 33);
    EXPECT_FALSE(p->key);
    EXPECT_EQ(p->payload->size(), PAYLOAD);
  }
  std::lock_guard lock(figures->mutex);
  EXPECT_EQ(figures->video.frames, WARM_UP + FRAMES) << "the warm-up's data records count too";
  EXPECT_EQ(figures->video.bytes, (WARM_UP + FRAMES) * PAYLOAD);
  EXPECT_EQ(figures->video.dropped, 0u);
  EXPECT_EQ(figures->audio.frames, 2 * PACKETS);
  EXPECT_EQ(figures->audio.bytes, 2 * PACKETS * PAYLOAD);
  EXPECT_EQ(figures->audio.dropped, 0u);
  EXPECT_GT(figures->shown_level, 0u) << "the speaking peer's level never reached the call's tiles";
}

}  // namespace
}  // namespace quon_engine
