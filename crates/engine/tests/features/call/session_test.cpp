// The session lifecycle: the transition table as a pure function (each row
// with its log line), then the observers carrying it out against a recording
// send path.

#include <gtest/gtest.h>

#include "../../recording_transport.hpp"
#include "../../support.hpp"
#include "base/log.hpp"
#include "base/testing/log_capture.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/call/session/lifecycle.hpp"
#include "quon_engine/features/call/session/participant.hpp"

namespace quon_engine::features::call::session {
namespace {

using lc::Event;
using lc::Status;
namespace prim = ::fenk_protocol::entity::primitives;
using Name = prim::string::FixedString<48>;

// Rows feed `step` directly, with no app, so a failure here points at the table itself and not at
// the observers that the fixture tests further down drive.
TEST(Lifecycle, TransitionTable) {
  using namespace lifecycle;
  // `actions` is the whole bit set expected, so an extra action fails a row just as a missing one
  // does. An empty `line` means the transition must log nothing.
  struct Row {
    Status from;
    Input in;
    Status next;
    std::uint32_t actions;
    std::string line;
  };
  // Sets `request_matches` explicitly, since a reply counts only when it answers the request being
  // waited for. Passing false gives the stale reply, which must leave the status and actions
  // untouched even with error 0.
  auto reply = [](Event e, std::uint16_t error, bool matches = true) {
    Input i{e, error};
    i.request_matches = matches;
    return i;
  };
  auto leave_intent = [](bool current) {
    Input i{Event::LeaveIntent};
    i.current_call = current;
    return i;
  };
  // `ours` says whether the leave being answered belongs to the current call. It can be false
  // because a new create or join is accepted while still Leaving, so the old call's answer may
  // arrive during the next call.
  auto leave_reply = [](std::uint16_t error, bool ours) {
    Input i{Event::LeaveReply, error};
    i.ours = ours;
    return i;
  };
  // The leave replies show why `ours` matters. In Leaving with `ours` true, a success gives
  // DESPAWN_CALL | RESET and Idle. In Creating with `ours` false, the same success gives
  // DESPAWN_CALL alone: the old call's entities go, but a RESET would wipe out the call now being
  // created. Refusals 2300, 2302 and 2304 count as already having left, while 2311 sets the error
  // for our own call and does nothing for another one.
  const Row rows[] = {
      {Status::Idle, {Event::CreateIntent}, Status::Creating, SEND_CREATE, ""},
      {Status::Failed, {Event::CreateIntent}, Status::Creating, SEND_CREATE, ""},
      {Status::Leaving, {Event::CreateIntent}, Status::Creating, SEND_CREATE, ""},
      {Status::Idle, {Event::JoinIntent}, Status::Joining, SEND_JOIN, ""},
      {Status::Leaving, {Event::JoinIntent}, Status::Joining, SEND_JOIN, ""},
      {Status::Joining, {Event::CreateIntent}, Status::Joining, 0, "create ignored: the call is already Joining"},
      {Status::InCall, {Event::CreateIntent}, Status::InCall, 0, "create ignored: the call is already InCall"},
      {Status::Creating, {Event::JoinIntent}, Status::Creating, 0, "join ignored: the call is already Creating"},
      {Status::Creating, reply(Event::CreateReply, 0), Status::InCall, ESTABLISH, ""},
      {Status::Creating, reply(Event::CreateReply, 2300), Status::Failed, SET_ERROR, "call Creating failed: CallNotFound"},
      {Status::Joining, reply(Event::JoinReply, 0), Status::InCall, ESTABLISH, ""},
      {Status::Joining, reply(Event::JoinReply, 2310), Status::Failed, SET_ERROR, "call Joining failed: CallFull"},
      {Status::Joining, reply(Event::JoinReply, 3819), Status::Failed, SET_ERROR, "call Joining failed: None"},
      {Status::Creating, reply(Event::JoinReply, 0), Status::Creating, 0, ""},
      {Status::InCall, reply(Event::CreateReply, 0), Status::InCall, 0, ""},
      {Status::Creating, reply(Event::CreateReply, 0, false), Status::Creating, 0,
       "ignoring the reply to request 4: the call is Creating waiting for request 5"},
      {Status::InCall, leave_intent(true), Status::Leaving, SEND_LEAVE | END_CALL_MEDIA | CLEAR_SHARE, ""},
      {Status::Idle, leave_intent(true), Status::Leaving, SEND_LEAVE | END_CALL_MEDIA | CLEAR_SHARE, ""},
      {Status::InCall, leave_intent(false), Status::InCall, 0, "leave intent for 77 ≠ current call; ignored"},
      {Status::Leaving, leave_reply(0, true), Status::Idle, DESPAWN_CALL | RESET, ""},
      {Status::Leaving, leave_reply(2304, true), Status::Idle, DESPAWN_CALL | RESET,
       "leave refused for SnowflakeId(77) (CallAlreadyEnded) — the server has already lost us; tearing down anyway"},
      {Status::Leaving, leave_reply(2302, true), Status::Idle, DESPAWN_CALL | RESET,
       "leave refused for SnowflakeId(77) (CallParticipantNotFound) — the server has already lost us; tearing down anyway"},
      {Status::Leaving, leave_reply(2311, true), Status::Idle, DESPAWN_CALL | RESET | SET_ERROR,
       "leave refused for SnowflakeId(77) (CallPermissionDenied) — the call's media already ended; the call ends here"},
      {Status::Creating, leave_reply(0, false), Status::Creating, DESPAWN_CALL, ""},
      {Status::Creating, leave_reply(2300, false), Status::Creating, DESPAWN_CALL,
       "leave refused for SnowflakeId(77) (CallNotFound) — the server has already lost us; tearing down anyway"},
      {Status::Creating, leave_reply(2311, false), Status::Creating, 0,
       "leave refused for SnowflakeId(77) (CallPermissionDenied) — not the current call; nothing changes"},
      {Status::InCall, {Event::LinkNotConnected}, Status::Idle, END_EVERY_CALL | RESET,
       "link is Connecting while the call is InCall — ending the call"},
      {Status::Failed, {Event::LinkNotConnected}, Status::Idle, END_EVERY_CALL | RESET,
       "link is Connecting while the call is Failed — ending the call"},
      {Status::Idle, {Event::LinkNotConnected}, Status::Idle, 0, ""},
  };
  for (const Row& r : rows) {
    const Transition t = step(r.from, r.in);
    // The fixed arguments appear in the expected texts: 77 is the call id, "Connecting" the link's
    // status, 4 the request a reply answers and 5 the one awaited.
    const std::string text = line_text(t.line, r.from, r.in, 77, "Connecting", 4, 5);
    SCOPED_TRACE(text);
    EXPECT_EQ(t.next, r.next);
    EXPECT_EQ(t.actions, r.actions);
    EXPECT_EQ(text, r.line);
  }
}

// Captures a target's lines at debug level and above.
class Lines : public ::base::testing::LogCapture {
 public:
  // The tests pass `count` either a full line or only a part of one, so a short text such as
  // "ending the call" also finds longer lines.
  explicit Lines(const char* target) : LogCapture({target}, ::base::log::Level::debug) {}
};

// `records` is a reference into `*held`, so `held` must stay declared first: members are
// initialised in declaration order. The fixture hands `held` to the recorder, and tests read the
// same list through `records`.
struct Sent {
  std::shared_ptr<testing::ControlRecords::Records> held = std::make_shared<testing::ControlRecords::Records>();
  testing::ControlRecords::Records& records = *held;
};
struct Seen {
  std::vector<std::uint64_t> ended;
  int device_refreshes = 0;
};
// Keeps the ids in order of arrival, so comparing the whole vector also catches a call that is
// ended twice.
void on_end(ecs::On<lc::EndCallMedia> e, ecs::ResMut<Seen> s) { s->ended.push_back(e->call_id); }
void on_refresh(ecs::On<common::event::CallDevicesUpdateIntent>, ecs::ResMut<Seen> s) { ++s->device_refreshes; }

class Session : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    build(app);
    // The two observers below take `Seen` as a resource, so it is put in place before they can
    // run.
    app.init_resource<Seen>();
    app.add_observer<&on_end>();
    app.add_observer<&on_refresh>();
    sent = std::make_shared<Sent>();
    testing::record_requests(app, sent->held);
    w().resource<client_transport::RequestId>().value = 99;  // the first request is 100
    runner = std::make_unique<ecs::ManualRunner>(app);
    // Every test starts from this link status, with one update already run on it.
    // LostLinkEndsEveryCall later moves it to 1, which the log names Connecting.
    w().get_mut<ConnectionState>(shell(app))->set_status(2);
    runner->update();
  }
  ecs::World& w() { return app.world(); }
  const CallSessionState& state() { return *w().get<CallSessionState>(shell(app)); }
  std::uint32_t tag(std::size_t i) { return prim::RecordView(sent->records.at(i)).tag(); }
  // Record `i` must really be of type R. The `at` call throws when fewer records were sent, which
  // fails the test instead of reading past the end.
  template <class R>
  R sent_as(std::size_t i) {
    return *R::parse(sent->records.at(i));
  }
  // The service's answer to sent record `i`.
  template <class R>
  R reply_to(std::size_t i, std::uint16_t error) {
    // Starting from the sent record keeps its request id, which is what makes the answer match.
    // Only the error code changes, 0 meaning success.
    R r = sent_as<R>(i);
    r.set_error_code(error);
    return r;
  }
  // A create reply carrying the new call and the local participant.
  CreateReply created(std::uint64_t call, std::uint64_t participant) {
    // Always answers record 0, so the create must be the first request the test sends.
    CreateReply r = reply_to<CreateReply>(0, 0);
    r.set_call_id(call);
    r.set_participant_id(participant);
    return r;
  }

  // `runner` is built on `app` and declared after it, so it is destroyed first.
  ecs::App app;
  std::shared_ptr<Sent> sent;
  std::unique_ptr<ecs::ManualRunner> runner;
};

TEST_F(Session, CreateReplyMatchedByRequestId) {
  Lines establish("quon_engine::features::call::session::establish");
  w().resource<identity::AnonIdentity>().set_name("Ann");
  w().trigger(common::event::AnonymousCallCreateIntent{});
  // An ASSERT, because everything below reads record 0.
  ASSERT_EQ(sent->records.size(), 1u);
  auto request = sent_as<CreateReply>(0);
  EXPECT_EQ(request.size(), 113u);
  EXPECT_EQ(request.session_mode(), 3u);
  EXPECT_EQ(request.capabilities() & 1, 1u);
  EXPECT_EQ(request.display_name(), "Ann");
  EXPECT_EQ(request.identity_id(), state().identity_id());
  // Without this check, an id left at zero on both sides would pass the comparison above.
  EXPECT_NE(state().identity_id(), 0u);
  EXPECT_EQ(state().status(), Status::Creating);

  // A reply to another request is ignored with a debug line.
  auto stale = created(9, 10);
  // Apart from this id the reply is a valid success for call 9, so only the mismatch of 99 with
  // 100 can keep the status at Creating.
  stale.set_request_id(99);
  w().trigger(stale);
  EXPECT_EQ(state().status(), Status::Creating);
  EXPECT_EQ(establish.count("ignoring the reply to request 99: the call is Creating waiting for request 100"), 1u);

  // The sound server is shared with other tests, whose devices come and go:
  // count only the refreshes the call's start asks for (no update runs
  // between the reply and the flush).
  const int refreshes_before = w().resource<Seen>().device_refreshes;
  w().trigger(created(700, 701));
  EXPECT_EQ(state().status(), Status::InCall);
  EXPECT_EQ(state().call_id(), 700u);
  EXPECT_EQ(state().local_participant_id(), 701u);
  // The reply moves the state at once but leaves one deferred entry behind, and the device refresh
  // is counted only after the flush.
  EXPECT_EQ(w().resource<pending::Deferred>().entries.size(), 1u);
  w().flush();
  EXPECT_EQ(w().resource<Seen>().device_refreshes - refreshes_before, 1);
  // A repeated reply changes nothing.
  w().trigger(created(800, 801));
  // This reply carries the right request id, 100, but the call is already InCall, so call 800 must
  // not replace 700.
  EXPECT_EQ(state().call_id(), 700u);
}

TEST_F(Session, RefusedJoinKeepsItsCode) {
  Lines establish("quon_engine::features::call::session::establish");
  // Set before the intent, since the join request takes the call's code from the view.
  w().get_mut<CallView>(shell(app))->set_call_code(0x0102030405060708);
  w().trigger(common::event::AnonymousCallJoinIntent{});
  auto request = sent_as<JoinReply>(0);
  EXPECT_EQ(request.size(), 105u);
  // The code 0x0102030405060708 travels with its lowest byte first, so byte 0 is 0x08.
  EXPECT_EQ(request.call_id_image()[0], 0x08);
  EXPECT_EQ(state().status(), Status::Joining);
  w().trigger(reply_to<JoinReply>(0, 2300));
  EXPECT_EQ(state().status(), Status::Failed);
  EXPECT_EQ(state().error_code(), 2300);
  EXPECT_EQ(establish.count("call Joining failed: CallNotFound"), 1u);
}

TEST_F(Session, LeaveEndsTheCallEvenWhenRefused) {
  Lines leave("quon_engine::features::call::session::leave");
  w().trigger(common::event::AnonymousCallCreateIntent{});
  w().trigger(created(700, 701));
  w().trigger(participant::CallSession::new_(700));
  w().trigger(participant::CallSessionParticipant::new_(5, 700, 55, 0x10, 3, Name{}));
  w().trigger(participant::CallSessionTrack::new_(50, 700, 1, 0, 5, 1));
  // Turned on so that the leave has a toggle to clear.
  w().get_mut<CallView>(shell(app))->set_screen_share(1);
  runner->update();
  // The create request and the local tracks' publish requests went out.
  const std::size_t base = sent->records.size();

  w().trigger(common::event::AnonymousCallLeaveIntent{{}, 123});
  EXPECT_EQ(leave.count("leave intent for 123 ≠ current call; ignored"), 1u);
  // Leaving call 123 while in call 700 must send nothing.
  EXPECT_EQ(sent->records.size(), base);

  w().trigger(common::event::AnonymousCallLeaveIntent{{}, 700});
  // The order is fixed: first the unsubscribe for track 50, then the leave itself. The indexes
  // below rely on both being there.
  ASSERT_EQ(sent->records.size(), base + 2);
  auto unsubscribe = sent_as<ev::anonymous::call::track::unsubscribe::AnonymousCallTrackUnsubscribeRequest>(base);
  EXPECT_EQ(unsubscribe.call_id(), 700u);
  // The unsubscribe names the local participant, 701, and not participant 5 announced above.
  EXPECT_EQ(unsubscribe.participant_id(), 701u);
  EXPECT_EQ(unsubscribe.track_id(), 50u);
  EXPECT_EQ(tag(base + 1), LeaveReply::TAG);
  EXPECT_EQ(state().status(), Status::Leaving);
  EXPECT_EQ(w().get<CallView>(shell(app))->screen_share(), 0);
  w().flush();
  EXPECT_EQ(w().resource<Seen>().ended, std::vector<std::uint64_t>{700});

  // Refused for a reason other than a lost call: the call still ends here.
  w().trigger(reply_to<LeaveReply>(base + 1, 2311));
  w().flush();
  EXPECT_EQ(state().status(), Status::Idle);
  // The error has to outlive the reset: the status is back to Idle and the call id is 0, yet 2311
  // is still readable.
  EXPECT_EQ(state().error_code(), 2311);
  EXPECT_EQ(state().call_id(), 0u);
  EXPECT_EQ(leave.count("leave refused for SnowflakeId(700) (CallPermissionDenied) — the call's media already ended"), 1u);
  // Despawning the call must take its track along, so both queries have to come back empty.
  std::size_t calls = 0, tracks = 0;
  for (auto e : w().query<ecs::Entity, ecs::With<participant::CallSession>>()) ++calls, (void)e;
  for (auto e : w().query<ecs::Entity, ecs::With<participant::CallSessionTrack>>()) ++tracks, (void)e;
  EXPECT_EQ(calls, 0u);
  EXPECT_EQ(tracks, 0u);
}

TEST_F(Session, LostLinkEndsEveryCall) {
  Lines link("quon_engine::features::call::session::link");
  w().trigger(common::event::AnonymousCallCreateIntent{});
  w().trigger(created(700, 701));
  w().trigger(participant::CallSession::new_(700));
  runner->update();
  w().get_mut<ConnectionState>(shell(app))->set_status(1);
  runner->update();
  EXPECT_EQ(state().status(), Status::Idle);
  EXPECT_EQ(link.count("link is Connecting while the call is InCall — ending the call"), 1u);
  EXPECT_EQ(w().resource<Seen>().ended, std::vector<std::uint64_t>{700});
  EXPECT_TRUE(w().resource<pending::Deferred>().entries.empty());
  runner->update();
  // The link is still down in this second update, but the state is Idle by now, so the call is not
  // ended or logged again.
  EXPECT_EQ(link.count("ending the call"), 1u);
}

TEST_F(Session, WithoutASendPathNothingMoves) {
  Lines create("quon_engine::features::call::session::create");
  w().remove_resource<vorla_framework::transport::TransportService>();
  w().trigger(common::event::AnonymousCallCreateIntent{});
  // The status must not reach Creating, because with nothing sent no reply could ever move it on.
  EXPECT_EQ(state().status(), Status::Idle);
  EXPECT_EQ(create.count("call requests are not available yet: the create is not sent"), 1u);
}

TEST_F(Session, ShareToggleIsClearedOutsideACall) {
  Lines exit("quon_engine::features::call::session::exit");
  // The session is still Idle here, so a single update has to switch the toggle back off.
  w().get_mut<CallView>(shell(app))->set_screen_share(1);
  runner->update();
  EXPECT_EQ(w().get<CallView>(shell(app))->screen_share(), 0);
  EXPECT_EQ(exit.count("no call to share into — clearing the screen-share toggle"), 1u);
}

}  // namespace
}  // namespace quon_engine::features::call::session
