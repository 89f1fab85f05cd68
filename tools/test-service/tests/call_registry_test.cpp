// The call registry as its clients see it: the records it answers and
// pushes, to whom and in which order, for the requests of the client's call
// records (built with the client's own builders).

#include "quon_test_service/call_registry.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/base58.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/error.hpp"
#include "records.hpp"

namespace quon_test_service {
namespace {

using namespace records;

namespace ev = fenk_protocol::entity::events;
namespace prim = fenk_protocol::entity::primitives;
using fenk_protocol::ServiceErrorCode;
using Name = prim::string::FixedString<48>;
using Create = ev::anonymous::call::session::create::AnonymousCallCreateRequest;
using Join = ev::anonymous::call::session::join::AnonymousCallJoinRequest;
using Leave = ev::anonymous::call::session::leave::AnonymousCallLeaveRequest;
using Publish = ev::anonymous::call::track::publish::AnonymousCallTrackPublishRequest;
using Subscribe = ev::anonymous::call::track::subscribe::AnonymousCallTrackSubscribeRequest;
using Unsubscribe = ev::anonymous::call::track::unsubscribe::AnonymousCallTrackUnsubscribeRequest;
using State = ev::anonymous::call::track::state::AnonymousCallTrackStateRequest;
using CallSession = fenk_protocol::entity::call::session::metadata::CallSession;
using Participant = fenk_protocol::entity::call::session::participant::CallSessionParticipant;
using Track = fenk_protocol::entity::call::session::track::CallSessionTrack;



// A registry with identifiers 1001, 1002, ... and the clients' side of it:
// what each connection has received, and the identifiers the replies gave.
struct Fixture {
  Fixture() : registry(options()) {}
  // Static, so a test can take these options, change them and build a registry of its own before
  // one exists.
  static CallRegistryOptions options() {
    CallRegistryOptions o;
    o.max_participants = 4;
    // The counter lives inside the closure and is raised before it is returned, so the first draw
    // is 1001. Each call of options() starts again at 1000, which makes the identifiers repeatable
    // from test to test.
    o.random = [n = std::uint64_t{1000}]() mutable { return ++n; };
    return o;
  }
  // Files the records under their recipients and also returns them in sending order. Tests need
  // the returned list to check order across connections, because the inbox keeps order just within
  // one connection.
  std::vector<Outgoing> send(std::uint64_t conn, const Bytes& record) {
    auto out = registry.on_record(conn, record);
    for (const auto& o : out) inbox[o.conn].push_back(o.record);
    return out;
  }
  // Takes a typed request and serialises it first. An argument that is already Bytes picks the
  // plain overload above, since a non-template wins on an equal match, so the call inside does not
  // recurse.
  template <class R>
  std::vector<Outgoing> send(std::uint64_t conn, const R& record) {
    return send(conn, bytes(record));
  }
  // Creates a call from `conn`: (call, participant).
  std::pair<std::uint64_t, std::uint64_t> create(std::uint64_t conn, std::string_view name = "ann") {
    // The identity is 500 plus the connection number, so connection 1 creates as 501. The reply is
    // the first record out, with the call at offset 33 and the new participant at 41.
    auto out = send(conn, Create::new_(7, 500 + conn, Name::from_str_truncated(name)));
    EXPECT_EQ(error(out.at(0).record), 0);
    return {u64(out[0].record, 33), u64(out[0].record, 41)};
  }
  std::uint64_t join(std::uint64_t conn, std::uint64_t call, std::string_view name = "bob") {
    auto out = send(conn, Join::new_(8, call, 500 + conn, Name::from_str_truncated(name)));
    EXPECT_EQ(error(out.at(0).record), 0);
    // A join reply has the participant at 33, the place where a create reply has the call.
    return u64(out[0].record, 33);
  }
  std::uint64_t publish(std::uint64_t conn, std::uint64_t call, std::uint64_t participant, std::uint8_t kind) {
    auto out = send(conn, Publish::new_(9, call, participant, kind, 1));
    // Here the reply is the last record, behind the track pushes to the members, so back() is read
    // instead of the first element. The track identifier sits at offset 34.
    EXPECT_EQ(error(out.back().record), 0);
    return u64(out.back().record, 34);
  }
  // Empties the inbox as it reads, so a later check sees just what arrived since. A connection
  // that has received nothing yields an empty list.
  std::vector<Bytes> take(std::uint64_t conn) { return std::exchange(inbox[conn], {}); }
  // Goes through take(), so the records are gone afterwards and only their tags remain.
  std::vector<std::uint32_t> tags(std::uint64_t conn) {
    std::vector<std::uint32_t> t;
    for (const auto& r : take(conn)) t.push_back(tag(r));
    return t;
  }

  CallRegistry registry;
  std::map<std::uint64_t, std::vector<Bytes>> inbox;
};

TEST(CallRegistry, CreateAnswersWithTheCallAndItsFirstMember) {
  Fixture f;
  auto out = f.send(1, Create::new_(77, 501, Name::from_str_truncated("Ann")));
  // The creator gets three records in a fixed order: the reply, the session, then its own
  // participant record.
  ASSERT_EQ(out.size(), 3u);
  for (const auto& o : out) EXPECT_EQ(o.conn, 1u);
  const Bytes& reply = out[0].record;
  EXPECT_EQ(tag(reply), Create::TAG);
  EXPECT_EQ(reply.size(), Create::SIZE);
  EXPECT_EQ(u64(reply, 6), 77u);  // the request identifier comes back
  EXPECT_EQ(error(reply), 0);
  const std::uint64_t call = u64(reply, 33), me = u64(reply, 41);
  EXPECT_NE(call, 0u);
  EXPECT_NE(me, 0u);
  EXPECT_NE(call, me);

  auto session = CallSession::parse(out[1].record);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->call_id(), call);
  auto p = Participant::parse(out[2].record);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->participant_id(), me);
  EXPECT_EQ(p->call_id(), call);
  EXPECT_EQ(p->identity_id(), 501u);
  EXPECT_EQ(p->roster_flags(), PRESENT_FLAG);
  EXPECT_EQ(p->capabilities(), 3u);  // the capabilities the request advertised
  EXPECT_EQ(p->display_name(), "Ann");

  // The code is the call identifier's 8 big-endian bytes in Base58.
  auto decoded = base::base58::decode(call_code_text(call), 8);
  // Decoding has to give exactly 8 bytes, so leading zero bytes of a small identifier must survive
  // the text form.
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 8u);
  std::uint64_t value = 0;
  // Folds the bytes in from the most significant end; the shift binds tighter than the or. For an
  // identifier of 1001 the last two bytes are 3 and 233, and 3 * 256 + 233 gives 1001 again.
  for (auto b : *decoded) value = value << 8 | b;
  EXPECT_EQ(value, call);
  EXPECT_EQ(f.registry.call_count(), 1u);
}

TEST(CallRegistry, JoinerLearnsTheWholeCallAndMembersLearnTheJoiner) {
  Fixture f;
  auto [call, ann] = f.create(1);
  const std::uint64_t mic = f.publish(1, call, ann, 0);
  // Drops what ann received for her own create and publish, so that her inbox later shows just the
  // effect of bob's join.
  f.take(1);
  const std::uint64_t bob = f.join(2, call, "Bob");
  EXPECT_NE(bob, ann);

  auto got = f.take(2);
  // Five records: the reply, the session, two participants (ann and bob) and ann's one track. A
  // track published before the join reaches the joiner this way.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(tag(got[0]), Join::TAG);
  EXPECT_EQ(u64(got[0], 17), call);
  EXPECT_EQ(tag(got[1]), CallSession::TAG);
  EXPECT_EQ(u64(got[2], 6), ann);  // members in join order, the joiner last
  EXPECT_EQ(u64(got[3], 6), bob);
  EXPECT_EQ(Participant::parse(got[3])->display_name(), "Bob");
  auto t = Track::parse(got[4]);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->track_id(), mic);
  EXPECT_EQ(t->call_id(), call);
  EXPECT_EQ(t->owner_id(), ann);
  EXPECT_EQ(t->kind(), 0);
  EXPECT_EQ(t->enabled(), 1);

  auto ann_got = f.take(1);
  // A member already in the call gets one participant record for the newcomer and no second copy
  // of the session or tracks.
  ASSERT_EQ(ann_got.size(), 1u);
  EXPECT_EQ(u64(ann_got[0], 6), bob);
  EXPECT_EQ(Participant::parse(ann_got[0])->roster_flags(), PRESENT_FLAG);
}

TEST(CallRegistry, TracksReachEveryMemberWithStateAndSubscriptions) {
  Fixture f;
  auto [call, ann] = f.create(1);
  const std::uint64_t bob = f.join(2, call);
  f.join(3, call);
  f.take(1), f.take(2), f.take(3);

  // Publish: the track record to every member, then the reply.
  auto out = f.send(1, Publish::new_(40, call, ann, 1, 0));
  // Three pushes and one reply. The publisher is among the members pushed to, so connection 1
  // appears twice and sees the track record before the reply that names it.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ((std::vector<std::uint64_t>{out[0].conn, out[1].conn, out[2].conn, out[3].conn}),
            (std::vector<std::uint64_t>{1, 2, 3, 1}));
  const std::uint64_t camera = u64(out[3].record, 34);
  EXPECT_EQ(tag(out[3].record), Publish::TAG);
  EXPECT_EQ(u64(out[0].record, 6), camera);
  // Published disabled on purpose: the state request below then makes a visible change from 0 to
  // 1.
  EXPECT_EQ(Track::parse(out[1].record)->enabled(), 0);
  f.take(1), f.take(2), f.take(3);

  // State: the echo to the publisher, the push to the others.
  f.send(1, State::new_(41, call, ann, camera, 1));
  auto echo = f.take(1);
  ASSERT_EQ(echo.size(), 1u);
  EXPECT_EQ(tag(echo[0]), State::TAG);
  EXPECT_EQ(error(echo[0]), 0);
  // In the echo the new state is the byte at 41, right behind the 8-byte track identifier at 33.
  // In the shorter push to the others it is the last byte, 30 of 31.
  EXPECT_EQ(echo[0][41], 1);
  for (std::uint64_t other : {2, 3}) {
    auto got = f.take(other);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 31u);
    EXPECT_EQ(tag(got[0]), TRACK_STATE_TAG);
    EXPECT_EQ(u64(got[0], 6), call);
    EXPECT_EQ(u64(got[0], 14), camera);
    EXPECT_EQ(got[0][30], 1);
  }

  // Subscribe: the reply to the subscriber, the notice to the publisher once.
  for (int twice = 0; twice < 2; ++twice) f.send(2, Subscribe::new_(42, ann, call, camera));
  auto replies = f.take(2);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(error(replies[0]), 0);
  EXPECT_EQ(u64(replies[0], 33), camera);
  auto notice = f.take(1);
  ASSERT_EQ(notice.size(), 1u);
  EXPECT_EQ(tag(notice[0]), TRACK_SUBSCRIBED_TAG);
  EXPECT_EQ(notice[0].size(), 31u);
  EXPECT_EQ(u64(notice[0], 14), camera);
  // The notice names the subscriber, although the request carried the publisher's identifier: the
  // registry has to find bob from the connection that sent it.
  EXPECT_EQ(u64(notice[0], 22), bob);

  f.send(2, Unsubscribe::new_(43, call, bob, camera));
  EXPECT_EQ(f.tags(2), std::vector<std::uint32_t>{Unsubscribe::TAG});
  auto gone = f.take(1);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(tag(gone[0]), TRACK_UNSUBSCRIBED_TAG);
  EXPECT_EQ(u64(gone[0], 22), bob);
  // Subscribing and unsubscribing concern the two ends of the track, so the third member hears of
  // neither.
  EXPECT_TRUE(f.take(3).empty());

  // The client's order (call at 17, its own participant at 25) subscribes
  // the same way.
  f.send(2, Subscribe::new_(44, call, bob, camera));
  auto again = f.take(2);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(error(again[0]), 0);
  EXPECT_EQ(u64(again[0], 33), camera);
  auto renewed = f.take(1);
  // A fresh notice shows that the unsubscribe really cleared the subscription; had it remained,
  // this request would count as a repeat and notify nobody.
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_EQ(tag(renewed[0]), TRACK_SUBSCRIBED_TAG);
  EXPECT_EQ(u64(renewed[0], 22), bob);
}

// Leaving by request and by losing the connection tell the others the same,
// in the same order; the last one out ends the call and its code.
TEST(CallRegistry, LeavingTellsTheOthersInOrder) {
  for (bool by_request : {true, false}) {
    SCOPED_TRACE(by_request ? "leave request" : "connection lost");
    // Built anew in each pass, so both ways of leaving start from the same state and the same
    // identifiers.
    Fixture f;
    auto [call, ann] = f.create(1);
    const std::uint64_t ann_mic = f.publish(1, call, ann, 0);
    const std::uint64_t bob = f.join(2, call);
    const std::uint64_t bob_mic = f.publish(2, call, bob, 0);
    const std::uint64_t bob_cam = f.publish(2, call, bob, 1);
    // Gives bob a subscription as well as two tracks, so his departure has both kinds of thing to
    // undo.
    f.send(2, Subscribe::new_(50, ann, call, ann_mic));
    f.take(1), f.take(2);

    if (by_request) {
      f.send(2, Leave::new_(51, call, bob));
      auto reply = f.take(2);
      // The leaver gets its reply and none of the pushes about its own departure.
      ASSERT_EQ(reply.size(), 1u);
      EXPECT_EQ(error(reply[0]), 0);
      EXPECT_EQ(u64(reply[0], 17), call);
    } else {
      // on_disconnect bypasses send(), so its records are filed by hand here. Calling it a second
      // time must find nothing left to announce.
      for (const auto& o : f.registry.on_disconnect(2)) f.inbox[o.conn].push_back(o.record);
      EXPECT_TRUE(f.registry.on_disconnect(2).empty());
    }
    EXPECT_TRUE(f.take(2).empty());
    auto got = f.take(1);
    // One ended subscription, two withdrawn tracks in the order they were published, the
    // participant record and the final notice make five.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(tag(got[0]), TRACK_UNSUBSCRIBED_TAG);  // bob no longer receives ann's microphone
    EXPECT_EQ(u64(got[0], 14), ann_mic);
    EXPECT_EQ(tag(got[1]), TRACK_UNPUBLISHED_TAG);
    EXPECT_EQ(u64(got[1], 14), bob_mic);
    EXPECT_EQ(u64(got[2], 14), bob_cam);
    auto record = Participant::parse(got[3]);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->participant_id(), bob);
    EXPECT_EQ(record->roster_flags(), 0);  // no longer present, so the leave is not stale
    EXPECT_EQ(tag(got[4]), PARTICIPANT_LEFT_TAG);
    EXPECT_EQ(got[4].size(), 30u);
    EXPECT_EQ(u64(got[4], 6), call);
    EXPECT_EQ(u64(got[4], 14), bob);
    EXPECT_EQ(f.registry.member_count(call), 1u);

    // Bob may come back; after the last member the code is unknown.
    EXPECT_NE(f.join(2, call), bob);
    f.send(1, Leave::new_(52, call, ann));
    // Ann has left but bob's second membership still holds the call, so it is this disconnect that
    // ends it.
    for (const auto& o : f.registry.on_disconnect(2)) f.inbox[o.conn].push_back(o.record);
    EXPECT_EQ(f.registry.call_count(), 0u);
    auto again = f.send(3, Join::new_(53, call, 9, Name{}));
    EXPECT_EQ(error(again.at(0).record), ServiceErrorCode::CallNotFound);
  }
}

TEST(CallRegistry, RefusalsCarryTheirErrorCode) {
  Fixture f;
  auto [call, ann] = f.create(1);
  const std::uint64_t mic = f.publish(1, call, ann, 0);
  const std::uint64_t bob = f.join(2, call);
  Bytes short_create = bytes(Create::new_(1, 1, Name{}));
  // Cut short but with the head intact, so it is answered with an error; the 10-byte fragment at
  // the end of this test gets no answer at all.
  short_create.resize(100);
  Bytes long_name = bytes(Join::new_(1, call, 1, Name{}));
  // The name's 48 bytes start at 49, so its length is stored at 49 + 48 = 97. A length of 49 is
  // one more than the field can hold, a value the builder would not produce.
  record_bytes::store_u64(long_name, 49 + 48, 49);
  Bytes version_2 = bytes(Leave::new_(1, call, ann));
  version_2[0] = 2;
  struct Case {
    const char* what;
    std::uint64_t conn;
    Bytes request;
    ServiceErrorCode code;
  };
  // The rows share one registry, so each refusal must leave it unchanged for the next: ann and bob
  // stay members and the microphone stays published. Connection 3 is in no call. Which error wins
  // matters too: bob asking about ann's track under his own identifier gets CallEndpointNotFound,
  // while using ann's identifier gets CallPermissionDenied.
  const Case cases[] = {
      {"join of an unknown code", 3, bytes(Join::new_(1, call + 1, 1, Name{})), ServiceErrorCode::CallNotFound},
      {"join of code 0", 3, bytes(Join::new_(1, 0, 1, Name{})), ServiceErrorCode::CallNotFound},
      {"join twice", 2, bytes(Join::new_(1, call, 1, Name{})), ServiceErrorCode::CallParticipantAlreadyExists},
      {"leave of an unknown call", 2, bytes(Leave::new_(1, call + 1, bob)), ServiceErrorCode::CallNotFound},
      {"leave of a call one is not in", 3, bytes(Leave::new_(1, call, 999)), ServiceErrorCode::CallParticipantNotFound},
      {"leave as someone else", 2, bytes(Leave::new_(1, call, ann)), ServiceErrorCode::CallPermissionDenied},
      {"publish as someone else", 2, bytes(Publish::new_(1, call, ann, 1, 1)), ServiceErrorCode::CallPermissionDenied},
      {"publish a kind twice", 1, bytes(Publish::new_(1, call, ann, 0, 1)), ServiceErrorCode::CallTrackReserved},
      {"publish kind 4", 1, bytes(Publish::new_(1, call, ann, 4, 1)), ServiceErrorCode::InvalidLayout},
      {"state of another's track", 2, bytes(State::new_(1, call, bob, mic, 0)), ServiceErrorCode::CallEndpointNotFound},
      {"subscribe an unknown track", 2, bytes(Subscribe::new_(1, ann, call, 12345)), ServiceErrorCode::CallEndpointNotFound},
      {"subscribe from outside the call", 3, bytes(Subscribe::new_(1, ann, call, mic)), ServiceErrorCode::CallParticipantNotFound},
      {"subscribe as someone else", 2, bytes(Subscribe::new_(1, call, ann, mic)), ServiceErrorCode::CallPermissionDenied},
      {"unsubscribe as someone else", 2, bytes(Unsubscribe::new_(1, call, ann, mic)), ServiceErrorCode::CallPermissionDenied},
      {"a short request", 1, short_create, ServiceErrorCode::InvalidLayout},
      {"a name of 49 bytes", 3, long_name, ServiceErrorCode::FixedStringTooLong},
      {"another version", 1, version_2, ServiceErrorCode::InvalidLayout},
  };
  f.take(1), f.take(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = f.send(c.conn, c.request);
    ASSERT_EQ(out.size(), 1u);  // only the refusal, to the sender
    EXPECT_EQ(out[0].conn, c.conn);
    // A refusal keeps the tag of the request it answers, so the sender can match it; the error
    // code alone sets it apart from a success, which carries 0.
    EXPECT_EQ(tag(out[0].record), tag(c.request));
    EXPECT_EQ(error(out[0].record), c.code.to_u16());
  }
  // Still ann and bob: no refused join added a member and no refused leave removed one.
  EXPECT_EQ(f.registry.member_count(call), 2u);

  // A full call refuses the fifth member; records that are no call request
  // and fragments are not answered.
  f.join(3, call);
  // Fills the call to max_participants: ann, bob and connections 3 and 4 make four.
  f.join(4, call);
  EXPECT_EQ(error(f.send(5, Join::new_(1, call, 1, Name{})).at(0).record), ServiceErrorCode::CallFull);
  EXPECT_TRUE(f.send(1, Bytes{1, 0, 0xde, 0xad, 0xbe, 0xef, 0, 0}).empty());
  EXPECT_TRUE(f.send(1, Bytes{1, 0}).empty());
  Bytes head_only = bytes(Leave::new_(1, call, ann));
  // Ten bytes end inside the request identifier, which takes offsets 6 to 13.
  head_only.resize(10);
  EXPECT_TRUE(f.send(1, head_only).empty());
}

// A client that only creates calls cannot grow the registry: past its own
// cap, and past the service's, creates and joins are refused with CallFull;
// a connection that leaves makes room again.
TEST(CallRegistry, CreatesStopAtTheConnectionAndServiceCaps) {
  CallRegistryOptions o = Fixture::options();
  o.max_calls_per_connection = 3;
  o.max_calls = 5;
  // Built directly because Fixture fixes its options; the records sent are not kept.
  CallRegistry registry(o);
  const auto send_create = [&](std::uint64_t conn) {
    const auto out = registry.on_record(conn, bytes(Create::new_(7, 500, Name::from_str_truncated("ann"))));
    return error(out.at(0).record);
  };
  std::size_t refused = 0;
  // The comparison adds 1 for each refusal. One connection may hold several calls, so the first
  // three creates pass and the other 9,997 are refused.
  for (int i = 0; i < 10'000; ++i) refused += send_create(1) == ServiceErrorCode::CallFull;
  EXPECT_EQ(refused, 10'000u - 3);
  EXPECT_EQ(registry.call_count(), 3u);
  EXPECT_EQ(send_create(2), 0);
  EXPECT_EQ(send_create(2), 0);
  // Connection 3 holds no call yet, so its own cap of 3 cannot be the reason: 3 + 2 calls have
  // used up the service's 5.
  EXPECT_EQ(send_create(3), ServiceErrorCode::CallFull);  // the service holds 5
  EXPECT_EQ(registry.call_count(), 5u);
  (void)registry.on_disconnect(1);
  // Connection 1 was the sole member of its three calls, so losing it ends them all: 5 - 3 = 2.
  EXPECT_EQ(registry.call_count(), 2u);
  EXPECT_EQ(send_create(3), 0);
}

// Many calls side by side: each member hears of its own call only.
TEST(CallRegistry, HundredCallsOfThreeStaySeparate) {
  Fixture f;
  struct Held {
    std::uint64_t call;
    std::vector<std::uint64_t> participants;
  };
  std::vector<Held> calls;
  for (std::uint64_t i = 0; i < 100; ++i) {
    // Call i uses connections 3i + 1 to 3i + 3, so the hundred calls cover 1 to 300 without
    // sharing one.
    auto [call, first] = f.create(3 * i + 1);
    Held h{call, {first}};
    h.participants.push_back(f.join(3 * i + 2, call));
    h.participants.push_back(f.join(3 * i + 3, call));
    // All three publish kind 0, which is allowed because a kind is reserved per participant and
    // not per call.
    for (std::size_t m = 0; m < 3; ++m) f.publish(3 * i + 1 + m, call, h.participants[m], 0);
    calls.push_back(h);
  }
  EXPECT_EQ(f.registry.call_count(), 100u);
  for (std::uint64_t i = 0; i < 100; ++i) {
    EXPECT_EQ(f.registry.member_count(calls[i].call), 3u);
    for (std::uint64_t m = 0; m < 3; ++m) {
      std::size_t participants = 0, tracks = 0;
      // Reads the inbox without emptying it, so the counts cover everything the connection has
      // received since the start.
      for (const Bytes& r : f.inbox[3 * i + 1 + m]) {
        if (tag(r) == Participant::TAG) {
          ++participants;
          // Participant and track records both carry their own identifier at 6 and the call at 14.
          EXPECT_EQ(u64(r, 14), calls[i].call);
        } else if (tag(r) == Track::TAG) {
          ++tracks;
          EXPECT_EQ(u64(r, 14), calls[i].call);
        }
      }
      // Everyone hears of all three members and all three microphones.
      EXPECT_EQ(participants, 3u);
      EXPECT_EQ(tracks, 3u);
    }
  }
  // Each call ends when the last of its three connections goes, so none may remain after 300.
  for (std::uint64_t conn = 1; conn <= 300; ++conn) f.registry.on_disconnect(conn);
  EXPECT_EQ(f.registry.call_count(), 0u);
}

}  // namespace
}  // namespace quon_test_service
