// FriendsPlugin (added by AccountPlugin): username checks, the list chains
// and their profile batches, requests, lookups and the push reloads.

#include "account_fixture.hpp"
#include "quon_engine/features/account/friends.hpp"

namespace quon_engine::features::account::testing {
namespace {

namespace ev = ::quon_engine::features::common::event;
namespace fr = fp::events::friends;
using fenk_protocol::ServiceErrorCode;
using quon_engine::testing::LogCapture;
using quon_engine::testing::record;

// These words stand at byte 2 of a sent request and tell its kind. sent() also compares with BATCH
// to decide where the value of a request lies, so that constant has to match the tag the engine
// writes.
constexpr std::uint32_t FRIEND_LIST = 0xa9113763;
constexpr std::uint32_t INCOMING = 0x4bab938c;
constexpr std::uint32_t OUTGOING = 0x06c1bbed;
constexpr std::uint32_t BATCH = 0x7672bf6a;

// The two observers below fill this in the order the completions arrive, with one pair of flag and
// account id for each. Nothing clears it during a test, so an expected list covers the test from
// its start.
struct Done {
  std::vector<std::pair<std::uint8_t, std::uint64_t>> created, looked_up;
};
void on_created(ecs::On<ev::FriendRequestCreateCompleted> e, ecs::ResMut<Done> d) {
  d->created.emplace_back(e->succeeded, e->account_id);
}
void on_looked_up(ecs::On<ev::FriendProfileLookupCompleted> e, ecs::ResMut<Done> d) {
  d->looked_up.emplace_back(e->found, e->account_id);
}

// (tag, u64 at 33) of a sent request; for batches the count at 17.
struct Sent {
  std::uint32_t tag;
  std::uint64_t value;
  // Equality over both members lets a test compare whole vectors, which checks the order and
  // number of requests along with their contents.
  friend bool operator==(const Sent&, const Sent&) = default;
};

class FriendsTest : public AccountTest {
 protected:
  FriendsTest() {
    // Both observers write to Done, so the resource is in place before either can run.
    app_.init_resource<Done>();
    app_.add_observer<&on_created>();
    app_.add_observer<&on_looked_up>();
  }
  // take() hands over what was sent since it was last called, so the result shows just the effect
  // of the steps after the previous sent() or take().
  std::vector<Sent> sent() {
    std::vector<Sent> out;
    for (const auto& r : take()) {
      const std::uint32_t tag = load<std::uint32_t>(r.data() + 2);
      // A list request keeps its page offset as a u64 at 33. A batch has a u32 count at 17 and
      // then 8-byte ids from 21, so a read at 33 would straddle two ids.
      out.push_back({tag, tag == BATCH ? load<std::uint32_t>(r.data() + 17) : load<std::uint64_t>(r.data() + 33)});
    }
    return out;
  }
  template <class R>
  static R page(std::uint64_t offset, std::uint32_t limit, std::uint32_t total, std::uint16_t code = 0) {
    // The reply has the layout of the request it answers, with the total and the code set on top.
    // It holds no entries: the ids behind a page come from the request lists or from the stored
    // edges.
    auto r = R::new_(1, WORD_AT_14, WORD_AT_6, offset, limit);
    r.set_page_total(total);
    r.set_error_code(code);
    return r;
  }
  Done& done() { return app_.world().resource<Done>(); }
  resources::friends::FriendRequestLists& lists() {
    return app_.world().resource<resources::friends::FriendRequestLists>();
  }
};

// Trimming comes before the checks, so a name made of white space alone counts as empty. Length is
// counted in bytes: two are too few, 28 still fit and 29 do not.
TEST(Username, EnteredNamesAreTrimmedCheckedInOrderAndLowerCased) {
  struct Case {
    std::string_view entered;
    ServiceErrorCode code;
  };
  // The literal "ab\x7f" "c" is split because a hex escape takes in every hex digit that follows,
  // and the c would become part of it.
  const Case cases[] = {
      {"", ServiceErrorCode::UsernameEmpty},
      {" \t\xe2\x80\x83 ", ServiceErrorCode::UsernameEmpty},  // U+2003 among the spaces
      {"al ice", ServiceErrorCode::UsernameContainsSpace},
      {"a b\x01", ServiceErrorCode::UsernameContainsSpace},  // the space is found first
      {"j\xc3\xb8rn", ServiceErrorCode::UsernameNonAscii},
      {"ab\x7f" "c", ServiceErrorCode::UsernameContainsControlChars},
      {"al", ServiceErrorCode::UsernameTooShort},
      {"abcdefghijklmnopqrstuvwxyzabc", ServiceErrorCode::UsernameTooLong},  // 29 bytes
  };
  for (const auto& c : cases) {
    auto r = friends::validate_username(c.entered);
    ASSERT_FALSE(r.ok()) << c.entered;
    EXPECT_EQ(r.error(), c.code) << c.entered;
  }
  // White space outside ASCII, here U+00A0 and U+3000, is trimmed at the ends just as plain spaces
  // are, so it does not lead to UsernameNonAscii.
  for (std::string_view ok : {" Alice ", "\xc2\xa0" "Alice\xe3\x80\x80"}) {
    auto r = friends::validate_username(ok);
    ASSERT_TRUE(r.ok()) << ok;
    // The field starts out zeroed, so the comparison also demands zero padding after the five
    // letters. The length follows the 28 text bytes, and its low byte is at index 28.
    friends::UsernameField want{};
    std::memcpy(want.data(), "alice", 5);
    want[28] = 5;
    EXPECT_EQ(r.value(), want) << ok;
  }
  EXPECT_TRUE(friends::validate_username("abcdefghijklmnopqrstuvwxyzab").ok()) << "28 bytes fit";
}

// A request by name leaves the target id at 33 zero and carries the name field at 41. Its text
// takes 28 bytes, so the length word lies at 41 + 28 = 69, and four more bytes from 77 end the
// record at 81.
TEST_F(FriendsTest, ARequestByUsernameSendsTheFieldOrLogsAndSendsNothing) {
  LogCapture log({"quon_engine::features::account::friends::request"});
  run(ev::FriendRequestCreateIntent{{}, "  Alice "});
  auto requests = take();
  ASSERT_EQ(requests.size(), 1u);
  const Bytes& r = requests[0];
  EXPECT_EQ(r.size(), 81u);
  EXPECT_EQ(load<std::uint32_t>(r.data() + 2), 0x92707ea9u);
  EXPECT_EQ(load<std::uint64_t>(r.data() + 33), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 41), 5), "alice");
  EXPECT_EQ(load<std::uint64_t>(r.data() + 69), 5u);
  EXPECT_EQ(load<std::uint32_t>(r.data() + 77), 0u);
  // Too short, too long and an inner space give the same warning: the exact reason that
  // validate_username finds does not reach the log.
  for (std::string_view bad : {"al", "abcdefghijklmnopqrstuvwxyzabc", "al ice"}) {
    run(ev::FriendRequestCreateIntent{{}, std::string(bad)});
  }
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(log.at("warning"), std::vector<std::string>(3, "friend request requires a valid username"));
  EXPECT_TRUE(done().created.empty()) << "no completion for an invalid name";
}

// Signing out does not hold these intents back. The request by account id shares its tag and its
// 81 bytes with the request by name, while the other three end right after the id, at 33 + 8 = 41.
TEST_F(FriendsTest, FriendIntentsSendWithoutASignInGuardAndPushNoNotice) {
  sign_out();
  run(ev::FriendRequestCreateAccountIntent{{}, 50});
  run(ev::FriendAcceptIntent{{}, 51});
  run(ev::FriendDeclineIntent{{}, 52});
  run(ev::FriendRemoveIntent{{}, 53});
  const auto requests = take();
  ASSERT_EQ(requests.size(), 4u);
  const std::uint32_t tags[] = {0x92707ea9, 0xb4f463b4, 0x4120f843, 0x16360cf7};
  const std::size_t sizes[] = {81, 41, 41, 41};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(load<std::uint32_t>(requests[i].data() + 2), tags[i]);
    EXPECT_EQ(requests[i].size(), sizes[i]);
    EXPECT_EQ(load<std::uint64_t>(requests[i].data() + 17), 0u) << "the words as they stand";
    EXPECT_EQ(load<std::uint64_t>(requests[i].data() + 25), WORD_AT_6);
    // The ids 50 to 53 were handed out in the order of the intents, so this ties each tag to the
    // intent that caused it.
    EXPECT_EQ(load<std::uint64_t>(requests[i].data() + 33), 50 + i);
  }
  EXPECT_TRUE(std::all_of(requests[0].begin() + 41, requests[0].end(), [](auto b) { return b == 0; }));

  LogCapture log({"quon_engine::features::account::friends::request"});
  // A failed reply ends in one warning that names its code, for example 2801 as AlreadyFriends.
  // The last reply has code 0 and adds no line.
  run(reply<fr::action::add::AddFriendRequest>(2801));
  run(reply<fr::request::revoke::FriendRequestRevokeRequest>(2803));
  run(reply<fr::action::remove::FriendRemoveRequest>(2804));
  run(reply<fr::action::remove::FriendRemoveRequest>(0));
  EXPECT_EQ(log.at("warning"), (std::vector<std::string>{"accept friend failed: AlreadyFriends",
                                                         "decline friend failed: FriendRequestNotFound",
                                                         "remove friend failed: NotFriend"}));
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(take().empty()) << "the pushes reload the lists, not the replies";
}

// Sign-in asks for the friend list and the incoming requests; the outgoing list is asked for
// later, when the incoming chain ends. An accepted friend changes both lists and reloads both, a
// removed one reloads the friend list, and a created or revoked request reloads the incoming list.
TEST_F(FriendsTest, SignInStartsBothChainsAndPushesReloadTheirOwn) {
  run(AccountSessionState::new_(WORD_AT_6, 0));
  EXPECT_TRUE(sent().empty()) << "nobody signed in";
  run(AccountSessionState::new_(WORD_AT_6, WORD_AT_14));
  EXPECT_EQ(sent(), (std::vector<Sent>{{FRIEND_LIST, 0}, {INCOMING, 0}}));
  namespace push = fp::events::account::friends;
  run(push::accepted::FriendAccepted::default_());
  EXPECT_EQ(sent(), (std::vector<Sent>{{FRIEND_LIST, 0}, {INCOMING, 0}}));
  run(push::removed::FriendRemoved::default_());
  EXPECT_EQ(sent(), (std::vector<Sent>{{FRIEND_LIST, 0}}));
  run(push::request::created::FriendRequestCreated::default_());
  // Two pushes before one look at the requests give two reloads: they are not merged.
  run(push::request::revoked::FriendRequestRevoked::default_());
  EXPECT_EQ(sent(), (std::vector<Sent>{{INCOMING, 0}, {INCOMING, 0}}));
  EXPECT_TRUE(notices().empty());
}

// The next offset is the reply's offset plus its limit, asked for while it is below the total.
// With 250 entries, 0 leads to 100 and 100 to 200, but 200 leads to 300 and ends the chain.
TEST_F(FriendsTest, PagesFollowUntilTheTotalAndTheWordsOfTheReply) {
  run(page<fr::list::FriendListRequest>(0, 100, 250));
  run(page<fr::list::FriendListRequest>(100, 100, 250));
  const auto requests = take();
  run(page<fr::list::FriendListRequest>(200, 100, 250));
  EXPECT_TRUE(sent().empty()) << "the page at 200 was the last (no friends to fetch)";
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(load<std::uint64_t>(requests[0].data() + 33), 100u);
  EXPECT_EQ(load<std::uint64_t>(requests[1].data() + 33), 200u);
  EXPECT_EQ(load<std::uint32_t>(requests[1].data() + 41), 100u);
  EXPECT_EQ(load<std::uint64_t>(requests[1].data() + 17), WORD_AT_14);
  EXPECT_EQ(load<std::uint64_t>(requests[1].data() + 25), WORD_AT_6);
  // An offset near the top saturates rather than wrapping below the total.
  run(page<fr::list::FriendListRequest>(0xFFFFFFFFFFFFFFF0ull, 100, 0xFFFFFFFF));
  // With wrapping, 2^64 - 16 plus 100 would come out as 84, which is below the total, and the
  // chain would go on from there.
  EXPECT_TRUE(sent().empty());
}

// When the last page is in, ids that have no stored profile are asked for once each, at most 32 to
// a batch. The 70 ids 1000 to 1069 lose 1005, which is stored, and the repeated 1001 adds nothing,
// so 69 remain.
TEST_F(FriendsTest, ACompleteRequestListAsksForItsProfilesThenTheOutgoingList) {
  store_profile(1005);
  for (std::uint64_t i = 0; i < 70; ++i) lists().incoming.push_back(record(0x7f379c22, 22, {{6, 1000 + i}}));
  lists().incoming.push_back(record(0x7f379c22, 22, {{6, 1001}}));  // a repeat
  run(page<fr::list::incoming::FriendIncomingListRequest>(0, 100, 70));
  // 69 without a stored profile: 32, 32, 5.
  EXPECT_EQ(sent(), (std::vector<Sent>{{BATCH, 32}, {BATCH, 32}, {BATCH, 5}, {OUTGOING, 0}}));

  // The friend list reads its stored edges.
  with_commands([&](ecs::Commands& c) {
    for (std::uint64_t id : {7, 8, 1005}) {
      registry().store<resources::protocol::entity::StoredFriendEdge>(c, record(0x3c828ea0, 22, {{6, id}}));
    }
  });
  // Of the three edges, 1005 has a profile, so the batch asks for 7 and 8. Nothing follows it,
  // since the friend list has no further list to move on to.
  run(page<fr::list::FriendListRequest>(0, 100, 3));
  const auto batch = take();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(load<std::uint32_t>(batch[0].data() + 17), 2u);
  EXPECT_EQ(load<std::uint64_t>(batch[0].data() + 21), 7u);
  EXPECT_EQ(load<std::uint64_t>(batch[0].data() + 29), 8u);
}

TEST_F(FriendsTest, AFailedIncomingListStillMovesOnToTheOutgoingOne) {
  LogCapture log({"quon_engine::features::account::friends::list"});
  // The total of 500 would call for a page at 100, but a failed reply ends the paging of its own
  // list. The outgoing list then starts at offset 0.
  run(page<fr::list::incoming::FriendIncomingListRequest>(0, 100, 500, 304));
  EXPECT_EQ(sent(), (std::vector<Sent>{{OUTGOING, 0}}));
  run(page<fr::list::outgoing::FriendOutgoingListRequest>(0, 100, 500, 304));
  run(page<fr::list::FriendListRequest>(0, 100, 500, 1));
  EXPECT_TRUE(sent().empty()) << "the other chains stop";
  EXPECT_EQ(log.at("warning"), (std::vector<std::string>{"incoming friend list failed: AccountSessionNotFound",
                                                         "outgoing friend list failed: AccountSessionNotFound",
                                                         "friend list failed: UnknownError"}));
}

// The reported id is the reply's target if that is not zero, else the account whose stored profile
// has the name, else 0. So "alice" gives 301, and "nobody" gives 0 while still counting as a
// success.
TEST_F(FriendsTest, ARequestReplyReportsItsTargetOrTheStoredHolderOfTheName) {
  using fr::request::create::FriendRequestCreateRequest;
  store_profile(300, "bob");
  store_profile(301, "alice");
  const auto reply_for = [](std::uint64_t target, std::string_view name, std::uint16_t code) {
    auto r = FriendRequestCreateRequest::new_(1, WORD_AT_14, WORD_AT_6, target, name);
    r.set_error_code(code);
    return r;
  };
  run(reply_for(0, "alice", 0));
  run(reply_for(0, "nobody", 0));
  run(reply_for(55, "", 0));
  LogCapture log({"quon_engine::features::account::friends::request"});
  run(reply_for(0, "bob", 2802));
  EXPECT_EQ(done().created, (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{1, 301}, {1, 0}, {1, 55}, {0, 300}}));
  EXPECT_EQ(log.at("warning"), std::vector<std::string>{"friend request failed: FriendRequestAlreadyExists"});

  // A username whose length passes its field is refused by the reader.
  auto broken = reply_for(0, "bob", 0);
  // 41 + 28 is the length word of the name, and 29 is one more than the field holds. The reply
  // then yields a warning but no completion, although its error code is 0.
  broken.set<std::uint64_t>(41 + 28, 29);  // record-offset-ok: no named setter writes a bad length
  run(broken);
  EXPECT_EQ(done().created.size(), 4u);
  EXPECT_EQ(log.at("warning").size(), 2u);
}

// Looking up id 0 or the signed-in account completes as not found without a request. For 90 the
// completion waits for the reply.
TEST_F(FriendsTest, LookupsOfNobodyOrOneselfCompleteAtOnce) {
  using fp::events::account::profile::get_by_id::AccountProfileGetByIdRequest;
  run(ev::FriendProfileLookupIntent{{}, 0});
  run(ev::FriendProfileLookupIntent{{}, WORD_AT_6});
  EXPECT_TRUE(take().empty());
  run(ev::FriendProfileLookupIntent{{}, 90});
  const auto requests = take();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].size(), 43u);
  EXPECT_EQ(load<std::uint64_t>(requests[0].data() + 33), 90u);

  auto found = AccountProfileGetByIdRequest::new_(1, WORD_AT_14, WORD_AT_6, 90);
  found.set_found_flags(1);
  run(found);
  auto flagless = AccountProfileGetByIdRequest::new_(2, WORD_AT_14, WORD_AT_6, 91);
  run(flagless);
  // The copy still has its found flag set, so the error code alone turns the result into not
  // found.
  auto failed = found;
  failed.set_error_code(301);
  run(failed);
  EXPECT_EQ(done().looked_up,
            (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{0, 0}, {0, WORD_AT_6}, {1, 90}, {0, 91}, {0, 90}}));
}

}  // namespace
}  // namespace quon_engine::features::account::testing
