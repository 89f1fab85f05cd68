// Profiles, lookups, presence and friends of the test service, behind its
// router, as connections of seeded accounts see them.

#include "quon_test_service/social_registry.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/error.hpp"
#include "records.hpp"

namespace quon_test_service {
namespace {

using namespace records;

namespace ev = fenk_protocol::entity::events;
using fenk_protocol::ServiceErrorCode;

using ProfileUpdate = ev::account::profile::update::AccountProfileUpdateRequest;
using UsernameUpdate = ev::account::username::update::AccountUsernameUpdateRequest;
using PresenceUpdate = ev::account::presence::update::AccountPresenceUpdateRequest;
using ThemeCreate = ev::account::profile::theme::create::AccountProfileThemeCreateRequest;
using ThemeDelete = ev::account::profile::theme::delete_::AccountProfileThemeDeleteRequest;
using ProfileBatch = ev::anonymous::profile::batch_get::AnonymousAccountProfileBatchGetRequest;
using GetById = ev::account::profile::get_by_id::AccountProfileGetByIdRequest;
using GetByUsername = ev::account::profile::get_by_username::AccountProfileGetByUsernameRequest;
using FriendList = ev::friends::list::FriendListRequest;
using IncomingList = ev::friends::list::incoming::FriendIncomingListRequest;
using RequestCreate = ev::friends::request::create::FriendRequestCreateRequest;
using RequestRevoke = ev::friends::request::revoke::FriendRequestRevokeRequest;
using FriendAdd = ev::friends::action::add::AddFriendRequest;
using FriendRemove = ev::friends::action::remove::FriendRemoveRequest;
using InviteCreate = ev::account::platform_invite::create::PlatformInviteCreateRequest;
using InviteCheck = ev::anonymous::platform_invite::check::AnonymousPlatformInviteCheckRequest;

constexpr std::uint32_t PROFILE_TAG = 0x06854828;
constexpr std::uint32_t PRESENCE_UPDATED = 0xf2f2d1c3;
constexpr std::uint32_t FRIEND_REQUEST_CREATED = 0x868f3806;
constexpr std::uint32_t FRIEND_ACCEPTED = 0xb09ad96c;
constexpr std::uint32_t FRIEND_REMOVED = 0x607b07c5;
constexpr std::uint32_t FRIEND_EDGE = 0x3c828ea0;
constexpr std::uint32_t FRIEND_REQUEST_EDGE = 0x7f379c22;


// A user of the service: the connection and what it is signed in to.
struct User {
  std::uint64_t conn = 0;
  AccountRegistry::SignedIn in;
};

struct Fixture {
  AccountRegistry accounts;
  CallRegistry calls;
  SocialRegistry social{accounts};
  ConversationRegistry conversations{accounts};
  ServiceRouter router{calls, accounts, social, conversations};

  User user(std::uint64_t conn) { return User{conn, accounts.seed_account(conn)}; }
  std::vector<Outgoing> send(std::uint64_t conn, const Bytes& record) { return router.on_record(conn, record); }
  // The reply: the record of the request's own tag sent back to conn.
  Bytes ask(std::uint64_t conn, const Bytes& record) {
    for (auto& o : send(conn, record)) {
      if (o.conn == conn && tag(o.record) == tag(record)) return o.record;
    }
    ADD_FAILURE() << "no reply to tag " << tag(record);
    return Bytes(17, 0);
  }
  // (connection, tag) of every record sent but the reply.
  static std::multimap<std::uint64_t, std::uint32_t> pushes(const std::vector<Outgoing>& out, std::uint32_t reply_tag) {
    std::multimap<std::uint64_t, std::uint32_t> m;
    for (const auto& o : out) {
      if (tag(o.record) != reply_tag) m.emplace(o.conn, tag(o.record));
    }
    return m;
  }
};

Bytes username_update(std::uint64_t id, const User& u, std::string_view name) {
  return bytes(UsernameUpdate::new_(id, u.in.session_id, u.in.account_id, name));
}
Bytes by_name(std::uint64_t id, const User& u, std::string_view name) {
  return bytes(RequestCreate::new_(id, u.in.session_id, u.in.account_id, 0, name));
}
Bytes by_id(std::uint64_t id, const User& u, std::uint64_t target) {
  return bytes(RequestCreate::new_(id, u.in.session_id, u.in.account_id, target, {}));
}
template <class R>
Bytes about(std::uint64_t id, const User& u, std::uint64_t other) {
  return bytes(R::new_(id, u.in.session_id, u.in.account_id, other));
}
template <class R>
Bytes page(std::uint64_t id, const User& u, std::uint64_t offset, std::uint32_t limit = 100) {
  return bytes(R::new_(id, u.in.session_id, u.in.account_id, offset, limit));
}

// Befriends a and b through the service (a asks by id, b accepts).
void befriend(Fixture& f, const User& a, const User& b) {
  ASSERT_EQ(error(f.ask(a.conn, by_id(1, a, b.in.account_id))), 0);
  ASSERT_EQ(error(f.ask(b.conn, about<FriendAdd>(2, b, a.in.account_id))), 0);
}

TEST(SocialRegistry, AnotherAccountsWordsChangeNothing) {
  Fixture f;
  const User a = f.user(1);
  const User b = f.user(2);
  ASSERT_EQ(error(f.ask(b.conn, username_update(1, b, "bea"))), 0);
  // Connection 1 sends with b's words, with a mix of both, and with none.
  const User impostors[] = {
      {a.conn, b.in},
      {a.conn, {a.in.account_id, b.in.session_id}},
      {a.conn, {b.in.account_id, a.in.session_id}},
      {a.conn, {0, 0}},
  };
  for (const User& as : impostors) {
    const Bytes requests[] = {
        username_update(5, as, "mallory"),
        bytes(PresenceUpdate::new_(5, as.in.session_id, as.in.account_id, 2, 0)),
        bytes(ProfileUpdate::new_(5, as.in.session_id, as.in.account_id, "Mallory", "", 0)),
        by_name(5, as, "bea"),
        about<FriendAdd>(5, as, b.in.account_id),
        about<FriendRemove>(5, as, b.in.account_id),
        about<GetById>(5, as, b.in.account_id),
        page<FriendList>(5, as, 0),
        bytes(ThemeCreate::new_(5, as.in.session_id, as.in.account_id)),
    };
    for (const Bytes& r : requests) {
      const auto out = f.send(a.conn, r);
      ASSERT_EQ(out.size(), 1u) << "tag " << tag(r) << ": no push and no streamed record";
      EXPECT_EQ(out[0].conn, a.conn);
      EXPECT_EQ(error(out[0].record), code(ServiceErrorCode::AccountSessionNotFound)) << "tag " << tag(r);
    }
  }
  EXPECT_EQ(f.social.presence(b.in.account_id), 0);
  EXPECT_EQ(f.social.presence(a.in.account_id), 0);
  // "mallory" was never taken and b received no request.
  EXPECT_EQ(error(f.ask(b.conn, username_update(6, b, "mallory"))), 0);
  EXPECT_EQ(u32(f.ask(b.conn, page<IncomingList>(7, b, 0)), 45), 0u);
}

TEST(SocialRegistry, UsernamesAreCheckedLowerCasedAndUnique) {
  Fixture f;
  const User a = f.user(1);
  const User b = f.user(2);
  struct Case {
    std::string_view name;
    ServiceErrorCode code;
  };
  const Case cases[] = {
      {"", ServiceErrorCode::UsernameEmpty},
      {"an na", ServiceErrorCode::UsernameContainsSpace},
      {"j\xc3\xb8rn", ServiceErrorCode::UsernameNonAscii},
      {"ab\x01", ServiceErrorCode::UsernameContainsControlChars},
      {"ab", ServiceErrorCode::UsernameTooShort},
      {"Anna", ServiceErrorCode::None},
  };
  for (const auto& c : cases) EXPECT_EQ(error(f.ask(a.conn, username_update(1, a, c.name))), code(c.code)) << c.name;
  EXPECT_EQ(error(f.ask(b.conn, username_update(2, b, "ANNA"))), code(ServiceErrorCode::UsernameAlreadyExists));
  EXPECT_EQ(error(f.ask(a.conn, username_update(3, a, "anna"))), 0) << "one's own name again";

  // The lookup by username streams the profile before the reply.
  const auto out = f.send(b.conn, bytes(GetByUsername::new_(4, b.in.session_id, b.in.account_id, "anna")));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(tag(out[0].record), PROFILE_TAG);
  EXPECT_EQ(u64(out[0].record, 6), a.in.account_id);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out[0].record.data() + 14), 4), "anna");
  EXPECT_EQ(u64(out[0].record, 42), 4u);
  EXPECT_EQ(error(out[1].record), 0);
  EXPECT_EQ(error(f.ask(b.conn, bytes(GetByUsername::new_(5, b.in.session_id, b.in.account_id, "nobody")))),
            code(ServiceErrorCode::AccountNotFound));
}

TEST(SocialRegistry, OverlongTextsAreRefusedByTheReader) {
  Fixture f;
  const User a = f.user(1);
  Bytes r = bytes(ProfileUpdate::new_(1, a.in.session_id, a.in.account_id, "Anna", "", 0));
  record_bytes::store_u64(r, 33 + 48, 49);  // display name length past its 48 bytes
  EXPECT_EQ(error(f.ask(a.conn, r)), code(ServiceErrorCode::InvalidLayout));
  Bytes u = username_update(2, a, "anna");
  record_bytes::store_u64(u, 33 + 28, 29);
  EXPECT_EQ(error(f.ask(a.conn, u)), code(ServiceErrorCode::InvalidLayout));
}

TEST(SocialRegistry, ProfileBatchStreamsTheKnownThenAnswersReadingAtMost32Slots) {
  Fixture f;
  std::vector<std::uint64_t> ids;
  for (std::uint64_t c = 1; c <= 32; ++c) ids.push_back(f.user(c).in.account_id);
  std::vector<std::uint64_t> sent = ids;
  sent[3] = 0;
  sent[7] = 999;  // unknown
  Bytes r = bytes(ProfileBatch::from_ids(9, sent));
  record_bytes::store_u32(r, 17, 1000);
  const auto out = f.send(40, r);  // no sign-in needed
  ASSERT_EQ(out.size(), 31u);
  std::vector<std::uint64_t> streamed;
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    EXPECT_EQ(tag(out[i].record), PROFILE_TAG);
    streamed.push_back(u64(out[i].record, 6));
  }
  std::vector<std::uint64_t> expected = sent;
  std::erase_if(expected, [&](std::uint64_t id) { return id == 0 || id == 999; });
  EXPECT_EQ(streamed, expected);
  const Bytes& reply = out.back().record;
  EXPECT_EQ(error(reply), 0);
  EXPECT_EQ(u64(reply, 6), 9u);
  EXPECT_EQ(ProfileBatch::parse(std::span<const std::uint8_t>(reply)).value().ids(), expected);
}

TEST(SocialRegistry, FriendRequestsAcceptAndRemoveWithPushesToBothSides) {
  Fixture f;
  const User a = f.user(1);
  const User b = f.user(2);
  const User b2 = f.user(3);  // a third account standing by
  ASSERT_EQ(error(f.ask(b.conn, username_update(1, b, "bea"))), 0);

  // A asks B by username: the reply names B; both hear of it.
  auto out = f.send(a.conn, by_name(2, a, "Bea"));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(error(out.front().record), 0) << "the reply comes first, then the pushes";
  EXPECT_EQ(u64(out.front().record, 33), b.in.account_id);
  EXPECT_EQ(Fixture::pushes(out, RequestCreate::TAG),
            (std::multimap<std::uint64_t, std::uint32_t>{{a.conn, FRIEND_REQUEST_CREATED},
                                                         {b.conn, FRIEND_REQUEST_CREATED}}));
  for (const auto& o : out) {
    if (o.conn != b.conn || tag(o.record) != FRIEND_REQUEST_CREATED) continue;
    EXPECT_EQ(u64(o.record, 6), b.in.account_id);
    EXPECT_EQ(u64(o.record, 14), b.in.session_id);
    EXPECT_EQ(u64(o.record, 22), a.in.account_id);
  }

  struct Refusal {
    const char* what;
    std::uint64_t conn;
    Bytes request;
    ServiceErrorCode code;
  };
  const Refusal before[] = {
      {"again", a.conn, by_id(3, a, b.in.account_id), ServiceErrorCode::FriendRequestAlreadyExists},
      {"the other way", b.conn, by_id(3, b, a.in.account_id), ServiceErrorCode::FriendRequestAlreadyExists},
      {"oneself", a.conn, by_id(3, a, a.in.account_id), ServiceErrorCode::CannotFriendSelf},
      {"nobody's name", a.conn, by_name(3, a, "nobody"), ServiceErrorCode::AccountNotFound},
      {"an unknown account", a.conn, by_id(3, a, 12345), ServiceErrorCode::AccountNotFound},
      {"accept one never asked", b2.conn, about<FriendAdd>(3, b2, a.in.account_id), ServiceErrorCode::FriendRequestNotFound},
      {"decline one never asked", b2.conn, about<RequestRevoke>(3, b2, a.in.account_id),
       ServiceErrorCode::FriendRequestNotFound},
      {"remove a stranger", a.conn, about<FriendRemove>(3, a, b.in.account_id), ServiceErrorCode::NotFriend},
  };
  for (const auto& c : before) EXPECT_EQ(error(f.ask(c.conn, c.request)), code(c.code)) << c.what;

  // B's incoming page streams A's edge before the reply with the total.
  out = f.send(b.conn, page<IncomingList>(4, b, 0));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(tag(out[0].record), FRIEND_REQUEST_EDGE);
  EXPECT_EQ(u64(out[0].record, 6), a.in.account_id);
  EXPECT_EQ(u32(out[1].record, 45), 1u);

  out = f.send(b.conn, about<FriendAdd>(5, b, a.in.account_id));
  EXPECT_EQ(error(out.front().record), 0);
  EXPECT_EQ(Fixture::pushes(out, FriendAdd::TAG),
            (std::multimap<std::uint64_t, std::uint32_t>{{a.conn, FRIEND_ACCEPTED}, {b.conn, FRIEND_ACCEPTED}}));
  EXPECT_TRUE(f.social.friends(a.in.account_id, b.in.account_id));
  for (const User& u : {a, b}) {
    out = f.send(u.conn, page<FriendList>(6, u, 0));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(tag(out[0].record), FRIEND_EDGE);
    EXPECT_EQ(u64(out[0].record, 6), (u.conn == a.conn ? b : a).in.account_id);
    EXPECT_EQ(u32(out[1].record, 45), 1u);
  }
  EXPECT_EQ(u32(f.ask(b.conn, page<IncomingList>(7, b, 0)), 45), 0u) << "the request is gone";
  EXPECT_EQ(error(f.ask(a.conn, by_id(8, a, b.in.account_id))), code(ServiceErrorCode::AlreadyFriends));
  EXPECT_EQ(error(f.ask(b.conn, about<FriendAdd>(8, b, a.in.account_id))), code(ServiceErrorCode::AlreadyFriends));

  out = f.send(a.conn, about<FriendRemove>(9, a, b.in.account_id));
  EXPECT_EQ(error(out.front().record), 0);
  EXPECT_EQ(Fixture::pushes(out, FriendRemove::TAG),
            (std::multimap<std::uint64_t, std::uint32_t>{{a.conn, FRIEND_REMOVED}, {b.conn, FRIEND_REMOVED}}));
  EXPECT_FALSE(f.social.friends(a.in.account_id, b.in.account_id));
  EXPECT_EQ(error(f.ask(a.conn, about<FriendRemove>(10, a, b.in.account_id))), code(ServiceErrorCode::NotFriend));

  // A declined request is gone for both; a taken-back one too.
  ASSERT_EQ(error(f.ask(a.conn, by_id(11, a, b2.in.account_id))), 0);
  EXPECT_EQ(error(f.ask(b2.conn, about<RequestRevoke>(12, b2, a.in.account_id))), 0);
  EXPECT_EQ(error(f.ask(b2.conn, about<FriendAdd>(13, b2, a.in.account_id))), code(ServiceErrorCode::FriendRequestNotFound));
  ASSERT_EQ(error(f.ask(a.conn, by_id(14, a, b2.in.account_id))), 0);
  EXPECT_EQ(error(f.ask(a.conn, about<RequestRevoke>(15, a, b2.in.account_id))), 0);
  EXPECT_EQ(u32(f.ask(b2.conn, page<IncomingList>(16, b2, 0)), 45), 0u);
}

TEST(SocialRegistry, ListsPageFromTheOffsetWithTheTotal) {
  Fixture f;
  const User a = f.user(1);
  std::vector<User> others;
  for (std::uint64_t c = 2; c <= 6; ++c) {
    others.push_back(f.user(c));
    befriend(f, a, others.back());
  }
  struct Page {
    std::uint64_t offset;
    std::uint32_t limit;
    std::size_t edges;
    std::uint32_t limit_back;
  };
  const Page pages[] = {{0, 2, 2, 2}, {2, 2, 2, 2}, {4, 2, 1, 2}, {5, 2, 0, 2}, {0, 500, 5, 100}};
  for (const auto& p : pages) {
    const auto out = f.send(a.conn, page<FriendList>(1, a, p.offset, p.limit));
    ASSERT_EQ(out.size(), p.edges + 1) << p.offset;
    EXPECT_EQ(u64(out.back().record, 33), p.offset);
    EXPECT_EQ(u32(out.back().record, 41), p.limit_back);
    EXPECT_EQ(u32(out.back().record, 45), 5u);
  }
}

TEST(SocialRegistry, PresenceReachesFriendsAndOwnConnectionsAndEndsWithTheLastConnection) {
  Fixture f;
  const User a = f.user(1);
  const User b = f.user(2);
  const User stranger = f.user(3);
  befriend(f, a, b);
  auto out = f.send(b.conn, bytes(PresenceUpdate::new_(1, b.in.session_id, b.in.account_id, 2, 0)));
  EXPECT_EQ(error(out.front().record), 0);
  EXPECT_EQ(Fixture::pushes(out, PresenceUpdate::TAG),
            (std::multimap<std::uint64_t, std::uint32_t>{{a.conn, PRESENCE_UPDATED}, {b.conn, PRESENCE_UPDATED}}));
  for (const auto& o : out) {
    if (tag(o.record) != PRESENCE_UPDATED) continue;
    EXPECT_EQ(u64(o.record, 6), b.in.account_id);
    EXPECT_EQ(o.record[22], 2);
  }
  EXPECT_TRUE(f.router.on_disconnect(stranger.conn).empty()) << "an account without presence stays quiet";

  // B's end: A hears presence 0.
  out = f.router.on_disconnect(b.conn);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].conn, a.conn);
  EXPECT_EQ(tag(out[0].record), PRESENCE_UPDATED);
  EXPECT_EQ(u64(out[0].record, 6), b.in.account_id);
  EXPECT_EQ(out[0].record[22], 0);
  EXPECT_EQ(f.social.presence(b.in.account_id), 0);
}

TEST(SocialRegistry, ThemesAndPlatformInvites) {
  Fixture f;
  const User a = f.user(1);
  const Bytes body = {'{', '}'};
  const Bytes created = f.ask(a.conn, bytes(ThemeCreate::with_body(ThemeCreate::new_(1, a.in.session_id, a.in.account_id), body)));
  EXPECT_EQ(error(created), 0);
  const std::uint64_t theme = u64(created, 33);
  EXPECT_EQ(error(f.ask(a.conn, about<ThemeDelete>(2, a, theme + 1))), code(ServiceErrorCode::AccountProfileThemeNotFound));
  EXPECT_EQ(error(f.ask(a.conn, about<ThemeDelete>(3, a, theme))), 0);
  EXPECT_EQ(error(f.ask(a.conn, about<ThemeDelete>(4, a, theme))), code(ServiceErrorCode::AccountProfileThemeNotFound));

  // The invite an account creates passes the sign-up check.
  const Bytes invite = f.ask(a.conn, bytes(InviteCreate::new_(5, a.in.session_id, a.in.account_id)));
  ASSERT_EQ(error(invite), 0);
  const Bytes check = f.ask(9, bytes(InviteCheck::new_(6, std::span<const std::uint8_t>(invite.data() + 37, 16))));
  EXPECT_EQ(check[34], 1);
}

TEST(SocialRegistry, TheRouterHandsARecordToItsOneModule) {
  Fixture f;
  const User a = f.user(1);
  // A social record: the accounts and calls modules never answer it.
  EXPECT_EQ(f.send(a.conn, about<GetById>(1, a, a.in.account_id)).size(), 2u);
  // A tag no module knows: nothing.
  Bytes unknown = about<GetById>(2, a, a.in.account_id);
  record_bytes::store_u32(unknown, 2, 0x01020304);
  EXPECT_TRUE(f.send(a.conn, unknown).empty());
}

}  // namespace
}  // namespace quon_test_service
