#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/testing/expect_panic.hpp"
#include "../support.hpp"
#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>
#include "fenk_protocol/entity/state.hpp"
#include "fenk_protocol/entity/relay/media.hpp"
#include "quon_engine/config.hpp"
#include "quon_engine/features/common/inbound.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/sync/sync.hpp"
#include "quon_engine/features/call/settings/devices.hpp"
#include "quon_engine/plugin.hpp"
#include "quon_engine/resources/media.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "client_transport/request_id.hpp"
#include "vorla_framework/media/runtime/codec/audio/codec.hpp"
#include "vorla_framework/media/runtime/input/audio/source.hpp"
#include "vorla_framework/media/runtime/input/video/source.hpp"
#include "vorla_framework/media/runtime/output/audio.hpp"
#include "vorla_framework/media/runtime/output/sources.hpp"
#include "vorla_framework/media/runtime/record/native/control.hpp"

namespace {

namespace st = fenk_protocol::entity::state;
namespace tr = vorla_framework::transport;
namespace rt = vorla_framework::media::runtime;
using quon_engine::features::common::shell::AppShell;
using quon_engine::resources::queue::EventQueue;

using Engine = quon_engine::testing::EngineTest;

TEST_F(Engine, SpawnsOneAppShellWithEveryComponent) {
  ecs::App app;
  build(app);
  ecs::World& w = app.world();
  std::vector<ecs::Entity> shells;
  for (auto e : w.query<ecs::Entity, ecs::With<AppShell>>()) shells.push_back(e);
  ASSERT_EQ(shells.size(), 1u);
  const auto* loc = w.location(shells[0]);
  ASSERT_NE(loc, nullptr);
  EXPECT_EQ(w.archetype(loc->archetype).components.size(), 81u);
  // A few records at their start values.
  EXPECT_EQ(w.get<st::app::nav::NavState>(shells[0])->screen(), 0);
  EXPECT_EQ(w.get<st::view::server::role::ServerRoleUpdateFormState>(shells[0])->permissions(), 0x2003244c1u);
  EXPECT_EQ(w.get<st::view::connect::ConnectView>(shells[0])->port(), quon_engine::connect_view_from_env().port());
  EXPECT_TRUE(w.contains_resource<ecs::Messages<quon_engine::features::common::inbound::AppInbound>>());
  EXPECT_TRUE(w.contains_resource<ecs::Messages<fenk_protocol::entity::relay::media::Media>>());
}

// Sign-up sits in the third feature slot, between connect and the loader,
// and a host that gives no update pacer is stopped when the app finishes.
TEST_F(Engine, SignupTakesTheThirdSlotAndNeedsTheHostsPacer) {
  {
    ecs::App app;
    build(app);
    const std::vector<std::string> in_order = {
        "quon_engine::features::transport::plugin::TransportPlugin",
        "quon_engine::features::connect::ConnectPlugin",
        "quon_engine::features::signup::SignupPlugin",
        "quon_engine::features::auth::loader::LoaderPlugin",
    };
    std::vector<std::string> seen;
    for (const std::string& n : app.plugin_names()) {
      if (std::find(in_order.begin(), in_order.end(), n) != in_order.end()) seen.push_back(n);
    }
    EXPECT_EQ(seen, in_order);
    app.finish();
  }

  ecs::App bare;
  bare.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}});
  bare.add_plugins(services());
  bare.add_plugins(quon_engine::EnginePlugin{});
  QUON_EXPECT_PANIC(bare.finish(), "SignupPlugin requires vorla_framework::CorePlugin");
}

// The device listing runs on the I/O pool and is applied in a later update
// (much later under a sanitizer): runs updates until it has been, so what a
// test counts next is only what it changes itself.
void settle_device_listing(ecs::App& app, ecs::ManualRunner& runner) {
  using Pending = quon_engine::features::call::settings::devices::list::Pending;
  for (int i = 0; i < 4000; ++i) {
    if (app.world().query<ecs::Entity, ecs::With<Pending>>().is_empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    runner.update();
  }
  ADD_FAILURE() << "the device listing was never applied";
}

TEST(EventQueueTest, RepeatedNoticesKeepTheirOrderAndTheirSubjects) {
  namespace st = ::fenk_protocol::entity::state;
  const auto bytes_of = [](const EventQueue& q) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& r : q.records) out.emplace_back(r.bytes().begin(), r.bytes().end());
    return out;
  };
  const auto notice = [](std::uint32_t subject) {
    const auto r = st::encode_state_updated(subject);
    return std::vector<std::uint8_t>(r.bytes().begin(), r.bytes().end());
  };
  const auto nav = st::encode_nav_changed(3, 0);
  EventQueue q;
  q.push_state_updated(7);
  q.push_state_updated(7);
  q.push(nav);
  q.push_state_updated(7);
  q.push_state_updated(8);
  q.records.clear();
  q.push_state_updated(8);
  const std::vector<std::uint8_t> nav_bytes(nav.bytes().begin(), nav.bytes().end());
  EXPECT_EQ(bytes_of(q), (std::vector<std::vector<std::uint8_t>>{notice(8)}));
  q.records.clear();
  q.push_state_updated(7);
  q.push_state_updated(7);
  q.push(nav);
  q.push_state_updated(7);
  EXPECT_EQ(bytes_of(q), (std::vector<std::vector<std::uint8_t>>{notice(7), notice(7), nav_bytes, notice(7)}));
}

TEST_F(Engine, FirstUpdatePublishesEachPublishedTypeOnce) {
  ecs::App app;
  build(app);
  ecs::ManualRunner runner(app);
  runner.update();
  auto tags = take_notices(app);
  std::multiset<std::uint32_t> got(tags.begin(), tags.end());
  const auto published = quon_engine::features::sync::published_tags();
  EXPECT_EQ(got.size(), published.size());
  for (auto tag : published) EXPECT_EQ(got.count(tag), 1u) << std::hex << tag;
  for (auto tag : quon_engine::features::sync::unpublished_tags()) EXPECT_EQ(got.count(tag), 0u) << std::hex << tag;
  EXPECT_TRUE(app.world().resource<EventQueue>().empty()) << "drained in Last";

  settle_device_listing(app, runner);
  (void)take_notices(app);
  runner.update();
  EXPECT_TRUE(take_notices(app).empty()) << "nothing changed";

  // One edit, written three times, publishes one notice; the same bytes count.
  ecs::World& w = app.world();
  ecs::Entity shell = *w.query<ecs::Entity, ecs::With<AppShell>>().begin();
  for (int i = 0; i < 3; ++i) w.get_mut<st::view::call::CallView>(shell)->set_status(st::app::call::CallStatus::Idle);
  runner.update();
  EXPECT_EQ(take_notices(app), std::vector<std::uint32_t>{st::view::call::CallView::TAG});
  // An unpublished record changes silently.
  w.get_mut<st::app::wallet::WalletState>(shell)->set_status(1);
  runner.update();
  EXPECT_TRUE(take_notices(app).empty());
}

TEST_F(Engine, SecondAppShellStopsPublication) {
  ecs::App app;
  build(app);
  ecs::ManualRunner runner(app);
  runner.update();
  settle_device_listing(app, runner);
  take_notices(app);
  ecs::World& w = app.world();
  ecs::Entity first = *w.query<ecs::Entity, ecs::With<AppShell>>().begin();
  w.spawn(AppShell{}, st::view::call::CallView::default_());
  w.get_mut<st::view::call::CallView>(first)->set_status(st::app::call::CallStatus::Joining);
  runner.update();
  EXPECT_TRUE(take_notices(app).empty());
  // A record on an entity without AppShell is ignored.
  w.spawn(st::view::connect::ConnectView::default_());
  runner.update();
  EXPECT_TRUE(take_notices(app).empty());
}

TEST_F(Engine, IdleUpdateRunsNoPublisher) {
  ecs::App app;
  build(app);
  app.schedule(ecs::Update).set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Unset));
  ecs::ReactiveExecutorDiagnostics diag;
  app.insert_resource(diag);
  ecs::ManualRunner runner(app);
  runner.update();  // first runs: everything counts as changed
  EXPECT_EQ(take_notices(app).size(), 58u);
  settle_device_listing(app, runner);
  // The 58 publishers, the call's three systems that follow only their
  // inputs (link loss, share toggle, codec ceiling), the three media upload
  // stores' link-loss drops, the device list's
  // two (the source follower, the id rebinding), sign-up's invite gate, and
  // the 19 readers of messages and records that do nothing while neither
  // changed (the transport and storage pumps, the inbound dispatch, the
  // asset drain, the settings' persisters and live effects, the thumbnail,
  // GIF, avatar, voice-room, wallet and PIN followers; the three media
  // upload readers wait for a signed-in account and never run here). Work
  // finishing off the main thread (the device listing, model loads) lands
  // in some later update, so the count is taken in updates until one that
  // nothing reached; a publisher that ran in every update would never get
  // there.
  constexpr std::uint64_t QUIET = 86;
  std::uint64_t skipped = 0;
  for (int i = 0; i < 2000 && skipped != QUIET; ++i) {
    const auto before = diag.counters->systems_skipped_unchanged.load();
    runner.update();
    skipped = diag.counters->systems_skipped_unchanged.load() - before;
    if (skipped != QUIET) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(skipped, QUIET);
}

TEST_F(Engine, FinishNamesTheFirstMissingService) {
  struct Case {
    std::vector<std::string_view> missing;
    std::string_view named;
  };
  const Case cases[] = {
      {{"AecReferenceService"}, "AecReferenceService"},
      {{"CryptoService", "StorageService"}, "CryptoService"},
      {{"StorageService"}, "StorageService"},
      {{"TransportService", "AudioOutputService"}, "TransportService"},
  };
  for (const auto& c : cases) {
    ecs::App app;
    // The host inserts the services itself, without PlatformServicesPlugin.
    auto missing = [&](std::string_view n) { return std::find(c.missing.begin(), c.missing.end(), n) != c.missing.end(); };
    auto results = ecs::add_external_message<quon_engine::resources::storage::StorageResult>(app, 1024);
    ASSERT_TRUE(results.ok());
    app.init_resource<EventQueue>();
    if (!missing("TransportService")) {
      auto events = ecs::add_external_message<tr::TransportEvent>(app, 16);
      app.insert_resource(tr::TransportService(std::make_shared<quon_engine::app::UnavailableTransport>(events.value())));
    }
    if (!missing("CryptoService")) app.insert_resource(quon_engine::resources::crypto::CryptoService::builtin());
    if (!missing("RandomService")) app.insert_resource(quon_engine::resources::random::RandomService{});
    if (!missing("DeviceInfoService")) app.insert_resource(quon_engine::resources::device::DeviceInfoService{});
    if (!missing("StorageService")) {
      auto s = quon_engine::resources::storage::spawn_storage_worker(dir_, results.value(), {}, nullptr);
      app.insert_resource(std::move(s).value());
    }
    if (!missing("AudioInputSourceService")) app.insert_resource(rt::input::audio::source::AudioInputSourceService{});
    if (!missing("AudioCodecService")) app.insert_resource(rt::codec::audio::AudioCodecService{});
    if (!missing("VideoInputSourceService")) app.insert_resource(rt::input::video::source::VideoInputSourceService{});
    if (!missing("ScreenInputSourceService")) app.insert_resource(rt::input::video::source::ScreenInputSourceService{});
    if (!missing("ScreenSourceEnumeratorService")) {
      app.insert_resource(rt::output::sources::ScreenSourceEnumeratorService{});
    }
    if (!missing("AudioOutputService")) app.insert_resource(rt::output::audio::AudioOutputService{});
    if (!missing("AecReferenceService")) app.insert_resource(quon_engine::resources::media::AecReferenceService::create_default());
    app.add_plugins(quon_engine::EnginePlugin{});
    quon_engine::testing::add_update_pacer(app);
    const std::string expected = "EnginePlugin requires " + std::string(c.named) +
                                 "; add PlatformServicesPlugin or insert an explicit service resource";
    if (c.missing.empty()) {
      app.finish();
    } else {
      QUON_EXPECT_PANIC(app.finish(), expected);
    }
  }
}

TEST_F(Engine, EnginePluginTwiceStops) {
  ecs::App app;
  build(app);
  QUON_EXPECT_PANIC(app.add_plugins(quon_engine::EnginePlugin{}),
                    "plugin quon_engine::EnginePlugin was already added");
}

TEST_F(Engine, HostResourcesSurviveAndReplace) {
  ecs::App app;
  client_transport::RequestId seeded;
  seeded.value = 41;
  app.insert_resource(seeded);
  build(app);
  EXPECT_EQ(app.world().resource<client_transport::RequestId>().value, 41u);
  EXPECT_TRUE(app.world().contains_resource<quon_engine::resources::protocol::ProtocolRegistry>());
  auto& video = app.world().resource<rt::input::video::source::VideoInputSourceService>();
  auto& screen = app.world().resource<rt::input::video::source::ScreenInputSourceService>();
  // The platform's capture services are installed: unknown sources are
  // refused with their own texts.
  EXPECT_EQ(video.source->open("no such camera", 0, 0, 0).error().text, "camera 'no such camera' not found");
  EXPECT_FALSE(screen.source->open_screen_source(1, true, 0, 0, 0).ok());
  auto opened = app.world().resource<rt::input::audio::source::AudioInputSourceService>().source->open("no such mic");
  ASSERT_FALSE(opened.ok());
  app.insert_resource(quon_engine::resources::random::RandomService{});
  app.finish();
}

TEST_F(Engine, UnavailableTransportFailsEveryConnect) {
  factories_ = quon_engine::testing::failing_transport();
  std::ostringstream log_text;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text);
  sink->set_pattern("%l %v");
  auto& logger = base::log::get("quon_engine::app").impl();
  logger.sinks().push_back(sink);
  ecs::App app;
  build(app);
  logger.sinks().pop_back();
  EXPECT_EQ(log_text.str(), "error transport init failed: transport error: no network in tests\n");
  ecs::ManualRunner runner(app);
  runner.update();
  auto& transport = app.world().resource<tr::TransportService>();
  transport.connect(tr::ConnectConfig{});
  transport.send_control(tr::SharedBytes(std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(transport.round_trip_time().has_value());
  runner.update();
  std::vector<std::uint8_t> statuses;
  std::uint64_t cursor = 0;
  app.world().resource<ecs::Messages<tr::TransportEvent>>().read_from(
      cursor, [&](const tr::TransportEvent& e) {
        if (auto* s = std::get_if<tr::TransportEvent::Status>(&e.value)) statuses.push_back(s->status);
      });
  EXPECT_EQ(statuses, std::vector<std::uint8_t>{tr::STATUS_FAILED});
}

TEST_F(Engine, StartsTheQuicTransportByDefault) {
  factories_ = {};
  std::ostringstream log_text;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text);
  auto& logger = base::log::get("quon_engine::app").impl();
  logger.sinks().push_back(sink);
  {
    ecs::App app;
    build(app);
    EXPECT_TRUE(app.world().contains_resource<tr::TransportService>());
    EXPECT_FALSE(app.world().resource<tr::TransportService>().round_trip_time().has_value()) << "not connected";
  }
  logger.sinks().pop_back();
  EXPECT_EQ(log_text.str(), "") << "the QUIC transport started";
}

TEST_F(Engine, WorkerSourcesGrowPastTheirCapacity) {
  // Storage results and transport events are never dropped: a burst beyond
  // the nominal capacity waits for the next update.
  ecs::App app;
  build(app);
  ecs::ManualRunner runner(app);
  auto results = app.world().resource<ecs::ExternalMessageReader<quon_engine::resources::storage::StorageResult>>().writer();
  auto events = app.world().resource<ecs::ExternalMessageReader<tr::TransportEvent>>().writer();
  for (std::uint64_t i = 0; i < 1100; ++i) {
    EXPECT_TRUE(results.write({quon_engine::resources::storage::StorageOutcome::written(), i}));
  }
  for (int i = 0; i < 5000; ++i) EXPECT_TRUE(events.write(tr::TransportEvent{tr::TransportEvent::Status{2}}));
  runner.update();
  // Beside the burst, the call feature's start-up reads (the anonymous
  // identity and display name, the six stored device choices, the audio
  // processor switches, the ten transcription settings) may have completed
  // by now.
  const auto results_seen = app.world().resource<ecs::Messages<quon_engine::resources::storage::StorageResult>>().count();
  EXPECT_GE(results_seen, 1100u);
  EXPECT_LE(results_seen, 1119u);
  EXPECT_EQ(app.world().resource<ecs::Messages<tr::TransportEvent>>().count(), 5000u);
}

// The playback service on the sound server of the test environment (a
// PulseAudio null sink), not a stand-in.
TEST_F(Engine, AudioOutputIsThePlaybackService) {
  if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "no sound server";
  ecs::App app;
  build(app);
  auto devices = app.world().resource<rt::output::audio::AudioOutputService>().output->list();
  ASSERT_TRUE(devices) << devices.error().text;
  EXPECT_TRUE(std::any_of(devices->begin(), devices->end(), [](const auto& d) {
    return d.id.find("quon_test_sink") != std::string::npos || d.name.find("quon_test_sink") != std::string::npos;
  }));
  auto session = app.world().resource<rt::output::audio::AudioOutputService>().output->open("", 48000);
  EXPECT_TRUE(session) << (session ? "" : session.error().text);
}

// The end of a real take (audio only, stopped at once) of a recorder wired
// to the engine's source reaches the world as NativeRecordingChanged and
// wakes its loop.
TEST_F(Engine, EndOfARecordingReachesTheWorld) {
  // Atomic: the storage worker and the recorder wake from their threads.
  auto wakes = std::make_shared<std::atomic<int>>(0);
  ecs::App app;
  app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[wakes] { ++*wakes; }});
  app.add_plugins(services());
  app.add_plugins(quon_engine::EnginePlugin{});
  quon_engine::testing::add_update_pacer(app);
  ecs::ManualRunner runner(app);
  runner.update();
  namespace rec = rt::record::native;
  rec::RecorderServices recorder;
  recorder.downloads = [dir = dir_] { return std::optional<std::filesystem::path>(dir); };
  recorder.worker.on_changed = rec::announce_recording_changed(
      app.world().resource<ecs::ExternalMessageReader<rt::record::NativeRecordingChanged>>().writer());
  std::filesystem::create_directories(dir_);
  rec::RecordingControl control(std::move(recorder));
  const int before = wakes->load();
  ASSERT_TRUE(control.start_recording("take", false, std::nullopt));
  control.request_stop_recording();
  control.reap_recording_worker();
  // At least the take's wake (the answers of the start-up storage reads may
  // wake the loop meanwhile too).
  EXPECT_GE(wakes->load(), before + 1);
  runner.update();
  EXPECT_EQ(app.world().resource<ecs::Messages<rt::record::NativeRecordingChanged>>().count(), 1u);
}

TEST(NodeId, FromTwoRandomBytes) {
  EXPECT_EQ(quon_engine::app::node_id_from_bytes(0xff, 0xff), 1023);
  EXPECT_EQ(quon_engine::app::node_id_from_bytes(0x00, 0x04), 0);
  EXPECT_EQ(quon_engine::app::node_id_from_bytes(0x05, 0x01), 261);
  const auto first = quon_engine::app::ensure_node_id();
  EXPECT_EQ(quon_engine::app::ensure_node_id(), first) << "drawn once per process";
}

}  // namespace
