// The account operations through AccountPlugin: every row's request bytes,
// refusal and notice; failure names; presence, profile fetches, message
// authors, the platform invite, the session store and live messages.

#include "account_fixture.hpp"
#include "quon_engine/features/account/ops.hpp"

namespace quon_engine::features::account::testing {
namespace {

namespace ev = ::quon_engine::features::common::event;
namespace acc = fp::events::account;
using fp::primitives::RecordView;
using fp::primitives::SharedBytes;
using quon_engine::testing::LogCapture;
using quon_engine::testing::record;
using quon_engine::testing::record_bytes;

Bytes le64(std::uint64_t v) { return record_bytes(0, 8, {{0, v}}); }
Bytes le32(std::uint32_t v) { return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}; }
// A theme intent record: a 41-byte head (the theme at 33), then the body.
RecordView theme_record(std::uint64_t theme, std::string_view body) {
  Bytes b = record_bytes(0, 41, {{33, theme}});
  b.insert(b.end(), body.begin(), body.end());
  return RecordView(SharedBytes::copy_of(b));
}

// One row of the operation table as the service sees it.
struct RowCase {
  const op::OpSpec& row;
  void (*fire)(AccountTest&);
  void (*reply)(AccountTest&, std::uint16_t code);
  std::size_t size;
  Bytes payload;  // from byte 33
};

template <class Row>
void fire_row(AccountTest& t) {
  if constexpr (std::is_same_v<Row, ops::ThemeCreate>) {
    t.run(ev::AccountProfileThemeCreateIntent{{}, theme_record(99, "BODY")});
  } else if constexpr (std::is_same_v<Row, ops::ThemeUpdate>) {
    t.run(ev::AccountProfileThemeUpdateIntent{{}, theme_record(77, "NEW")});
  } else {
    t.run(typename Row::Intent{});
  }
}
template <class Row>
void reply_row(AccountTest& t, std::uint16_t code) {
  t.run(AccountTest::reply<typename Row::Request>(code));
}
template <class Row>
RowCase row(std::size_t size, Bytes payload) {
  return RowCase{Row::ROW, &fire_row<Row>, &reply_row<Row>, size, std::move(payload)};
}

class OperationTable : public AccountTest {
 protected:
  void fill_forms() {
    auto& p = form<forms::AccountProfileFormState>();
    p.set_display_name(text<48>("Anna"));
    p.set_profile_text(text<256>("hello"));
    p.set_media_value(4);
    auto& pr = form<forms::AccountPresenceFormState>();
    pr.set_presence(3);
    pr.set_detail(7);
    form<forms::AccountStatusFormState>().set_status_message(text<128>("away"));
    Bytes name = image<28>("anna");
    name.insert(name.end(), {9, 0, 0, 0});
    form<forms::AccountUsernameFormState>().set_username_image(name);
    form<forms::AccountThemeDeleteFormState>().set_theme_id(55);
    const Bytes position = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    form<forms::AccountThemeListFormState>().set_position_image(position);
  }
  static std::vector<RowCase> cases() {
    const Bytes position = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Bytes name = image<28>("anna");
    name.insert(name.end(), {9, 0, 0, 0});
    return {
        row<ops::ProfileUpdate>(361, cat({image<48>("Anna"), image<256>("hello"), le64(4)})),
        row<ops::PresenceUpdate>(35, Bytes{3, 7}),
        row<ops::StatusUpdate>(169, image<128>("away")),
        row<ops::UsernameUpdate>(73, name),
        row<ops::ThemeCreate>(45, cat({le64(0), Bytes{'B', 'O', 'D', 'Y'}})),
        row<ops::ThemeUpdate>(44, cat({le64(77), Bytes{'N', 'E', 'W'}})),
        row<ops::ThemeDelete>(41, le64(55)),
        row<ops::ThemeList>(57, cat({position, le32(100), le32(0)})),
        row<ops::StatsGet>(33, {}),
    };
  }
};

TEST_F(OperationTable, EachRowSendsItsRequestWithTheSessionWords) {
  fill_forms();
  for (const RowCase& c : cases()) {
    LogCapture log({std::string(c.row.module)});
    c.fire(*this);
    const auto sent = take();
    ASSERT_EQ(sent.size(), 1u) << c.row.intent;
    const Bytes& r = sent[0];
    EXPECT_EQ(r.size(), c.size) << c.row.intent;
    EXPECT_EQ(load<std::uint32_t>(r.data() + 2), c.row.request_tag) << c.row.intent;
    EXPECT_EQ(load<std::uint64_t>(r.data() + 17), WORD_AT_14) << c.row.intent;
    EXPECT_EQ(load<std::uint64_t>(r.data() + 25), WORD_AT_6) << c.row.intent;
    EXPECT_EQ(Bytes(r.begin() + 33, r.end()), c.payload) << c.row.intent;
    EXPECT_EQ(log.at("warning"), std::vector<std::string>{}) << c.row.intent;
    EXPECT_EQ(log.at("debug"), std::vector<std::string>{}) << "the send logs under client_transport";
  }
}

TEST_F(OperationTable, EachRowRefusesBeforeSignIn) {
  const std::vector<std::string> refusals = {
      "profile update before sign-in (account_id=0); ignored", "presence update before sign-in; ignored",
      "status update before sign-in; ignored",                 "username update before sign-in; ignored",
      "theme create before sign-in; ignored",                  "theme update before sign-in; ignored",
      "theme delete before sign-in; ignored",                  "theme list before sign-in; ignored",
      "stats get before sign-in; ignored",
  };
  sign_out();
  const auto rows = cases();
  ASSERT_EQ(rows.size(), refusals.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    LogCapture log({std::string(rows[i].row.module)});
    rows[i].fire(*this);
    EXPECT_TRUE(take().empty()) << rows[i].row.intent;
    EXPECT_EQ(log.at("warning"), std::vector<std::string>{refusals[i]});
    EXPECT_TRUE(notices().empty());
  }
}

TEST_F(OperationTable, EachReplyPushesTheProfileNoticeFailedOrNot) {
  const std::vector<std::string> failures = {"profile update failed: ", "presence update failed: ",
                                             "status update failed: ",  "username update failed: ",
                                             "theme create failed: ",   "theme update failed: ",
                                             "theme delete failed: ",   "theme list failed: ",
                                             "stats get failed: "};
  const auto rows = cases();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].row.failure, failures[i]);
    LogCapture log({std::string(rows[i].row.module)});
    rows[i].reply(*this, 0);
    EXPECT_TRUE(log.at("warning").empty()) << rows[i].row.intent;
    EXPECT_EQ(notices(), std::vector<Bytes>{notice_of(0x06854828)}) << rows[i].row.intent;
    rows[i].reply(*this, 8);
    EXPECT_EQ(log.at("warning"), std::vector<std::string>{failures[i] + "UsernameTooShort"});
    EXPECT_EQ(notices(), std::vector<Bytes>{notice_of(0x06854828)}) << rows[i].row.intent;
    EXPECT_TRUE(take().empty()) << "nothing is retried";
  }
}

TEST_F(AccountTest, FailureLinesNameTheCodeAndAnUndefinedOneIsNone) {
  struct Case {
    std::uint16_t code;
    const char* name;
  };
  const Case cases[] = {{5, "UsernameEmpty"},
                        {304, "AccountSessionNotFound"},
                        {1404, "FixedStringTooLong"},
                        {2803, "FriendRequestNotFound"},
                        {65000, "None"},
                        {12, "None"}};
  LogCapture log({"quon_engine::features::account::username::update"});
  for (const auto& c : cases) run(reply<acc::username::update::AccountUsernameUpdateRequest>(c.code));
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(std::string("username update failed: ") + c.name);
  EXPECT_EQ(log.at("warning"), expected);
}

TEST_F(AccountTest, PresenceOnlineWritesTheFormOnceAndSendsEachTime) {
  run(ev::PresenceOnlineIntent{});
  const auto first_change = app_.world().get_mut<forms::AccountPresenceFormState>(shell_).last_changed();
  app_.world().increment_change_tick();
  run(ev::PresenceOnlineIntent{});
  EXPECT_EQ(app_.world().get_mut<forms::AccountPresenceFormState>(shell_).last_changed(), first_change);
  const auto sent = take();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    EXPECT_EQ(load<std::uint32_t>(r.data() + 2), 0x1003cef6u);
    EXPECT_EQ(r[33], 2);
  }
}

TEST_F(AccountTest, PresencePushKeepsOnlyChanges) {
  using acc::presence::updated::AccountPresenceUpdated;
  store_profile(40, "", 2);
  run(AccountPresenceUpdated::new_(41, 2));  // no stored profile
  run(AccountPresenceUpdated::new_(40, 2));  // the profile's own value
  EXPECT_TRUE(notices().empty());
  const ecs::Entity e = *registry().find(0x06854828, 40);
  EXPECT_EQ(app_.world().get<resources::protocol::entity::StoredAccountPresence>(e), nullptr);
  run(AccountPresenceUpdated::new_(40, 0));
  EXPECT_EQ(notices(), std::vector<Bytes>{notice_of(0x06854828)});
  EXPECT_EQ(app_.world().get<resources::protocol::entity::StoredAccountPresence>(e)->presence, 0);
  run(AccountPresenceUpdated::new_(40, 0));  // equals the kept one now
  EXPECT_TRUE(notices().empty());
}

TEST_F(AccountTest, PushesAnnounceTheirSubject) {
  run(acc::profile::updated::AccountProfileUpdated::default_());
  run(acc::status_message::updated::AccountStatusMessageUpdated::default_());
  run(acc::username::updated::AccountUsernameUpdated::default_());
  run(acc::profile::theme::created::AccountProfileThemeCreated::default_());
  run(acc::profile::theme::updated::AccountProfileThemeUpdated::default_());
  run(acc::profile::theme::deleted::AccountProfileThemeDeleted::default_());
  const Bytes p = notice_of(0x06854828), t = notice_of(0x84ba5f10);
  EXPECT_EQ(notices(), (std::vector<Bytes>{p, p, p, t, t, t}));
}

TEST_F(AccountTest, ProfileFetchClampsTo32AndSendsNothingForNone) {
  auto& f = form<forms::AccountProfileFetchFormState>();
  std::array<std::uint64_t, 32> ids{};
  for (std::uint64_t i = 0; i < 32; ++i) ids[i] = 100 + i;
  Bytes slots(256, 0);
  std::memcpy(slots.data(), ids.data(), slots.size());  // little-endian u64 slots
  f.set_slots(slots);
  f.set_count(40);
  sign_out();  // no sign-in guard
  run(ev::AccountProfileFetchIntent{});
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 277u);
  EXPECT_EQ(load<std::uint32_t>(sent[0].data() + 2), 0x7672bf6au);
  EXPECT_EQ(load<std::uint32_t>(sent[0].data() + 17), 32u);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 21 + 8 * 31), 131u);
  form<forms::AccountProfileFetchFormState>().set_count(0);
  run(ev::AccountProfileFetchIntent{});
  EXPECT_TRUE(take().empty());
}

TEST_F(AccountTest, NewMessagesAskForTheirMissingAuthorsOnce) {
  store_profile(7);
  with_commands([&](ecs::Commands& c) {
    for (std::uint64_t m = 1; m <= 50; ++m) {
      const std::uint64_t author = m == 50 ? 7 : 1000 + (m % 40);  // 40 missing authors, one stored
      registry().store<resources::protocol::entity::StoredMessage>(c, record(0x69e9d241, 62, {{6, m}, {14, author}}));
    }
  });
  app_.update();
  auto sent = take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(load<std::uint32_t>(sent[0].data() + 17), 32u);
  EXPECT_EQ(load<std::uint32_t>(sent[1].data() + 17), 8u);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 21), 1001u) << "first met first";
  app_.update();
  EXPECT_TRUE(take().empty()) << "asked again only when another message is stored";
}

TEST_F(AccountTest, PlatformInviteIsAskedOnceAndRecordsItsAnswer) {
  using acc::platform_invite::create::PlatformInviteCreateRequest;
  auto state = [&] { return *app_.world().get<platform_invite::UserPlatformInviteState>(shell_); };
  run(ev::PlatformInviteCreateIntent{});
  run(ev::PlatformInviteCreateIntent{});  // pending: ignored
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 69u);
  EXPECT_EQ(load<std::uint32_t>(sent[0].data() + 33), 1u);
  EXPECT_EQ(state().status, 1);

  auto ok = PlatformInviteCreateRequest::zeroed(1);
  Bytes code(16, 0);
  code[0] = 0xff;
  ok.set_invite_code(code);
  ok.set_value(12345);
  run(ok);
  EXPECT_EQ(state().status, 2);
  EXPECT_EQ(state().code, "zw000000000000000000000000");
  EXPECT_EQ(state().value, 12345u);
  EXPECT_EQ(state().error, 0xFFFF);

  run(ev::PlatformInviteCreateIntent{});
  take();
  run(reply<PlatformInviteCreateRequest>(65000));
  EXPECT_EQ(state().status, 3);
  EXPECT_EQ(state().code, "");
  EXPECT_EQ(state().error, 0) << "an undefined code is recorded as None";

  sign_out();
  run(ev::PlatformInviteCreateIntent{});
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(state().status, 3);
}

TEST_F(AccountTest, AnotherAccountsSessionClearsTheRegistryUnlessTheDispatchDid) {
  store_profile(40);
  auto& view = form<DashboardView>();
  view.set_selected_server_id(3);
  view.set_selected_channel_id(4);
  app_.world().resource<notification::PendingLiveMessages>().ids.insert(9);

  run(AccountSessionState::new_(WORD_AT_6, WORD_AT_14));  // the same account again
  EXPECT_FALSE(registry().empty());
  EXPECT_EQ(form<DashboardView>().selected_server_id(), 3u);

  run(AccountSessionState::new_(60, 61));  // another one, no marker: cleared here
  EXPECT_TRUE(registry().empty());
  EXPECT_EQ(form<DashboardView>().selected_server_id(), 0u);
  EXPECT_EQ(form<DashboardView>().selected_channel_id(), 0u);
  EXPECT_TRUE(app_.world().resource<notification::PendingLiveMessages>().ids.empty());
  EXPECT_EQ(app_.world().get<AccountSessionState>(account_)->session_id(), 61u);

  // The dispatch cleared for 71 and left its marker: the stored entities stay.
  with_commands([&](ecs::Commands& c) { registry().reset_for_account(c, 71); });
  store_profile(41);
  form<DashboardView>().set_selected_server_id(5);
  run(AccountSessionState::new_(70, 71));
  EXPECT_FALSE(registry().empty());
  EXPECT_TRUE(registry().reset_markers().empty());
  EXPECT_EQ(form<DashboardView>().selected_server_id(), 0u);
}

TEST_F(AccountTest, ASessionWithoutAnAccountEntitySpawnsOne) {
  app_.world().despawn(account_);
  run(AccountSessionState::new_(80, 81));
  auto q = app_.world().query<const AccountSessionState&, ecs::With<common::account::Account>>();
  std::vector<std::uint64_t> held;
  for (const auto& s : q) held.push_back(s.session_id());
  EXPECT_EQ(held, std::vector<std::uint64_t>{81});
}

struct Count {
  int n = 0;
};
void count_new_messages(ecs::On<notification::NewMessageReceived>, ecs::ResMut<Count> c) { ++c->n; }

TEST_F(AccountTest, LiveMessagesOfOthersNotifyOnceStored) {
  app_.init_resource<Count>();
  app_.add_observer<&count_new_messages>();
  auto& pending = app_.world().resource<notification::PendingLiveMessages>().ids;
  pending.insert({1, 2, 3});
  with_commands([&](ecs::Commands& c) {
    registry().store<resources::protocol::entity::StoredMessage>(c, record(0x69e9d241, 62, {{6, 1}, {14, 500}}));
    registry().store<resources::protocol::entity::StoredMessage>(c, record(0x69e9d241, 62, {{6, 2}, {14, WORD_AT_6}}));
  });
  app_.update();
  EXPECT_EQ(app_.world().resource<Count>().n, 1) << "only the other account's message";
  EXPECT_EQ(app_.world().resource<notification::PendingLiveMessages>().ids, (std::unordered_set<std::uint64_t>{3}));
  app_.update();
  EXPECT_EQ(app_.world().resource<Count>().n, 1);

  // Many at once, some not stored yet: each stored one is settled and
  // notified once, whatever its place in the list, and only the rest wait.
  std::unordered_set<std::uint64_t> waiting;
  for (std::uint64_t id = 10; id < 50; ++id) pending.insert(id);
  with_commands([&](ecs::Commands& c) {
    for (std::uint64_t id = 10; id < 50; ++id) {
      if (id % 4 == 0) {
        waiting.insert(id);
        continue;
      }
      const std::uint64_t author = id % 2 == 0 ? 500 : WORD_AT_6;
      registry().store<resources::protocol::entity::StoredMessage>(c, record(0x69e9d241, 62, {{6, id}, {14, author}}));
    }
  });
  waiting.insert(3);
  app_.update();
  EXPECT_EQ(app_.world().resource<Count>().n, 1 + 10) << "the stored even identifiers not divisible by 4";
  EXPECT_EQ(app_.world().resource<notification::PendingLiveMessages>().ids, waiting);
}

}  // namespace
}  // namespace quon_engine::features::account::testing
