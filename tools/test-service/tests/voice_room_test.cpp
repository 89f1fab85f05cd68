// Voice rooms of the test service behind its router: members with the voice
// right share one call per (server, channel); the room's tracks, leave and
// relay rules; and the hostile rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/error.hpp"
#include "quon_test_service/media_relay.hpp"
#include "quon_test_service/server_registry.hpp"
#include "quon_test_service/social_registry.hpp"
#include "records.hpp"

namespace quon_test_service {
namespace {

using namespace records;

namespace ev = fenk_protocol::entity::events;
namespace prim = fenk_protocol::entity::primitives;
using fenk_protocol::ServiceErrorCode;

using Create = ev::server::create::ServerCreateRequest;
using Join = ev::server::join::ServerJoinRequest;
using RoleList = ev::server::role::list::ServerRoleListRequest;
using RoleUpdate = ev::server::role::update::ServerRoleUpdateRequest;
using RoomJoin = ev::server::channel::call::session::create::ServerChannelCallSessionCreateRequest;
using RoomLeave = ev::server::channel::call::session::leave::ServerChannelCallLeaveRequest;
using RoomPublish = ev::server::channel::call::track::publish::ServerChannelCallTrackPublishRequest;
using RoomSubscribe = ev::server::channel::call::track::subscribe::ServerChannelCallTrackSubscribeRequest;
using RoomUnsubscribe = ev::server::channel::call::track::unsubscribe::ServerChannelCallTrackUnsubscribeRequest;
using RoomState = ev::server::channel::call::track::state::ServerChannelCallTrackStateRequest;
using AnonJoin = ev::anonymous::call::session::join::AnonymousCallJoinRequest;
using AnonLeave = ev::anonymous::call::session::leave::AnonymousCallLeaveRequest;
using Name = prim::string::FixedString<48>;

constexpr std::uint32_t CHANNEL = 0x1ff01f55, ROLE = 0x78d42835;
constexpr std::uint32_t CALL_SESSION = 0x002702e1, PARTICIPANT = 0x05602109, TRACK = 0xd81bf012;


struct User {
  std::uint64_t conn = 0;
  AccountRegistry::SignedIn in;
  std::uint64_t s() const { return in.session_id; }
  std::uint64_t a() const { return in.account_id; }
};

// A channel's room key.
std::array<std::uint8_t, 16> room(std::uint64_t server, std::uint64_t channel) {
  return ev::server::channel::call::RoomKey{server, channel}.packed();
}
// A subscription to a track of a room's call.
Bytes subscribe(const User& u, std::array<std::uint8_t, 16> room_key, std::uint64_t call, std::uint64_t track) {
  auto r = RoomSubscribe::new_(5, u.s(), u.a(), room_key, {});
  r.set_track_call_id(call);
  r.set_track_id(track);
  return bytes(r);
}

// A member in a room: its call and participant.
struct InRoom {
  std::uint64_t call = 0, participant = 0;
};

struct Fixture {
  AccountRegistry accounts;
  CallRegistry calls;
  SocialRegistry social{accounts};
  ServerRegistry servers{accounts};
  ConversationRegistry conversations{accounts};
  ServiceRouter router{calls, accounts, social, conversations, &servers};
  std::uint64_t server = 0, channel = 0;

  Fixture() {
    calls.set_voice_access([this](std::uint64_t conn, std::span<const std::uint8_t> r, std::uint64_t s,
                                  std::uint64_t c) { return servers.voice_access(conn, r, s, c); });
  }
  User user(std::uint64_t conn) { return User{conn, accounts.seed_account(conn)}; }
  std::vector<Outgoing> send(std::uint64_t conn, const Bytes& record) { return router.on_record(conn, record); }
  // The reply to `record` among what `conn` was sent.
  static Bytes reply_in(const std::vector<Outgoing>& out, std::uint64_t conn, std::uint32_t t) {
    for (const auto& o : out) {
      if (o.conn == conn && tag(o.record) == t) return o.record;
    }
    ADD_FAILURE() << "no reply of tag " << t;
    return Bytes(100, 0);
  }
  Bytes ask(const User& u, const Bytes& record) { return reply_in(send(u.conn, record), u.conn, tag(record)); }
  // `owner` creates a server with its first channel; `members` join it.
  void make_server(const User& owner, std::initializer_list<User> members = {}) {
    for (const auto& o : send(owner.conn, bytes(Create::new_(1, owner.s(), owner.a(), "Team", 1, "general",
                                                              "member", "Default member role")))) {
      if (tag(o.record) == CHANNEL) channel = u64(o.record, 6);
      if (tag(o.record) == Create::TAG) server = u64(o.record, 386);
    }
    for (const User& m : members) EXPECT_EQ(error(ask(m, bytes(Join::new_(2, m.s(), m.a(), server)))), 0);
  }
  Bytes join_room(const User& u, std::uint64_t s, std::uint64_t c) {
    return ask(u, bytes(RoomJoin::new_(3, u.s(), u.a(), s, c)));
  }
  InRoom enter(const User& u) {
    const Bytes r = join_room(u, server, channel);
    EXPECT_EQ(error(r), 0);
    return InRoom{u64(r, 49), u64(r, 57)};
  }
  std::uint64_t publish(const User& u, const InRoom& in, std::uint8_t kind) {
    const Bytes r = ask(u, bytes(RoomPublish::new_(4, u.s(), u.a(), room(server, channel), in.call, in.participant,
                                                   kind, 1)));
    EXPECT_EQ(error(r), 0);
    return u64(r, 66);
  }
};

TEST(VoiceRoom, MembersShareOneCallPerChannelAndSeeEachOther) {
  Fixture f;
  const User a = f.user(1), b = f.user(2);
  f.make_server(a, {b});
  const auto first = f.send(a.conn, bytes(RoomJoin::new_(3, a.s(), a.a(), f.server, f.channel)));
  const Bytes reply = Fixture::reply_in(first, a.conn, RoomJoin::TAG);
  ASSERT_EQ(error(reply), 0);
  const InRoom in_a{u64(reply, 49), u64(reply, 57)};
  EXPECT_NE(in_a.call, 0u);
  EXPECT_EQ(f.calls.room_call(f.server, f.channel), in_a.call);
  ASSERT_EQ(first.size(), 3u);  // the reply, the call, its own participant
  EXPECT_EQ(tag(first[1].record), CALL_SESSION);
  EXPECT_EQ(tag(first[2].record), PARTICIPANT);
  EXPECT_EQ(u64(first[2].record, 30), a.a()) << "a room's participant is its account";
  EXPECT_EQ(first[2].record[62] & 0x10, 0x10);

  const std::uint64_t mic = f.publish(a, in_a, 0);
  const auto second = f.send(b.conn, bytes(RoomJoin::new_(3, b.s(), b.a(), f.server, f.channel)));
  const Bytes b_reply = Fixture::reply_in(second, b.conn, RoomJoin::TAG);
  const InRoom in_b{u64(b_reply, 49), u64(b_reply, 57)};
  EXPECT_EQ(in_b.call, in_a.call) << "one call per (server, channel)";
  EXPECT_EQ(f.calls.member_count(in_a.call), 2u);
  // B gets A's participant and track; A gets B's participant.
  bool b_sees_a = false, b_sees_mic = false, a_sees_b = false;
  for (const auto& o : second) {
    if (o.conn == b.conn && tag(o.record) == PARTICIPANT && u64(o.record, 30) == a.a()) b_sees_a = true;
    if (o.conn == b.conn && tag(o.record) == TRACK && u64(o.record, 6) == mic) b_sees_mic = true;
    if (o.conn == a.conn && tag(o.record) == PARTICIPANT && u64(o.record, 30) == b.a()) a_sees_b = true;
  }
  EXPECT_TRUE(b_sees_a && b_sees_mic && a_sees_b);
  EXPECT_EQ(error(f.join_room(b, f.server, f.channel)), code(ServiceErrorCode::CallParticipantAlreadyExists));

  // B subscribes to A's microphone: media A sends on it goes to B only.
  EXPECT_EQ(error(f.ask(b, subscribe(b, room(f.server, f.channel), in_a.call, mic))), 0);
  MediaRelay relay;
  const MediaHeader on_mic{0, false, in_a.call, mic};
  EXPECT_EQ(relay.recipients(f.calls, a.conn, on_mic), (std::vector<std::uint64_t>{b.conn}));
  EXPECT_TRUE(relay.recipients(f.calls, b.conn, on_mic).empty()) << "media for another's track is dropped";

  // A track state goes to the others.
  const auto state = f.send(a.conn, bytes(RoomState::new_(6, a.s(), a.a(), room(f.server, f.channel), in_a.call,
                                                          mic, 0)));
  ASSERT_EQ(state.size(), 2u);
  EXPECT_EQ(error(state[0].record), 0);
  EXPECT_EQ(state[1].conn, b.conn);
  EXPECT_EQ(state[1].record[30], 0);

  // Unsubscribing from a participant drops every track of theirs.
  EXPECT_EQ(error(f.ask(b, bytes(RoomUnsubscribe::new_(7, b.s(), b.a(), f.server, f.channel, in_a.call,
                                                       in_a.participant)))),
            0);
  EXPECT_TRUE(f.calls.subscriber_connections(a.conn, in_a.call, mic).empty());
}

TEST(VoiceRoom, TheLeaveReplyNamesTheCallAndTheLastLeaveEndsTheRoom) {
  Fixture f;
  const User a = f.user(1), b = f.user(2);
  f.make_server(a, {b});
  const InRoom in_a = f.enter(a), in_b = f.enter(b);
  // Another connection's participant, or a participant not in the room.
  EXPECT_EQ(error(f.ask(a, bytes(RoomLeave::new_(8, a.s(), a.a(), f.channel, in_b.participant)))),
            code(ServiceErrorCode::CallPermissionDenied));
  EXPECT_EQ(error(f.ask(a, bytes(RoomLeave::new_(8, a.s(), a.a(), f.channel, 12345)))),
            code(ServiceErrorCode::CallParticipantNotFound));
  const auto left = f.send(a.conn, bytes(RoomLeave::new_(8, a.s(), a.a(), f.channel, in_a.participant)));
  const Bytes reply = Fixture::reply_in(left, a.conn, RoomLeave::TAG);
  EXPECT_EQ(error(reply), 0);
  EXPECT_EQ(u64(reply, 33), in_a.call) << "the reply carries the call at 33";
  EXPECT_EQ(u64(reply, 6), 8u);
  EXPECT_TRUE(std::any_of(left.begin(), left.end(), [&](const Outgoing& o) { return o.conn == b.conn; }));
  EXPECT_EQ(f.calls.member_count(in_a.call), 1u);
  // B's connection ends: the room is empty and its call gone.
  f.router.on_disconnect(b.conn);
  EXPECT_EQ(f.calls.room_call(f.server, f.channel), 0u);
  EXPECT_EQ(f.calls.call_count(), 0u);
  EXPECT_EQ(error(f.ask(a, bytes(RoomLeave::new_(9, a.s(), a.a(), f.channel, in_a.participant)))),
            code(ServiceErrorCode::CallNotFound));
  // A new room call after that is a fresh one.
  EXPECT_NE(f.enter(a).call, in_a.call);
}

TEST(VoiceRoom, HostileRequestsEnterNoRoom) {
  Fixture f;
  const User a = f.user(1), b = f.user(2), outsider = f.user(3);
  f.make_server(a, {b});
  const InRoom in_a = f.enter(a);
  struct Row {
    const char* name;
    User who;
    Bytes request;
    ServiceErrorCode refusal;
  };
  const std::uint64_t s = f.server, c = f.channel;
  const Row rows[] = {
      {"a non-member", outsider, bytes(RoomJoin::new_(3, outsider.s(), outsider.a(), s, c)),
       ServiceErrorCode::ServerMemberNotFound},
      {"another account's words", outsider, bytes(RoomJoin::new_(3, b.s(), b.a(), s, c)),
       ServiceErrorCode::AccountSessionNotFound},
      {"an unknown server", b, bytes(RoomJoin::new_(3, b.s(), b.a(), s + 1, c)), ServiceErrorCode::ServerNotFound},
      {"a channel of no server of ours", b, bytes(RoomJoin::new_(3, b.s(), b.a(), s, c + 1)),
       ServiceErrorCode::ServerChannelNotFound},
      {"an anonymous join of the room's call", outsider,
       bytes(AnonJoin::new_(3, in_a.call, outsider.a(), Name::from_str_or_empty("x"))), ServiceErrorCode::CallNotFound},
      {"an anonymous leave of another's participant", outsider, bytes(AnonLeave::new_(3, in_a.call, in_a.participant)),
       ServiceErrorCode::CallNotFound},
      {"a publish in another's name", b,
       bytes(RoomPublish::new_(4, b.s(), b.a(), room(s, c), in_a.call, in_a.participant, 0, 1)),
       ServiceErrorCode::CallPermissionDenied},
      {"a subscribe from outside the room", outsider,
       subscribe(outsider, room(s, c), in_a.call, 1),
       ServiceErrorCode::CallParticipantNotFound},
      {"a publish under another room's key", a,
       bytes(RoomPublish::new_(4, a.s(), a.a(), room(s, c + 1), in_a.call, in_a.participant, 0, 1)),
       ServiceErrorCode::CallNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(error(f.ask(row.who, row.request)), code(row.refusal));
    EXPECT_EQ(f.calls.member_count(in_a.call), 1u);
  }
  EXPECT_FALSE(f.servers.is_member(f.server, outsider.a()));

  // A member whose roles lose the voice right joins no room either.
  Bytes listed;
  std::uint64_t role = 0;
  for (const auto& o : f.send(a.conn, bytes(RoleList::new_(4, a.s(), a.a(), f.server, 0, 50)))) {
    if (tag(o.record) == ROLE) role = u64(o.record, 6);
  }
  auto update = RoleUpdate::new_(7, a.s(), a.a(), f.server, role, "member", "", {}, 0, "");
  update.set_permissions(ServerRegistry::DEFAULT_MEMBER_MASK & ~ServerRegistry::VOICE);
  ASSERT_EQ(error(f.ask(a, bytes(update))), 0);
  EXPECT_EQ(error(f.join_room(b, f.server, f.channel)), code(ServiceErrorCode::InsufficientPermissions));
}

TEST(VoiceRoom, WithoutServersNoRoomIsServed) {
  AccountRegistry accounts;
  CallRegistry calls;
  const auto in = accounts.seed_account(1);
  const auto out = calls.on_record(1, RoomJoin::new_(3, in.session_id, in.account_id, 5, 6).bytes());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(error(out[0].record), code(ServiceErrorCode::NotImplemented));
  EXPECT_EQ(calls.call_count(), 0u);
}

}  // namespace
}  // namespace quon_test_service
