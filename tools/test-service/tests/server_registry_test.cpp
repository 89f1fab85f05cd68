// Servers of the test service behind its router, as the connections of
// seeded accounts see them: what each answer streams and pushes, rights on
// every request, invites and their lifetime, bans and the hostile rows.

#include "quon_test_service/server_registry.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/requests.hpp"
#include "fenk_protocol/error.hpp"
#include "quon_test_service/social_registry.hpp"
#include "records.hpp"

namespace quon_test_service {
namespace {

using namespace records;

namespace ev = fenk_protocol::entity::events;
using fenk_protocol::ServiceErrorCode;

using ServersList = ev::account::server::list::AccountServersListRequest;
using Create = ev::server::create::ServerCreateRequest;
using Join = ev::server::join::ServerJoinRequest;
using JoinByInvite = ev::server::join_by_invite::ServerJoinByInviteRequest;
using InviteCreate = ev::server::invite::create::ServerInviteCreateRequest;
using ProfileGet = ev::server::profile::get::ServerProfileGetRequest;
using ProfileUpdate = ev::server::profile::update::ServerProfileUpdateRequest;
using ChannelList = ev::server::channel::list::ServerChannelListRequest;
using ChannelCreate = ev::server::channel::create::ServerChannelCreateRequest;
using ChannelDelete = ev::server::channel::delete_::ServerChannelDeleteRequest;
using Manifest = ev::server::channel::manifest::update::ServerChannelManifestUpdateRequest;
using CategoryCreate = ev::server::category::create::ServerCategoryCreateRequest;
using RoleList = ev::server::role::list::ServerRoleListRequest;
using RoleCreate = ev::server::role::create::ServerRoleCreateRequest;
using RoleUpdate = ev::server::role::update::ServerRoleUpdateRequest;
using RoleDelete = ev::server::role::delete_::ServerRoleDeleteRequest;
using RoleMembersList = ev::server::role::member::list::ServerRoleMembersListRequest;
using RoleMemberCreate = ev::server::role::member::create::ServerRoleMemberCreateRequest;
using RoleMemberDelete = ev::server::role::member::delete_::ServerRoleMemberDeleteRequest;
using Kick = ev::server::member::kick::ServerMemberKickRequest;
using Ban = ev::server::member::ban::ServerMemberBanRequest;
using Timeout = ev::server::member::timeout::ServerMemberTimeoutRequest;

// The tags of the records the router streams or pushes, as tag() reads them. Requests and their
// replies are matched by their own type's TAG instead. The tests compare these numbers with a
// record's tag before reading fields at fixed offsets, as an offset only has a meaning within one
// record type.
constexpr std::uint32_t PROFILE = 0x15bfa915;
constexpr std::uint32_t CHANNEL = 0x1ff01f55;
constexpr std::uint32_t CATEGORY = 0x65518495;
constexpr std::uint32_t ROLE = 0x78d42835;
constexpr std::uint32_t ROLE_MEMBER = 0x555b55ce;
constexpr std::uint32_t INVITE = 0x433f35c6;
constexpr std::uint32_t MANIFEST = 0x3358fa57;
constexpr std::uint32_t SERVER_CREATED = 0x2d7983bf;
constexpr std::uint32_t MEMBER_JOINED = 0x3230adb9;
constexpr std::uint32_t MEMBER_BANNED = 0x7b775ced;
constexpr std::uint32_t MEMBER_TIMED_OUT = 0xe9e7195a;
constexpr std::uint32_t INVITE_CREATED = 0x5b88f555;
constexpr std::uint32_t CHANNEL_CREATED = 0xaa101e6b;
constexpr std::uint32_t ROLE_MEMBER_CREATED = 0xe8d69922;
constexpr std::uint32_t ROLE_MEMBER_DELETED = 0xb0535a7e;
constexpr std::uint32_t ROLE_DELETED = 0x7bc4d9ba;


// Keeps the connection apart from the session and account ids, so a test can pair one user's
// connection with another's sign-in, as the impostor in the hostile rows does.
struct User {
  std::uint64_t conn = 0;
  AccountRegistry::SignedIn in;
  std::uint64_t s() const { return in.session_id; }
  std::uint64_t a() const { return in.account_id; }
};

// (connection, tag) of each record in the order sent.
using Trace = std::vector<std::pair<std::uint64_t, std::uint32_t>>;
// Reduces an answer to who got what, in order. Comparing a whole trace checks the recipients, the
// order and that nothing extra was sent, and leaves the contents to the offset checks that follow.
Trace trace(const std::vector<Outgoing>& out) {
  Trace t;
  for (const auto& o : out) t.emplace_back(o.conn, tag(o.record));
  return t;
}

// The registries and their router in one process, with no network between them. The order of the
// members matters: social, servers and conversations are built over accounts, and the router over
// all of them, so each must be declared after what it refers to. The servers' clock reads now_us
// through this, so a fixture has to stay where it was built.
struct Fixture {
  // The clock of the server registry, in microseconds: it stands still at 1,000 s until a test
  // adds to it, so ends of invites and time-outs can be compared exactly.
  std::int64_t now_us = 1'000'000'000;
  AccountRegistry accounts;
  CallRegistry calls;
  SocialRegistry social{accounts};
  ServerRegistry servers{accounts, ServerRegistryOptions{[this] { return now_us; }}};
  ConversationRegistry conversations{accounts};
  ServiceRouter router{calls, accounts, social, conversations, &servers};

  // The connection number is also the seed of the account, so users made with different numbers
  // are different accounts.
  User user(std::uint64_t conn) { return User{conn, accounts.seed_account(conn)}; }
  std::vector<Outgoing> send(std::uint64_t conn, const Bytes& record) { return router.on_record(conn, record); }
  // The reply (the last record, of the request's own tag, to conn).
  Bytes ask(const User& u, const Bytes& record) {
    // The router's answer holds records for several connections. The reply is expected last, after
    // what is streamed and pushed, so only the last record is examined.
    const auto out = send(u.conn, record);
    if (out.empty() || out.back().conn != u.conn || tag(out.back().record) != tag(record)) {
      ADD_FAILURE() << "no reply to tag " << tag(record);
      // A zeroed record long enough for the fixed offsets read from replies: the furthest field,
      // at 386, ends at byte 394. The caller can read on without leaving the buffer, and the
      // failure is already recorded, which matters because zeros can pass for success.
      return Bytes(400, 0);
    }
    return out.back().record;
  }
  // Makes a server with the create flag set, so it starts with one channel, "general", and one
  // role, "member". Returns the server's id, which the reply carries at 386.
  std::uint64_t create(const User& owner, std::string_view name = "Team") {
    const Bytes r = ask(owner, bytes(Create::new_(1, owner.s(), owner.a(), name, 1, "general", "member",
                                                  "Default member role")));
    EXPECT_EQ(error(r), 0);
    return u64(r, 386);
  }
  // Returns the id of a new invite. The default lifetime of 604800 s is 7 days; a lifetime of 0
  // gives an invite that does not expire.
  std::uint64_t invite(const User& u, std::uint64_t server, std::uint64_t lifetime_s = 604800) {
    const Bytes r = ask(u, bytes(InviteCreate::new_(2, u.s(), u.a(), server, 0, lifetime_s)));
    EXPECT_EQ(error(r), 0);
    return u64(r, 57);
  }
  // Hands back the error code instead of checking it, as callers test refusals as well as the 0 of
  // a successful join.
  std::uint16_t join(const User& u, std::uint64_t server) {
    return error(ask(u, bytes(Join::new_(3, u.s(), u.a(), server))));
  }
  // Takes the first role of the first page. This relies on the default role being listed before
  // roles made later, and it is also called when a second role exists. Returns 0, with a failure
  // recorded, if no role is listed.
  std::uint64_t default_role(const User& u, std::uint64_t server) {
    for (const auto& o : send(u.conn, bytes(RoleList::new_(4, u.s(), u.a(), server, 0, 50)))) {
      if (tag(o.record) == ROLE) return u64(o.record, 6);
    }
    ADD_FAILURE() << "no role listed";
    return 0;
  }
};

TEST(ServerRegistry, ACreatedServerIsStreamedToItsOwnerBeforeTheReply) {
  Fixture f;
  const User a = f.user(1);
  const auto out = f.send(a.conn, bytes(Create::new_(1, a.s(), a.a(), "Team", 1, "general", "member",
                                                     "Default member role")));
  // The server's parts come first, then the push that it was created, then the reply. The checks
  // below index into out by these positions, so a change of order moves them too.
  EXPECT_EQ(trace(out), (Trace{{1, PROFILE}, {1, CHANNEL}, {1, ROLE}, {1, ROLE_MEMBER}, {1, SERVER_CREATED},
                               {1, Create::TAG}}));
  const Bytes& reply = out.back().record;
  ASSERT_EQ(error(reply), 0);
  const std::uint64_t server = u64(reply, 386);
  EXPECT_EQ(u64(out[0].record, 6), server);
  // The name is a 64-byte field at 14 followed by its length at 78 (14 + 64). Building the string
  // from that length keeps the unused rest of the field out of the comparison.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out[0].record.data() + 14), u64(out[0].record, 78)), "Team");
  EXPECT_EQ(u64(out[1].record, 14), server) << "the channel names its server";
  // The role record carries the default member mask, while the owner, who also holds this role,
  // has all 64 bits of rights. The owner's rights therefore come from owning the server and not
  // from the role.
  EXPECT_EQ(u64(out[2].record, 262), ServerRegistry::DEFAULT_MEMBER_MASK);
  EXPECT_EQ(f.servers.rights(server, a.a()), ~0ull);

  // Without the create flag no channel is made.
  const auto bare = f.send(a.conn, bytes(Create::new_(2, a.s(), a.a(), "Bare", 0, "general", "member", "")));
  EXPECT_EQ(trace(bare), (Trace{{1, PROFILE}, {1, ROLE}, {1, ROLE_MEMBER}, {1, SERVER_CREATED}, {1, Create::TAG}}));
}

TEST(ServerRegistry, AnInviteJoinAnnouncesTheMemberBeforeItsReply) {
  Fixture f;
  const User a = f.user(1), b = f.user(2);
  const std::uint64_t server = f.create(a);
  const auto made = f.send(a.conn, bytes(InviteCreate::new_(2, a.s(), a.a(), server, 7, 60)));
  EXPECT_EQ(trace(made), (Trace{{1, INVITE}, {1, INVITE_CREATED}, {1, InviteCreate::TAG}}));
  const std::uint64_t invite = u64(made.back().record, 57);
  EXPECT_EQ(u64(made[0].record, 6), invite);
  EXPECT_EQ(u64(made[0].record, 14), server);
  // The request gives a lifetime in seconds, the record an absolute end in microseconds:
  // 1,000,000,000 + 60 × 1,000,000 = 1,060,000,000.
  EXPECT_EQ(u64(made[0].record, 38), static_cast<std::uint64_t>(f.now_us + 60'000'000));

  const auto out = f.send(b.conn, bytes(JoinByInvite::new_(3, b.s(), b.a(), invite)));
  // The join and the new role membership go to both members, the joiner included, so B already
  // counts as a member when they are sent. The profile and the channel go to B alone, since A has
  // them.
  EXPECT_EQ(trace(out), (Trace{{1, MEMBER_JOINED}, {2, MEMBER_JOINED}, {1, ROLE_MEMBER}, {2, ROLE_MEMBER},
                               {2, PROFILE}, {2, CHANNEL}, {2, JoinByInvite::TAG}}));
  EXPECT_EQ(error(out.back().record), 0);
  EXPECT_EQ(u64(out[1].record, 6), server);
  EXPECT_EQ(u64(out[1].record, 14), b.a());
  EXPECT_EQ(f.servers.rights(server, b.a()), ServerRegistry::DEFAULT_MEMBER_MASK);

  // Both see the two members of the default role.
  const std::uint64_t role = f.default_role(a, server);
  for (const User& u : {a, b}) {
    const auto listed = f.send(u.conn, bytes(RoleMembersList::new_(5, u.s(), u.a(), server, role, 0, 50)));
    // Two memberships and the reply. The members come in the order they joined, the owner first.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(u64(listed[0].record, 14), a.a());
    EXPECT_EQ(u64(listed[1].record, 14), b.a());
    EXPECT_EQ(u64(listed[2].record, 61), 0u) << "no next page";
  }
  // The invite is still valid after its first use, so the refusal comes from B's membership and
  // not from the invite.
  EXPECT_EQ(error(f.ask(b, bytes(JoinByInvite::new_(3, b.s(), b.a(), invite)))),
            code(ServiceErrorCode::ServerMemberAlreadyExists));
}

TEST(ServerRegistry, InvitesEndWithTheirLifetimeAndUnknownOnesAreRefused) {
  Fixture f;
  const User a = f.user(1), b = f.user(2), c = f.user(3);
  const std::uint64_t server = f.create(a);
  const std::uint64_t brief = f.invite(a, server, 10);
  const std::uint64_t endless = f.invite(a, server, 0);
  // Moves the clock by exactly the 10 s lifetime, onto the invite's end. An invite is already
  // expired at that very microsecond, so the end is exclusive.
  f.now_us += 10'000'000;
  EXPECT_EQ(error(f.ask(b, bytes(JoinByInvite::new_(1, b.s(), b.a(), brief)))),
            code(ServiceErrorCode::ServerInviteExpired));
  // An id that was never handed out gets a different code from an expired one: an expired invite
  // is still recognised as such.
  EXPECT_EQ(error(f.ask(b, bytes(JoinByInvite::new_(1, b.s(), b.a(), brief + 1000)))),
            code(ServiceErrorCode::ServerInviteNotFound));
  EXPECT_FALSE(f.servers.is_member(server, b.a()));
  // Another 1,000,000 s, about 11.6 days and so longer than the default lifetime of 7 days. The
  // invite made with lifetime 0 still works.
  f.now_us += 1'000'000'000'000;
  EXPECT_EQ(error(f.ask(c, bytes(JoinByInvite::new_(1, c.s(), c.a(), endless)))), 0);
}

TEST(ServerRegistry, BannedAccountsCannotRejoinAndKickedOnesCan) {
  Fixture f;
  const User a = f.user(1), b = f.user(2), c = f.user(3);
  const std::uint64_t server = f.create(a);
  ASSERT_EQ(f.join(b, server), 0);
  ASSERT_EQ(f.join(c, server), 0);
  const auto banned = f.send(a.conn, bytes(Ban::new_(5, a.s(), a.a(), server, b.a(), "spam")));
  // The banned account gets the push too, so the recipients have to include B although the ban
  // ends B's membership.
  EXPECT_EQ(trace(banned), (Trace{{1, MEMBER_BANNED}, {2, MEMBER_BANNED}, {3, MEMBER_BANNED}, {1, Ban::TAG}}));
  EXPECT_FALSE(f.servers.is_member(server, b.a()));
  // The ban outlasts the membership: a new join meets the blacklist, while any reading below fails
  // simply because B is no longer a member.
  EXPECT_EQ(f.join(b, server), code(ServiceErrorCode::ServerMemberBlacklisted));
  EXPECT_EQ(error(f.ask(b, bytes(ChannelList::new_(6, b.s(), b.a(), server, 0, 50)))),
            code(ServiceErrorCode::ServerMemberNotFound))
      << "a removed member reads nothing";
  // A kick ends the membership without blacklisting, so the same join that failed for B succeeds
  // for C.
  ASSERT_EQ(error(f.ask(a, bytes(Kick::new_(7, a.s(), a.a(), server, c.a(), "")))), 0);
  EXPECT_EQ(f.join(c, server), 0);
  // Here the owner, who holds every right, tries to kick itself. The refusal shows that the owner
  // is protected as a target, whatever the rights of the one who asks.
  EXPECT_EQ(error(f.ask(a, bytes(Kick::new_(7, a.s(), a.a(), server, a.a(), "")))),
            code(ServiceErrorCode::InsufficientPermissions))
      << "the owner stays";

  // A time-out reaches only its target, with its end in microseconds.
  const auto timed = f.send(a.conn, bytes(Timeout::new_(8, a.s(), a.a(), server, c.a(), 60, "calm")));
  EXPECT_EQ(trace(timed), (Trace{{3, MEMBER_TIMED_OUT}, {1, Timeout::TAG}}));
  EXPECT_EQ(u64(timed[0].record, 6), server);
  EXPECT_EQ(u64(timed[0].record, 14), c.a());
  EXPECT_EQ(u64(timed[0].record, 30), static_cast<std::uint64_t>(f.now_us + 60'000'000));
  // The reason follows the pattern of a 64-byte field and its length behind it: text at 38, length
  // at 102.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(timed[0].record.data() + 38), u64(timed[0].record, 102)), "calm");
}

TEST(ServerRegistry, ARoleGrantsItsRightsAndTheDefaultRoleStays) {
  Fixture f;
  const User a = f.user(1), b = f.user(2);
  const std::uint64_t server = f.create(a);
  ASSERT_EQ(f.join(b, server), 0);
  auto made = f.send(a.conn, bytes(RoleCreate::new_(1, a.s(), a.a(), server, "mods", "", ServerRegistry::MANAGE_CHANNELS, "")));
  ASSERT_EQ(error(made.back().record), 0);
  const std::uint64_t mods = u64(made[0].record, 6);  // the role record, to the first member
  // The membership record and the push each go to every member before the next kind of record
  // starts, and the reply to A ends the trace. Offset 22 of the membership record names the role
  // given.
  const auto given = f.send(a.conn, bytes(RoleMemberCreate::new_(2, a.s(), a.a(), server, mods, b.a(), "")));
  EXPECT_EQ(trace(given), (Trace{{1, ROLE_MEMBER}, {2, ROLE_MEMBER}, {1, ROLE_MEMBER_CREATED}, {2, ROLE_MEMBER_CREATED},
                                 {1, RoleMemberCreate::TAG}}));
  EXPECT_EQ(u64(given[0].record, 22), mods);
  // B is no owner and the default role does not allow this, as the refusal after the role is taken
  // away shows. The channel is made on the strength of the mods role alone.
  const auto created = f.send(b.conn, bytes(ChannelCreate::new_(3, b.s(), b.a(), server, "news", "", 0)));
  EXPECT_EQ(trace(created), (Trace{{1, CHANNEL}, {2, CHANNEL}, {1, CHANNEL_CREATED}, {2, CHANNEL_CREATED},
                                   {2, ChannelCreate::TAG}}));
  // The reply and the streamed record must name the same channel. The id is at 385 in this reply,
  // one byte before the place of the server's id in the reply to a server create.
  EXPECT_EQ(u64(created.back().record, 385), u64(created[0].record, 6));

  const std::uint64_t base = f.default_role(a, server);
  EXPECT_EQ(error(f.ask(a, bytes(RoleMemberDelete::new_(4, a.s(), a.a(), server, base, b.a(), "")))),
            code(ServiceErrorCode::ServerDefaultRoleCannotBeUnassigned));
  // Unlike the default role, mods can be taken away, and the right goes with it at once: B's next
  // channel create is refused.
  EXPECT_EQ(error(f.ask(a, bytes(RoleMemberDelete::new_(4, a.s(), a.a(), server, mods, b.a(), "")))), 0);
  EXPECT_EQ(error(f.ask(b, bytes(ChannelCreate::new_(5, b.s(), b.a(), server, "more", "", 0)))),
            code(ServiceErrorCode::InsufficientPermissions));

  // A role's mask can change; deleting it ends its memberships first.
  ASSERT_EQ(error(f.ask(a, bytes(RoleMemberCreate::new_(6, a.s(), a.a(), server, mods, b.a(), "")))), 0);
  // The update takes its mask as 16 bytes, while the create above took a number. The lowest byte
  // comes first and the 15 not listed are zero, so 0x12 sets bits 1 and 4 and nothing else.
  const std::uint8_t both[16] = {0x12};  // MANAGE_CHANNELS | MODERATE, value A 0
  ASSERT_EQ(error(f.ask(a, bytes(RoleUpdate::new_(7, a.s(), a.a(), server, mods, "mods", "", both, 0, "")))), 0);
  // Rights are the union of the masks of all roles held. B was given mods before the update and
  // gains MODERATE without being assigned again, so a changed mask reaches existing holders.
  EXPECT_EQ(f.servers.rights(server, b.a()),
            ServerRegistry::DEFAULT_MEMBER_MASK | ServerRegistry::MANAGE_CHANNELS | ServerRegistry::MODERATE);
  EXPECT_EQ(error(f.ask(a, bytes(RoleDelete::new_(8, a.s(), a.a(), server, base, "")))),
            code(ServiceErrorCode::ServerDefaultRoleCannotBeDeleted));
  // The end of B's membership is announced to both members before the end of the role, so no
  // client is left with a membership in a role it was told is gone.
  const auto deleted = f.send(a.conn, bytes(RoleDelete::new_(8, a.s(), a.a(), server, mods, "")));
  EXPECT_EQ(trace(deleted), (Trace{{1, ROLE_MEMBER_DELETED}, {2, ROLE_MEMBER_DELETED}, {1, ROLE_DELETED},
                                   {2, ROLE_DELETED}, {1, RoleDelete::TAG}}));
  EXPECT_EQ(f.servers.rights(server, b.a()), ServerRegistry::DEFAULT_MEMBER_MASK);
}

TEST(ServerRegistry, ChannelsPageInOrderUpToTheirLimit) {
  Fixture f;
  const User a = f.user(1);
  const std::uint64_t server = f.create(a);  // one channel
  ASSERT_EQ(error(f.ask(a, bytes(CategoryCreate::new_(1, a.s(), a.a(), server, "Text", "")))), 0);
  // Starts at 1 because creating the server already made one channel. The loop stops exactly at
  // the limit, so the next create is the first one over it.
  for (std::size_t i = 1; i < ServerRegistry::MAX_CHANNELS; ++i) {
    ASSERT_EQ(error(f.ask(a, bytes(ChannelCreate::new_(2, a.s(), a.a(), server, "c", "", 0)))), 0);
  }
  EXPECT_EQ(error(f.ask(a, bytes(ChannelCreate::new_(2, a.s(), a.a(), server, "c", "", 0)))),
            code(ServiceErrorCode::ServerMaxChannelsExceeded));
  // Starts at position 510 of 512 and asks for 50, so two channels remain. The category is sent
  // although the page starts far into the list, which is why the channels begin at index 1. The
  // reply counts all 512 channels, not the two on this page.
  const auto page = f.send(a.conn, bytes(ChannelList::new_(3, a.s(), a.a(), server, 510, 50)));
  EXPECT_EQ(trace(page), (Trace{{1, CATEGORY}, {1, CHANNEL}, {1, CHANNEL}, {1, ChannelList::TAG}}));
  EXPECT_EQ(u32(page.back().record, 49), 512u);

  // A new order names the server's own channels only.
  const std::uint64_t last = u64(page[2].record, 6);
  const std::uint64_t order[] = {last};
  // A manifest may name only some of the channels. The one named moves from the last place to the
  // first, as the next page of one channel shows; index 0 of that page is the category again.
  EXPECT_EQ(error(f.ask(a, bytes(Manifest::new_(4, a.s(), a.a(), server, order)))), 0);
  const auto first = f.send(a.conn, bytes(ChannelList::new_(3, a.s(), a.a(), server, 0, 1)));
  EXPECT_EQ(u64(first[1].record, 6), last);
  // One valid id does not carry the list: a single unknown id is enough for the refusal.
  const std::uint64_t foreign[] = {last, 424242};
  EXPECT_EQ(error(f.ask(a, bytes(Manifest::new_(4, a.s(), a.a(), server, foreign)))),
            code(ServiceErrorCode::ServerChannelNotFound));
}

TEST(ServerRegistry, TheServersListStreamsProfilesAndTheManifest) {
  Fixture f;
  const User a = f.user(1), b = f.user(2);
  const std::uint64_t one = f.create(a, "One");
  const std::uint64_t two = f.create(b, "Two");
  ASSERT_EQ(f.join(a, two), 0);
  const auto out = f.send(a.conn, bytes(ServersList::new_(1, a.s(), a.a(), 0, 50)));
  EXPECT_EQ(trace(out), (Trace{{1, PROFILE}, {1, PROFILE}, {1, MANIFEST}, {1, ServersList::TAG}}));
  const Bytes& m = out[2].record;
  EXPECT_EQ(u64(m, 6), a.a());
  ASSERT_EQ(u32(m, 14), 2u);
  // 18 bytes up to the first entry and 10 for each of the two servers. An entry's id lies 2 bytes
  // into it, hence at 20 and 30. The size check also guards the reads below.
  ASSERT_EQ(m.size(), 38u);
  EXPECT_EQ(m[18], 0);
  EXPECT_EQ(u64(m, 20), one);
  EXPECT_EQ(u64(m, 30), two);
}

// Each row: who asks what; the refusal comes alone, nothing else streamed
// or pushed, and nothing changes.
TEST(ServerRegistry, HostileRowsAreRefusedAndStreamNothing) {
  Fixture f;
  const User a = f.user(1), b = f.user(2), c = f.user(3);
  const std::uint64_t server = f.create(a);
  ASSERT_EQ(f.join(b, server), 0);
  const std::uint64_t role = f.default_role(a, server);
  // B's connection with A's session and account ids. A owns the server, so only the check that the
  // session belongs to the connection can refuse this request.
  const User impostor{b.conn, a.in};
  // A well-formed request whose name length is then overwritten: the name's 64 bytes start at 41,
  // its length is at 105, and 65 is one more than the field holds. It is sent as the owner, so
  // missing rights cannot be what refuses it.
  Bytes long_name = bytes(ChannelCreate::new_(1, a.s(), a.a(), server, "x", "", 0));
  record_bytes::store_u64(long_name, 41 + 64, 65);
  // The user is held by reference, so the users above must outlive the rows; the request is held
  // by value.
  struct Row {
    const char* name;
    const User& who;
    Bytes request;
    ServiceErrorCode expected;
  };
  const Row rows[] = {
      {"non-member reads channels", c, bytes(ChannelList::new_(1, c.s(), c.a(), server, 0, 50)),
       ServiceErrorCode::ServerMemberNotFound},
      {"non-member reads roles", c, bytes(RoleList::new_(1, c.s(), c.a(), server, 0, 50)),
       ServiceErrorCode::ServerMemberNotFound},
      {"non-member reads members", c, bytes(RoleMembersList::new_(1, c.s(), c.a(), server, role, 0, 50)),
       ServiceErrorCode::ServerMemberNotFound},
      {"non-member reads the profile", c, bytes(ProfileGet::new_(1, c.s(), c.a(), server)),
       ServiceErrorCode::ServerMemberNotFound},
      {"non-member invites", c, bytes(InviteCreate::new_(1, c.s(), c.a(), server, 0, 0)),
       ServiceErrorCode::ServerMemberNotFound},
      {"member creates a channel", b, bytes(ChannelCreate::new_(1, b.s(), b.a(), server, "x", "", 0)),
       ServiceErrorCode::InsufficientPermissions},
      {"member deletes a channel", b, bytes(ChannelDelete::new_(1, b.s(), b.a(), server, 1)),
       ServiceErrorCode::InsufficientPermissions},
      {"member creates a role", b, bytes(RoleCreate::new_(1, b.s(), b.a(), server, "boss", "", ~0ull, "")),
       ServiceErrorCode::InsufficientPermissions},
      {"member changes a role", b,
       bytes(RoleUpdate::new_(1, b.s(), b.a(), server, role, "boss", "", std::span<const std::uint8_t>{}, 0, "")),
       ServiceErrorCode::InsufficientPermissions},
      {"member deletes a role", b, bytes(RoleDelete::new_(1, b.s(), b.a(), server, role, "")),
       ServiceErrorCode::InsufficientPermissions},
      {"member gives itself a role", b, bytes(RoleMemberCreate::new_(1, b.s(), b.a(), server, role, b.a(), "")),
       ServiceErrorCode::InsufficientPermissions},
      {"member kicks", b, bytes(Kick::new_(1, b.s(), b.a(), server, a.a(), "")),
       ServiceErrorCode::InsufficientPermissions},
      {"member bans", b, bytes(Ban::new_(1, b.s(), b.a(), server, a.a(), "")),
       ServiceErrorCode::InsufficientPermissions},
      {"member times out", b, bytes(Timeout::new_(1, b.s(), b.a(), server, a.a(), 60, "")),
       ServiceErrorCode::InsufficientPermissions},
      {"member renames the server", b, bytes(ProfileUpdate::new_(1, b.s(), b.a(), server, "Mine", "", {})),
       ServiceErrorCode::InsufficientPermissions},
      {"another account's words", impostor, bytes(ChannelCreate::new_(1, a.s(), a.a(), server, "x", "", 0)),
       ServiceErrorCode::AccountSessionNotFound},
      {"unknown server", a, bytes(ChannelList::new_(1, a.s(), a.a(), server + 999, 0, 50)),
       ServiceErrorCode::ServerNotFound},
      {"unknown server join", c, bytes(Join::new_(1, c.s(), c.a(), server + 999)), ServiceErrorCode::ServerNotFound},
      {"a name past its field", a, long_name, ServiceErrorCode::InvalidLayout},
      {"a short record", a, Bytes(long_name.begin(), long_name.begin() + 60), ServiceErrorCode::InvalidLayout},
  };
  // All rows run against the same server, so a row that changed something would show in the checks
  // after the loop.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto out = f.send(row.who.conn, row.request);
    // Exactly one record means the refusal alone. The size has to be asserted before out[0] is
    // read.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].conn, row.who.conn);
    EXPECT_EQ(tag(out[0].record), tag(row.request));
    EXPECT_EQ(error(out[0].record), code(row.expected));
  }
  EXPECT_FALSE(f.servers.is_member(server, c.a()));
  EXPECT_EQ(f.servers.rights(server, b.a()), ServerRegistry::DEFAULT_MEMBER_MASK);
  const auto listed = f.send(a.conn, bytes(ChannelList::new_(1, a.s(), a.a(), server, 0, 50)));
  EXPECT_EQ(trace(listed), (Trace{{1, CHANNEL}, {1, ChannelList::TAG}})) << "the channels are as they were";
}

// ---- channel messages, pins and reactions

namespace msg = ev::messaging;
namespace pin = ev::server::message::pin;
namespace reaction = ev::server::message::reaction;
using EnergyList = fenk_protocol::entity::messaging::message::energy_reaction::MessageEnergyReactionListRequest;
// Tags for the message tests. PIN is a record that answers a list request, PIN_CREATED the push to
// the members when a pin is made; MESSAGE and MESSAGE_CREATED differ in the same way, except that
// a post sends both.
constexpr std::uint32_t MESSAGE = 0x69e9d241;
constexpr std::uint32_t MESSAGE_CREATED = 0x34e8a4b9;
constexpr std::uint32_t MESSAGE_DELETED = 0x19865a97;
constexpr std::uint32_t PIN = 0xada0920b;
constexpr std::uint32_t PIN_CREATED = 0x3ff22249;
constexpr std::uint32_t REACTION_EVENT = 0x23ed2217;

// A server of A's that B has joined, its first channel, and message sends.
struct Channel : Fixture {
  // These initialisers call the fixture's own methods, which works because the base is complete
  // before them. Their order counts: create needs a, and first_channel needs both a and server.
  User a = user(1), b = user(2), c = user(3);
  std::uint64_t server = create(a);
  std::uint64_t channel = first_channel();
  // Only B joins. C has an account but stays outside the server, for the rows of a non-member.
  Channel() { EXPECT_EQ(join(b, server), 0); }

  std::uint64_t first_channel() {
    for (const auto& o : send(a.conn, bytes(ChannelList::new_(1, a.s(), a.a(), server, 0, 50)))) {
      if (tag(o.record) == CHANNEL) return u64(o.record, 6);
    }
    ADD_FAILURE() << "no channel";
    return 0;
  }
  // Builds the request without sending it, so a test can look at the whole answer or send it on
  // another user's connection. The body is body_size bytes of 0x5a, which a test can recognise in
  // the listed message.
  Bytes post_request(const User& u, std::size_t body_size = 8) {
    const Bytes body(body_size, 0x5a);
    return bytes(msg::create::ServerChannelMessageCreateRequest::with_body(
        msg::create::ServerChannelMessageCreateRequest::new_(5, u.s(), u.a(), server, channel, 0, 0, {}), body));
  }
  Bytes post(const User& u, std::size_t body_size = 8) { return ask(u, post_request(u, body_size)); }
  // Posts and returns the new message's id, at 49 of the reply; post returns the whole reply, for
  // tests that expect a refusal.
  std::uint64_t posted(const User& u) {
    const Bytes r = post(u);
    EXPECT_EQ(error(r), 0);
    return u64(r, 49);
  }
  // The start goes out as an unsigned number, so -1 becomes ~0, the value the hostile rows write
  // directly. It asks for the newest messages instead of a position.
  std::vector<Outgoing> list(const User& u, std::int64_t start, std::uint32_t count) {
    return send(u.conn, bytes(msg::get::ServerChannelMessageListRequest::new_(
                                6, u.s(), u.a(), server, channel, static_cast<std::uint64_t>(start), count)));
  }
};

TEST(ServerMessages, AChannelPagesItsMessagesByPosition) {
  Channel f;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 120; ++i) ids.push_back(f.posted(i % 2 == 0 ? f.a : f.b));
  struct Case {
    std::int64_t start;
    std::uint32_t count;
    std::size_t from, to;  // the positions streamed
  };
  // With 120 messages, start -1 and count 50 give positions 70 to 119. A count of 80 gives the
  // same page, as a page holds at most 50. From 110 only 10 are left, and a start of 500 or a
  // count of 0 streams none and is still no error.
  const Case cases[] = {{-1, 50, 70, 120}, {20, 50, 20, 70}, {0, 20, 0, 20}, {-1, 80, 70, 120},
                        {110, 50, 110, 120}, {500, 50, 120, 120}, {5, 0, 5, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const auto out = f.list(f.b, c.start, c.count);
    // The messages of the page and one reply; an empty page is the reply alone.
    ASSERT_EQ(out.size(), c.to - c.from + 1);
    for (std::size_t i = c.from; i < c.to; ++i) {
      const Bytes& m = out[i - c.from].record;
      EXPECT_EQ(tag(m), MESSAGE);
      EXPECT_EQ(u64(m, 6), ids[i]);
      EXPECT_EQ(u64(m, 62), ids[i]);
      EXPECT_EQ(u64(m, 14), i % 2 == 0 ? f.a.a() : f.b.a());
      EXPECT_EQ(u64(m, 46), f.server);
      EXPECT_EQ(u64(m, 54), f.channel);
      // 70 bytes before the body and the 8 bytes of the default body, whose first byte is checked
      // next.
      EXPECT_EQ(m.size(), 78u);
      EXPECT_EQ(m[70], 0x5a);
    }
    const Bytes& reply = out.back().record;
    EXPECT_EQ(error(reply), 0);
    // The total is that of the channel, the same for every page, the empty ones included.
    EXPECT_EQ(u32(reply, 61), 120u);
  }
}

TEST(ServerMessages, APostReachesEveryMemberAndHonoursItsLimits) {
  Channel f;
  const auto out = f.send(f.b.conn, f.post_request(f.b));
  // The record and the push to A and B, then B's reply.
  EXPECT_EQ(trace(out), (Trace{{1, MESSAGE}, {2, MESSAGE}, {1, MESSAGE_CREATED}, {2, MESSAGE_CREATED},
                               {2, msg::create::ServerChannelMessageCreateRequest::TAG}}));
  // The push and the reply name the same message, at different offsets.
  EXPECT_EQ(u64(out[2].record, 22), u64(out.back().record, 49));

  // The limit of 64 KiB is inclusive: 65,536 bytes pass and one more is refused.
  EXPECT_EQ(error(f.post(f.b, 65'536)), 0);
  EXPECT_EQ(error(f.post(f.b, 65'537)), code(ServiceErrorCode::ServerMessageContentTooLong));

  // Timed out, B cannot send until the time-out ends.
  ASSERT_EQ(error(f.ask(f.a, bytes(Timeout::new_(1, f.a.s(), f.a.a(), f.server, f.b.a(), 60, "")))), 0);
  EXPECT_EQ(error(f.post(f.b)), code(ServiceErrorCode::ServerMemberTimedOut));
  EXPECT_EQ(error(f.post(f.a)), 0);
  // One second past the 60 s time-out. No request lifts it; moving the clock is enough.
  f.now_us += 61'000'000;
  EXPECT_EQ(error(f.post(f.b)), 0);
}

TEST(ServerMessages, OnlyTheAuthorEditsAndAModeratorMayDelete) {
  Channel f;
  const std::uint64_t mine = f.posted(f.b), theirs = f.posted(f.a);
  using Update = msg::update::ServerChannelMessageUpdateRequest;
  using Delete = msg::delete_::ServerChannelMessageDeleteRequest;
  const auto edit = [&](const User& u, std::uint64_t m) {
    return error(f.ask(u, bytes(Update::with_body(Update::new_(7, u.s(), u.a(), f.server, f.channel, m, 0, {}),
                                                  Bytes(4, 1)))));
  };
  const auto erase = [&](const User& u, std::uint64_t m) {
    return error(f.ask(u, bytes(Delete::new_(8, u.s(), u.a(), f.server, f.channel, m))));
  };
  EXPECT_EQ(edit(f.b, theirs), code(ServiceErrorCode::InsufficientPermissions));
  // A owns the server and holds every right, yet cannot edit B's message: authorship decides an
  // edit, while rights can allow a delete, as A's delete of the same message shows.
  EXPECT_EQ(edit(f.a, mine), code(ServiceErrorCode::InsufficientPermissions));
  EXPECT_EQ(edit(f.b, mine), 0);
  EXPECT_EQ(edit(f.b, 12345), code(ServiceErrorCode::ServerChannelMessageNotFound));
  EXPECT_EQ(erase(f.b, theirs), code(ServiceErrorCode::InsufficientPermissions));
  const auto out = f.send(f.a.conn, bytes(Delete::new_(8, f.a.s(), f.a.a(), f.server, f.channel, mine)));
  EXPECT_EQ(trace(out), (Trace{{1, MESSAGE_DELETED}, {2, MESSAGE_DELETED}, {1, Delete::TAG}}));
  EXPECT_EQ(error(out.back().record), 0);
  EXPECT_EQ(erase(f.a, theirs), 0);
  // Deleting twice is not silently accepted: the second request finds no message.
  EXPECT_EQ(erase(f.a, theirs), code(ServiceErrorCode::ServerChannelMessageNotFound));
  EXPECT_EQ(f.list(f.a, -1, 50).size(), 1u) << "no message is left";
}

TEST(ServerMessages, PinsAndReactionsAreAnnouncedAndListed) {
  Channel f;
  const std::uint64_t m = f.posted(f.b);
  // A pins (the owner holds every right); the members get the push.
  auto out = f.send(f.a.conn, bytes(pin::create::ServerMessagePinRequest::new_(9, f.a.s(), f.a.a(), f.server, f.channel, m)));
  ASSERT_EQ(trace(out), (Trace{{1, PIN_CREATED}, {2, PIN_CREATED}, {1, pin::create::ServerMessagePinRequest::TAG}}));
  // Refers into out, so it must be read before out is assigned again below.
  const Bytes& pushed = out[1].record;
  EXPECT_EQ(u64(pushed, 6), f.server);
  EXPECT_EQ(u64(pushed, 14), f.channel);
  EXPECT_EQ(u64(pushed, 22), m);
  EXPECT_EQ(u64(pushed, 30), f.a.a());
  out = f.send(f.b.conn, bytes(pin::list::ServerPinnedMessageListRequest::new_(9, f.b.s(), f.b.a(), f.server, f.channel)));
  ASSERT_EQ(trace(out), (Trace{{2, PIN}, {2, pin::list::ServerPinnedMessageListRequest::TAG}}));
  EXPECT_EQ(u64(out[0].record, 6), m);
  EXPECT_EQ(u64(out[0].record, 14), f.channel);

  // A reaction get always answers with a record, 0 reactions included.
  const auto get = [&](const User& u) {
    return f.ask(u, bytes(reaction::get::MessageReactionGetRequest::new_(10, u.s(), u.a(), f.server, f.channel, m)));
  };
  Bytes r = get(f.a);
  EXPECT_EQ(error(r), 0);
  // The count is the last field, 4 bytes at 57, and is present even when it is 0.
  EXPECT_EQ(r.size(), 61u);
  EXPECT_EQ(u32(r, 57), 0u);
  out = f.send(f.b.conn, bytes(reaction::add::MessageReactionAddRequest::new_(11, f.b.s(), f.b.a(), f.server,
                                                                              f.channel, m, "+1")));
  ASSERT_EQ(trace(out), (Trace{{1, REACTION_EVENT}, {2, REACTION_EVENT}, {2, reaction::add::MessageReactionAddRequest::TAG}}));
  EXPECT_EQ(u64(out[0].record, 6), f.channel);
  EXPECT_EQ(u64(out[0].record, 14), m);
  // A adds the same "+1" as B and the count becomes 2, so it counts reactions and not different
  // symbols. B's later removal takes away only its own and leaves 1.
  f.ask(f.a, bytes(reaction::add::MessageReactionAddRequest::new_(11, f.a.s(), f.a.a(), f.server, f.channel, m, "+1")));
  EXPECT_EQ(u32(get(f.b), 57), 2u);
  f.ask(f.b, bytes(reaction::remove::MessageReactionRemoveRequest::new_(12, f.b.s(), f.b.a(), f.server, f.channel,
                                                                         m, "+1")));
  EXPECT_EQ(u32(get(f.b), 57), 1u);

  // Energy reactions of a member's message: every counter 0.
  Bytes target(33, 0);
  // Fills the 33-byte target by hand: byte 0 is 1, then the server at 1, the channel at 9 and the
  // message at 25. The 8 bytes from 17 stay 0.
  target[0] = 1;
  record_bytes::store_u64(target, 1, f.server);
  record_bytes::store_u64(target, 9, f.channel);
  record_bytes::store_u64(target, 25, m);
  r = f.ask(f.b, bytes(EnergyList::new_(13, f.b.s(), f.b.a(), target, {}, 1)));
  EXPECT_EQ(error(r), 0);
  // Comparing the whole tail checks the length as well: the record must end at byte 100, 16 bytes
  // after 84, and all of them must be 0.
  EXPECT_EQ(Bytes(r.begin() + 84, r.end()), Bytes(16, 0));
}

TEST(ServerMessages, HostileRowsAreRefusedAndStreamNothing) {
  Channel f;
  const std::uint64_t theirs = f.posted(f.a);
  const User& a = f.a;
  const User& b = f.b;
  const User& c = f.c;
  const User impostor{b.conn, a.in};
  // Names only the server and leaves the rest of the target 0. That is enough for the refusal
  // expected here, which rests on C not being a member.
  Bytes stranger_target(33, 0);
  record_bytes::store_u64(stranger_target, 1, f.server);
  struct Row {
    const char* name;
    const User& who;
    Bytes request;
    ServiceErrorCode expected;
  };
  const Row rows[] = {
      {"non-member reads messages", c,
       bytes(msg::get::ServerChannelMessageListRequest::new_(1, c.s(), c.a(), f.server, f.channel, ~0ull, 50)),
       ServiceErrorCode::ServerMemberNotFound},
      {"non-member reads pins", c,
       bytes(pin::list::ServerPinnedMessageListRequest::new_(1, c.s(), c.a(), f.server, f.channel)),
       ServiceErrorCode::ServerMemberNotFound},
      {"non-member posts", c, f.post_request(c), ServiceErrorCode::ServerMemberNotFound},
      {"non-member reads reactions", c,
       bytes(reaction::get::MessageReactionGetRequest::new_(1, c.s(), c.a(), f.server, f.channel, theirs)),
       ServiceErrorCode::ServerMemberNotFound},
      {"non-member reads energy reactions", c, bytes(EnergyList::new_(1, c.s(), c.a(), stranger_target, {}, 1)),
       ServiceErrorCode::ServerMemberNotFound},
      {"member deletes another's message", b,
       bytes(msg::delete_::ServerChannelMessageDeleteRequest::new_(1, b.s(), b.a(), f.server, f.channel, theirs)),
       ServiceErrorCode::InsufficientPermissions},
      {"member pins", b,
       bytes(pin::create::ServerMessagePinRequest::new_(1, b.s(), b.a(), f.server, f.channel, theirs)),
       ServiceErrorCode::InsufficientPermissions},
      {"member unpins", b,
       bytes(pin::delete_::ServerMessageUnpinRequest::new_(1, b.s(), b.a(), f.server, f.channel, theirs)),
       ServiceErrorCode::InsufficientPermissions},
      {"another account's words", impostor, f.post_request(a), ServiceErrorCode::AccountSessionNotFound},
      {"unknown channel", a,
       bytes(msg::get::ServerChannelMessageListRequest::new_(1, a.s(), a.a(), f.server, f.channel + 999, ~0ull, 50)),
       ServiceErrorCode::ServerChannelNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The impostor's row sends a post built with A's session over B's connection; the answer must
    // go to the connection that sent it, not to the account it names.
    const auto out = f.send(row.who.conn, row.request);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].conn, row.who.conn);
    EXPECT_EQ(error(out[0].record), code(row.expected));
  }
  // A's message and the reply. Neither B's refused delete nor the refused posts changed the
  // channel.
  EXPECT_EQ(f.list(a, -1, 50).size(), 2u) << "A's message is still there";
}

}  // namespace
}  // namespace quon_test_service
