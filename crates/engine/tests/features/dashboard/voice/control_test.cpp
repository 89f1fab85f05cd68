// Joining, switching and leaving voice rooms on a small app: the voice
// observers and systems over a recording transport, with a real call entity
// tree for the room the client is in.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../../../log_capture.hpp"
#include "../../../record_builder.hpp"
#include "../../../recording_transport.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/call/settings/screen.hpp"
#include "quon_engine/features/dashboard/voice.hpp"

namespace quon_engine::features::dashboard::voice {
namespace {

namespace tr = ::vorla_framework::transport;
namespace pe = call::session::participant::entity;
using call::session::pending::ChannelCallEstablished;
using call::session::pending::Deferred;
using fenk_protocol::entity::primitives::le::load;
using quon_engine::testing::record;
using Recording = quon_engine::testing::RecordingTransport;
using Name = ::fenk_protocol::entity::primitives::string::FixedString<48>;
using ChosenScreenSource = call::settings::screen::sources::state::ChosenScreenSource;

// Tags as take() reads them back from byte 2 of each sent record. The builders below write JOIN
// and LEAVE into the replies too, so a request and its reply share a tag.
constexpr std::uint32_t JOIN = 0x9fa8ac4b, LEAVE = 0xa4e4f6dc, UNSUBSCRIBE = 0x33ba40a0;
// Values of CallSessionState::status_code(). The numbers have a gap: 2 gets no name here.
constexpr std::uint8_t IDLE = 0, CREATING = 1, IN_CALL = 3, FAILED = 4, LEAVING = 5;
// CALL is the call the client is in. SECOND is our own participant id in it, carried by join
// replies at byte 57 and by leave requests at byte 41.
constexpr std::uint64_t CALL = 900, SECOND = 901;
const std::string TARGET = "quon_engine::features::dashboard::voice";

// A sent request: its tag and the u64 values at 33, 41, 49 and 57.
struct Sent {
  std::uint32_t tag;
  // A zero at 49 or 57 can be a zero that was sent or a record too short to hold the word, since
  // take() fills in 0 for both.
  std::uint64_t at33, at41, at49 = 0, at57 = 0;
  // Lets EXPECT_EQ compare whole vectors of requests, so an extra, missing or reordered request
  // fails the test.
  friend bool operator==(const Sent&, const Sent&) = default;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of Sent.
// The tag is printed in hex to match the constants above, and the stream goes back to decimal for
// the ids.
void PrintTo(const Sent& s, std::ostream* os) {
  *os << std::hex << "{0x" << s.tag << std::dec << ", " << s.at33 << ", " << s.at41 << ", " << s.at49 << ", "
      << s.at57 << "}";
}

// The events the observers raise, by name.
struct Raised {
  // Names are in the order the observers ran, and several tests compare that order. raised() hands
  // them over and empties the list.
  std::vector<std::string> names;
};
void on_left(ecs::On<common::event::VoiceRoomLeft>, ecs::ResMut<Raised> r) { r->names.push_back("left"); }
// Server first, then channel: a switch to channel 8 of server 3 is noted as "switch 3/8".
void on_switch(ecs::On<VoiceRoomSwitchRequested> e, ecs::ResMut<Raised> r) {
  r->names.push_back("switch " + std::to_string(e->server_id) + "/" + std::to_string(e->channel_id));
}
void on_end_media(ecs::On<call::session::lifecycle::EndCallMedia> e, ecs::ResMut<Raised> r) {
  r->names.push_back("end media " + std::to_string(e->call_id));
}
void on_devices(ecs::On<common::event::CallDevicesUpdateIntent>, ecs::ResMut<Raised> r) { r->names.push_back("devices"); }
// The track's kind stays a number in the text, so kind 0 being enabled is noted as "track 0 on".
void on_track(ecs::On<common::event::TrackEnabledSetIntent> e, ecs::ResMut<Raised> r) {
  r->names.push_back("track " + std::to_string(e->kind) + (e->enabled ? " on" : " off"));
}

// Builds an 81-byte reply that echoes the request id at 6 and the room at 33 and 41, with the new
// call at 49 and our participant at 57. The result code is split low byte first over 15 and 16:
// 2300 is 0x08FC, so byte 15 holds 0xFC and byte 16 holds 0x08.
CreateReply join_reply(std::uint64_t rid, std::uint16_t code, std::uint64_t server = 3, std::uint64_t channel = 7) {
  auto r = record(JOIN, 81, {{6, rid}, {33, server}, {41, channel}, {49, CALL}, {57, SECOND}},
                  {{15, static_cast<std::uint8_t>(code)}, {16, static_cast<std::uint8_t>(code >> 8)}});
  return CreateReply::wrap(std::move(r));
}
// Same layout for the request id and code, but only 57 bytes long, with the call at 33. Tests pass
// another value for `call` to make a reply that names something other than the current call.
LeaveReply leave_reply(std::uint64_t rid, std::uint16_t code, std::uint64_t call = CALL) {
  auto r = record(LEAVE, 57, {{6, rid}, {33, call}},
                  {{15, static_cast<std::uint8_t>(code)}, {16, static_cast<std::uint8_t>(code >> 8)}});
  return LeaveReply::wrap(std::move(r));
}

class VoiceControlTest : public ::testing::Test {
 protected:
  // The fixture keeps its own pointer to the transport that the app sends through, so the tests
  // can read what was sent. GoogleTest builds a new fixture for each test, but the rows of a table
  // share one world and have to reset it themselves.
  VoiceControlTest() : transport_(std::make_shared<Recording>()) {
    app_.insert_resource(tr::TransportService(transport_));
    app_.init_resource<client_transport::RequestId>();
    app_.init_resource<Deferred>();
    app_.init_resource<resources::queue::EventQueue>();
    app_.init_resource<Raised>();
    auto connection = ConnectionState::default_();
    // The last test changes this status to 1, and a pending room is then dropped instead of being
    // joined.
    connection.set_status(2);
    // One shell entity holds the view, the session, the room and the connection. The helpers below
    // read and write their state through shell_.
    shell_ = w().spawn(AppShell{}, DashboardView::default_(), CallSessionState::default_(), CallView::default_(),
                       VoiceRoom{}, std::move(connection));
    // These two ids come back in each request: take() expects 14 at byte 17 and 6 at byte 25.
    // Account 6 is also the identity a join writes into the session.
    account_ = w().spawn(common::account::Account{}, AccountSessionState::new_(/*account_id=*/6, /*session_id=*/14));
    add_voice_rooms(app_);
    app_.add_observer<&on_left>();
    app_.add_observer<&on_switch>();
    app_.add_observer<&on_end_media>();
    app_.add_observer<&on_devices>();
    app_.add_observer<&on_track>();
  }
  ecs::World& w() { return app_.world(); }
  // Sets the room a VoiceRoomToggled event acts on. Zero for both ids means nothing is selected.
  void select(std::uint64_t server, std::uint64_t channel) {
    auto v = w().get_mut<DashboardView>(shell_);
    v->set_selected_server_id(server);
    v->set_selected_channel_id(channel);
  }
  // Writes the code alone, without running a transition, so the call id, pending components and
  // call entity stay as the previous step left them.
  void set_status(std::uint8_t status) { w().get_mut<CallSessionState>(shell_)->set_status_code(status); }
  std::uint8_t status() { return w().get<CallSessionState>(shell_)->status_code(); }
  // Returns a copy, so a test can hold on to it after the component is removed. An absent
  // component gives nullopt, which lets tests use pending() as a yes or no.
  std::optional<PendingVoiceRoom> pending() {
    const auto* p = w().get<PendingVoiceRoom>(shell_);
    return p ? std::optional(*p) : std::nullopt;
  }
  // Drains the transport, so each call returns just the requests sent since the one before. It
  // also checks the session words of each record, which means that a call whose result is ignored
  // still tests something.
  std::vector<Sent> take() {
    std::vector<Sent> out;
    for (const auto& r : transport_->sent) {
      EXPECT_EQ(load<std::uint64_t>(r.data() + 17), 14u);  // session words
      EXPECT_EQ(load<std::uint64_t>(r.data() + 25), 6u);
      // A word at 49 needs 57 bytes and a word at 57 needs 65, hence the two size checks. The
      // words at 33 and 41 are read without one, so a record must have at least 49 bytes.
      out.push_back({load<std::uint32_t>(r.data() + 2), load<std::uint64_t>(r.data() + 33),
                     load<std::uint64_t>(r.data() + 41), r.size() >= 57 ? load<std::uint64_t>(r.data() + 49) : 0,
                     r.size() >= 65 ? load<std::uint64_t>(r.data() + 57) : 0});
    }
    transport_->sent.clear();
    return out;
  }
  // Call this before take(), which empties the list: back() on an empty vector is undefined
  // behaviour.
  std::uint64_t last_request_id() { return load<std::uint64_t>(transport_->sent.back().data() + 6); }
  std::vector<std::string> raised() { return std::exchange(w().resource_mut<Raised>()->names, {}); }
  // Here the tag sits at byte 6 of the record, not at byte 2 as in sent requests. Reading clears
  // the queue, so tests also call this just to discard earlier notices.
  std::vector<std::uint32_t> notices() {
    std::vector<std::uint32_t> tags;
    auto& q = w().resource_mut<resources::queue::EventQueue>()->records;
    for (const auto& r : q) tags.push_back(load<std::uint32_t>(r.bytes().data() + 6));
    q.clear();
    return tags;
  }
  // The client in room (3, 7): the call entity with its marker and two
  // present participants (ours first), the session InCall, the view synced.
  void enter_room() {
    call_ = w().spawn(CallSession::new_(CALL), room_key(3, 7));
    // Account 6 makes this participant ours. The next one belongs to account 8.
    w().spawn(CallSessionParticipant::new_(SECOND, CALL, 6, 0x10, 3, Name{}), pe::ParticipantOf(call_));
    w().spawn(CallSessionParticipant::new_(902, CALL, 8, 0x10, 3, Name{}), pe::ParticipantOf(call_));
    // This one has no ParticipantOf relation and names call 77. Leaving must send no unsubscribe
    // for it.
    w().spawn(CallSessionParticipant::new_(903, 77, 9, 0x10, 3, Name{}));  // another call's
    w().flush();
    auto s = w().get_mut<CallSessionState>(shell_);
    s->set_status_code(IN_CALL);
    s->set_call_id(CALL);
    s->set_local_participant_id(SECOND);
    // The session fields are set by hand above. This update is what brings VoiceRoom in line with
    // the call entity.
    app_.update();
    // A failed ASSERT returns from enter_room() only, so the calling test would still run on.
    ASSERT_TRUE(w().get<VoiceRoom>(shell_)->in_room());
  }

  // Members are initialised in this order, so app_ exists before the constructor body fills it.
  // call_ gets its value in enter_room(), and tests that never enter a room must not use it.
  ecs::App app_;
  std::shared_ptr<Recording> transport_;
  ecs::Entity shell_, account_, call_;
};

TEST_F(VoiceControlTest, TheActionOutsideARoomJoinsOnlyWhileTheSessionIsFree) {
  struct Row {
    const char* name;
    std::uint8_t status;
    std::uint64_t server, channel;
    bool explicit_join;
    bool joins;
    const char* warning;  // nullptr: none
  };
  // Idle and Failed both count as free. A toggle with nothing selected is silent, while an
  // explicit join with either half of the target zero logs a warning.
  const Row rows[] = {
      {"toggle while idle", IDLE, 3, 7, false, true, nullptr},
      {"toggle after a failure", FAILED, 3, 7, false, true, nullptr},
      {"toggle while creating", CREATING, 3, 7, false, false,
       "warning Voice room action ignored while a call transition is pending phase=Creating"},
      {"toggle while leaving", LEAVING, 3, 7, false, false,
       "warning Voice room action ignored while a call transition is pending phase=Leaving"},
      {"toggle with nothing selected", IDLE, 0, 0, false, false, nullptr},
      {"explicit join", IDLE, 3, 7, true, true, nullptr},
      {"explicit join of server 0", IDLE, 0, 7, true, false, "warning Ignoring voice join with an empty room target"},
      {"explicit join of channel 0", IDLE, 3, 0, true, false, "warning Ignoring voice join with an empty room target"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Created for each row, so that a warning from one row can't satisfy or spoil the next.
    quon_engine::testing::LogCapture lines({TARGET});
    set_status(row.status);
    // Cleared so that the 6 expected below must have been written by this row's join.
    w().get_mut<CallSessionState>(shell_)->set_identity_id(0);
    // A row that joined leaves its pending room behind, which would break the
    // EXPECT_FALSE(pending()) of a later row.
    w().commands().entity(shell_).remove<PendingVoiceRoom>();
    w().flush();
    if (row.explicit_join) {
      w().trigger(common::event::VoiceRoomJoinRequested{{}, row.server, row.channel});
    } else {
      select(row.server, row.channel);
      w().trigger(common::event::VoiceRoomToggled{});
    }
    w().flush();
    if (row.joins) {
      // Read before take() clears the record. Comparing it with the pending room's id shows that
      // the id stored is the one that was sent, which is how the reply is matched later.
      const std::uint64_t rid = last_request_id();
      EXPECT_EQ(take(), (std::vector<Sent>{{JOIN, 3, 7, 0, 0}}));
      ASSERT_TRUE(pending());
      EXPECT_EQ(pending()->server, 3u);
      EXPECT_EQ(pending()->channel, 7u);
      EXPECT_EQ(pending()->request_id, rid);
      EXPECT_EQ(status(), CREATING);
      EXPECT_EQ(w().get<CallSessionState>(shell_)->identity_id(), 6u) << "the local identity is the account";
    } else {
      EXPECT_TRUE(take().empty());
      EXPECT_FALSE(pending());
      // A refused action leaves the status as it was, including the Creating or Leaving of the
      // transition under way.
      EXPECT_EQ(status(), row.status);
    }
    const auto logged = lines.lines();
    std::vector<std::string> warnings;
    for (const auto& l : logged) {
      // rfind with position 0 matches only at the start of the line, so this keeps warnings and
      // passes over lines of other levels.
      if (l.rfind("warning", 0) == 0) warnings.push_back(l);
    }
    EXPECT_EQ(warnings, row.warning ? std::vector<std::string>{row.warning} : std::vector<std::string>{});
  }
}

TEST_F(VoiceControlTest, TheActionInsideARoomLeavesOrSwitches) {
  enter_room();
  struct Row {
    const char* name;
    std::uint64_t server, channel;
    bool explicit_join;
    std::vector<std::string> raised;
  };
  // The toggle leaves when the selection is the current room or empty, and switches when it is
  // another room. An explicit join never leaves: for the room we are in it raises nothing.
  const Row rows[] = {
      {"toggle with the room selected", 3, 7, false, {"left"}},
      {"toggle with another channel selected", 3, 8, false, {"switch 3/8"}},
      {"toggle with nothing selected", 0, 0, false, {"left"}},
      {"explicit join of the room", 3, 7, true, {}},
      {"explicit join of another room", 4, 9, true, {"switch 4/9"}},
  };
  // The raised events themselves are observed here; the leave they lead to
  // is checked below, so the session is put back before each row.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    set_status(IN_CALL);
    if (row.explicit_join) {
      w().trigger(common::event::VoiceRoomJoinRequested{{}, row.server, row.channel});
    } else {
      select(row.server, row.channel);
      w().trigger(common::event::VoiceRoomToggled{});
    }
    w().flush();
    auto names = raised();
    // "end media" comes from the leave that the action sets off and not from the action itself, so
    // it is dropped before comparing.
    std::erase_if(names, [](const std::string& n) { return n.rfind("end media", 0) == 0; });
    EXPECT_EQ(names, row.raised);
    // Discards the requests of this row's leave, and still checks their session words.
    take();
  }
}

TEST_F(VoiceControlTest, ASwitchLeavesThenJoinsTheNextRoomOnceTheSessionIsFree) {
  enter_room();
  // Camera, share and chosen source are set so that the leave has something to switch off and
  // remove.
  w().get_mut<CallView>(shell_)->set_camera(1);
  w().get_mut<CallView>(shell_)->set_screen_share(1);
  w().commands().entity(shell_).insert(ChosenScreenSource{5, 0});
  w().flush();
  notices();
  w().trigger(VoiceRoomSwitchRequested{{}, 3, 8});
  w().flush();
  // The leave goes out first and the unsubscribes follow, so its id is at the front.
  // last_request_id() would give the id of the last unsubscribe.
  const std::uint64_t leave_id = load<std::uint64_t>(transport_->sent.front().data() + 6);
  // The leave carries the channel and our participant id. One unsubscribe follows for each
  // participant related to the call, our own included; 903 gets none.
  EXPECT_EQ(take(), (std::vector<Sent>{{LEAVE, 7, SECOND, 0, 0},
                                       {UNSUBSCRIBE, 3, 7, CALL, SECOND},
                                       {UNSUBSCRIBE, 3, 7, CALL, 902}}));
  EXPECT_EQ(raised(), (std::vector<std::string>{"switch 3/8", "end media 900"}));
  EXPECT_EQ(status(), LEAVING);
  ASSERT_NE(w().get<PendingVoiceLeave>(shell_), nullptr);
  EXPECT_EQ(w().get<PendingVoiceLeave>(shell_)->request_id, leave_id);
  EXPECT_EQ(w().get<PendingVoiceLeave>(shell_)->call, CALL);
  EXPECT_EQ(pending()->channel, 8u);
  // A request id of 0 marks a room that is chosen but not yet asked for. The update after the
  // leave reply sends its join.
  EXPECT_EQ(pending()->request_id, 0u) << "the next room's join is not sent yet";
  EXPECT_EQ(w().get<CallView>(shell_)->camera(), 0);
  EXPECT_EQ(w().get<CallView>(shell_)->screen_share(), 0);
  // Camera and share both change, yet only one CallView notice is queued.
  EXPECT_EQ(notices(), (std::vector<std::uint32_t>{CallView::TAG}));
  EXPECT_EQ(w().get<ChosenScreenSource>(shell_), nullptr);

  // An event still parked for the old call. The teardown has to drop it, or it would outlast the
  // call it refers to.
  w().resource_mut<Deferred>()->push(ChannelCallEstablished{CALL, SECOND, {}});
  w().trigger(leave_reply(leave_id, 0));
  w().flush();
  EXPECT_EQ(status(), IDLE);
  // The reply alone ends the old call: the call id, room view, call entity, parked event and
  // pending leave are all gone before any update runs.
  EXPECT_EQ(w().get<CallSessionState>(shell_)->call_id(), 0u);
  EXPECT_FALSE(w().get<VoiceRoom>(shell_)->in_room());
  EXPECT_FALSE(w().contains(call_));
  EXPECT_TRUE(w().resource<Deferred>().entries.empty());
  EXPECT_EQ(w().get<PendingVoiceLeave>(shell_), nullptr);
  // The pending room outlives the teardown, but the reply itself sends no join.
  ASSERT_TRUE(pending());
  EXPECT_TRUE(take().empty());

  app_.update();  // the next room's join
  EXPECT_EQ(take(), (std::vector<Sent>{{JOIN, 3, 8, 0, 0}}));
  EXPECT_EQ(status(), CREATING);
  app_.update();  // under way: not sent twice
  EXPECT_TRUE(take().empty());

  // Switched on so that the 0 expected after the join reply can only come from entering the room.
  w().get_mut<CallView>(shell_)->set_microphone(1);
  notices();
  // The reply must carry the id of the join sent in the update above. It is read here because the
  // pending room is gone once the reply is handled.
  w().trigger(join_reply(pending()->request_id, 0, 3, 8));
  w().flush();
  EXPECT_EQ(status(), IN_CALL);
  EXPECT_EQ(w().get<CallSessionState>(shell_)->call_id(), CALL);
  EXPECT_EQ(w().get<CallSessionState>(shell_)->local_participant_id(), SECOND);
  EXPECT_FALSE(pending());
  EXPECT_EQ(w().get<CallView>(shell_)->microphone(), 0) << "every room is entered with the microphone off";
  EXPECT_EQ(notices(), (std::vector<std::uint32_t>{CallView::TAG}));
  EXPECT_EQ(raised(), (std::vector<std::string>{"devices"}));
  // A successful join parks an event holding the call, our participant and the room. Its ids come
  // from the reply: 900, 901 and room 3/8.
  const auto& parked = w().resource<Deferred>().entries;
  ASSERT_EQ(parked.size(), 1u);
  // get_if gives null when the entry holds another kind of event, so the ASSERT has to come before
  // the reads.
  const auto* established = std::get_if<ChannelCallEstablished>(&parked[0]);
  ASSERT_NE(established, nullptr);
  EXPECT_EQ(established->call_id, CALL);
  EXPECT_EQ(established->participant_id, SECOND);
  EXPECT_EQ(server_of(ServerChannel{established->channel}), 3u);
  EXPECT_EQ(channel_of(ServerChannel{established->channel}), 8u);
}

TEST_F(VoiceControlTest, TheLeaveReplyTearsDownUnlessTheServiceKeepsUsInTheRoom) {
  struct Row {
    std::uint16_t code;
    std::uint64_t at33;  // what the reply names at byte 33
    std::uint8_t status;
    const char* line;
  };
  // The code decides the outcome. 2300, 2302 and 2304 end the call just as success does, while
  // 2301 and 3300 keep it. For a refusal the value at byte 33 makes no difference: 2301 gives the
  // same result with 900 and with 7.
  const Row rows[] = {
      {0, CALL, IDLE, nullptr},
      {2300, CALL, IDLE, "info channel leave refused (CallNotFound) — the server has already lost us; tearing down anyway"},
      {2302, CALL, IDLE,
       "info channel leave refused (CallParticipantNotFound) — the server has already lost us; tearing down anyway"},
      {2304, CALL, IDLE,
       "info channel leave refused (CallAlreadyEnded) — the server has already lost us; tearing down anyway"},
      {2301, CALL, IN_CALL, "warning channel leave refused (CallAlreadyExists) — still in the room"},
      // Refusals sent back as the request: byte 33 is the channel, 7.
      {2301, 7, IN_CALL, "warning channel leave refused (CallAlreadyExists) — still in the room"},
      {3300, 7, IN_CALL, "warning channel leave refused (SessionNotAuthenticated) — still in the room"},
      {2300, 7, IDLE, "info channel leave refused (CallNotFound) — the server has already lost us; tearing down anyway"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.code << " naming " << row.at33);
    enter_room();
    // The microphone is the only thing switched on, so a kept room should raise "track 0 on" and
    // nothing else.
    w().get_mut<CallView>(shell_)->set_microphone(1);
    // A switch rather than a plain leave, so that there is a pending room whose fate can be
    // checked.
    w().trigger(VoiceRoomSwitchRequested{{}, 3, 8});
    w().flush();
    const std::uint64_t leave_id = load<std::uint64_t>(transport_->sent.front().data() + 6);
    take();
    raised();
    quon_engine::testing::LogCapture lines({TARGET});
    w().trigger(leave_reply(leave_id, row.code, row.at33));
    w().flush();
    EXPECT_EQ(status(), row.status);
    // 2301 and 3300 end up in the session, but the refusals that tear down leave 0 there, as a
    // successful leave does.
    EXPECT_EQ(w().get<CallSessionState>(shell_)->error_code(), row.status == IN_CALL ? row.code : 0)
        << "a refusal that keeps the room is shown as the session's last error";
    EXPECT_EQ(w().get<PendingVoiceLeave>(shell_), nullptr);
    EXPECT_EQ(w().contains(call_), row.status == IN_CALL);
    EXPECT_EQ(pending().has_value(), row.status == IDLE) << "a refused leave abandons the switch";
    EXPECT_EQ(raised(), row.status == IN_CALL ? std::vector<std::string>{"track 0 on"} : std::vector<std::string>{})
        << "the microphone the leave stopped is live again in the kept room";
    std::vector<std::string> logged;
    for (const auto& l : lines.lines()) {
      // Narrows the capture to lines about the leave, so other messages on the same target don't
      // matter.
      if (l.find("channel leave") != std::string::npos) logged.push_back(l);
    }
    EXPECT_EQ(logged, row.line ? std::vector<std::string>{row.line} : std::vector<std::string>{});
    // A refused leave keeps its call entity. enter_room() spawns a new one for the next row, and
    // two calls with the same id must not exist together.
    if (w().contains(call_)) w().despawn(call_);
    // Rows that end in Idle still hold the pending room for 3/8, since no update has run to send
    // its join.
    w().commands().entity(shell_).remove<PendingVoiceRoom>();
    *w().get_mut<CallSessionState>(shell_) = CallSessionState::default_();
    w().flush();
  }
}

// A refused leave puts the room back as it was before the leave: the
// microphone, camera and share the leave stopped are switched on again (the
// share on the source picked before), and the session's notice carries the
// refusal's code for the user.
TEST_F(VoiceControlTest, ARefusedLeavePutsTheRoomBackAsItWasAndSaysWhy) {
  enter_room();
  w().get_mut<CallView>(shell_)->set_microphone(1);
  w().get_mut<CallView>(shell_)->set_camera(1);
  w().get_mut<CallView>(shell_)->set_screen_share(1);
  // Both fields are non-zero, so a source put back with only its id, or with default values, would
  // fail the checks below.
  w().commands().entity(shell_).insert(ChosenScreenSource{5, 1});
  w().flush();
  w().trigger(common::event::VoiceRoomLeft{});
  w().flush();
  const std::uint64_t leave_id = load<std::uint64_t>(transport_->sent.front().data() + 6);
  ASSERT_EQ(status(), LEAVING);
  // The leave has removed the source, so finding it again after the reply proves that it was put
  // back.
  ASSERT_EQ(w().get<ChosenScreenSource>(shell_), nullptr);
  take();
  raised();
  notices();
  w().trigger(leave_reply(leave_id, 2301));
  w().flush();
  EXPECT_EQ(status(), IN_CALL);
  EXPECT_EQ(w().get<CallSessionState>(shell_)->error_code(), 2301);
  // Restored in the order of their kinds: microphone, camera, share.
  EXPECT_EQ(raised(), (std::vector<std::string>{"track 0 on", "track 1 on", "track 2 on"}));
  ASSERT_NE(w().get<ChosenScreenSource>(shell_), nullptr);
  EXPECT_EQ(w().get<ChosenScreenSource>(shell_)->id, 5u);
  EXPECT_EQ(w().get<ChosenScreenSource>(shell_)->kind, 1);
  // The session is the only thing announced. The CallView notices from the leave itself were
  // drained before the reply.
  EXPECT_EQ(notices(), (std::vector<std::uint32_t>{CallSessionState::TAG}));
  EXPECT_TRUE(take().empty());

  // Left again with only the microphone on: nothing else comes back.
  w().get_mut<CallView>(shell_)->set_camera(0);
  // With camera and share off, the second refusal must restore only what was on at this leave and
  // must not reuse what the first one remembered.
  w().get_mut<CallView>(shell_)->set_screen_share(0);
  w().trigger(common::event::VoiceRoomLeft{});
  w().flush();
  // take() emptied the transport above, so the front record is the second leave.
  const std::uint64_t again = load<std::uint64_t>(transport_->sent.front().data() + 6);
  raised();
  w().trigger(leave_reply(again, 2301));
  w().flush();
  EXPECT_EQ(status(), IN_CALL);
  EXPECT_EQ(raised(), (std::vector<std::string>{"track 0 on"}));
}

TEST_F(VoiceControlTest, ALeaveReplyThatIsNotOursChangesNothing) {
  enter_room();
  w().trigger(common::event::VoiceRoomLeft{});
  w().flush();
  const std::uint64_t leave_id = load<std::uint64_t>(transport_->sent.front().data() + 6);
  quon_engine::testing::LogCapture lines({TARGET});
  w().trigger(leave_reply(leave_id + 1, 0));
  // The first reply has the right call but the wrong request id, this one the reverse. A
  // successful reply has to match on both, whereas the refusals that name the channel are accepted
  // on the id.
  w().trigger(leave_reply(leave_id, 0, /*call=*/55));
  w().flush();
  // The line names the reply's call and then the session's. The first therefore shows 900 twice,
  // because only the request id differs.
  EXPECT_EQ(lines.lines(),
            (std::vector<std::string>{
                "warning ignoring channel leave echo for SnowflakeId(900); current call is SnowflakeId(900) in Leaving",
                "warning ignoring channel leave echo for SnowflakeId(55); current call is SnowflakeId(900) in Leaving"}));
  EXPECT_EQ(status(), LEAVING);
  EXPECT_TRUE(w().contains(call_));
  EXPECT_NE(w().get<PendingVoiceLeave>(shell_), nullptr);
}

TEST_F(VoiceControlTest, AJoinReplyCountsOnlyForTheJoinInFlight) {
  select(3, 7);
  w().trigger(common::event::VoiceRoomToggled{});
  w().flush();
  // Kept for the whole test, because the pending room that holds it is dropped when the join
  // fails. The steps below build on each other, so their order matters.
  const std::uint64_t rid = pending()->request_id;
  take();

  // A stale reply (an earlier join's) while Creating: ignored.
  w().trigger(join_reply(rid + 5, 0));
  w().flush();
  EXPECT_EQ(status(), CREATING);
  EXPECT_TRUE(pending());
  EXPECT_TRUE(w().resource<Deferred>().entries.empty());

  // Leaving while the join is under way sends nothing; the join goes on.
  w().trigger(common::event::VoiceRoomLeft{});
  // Unlike a leave from inside a room, this one neither sends a request nor drops the pending
  // room.
  w().flush();
  EXPECT_TRUE(take().empty());
  ASSERT_TRUE(pending());

  // A failed join: Failed with the code, the pending room dropped.
  w().trigger(join_reply(rid, 2300));
  w().flush();
  EXPECT_EQ(status(), FAILED);
  EXPECT_EQ(w().get<CallSessionState>(shell_)->error_code(), 2300);
  EXPECT_FALSE(pending());

  // A reply while not Creating is only logged.
  quon_engine::testing::LogCapture lines({TARGET});
  w().trigger(join_reply(rid, 0));
  w().flush();
  EXPECT_EQ(status(), FAILED);
  // The line gives the phase the session was in when the reply came, and the room that the reply
  // names. The session stays Failed although this reply reports success.
  EXPECT_EQ(lines.lines(), (std::vector<std::string>{
                               "info voice room join response phase=Failed server_id=3 channel_id=7 error=None"}));

  // An anonymous create holding the session in Creating: no voice reply takes it.
  set_status(CREATING);
  // The status alone would let this reply through. There is no pending room any more, so no
  // request id can match it.
  w().trigger(join_reply(rid, 0));
  w().flush();
  EXPECT_EQ(status(), CREATING);
  EXPECT_EQ(w().get<CallSessionState>(shell_)->call_id(), 0u);

  // An error code the enumeration does not define is kept as 0.
  set_status(IDLE);
  // Room 3/7 is still selected from the start of the test, so the toggle joins it again.
  w().trigger(common::event::VoiceRoomToggled{});
  w().flush();
  w().trigger(join_reply(pending()->request_id, 65000));
  w().flush();
  // The stored code is 0, as it is after success, so only the status shows that the join failed.
  EXPECT_EQ(status(), FAILED);
  EXPECT_EQ(w().get<CallSessionState>(shell_)->error_code(), 0);
}

TEST_F(VoiceControlTest, APendingRoomWaitsForTheOldCallAndDiesWithTheConnection) {
  w().commands().entity(shell_).insert(PendingVoiceRoom{3, 8, 0});
  // The session is Idle and the connection is up, so the existence of this entity is the only
  // thing holding the join back.
  const ecs::Entity old_call = w().spawn(CallSession::new_(CALL));
  w().flush();
  app_.update();
  EXPECT_TRUE(take().empty()) << "the previous call entity still exists";
  w().despawn(old_call);
  set_status(LEAVING);
  app_.update();
  EXPECT_TRUE(take().empty()) << "a transition is pending";
  // The old call and the transition are now both out of the way. The connection must be changed
  // before the next update, which would otherwise send the join.
  set_status(IDLE);
  auto c = w().get_mut<ConnectionState>(shell_);
  c->set_status(1);
  app_.update();
  EXPECT_TRUE(take().empty());
  EXPECT_FALSE(pending()) << "a pending room does not survive a lost connection";
}

}  // namespace
}  // namespace quon_engine::features::dashboard::voice
