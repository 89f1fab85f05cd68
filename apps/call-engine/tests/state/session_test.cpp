// The pre-call and in-call commands against the engine's app shell, and the
// read helpers the screens call.

#include "quon_call_engine/state/session.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <gtest/gtest.h>

#include "../../../../crates/engine/tests/support.hpp"
#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "quon_call_engine/plugin.hpp"
#include "quon_engine/features/common/event.hpp"
#include "vorla_framework/media/runtime/capture/camera/device.hpp"
#include "vorla_framework/media/runtime/input/video/source/camera/service.hpp"
#include "windowing/fake.hpp"

namespace quon_call_engine::state::session {
namespace {

namespace ev = quon_engine::features::common::event;
using CallView = st::view::call::CallView;
using CallSessionState = st::app::call::session::CallSessionState;

TEST(ParseJoinCode, Table) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> code;
  };
  // White space is dropped at the two ends but not inside, so " \t2\n " reads as 1 while "2 2" is
  // refused. The two long rows mark the upper edge: the same digits are the largest code, and one
  // more zero byte in front makes the text too long even though the number would still fit.
  const Case cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1111", std::nullopt},  // only zero bytes: 0
      {"2", 1},
      {" \t2\n ", 1},
      {"\u00a02\u3000", 1},  // Unicode white space around it
      {"11111112", 1},
      {"jpXCZedGfVQ", UINT64_MAX},
      {"1jpXCZedGfVQ", std::nullopt},  // nine bytes, the first zero
      {"2 2", std::nullopt},
      {"0", std::nullopt},
      {"O", std::nullopt},
      {"I", std::nullopt},
      {"l", std::nullopt},
  };
  // The text is printed between quotes so that a failing row of blanks can be told from the empty
  // one.
  for (const Case& c : cases) EXPECT_EQ(parse_join_code(c.text), c.code) << "\"" << c.text << "\"";
}

TEST(CallCodeText, FullEightByteFormRoundTrips) {
  // Starts from a default record and sets the call id alone, so the text depends on nothing else
  // in the session.
  auto text_of = [](std::uint64_t code) {
    auto s = CallSessionState::default_();
    s.set_call_id(code);
    return call_code_text(s);
  };
  // The text always covers all eight bytes: leading zero bytes are written as "1" each, so small
  // codes do not shrink to one digit.
  EXPECT_EQ(text_of(1), "11111112");
  EXPECT_EQ(text_of(0), "11111111");
  // Zero is left out here because parse_join_code refuses it, although call_code_text can write
  // it. 58 is the first code that needs two base58 digits after its zero bytes, "21".
  for (std::uint64_t code : {std::uint64_t{1}, std::uint64_t{0x0102030405060708}, UINT64_MAX, std::uint64_t{58}}) {
    EXPECT_EQ(parse_join_code(text_of(code)), code);
  }
}

// The status byte as its status; a byte no status has reads as Idle, as no
// record does.
TEST(SessionHelpers, ConnectionStatusOfTheStatusByte) {
  EXPECT_EQ(connection_status(nullptr), ConnectionStatus::Idle);
  const std::pair<std::uint8_t, ConnectionStatus> cases[] = {
      {0, ConnectionStatus::Idle},   {1, ConnectionStatus::Connecting}, {2, ConnectionStatus::Connected},
      {3, ConnectionStatus::Failed}, {4, ConnectionStatus::Idle},       {255, ConnectionStatus::Idle},
  };
  for (const auto& [byte, status] : cases) {
    auto state = st::app::connection::ConnectionState::default_();
    state.set_status(byte);
    // The byte is cast to int because a uint8_t would be printed as a character.
    EXPECT_EQ(connection_status(&state), status) << int(byte);
  }
}

TEST(SessionHelpers, FlagsLevelsAndMetrics) {
  // The two booleans are local and then live. Items are taken in order, so the second audio item,
  // local but not live, turns off what the first one turned on.
  std::vector<SessionItem> items = {
      {1, 0, MediaKind::Video, false, true},  // not local: ignored
      {2, 0, MediaKind::Audio, true, true},
      {3, 0, MediaKind::Audio, true, false},  // a later item of the kind wins
      {4, 0, MediaKind::ScreenShare, true, true},
      {5, 0, MediaKind::Data, true, true},  // Data changes nothing
  };
  // What remains is the live screen share, whose flag is bit 16. The remote video, the audio that
  // ended up off and the data item all leave their bits clear.
  EXPECT_EQ(local_track_flags(items), 1u << 16);
  std::vector<LevelPair> levels = {{7, 0.5f}, {7, 0.9f}};
  // With the id listed twice the first entry wins, the opposite of the rule for track flags; an id
  // that is not listed reads as silence, not as an error.
  EXPECT_EQ(level_of(levels, 7), 0.5f);
  EXPECT_EQ(level_of(levels, 8), 0.0f);
  EXPECT_FALSE(metrics_of({}, 1));

  namespace cs = st::app::call::session;
  auto state = CallSessionState::default_();
  // The arguments begin with participant, track, kind and the local flag, and end with the level
  // in percent. The three tiles have different kinds and levels, so a value taken from the wrong
  // tile or field shows up.
  std::vector<cs::CallSessionTile> tiles = {cs::CallSessionTile::new_(10, 20, 0, 1, 0, 0, 42),
                                            cs::CallSessionTile::new_(11, 21, 1, 1, 1, 0, 99),
                                            cs::CallSessionTile::new_(12, 22, 3, 0, 1, 0, 50)};
  state.set_entries(tiles);
  auto entries = collect_session_entries(state);
  ASSERT_EQ(entries.items.size(), 3u);
  EXPECT_EQ(entries.items[1].participant_id, 11u);
  EXPECT_EQ(entries.items[1].track_id, 21u);
  EXPECT_EQ(entries.items[1].kind, MediaKind::Video);
  EXPECT_TRUE(entries.items[1].local);
  EXPECT_TRUE(entries.items[1].live);
  EXPECT_FALSE(entries.items[2].local);
  EXPECT_EQ(entries.items[2].kind, MediaKind::Data);
  ASSERT_EQ(entries.levels.size(), 1u);  // the microphone only
  // 42 percent becomes the fraction 0.42. The 99 and 50 on the video and data tiles must not
  // produce levels.
  EXPECT_FLOAT_EQ(entries.levels[0].level, 0.42f);

  namespace m = st::app::call::metrics;
  auto metrics = m::CallMetricsState::default_();
  metrics.set_upstream_bps(1000);
  metrics.set_rtt_ms(35);
  // Each record starts with track id, kind, remote flag, bitrate, frame rate and timing. The two
  // differ in kind and direction, and the lookups below go by id, so track 6 must be found
  // although it is second.
  std::vector<m::CallTrackMetric> list = {m::CallTrackMetric::new_(5, 1, 0, 250000, 30, 7, 0, 0, 1, 2, 3, 4, 5, 6, 7),
                                          m::CallTrackMetric::new_(6, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)};
  metrics.set_entries(list);
  auto collected = collect_call_metrics(metrics);
  EXPECT_EQ(collected.figures.upstream_bps, 1000u);
  EXPECT_EQ(collected.figures.rtt_ms, 35);
  auto received = metrics_of(collected.items, 6);
  ASSERT_TRUE(received);
  EXPECT_TRUE(received->remote);
  EXPECT_EQ(received->kind, MediaKind::ScreenShare);
  auto item = metrics_of(collected.items, 5);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->kind, MediaKind::Video);
  EXPECT_FALSE(item->remote);
  EXPECT_EQ(item->bitrate, 250000u);
  EXPECT_EQ(item->frame_rate, 30);
  EXPECT_EQ(item->timing, 7u);
}

// Collects what the observers below receive. Plain counters do where the number of intents
// matters; leaves and tracks keep the payload and its order because the tests check which call or
// track was named.
struct Seen {
  int creates = 0, joins = 0, voice_leaves = 0, mic_requests = 0, camera_requests = 0;
  std::vector<std::uint64_t> leaves;
  std::vector<std::pair<std::uint8_t, bool>> tracks;
};
void on_create(ecs::On<ev::AnonymousCallCreateIntent>, ecs::ResMut<Seen> s) { ++s->creates; }
void on_join(ecs::On<ev::AnonymousCallJoinIntent>, ecs::ResMut<Seen> s) { ++s->joins; }
void on_leave(ecs::On<ev::AnonymousCallLeaveIntent> e, ecs::ResMut<Seen> s) { s->leaves.push_back(e->call_id); }
void on_mic_request(ecs::On<ev::PrecallMicRequestIntent>, ecs::ResMut<Seen> s) { ++s->mic_requests; }
void on_camera_request(ecs::On<ev::PrecallCameraRequestIntent>, ecs::ResMut<Seen> s) { ++s->camera_requests; }
// The dashboard's voice rooms observe the engine's event: the leave must be
// that one.
void on_voice_leave(ecs::On<ev::VoiceRoomLeft>, ecs::ResMut<Seen> s) { ++s->voice_leaves; }
void on_track(ecs::On<ev::TrackEnabledSetIntent> e, ecs::ResMut<Seen> s) { s->tracks.emplace_back(e->kind, e->enabled); }

class Commands : public quon_engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    build(app);
    // A camera to switch on: the machine running the tests may have none.
    namespace source = vorla_framework::media::runtime::input::video::source;
    // The service is put in place before the plugin is added and before the first update.
    app.insert_resource(source::VideoInputSourceService{std::make_shared<source::camera::NativeVideoInputSource>(
        vorla_framework::media::runtime::capture::camera::synthetic_camera_system())});
    app.add_plugins(CallEnginePlugin{});
    // The resource shares the fake clipboard with the fixture, so a test can read through board
    // what a command wrote through the app.
    app.insert_resource(vorla_framework::clipboard::Clipboard{board});
    app.init_resource<Seen>();
    app.add_observer<&on_create>();
    app.add_observer<&on_join>();
    app.add_observer<&on_leave>();
    app.add_observer<&on_voice_leave>();
    app.add_observer<&on_track>();
    app.add_observer<&on_mic_request>();
    app.add_observer<&on_camera_request>();
    runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
  }
  template <class C>
  void send(C command) {
    // The observers run within the trigger call, so a test can check the result right after send
    // without an update.
    app.world().trigger(std::move(command));
  }
  const CallView& view() { return *app.world().get<CallView>(shell(app)); }
  // The tick tells whether the record was written at all, which comparing field values cannot show
  // when the same value is written again.
  ecs::Tick view_changed() { return app.world().get_ref<CallView>(shell(app)).last_changed(); }
  Seen& seen() { return app.world().resource<Seen>(); }

  ecs::App app;
  std::shared_ptr<windowing::FakeClipboard> board = std::make_shared<windowing::FakeClipboard>();
  // Declared after app so that it is destroyed first, before the app it was built on.
  std::unique_ptr<ecs::ManualRunner> runner;
};

TEST_F(Commands, PrecallWritesCallViewOnlyOnChange) {
  const auto before = view_changed();
  // Both commands restate the defaults, so neither may mark the view as changed. Switching off
  // also sends no device request, which the counts further down rely on.
  send(PrecallCommand{PrecallCommand::MicrophoneEnabled{false}});  // already off
  send(PrecallCommand{PrecallCommand::JoinTabSelected{false}});
  EXPECT_EQ(view_changed(), before);

  send(PrecallCommand{PrecallCommand::MicrophoneEnabled{true}});
  send(PrecallCommand{PrecallCommand::CameraEnabled{true}});
  send(PrecallCommand{PrecallCommand::JoinTabSelected{true}});
  EXPECT_EQ(view().microphone(), 1);
  EXPECT_EQ(view().camera(), 1);
  EXPECT_EQ(view().join_tab(), 1);
  const auto after = view_changed();
  EXPECT_NE(after, before);
  runner->update();
  // Read after the update, so that anything the update itself writes to the view is not blamed on
  // the repeated command.
  const auto settled = view_changed();
  // The repeat leaves the record alone but still asks for the microphone again, hence two requests
  // for a single change.
  send(PrecallCommand{PrecallCommand::MicrophoneEnabled{true}});
  EXPECT_EQ(view_changed(), settled);
  // Every switch turned on asks for its device; turning off asks nothing.
  EXPECT_EQ(seen().mic_requests, 2);
  EXPECT_EQ(seen().camera_requests, 1);

  // Join writes the code first, and asks again even when it is unchanged.
  send(PrecallCommand{PrecallCommand::Join{0x0102030405060708}});
  send(PrecallCommand{PrecallCommand::Join{0x0102030405060708}});
  EXPECT_EQ(view().call_code(), 0x0102030405060708u);
  EXPECT_EQ(view().call_code_image()[0], 0x08);  // little-endian in the record
  EXPECT_EQ(seen().joins, 2);
  send(PrecallCommand{PrecallCommand::Create{}});
  EXPECT_EQ(seen().creates, 1);
}

TEST_F(Commands, DisplayNameIsTrimmedBoundedAndStoredOnChange) {
  auto& identity = app.world().resource<AnonIdentity>();
  auto name = [](std::string s) { return PrecallCommand{PrecallCommand::DisplayName{std::make_shared<const std::string>(std::move(s))}}; };
  send(name("  Ann  "));
  EXPECT_EQ(identity.name(), "Ann");
  // A resource lives on an entity of its own here, so its change tick is read through that entity.
  const auto tick = app.world().get_ref<AnonIdentity>(app.world().resource_entity(ecs::TypeId::of<AnonIdentity>())).last_changed();
  // Trimming comes before the comparison: the stored name is already "Ann", so sending it again is
  // no change.
  send(name("Ann"));
  EXPECT_EQ(app.world().get_ref<AnonIdentity>(app.world().resource_entity(ecs::TypeId::of<AnonIdentity>())).last_changed(), tick);
  const std::string e_acute = "\xc3\xa9";
  std::string forty_eight;
  // Each character takes two bytes, so 24 of them fill the 48-byte limit exactly. The limit counts
  // bytes, not characters.
  for (int i = 0; i < 24; ++i) forty_eight += e_acute;
  send(name(forty_eight));
  EXPECT_EQ(identity.name(), forty_eight);
  send(name(forty_eight + "x"));
  EXPECT_EQ(identity.name(), forty_eight);
  // Too long: the longest prefix that fits and ends between characters.
  send(name("a" + forty_eight));
  // The text is 49 bytes and byte 48 is the first half of the last two-byte character. That
  // character goes entirely, leaving "a" and 23 characters, 47 bytes.
  EXPECT_EQ(identity.name(), "a" + forty_eight.substr(0, 46));
  // A name of blanks alone trims to nothing and is stored as the empty name, replacing the one
  // before it.
  send(name(" \t "));
  EXPECT_EQ(identity.name(), "");
}

TEST(PrecallWithoutStorage, DisplayNameWaitsWithAWarning) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  sink->set_pattern("%v");
  // The logger is looked up by name and outlives this test, so the sink has to be taken out again.
  // That happens before the first ASSERT, which could otherwise return early and leave the sink
  // attached.
  base::log::get("quon_call_engine::state::session").impl().sinks().push_back(sink);
  ecs::App app;
  // The observer is registered by hand, without the plugin, so the app has no identity storage
  // when the command arrives.
  app.add_observer<&apply_precall_command>();
  app.world().trigger(PrecallCommand{PrecallCommand::DisplayName{std::make_shared<const std::string>("Ann")}});
  std::erase(base::log::get("quon_call_engine::state::session").impl().sinks(), sink);
  auto lines = sink->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("pre-call display name cannot be persisted before storage is available"), std::string::npos);
  // Applies the commands still queued in the world, so that the pending resource is there to be
  // read.
  app.world().flush();
  const auto* pending = app.world().get_resource<PendingDisplayName>();
  ASSERT_NE(pending, nullptr) << "the name waits for the storage";
  EXPECT_EQ(pending->text, "Ann");
}

TEST_F(Commands, InCallCommandsBecomeOneIntentEach) {
  send(InCallCommand{InCallCommand::TrackEnabled{MediaKind::ScreenShare, true}});
  ASSERT_EQ(seen().tracks.size(), 1u);
  // The kind travels as its byte, 2 for the screen share.
  EXPECT_EQ(seen().tracks[0], std::make_pair(std::uint8_t{2}, true));

  // A server-channel call leaves through its voice room; any other identifier
  // through the anonymous leave.
  auto channel = app.world().spawn(fenk_protocol::entity::call::session::metadata::CallSession::new_(500),
                                   quon_engine::features::call::session::entity::ServerChannel{});
  (void)channel;
  // 500 matches the spawned session that carries ServerChannel, so the voice room's event is sent
  // and the anonymous leave is not. 501 matches no such session and goes out with its own
  // identifier.
  send(InCallCommand{InCallCommand::Leave{500}});
  EXPECT_EQ(seen().voice_leaves, 1);
  EXPECT_TRUE(seen().leaves.empty());
  send(InCallCommand{InCallCommand::Leave{501}});
  EXPECT_EQ(seen().voice_leaves, 1);
  EXPECT_EQ(seen().leaves, std::vector<std::uint64_t>{501});
}

// The copy button's command puts its text on the clipboard as it is, the
// empty text too; a clipboard that cannot take it is a warning and nothing
// else.
TEST_F(Commands, CopyCallCodePutsTheTextOnTheClipboard) {
  auto copy = [&](std::string text) {
    send(InCallCommand{InCallCommand::CopyCallCode{std::make_shared<const std::string>(std::move(text))}});
    auto held = board->text();
    return held && *held ? **held : std::string("<none>");
  };
  EXPECT_EQ(copy("3vQB7B6MrGQ"), "3vQB7B6MrGQ");
  ASSERT_TRUE(board->set_text("before"));
  EXPECT_EQ(copy(""), "");  // the empty text replaced "before"

  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  // The level is part of the pattern so that the comparison below also proves that the line is a
  // warning.
  sink->set_pattern("%l %v");
  base::log::get("quon_call_engine::state::session").impl().sinks().push_back(sink);
  // Empties the platform pointer but leaves the resource in place. The command is therefore still
  // applied and reaches the failing copy, unlike when the resource itself is removed.
  app.world().resource<vorla_framework::clipboard::Clipboard>().platform.reset();
  send(InCallCommand{InCallCommand::CopyCallCode{std::make_shared<const std::string>("11111112")}});
  std::erase(base::log::get("quon_call_engine::state::session").impl().sinks(), sink);
  // Comparing the whole list also proves that nothing else was logged. The line break is added by
  // the sink's formatter.
  EXPECT_EQ(sink->last_formatted(),
            std::vector<std::string>{"warning copying the call code failed error=the clipboard is not available\n"});
  EXPECT_TRUE(seen().tracks.empty() && seen().leaves.empty() && seen().voice_leaves == 0);
}

// Without the clipboard resource no in-call command is applied at all.
TEST_F(Commands, WithoutTheClipboardNoInCallCommandApplies) {
  // The two commands below do not copy anything, yet both are dropped: the resource is a condition
  // for in-call commands as a whole, not just for CopyCallCode.
  app.world().remove_resource<vorla_framework::clipboard::Clipboard>();
  send(InCallCommand{InCallCommand::TrackEnabled{MediaKind::Audio, true}});
  send(InCallCommand{InCallCommand::Leave{7}});
  EXPECT_TRUE(seen().tracks.empty());
  EXPECT_TRUE(seen().leaves.empty());
}

}  // namespace
}  // namespace quon_call_engine::state::session
