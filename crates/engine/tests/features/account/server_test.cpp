// The server operations through AccountPlugin's ServerPlugin: every row's
// request bytes, refusal, notice and failure line; create and join
// selections; the invite join's pending selection; the watch reply; the
// pushes; pins and reactions; the settings view.

#include "account_fixture.hpp"
#include "quon_engine/features/account/server/member.hpp"
#include "quon_engine/features/account/server/ops.hpp"
#include "quon_engine/features/account/server/server.hpp"
#include "quon_engine/resources/pin.hpp"

namespace quon_engine::features::account::testing {
namespace {

namespace ev = ::quon_engine::features::common::event;
namespace sv = fp::state::view::server;
namespace se = fp::events::server;
namespace ops = server::ops;
using fp::primitives::RecordView;
using fp::primitives::SharedBytes;
using fp::state::app::settings::ServerSettingsView;
using quon_engine::testing::LogCapture;
using quon_engine::testing::record;
using quon_engine::testing::record_bytes;
using resources::pin::list::PinListRequests;

Bytes le64(std::uint64_t v) { return record_bytes(0, 8, {{0, v}}); }
Bytes le32(std::uint32_t v) {
  return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
               static_cast<std::uint8_t>(v >> 24)};
}
Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// A theme intent record of `size` bytes: server 9 at 33, theme 77 at 41,
// then 'A', 'B', ... from byte 49.
RecordView theme_record(std::size_t size) {
  Bytes b = record_bytes(0, std::max<std::size_t>(size, 49), {{33, 9}, {41, 77}});
  for (std::size_t i = 49; i < size; ++i) b[i] = static_cast<std::uint8_t>('A' + (i - 49));
  b.resize(size);
  return RecordView(SharedBytes::copy_of(b));
}

// The servers ServerSelected named, in order.
struct Selected {
  std::vector<std::uint64_t> ids;
};
void record_selected(ecs::On<ev::ServerSelected> e, ecs::ResMut<Selected> s) { s->ids.push_back(e->server_id); }

class ServerTest : public AccountTest {
 public:
  ServerTest() {
    app_.init_resource<PinListRequests>();
    app_.init_resource<Selected>();
    app_.add_observer<&record_selected>();
    app_.world().insert(shell_,
        fp::state::view::account::AccountServersListFormState::default_(), sv::ServerCreateFormState::default_(),
        sv::ServerJoinFormState::default_(), sv::invite::ServerJoinByInviteFormState::default_(),
        sv::ServerProfileFormState::default_(), sv::query::ServerQueryFormState::default_(),
        sv::channel::ServerChannelCreateFormState::default_(), sv::channel::ServerChannelUpdateFormState::default_(),
        sv::category::ServerCategoryCreateFormState::default_(),
        sv::category::ServerCategoryUpdateFormState::default_(), sv::ServerThemeFormState::default_(),
        sv::message::MessageReactionFormState::default_(), sv::invite::ServerInviteFormState::default_(),
        ServerSettingsView::default_(), sv::role::ServerRoleCreateFormState::default_(),
        sv::role::ServerRoleUpdateFormState::default_(), sv::role::ServerRoleDeleteFormState::default_(),
        sv::role::ServerRoleManifestFormState::default_(), sv::role::ServerRoleMemberFormState::default_(),
        fp::state::view::role::RolePromptView::default_(), fp::state::app::role::RoleContextView::default_());
  }
  std::vector<std::uint64_t> selected() { return std::exchange(app_.world().resource<Selected>().ids, {}); }
  void store_server(std::uint64_t server) {
    with_commands([&](ecs::Commands& c) {
      registry().store<resources::protocol::entity::StoredServerProfile>(c, record(0x15bfa915, 270, {{6, server}}));
    });
  }
  ServerSettingsView settings() { return *app_.world().get<ServerSettingsView>(shell_); }
};

// ---- the row table

struct RowCase {
  const op::OpSpec& row;
  void (*fire)(ServerTest&, bool filled);
  void (*reply)(ServerTest&, std::uint16_t code);
  std::size_t size;
  Bytes payload;        // from byte 33, with the filled forms
  bool guarded;         // refuses with zeroed forms and intents while signed in
  std::uint32_t notice; // 0: none
};

template <class Row>
void fire_row(ServerTest& t, bool filled) {
  const std::uint64_t k = filled ? 1 : 0;
  if constexpr (std::is_same_v<Row, ops::ThemeCreate>) {
    t.run(ev::ServerThemeCreateIntent{{}, theme_record(60)});
  } else if constexpr (std::is_same_v<Row, ops::ThemeUpdate>) {
    t.run(ev::ServerThemeUpdateIntent{{}, theme_record(60)});
  } else if constexpr (std::is_same_v<Row, ops::ChannelManifestUpdate>) {
    t.run(ev::ServerChannelManifestUpdateIntent{{}, {1, 2, 3}, 9 * k});
  } else if constexpr (std::is_same_v<Row, ops::MessagePin>) {
    t.run(ev::ServerMessagePinIntent{{}, 9 * k, 11 * k, 42 * k});
  } else if constexpr (std::is_same_v<Row, ops::MessageUnpin>) {
    t.run(ev::ServerMessageUnpinIntent{{}, 9 * k, 11 * k, 42 * k});
  } else {
    t.run(typename Row::Intent{});
  }
}
template <class Row>
void reply_row(ServerTest& t, std::uint16_t code) {
  t.run(ServerTest::reply<typename Row::Request>(code));
}
template <class Row>
RowCase row(std::size_t size, Bytes payload, bool guarded, std::uint32_t notice = ops::SERVER_SUBJECT) {
  return RowCase{Row::ROW, &fire_row<Row>, &reply_row<Row>, size, std::move(payload), guarded, notice};
}

class ServerRows : public ServerTest {
 protected:
  void fill_forms() {
    form<fp::state::view::account::AccountServersListFormState>().set_list_value(5);
    auto& c = form<sv::ServerCreateFormState>();
    c.set_name(text<64>("Team"));
    c.set_create_flag(2);
    c.set_channel_name(text<64>("general"));
    c.set_role_name(text<64>("member"));
    c.set_role_detail(text<128>("Default member role"));
    form<sv::ServerJoinFormState>().set_server_id(9);
    auto& p = form<sv::ServerProfileFormState>();
    p.set_server_id(9);
    p.set_name(text<64>("Team"));
    p.set_description(text<128>("about"));
    auto& q = form<sv::query::ServerQueryFormState>();
    q.set_server_id(9);
    q.set_list_offset(3);
    q.set_role_id(13);
    q.set_member_cursor(5);
    auto& rc = form<sv::role::ServerRoleCreateFormState>();
    rc.set_server_id(9);
    rc.set_name(text<64>("mods"));
    rc.set_extra(text<64>("x"));
    auto& ru = form<sv::role::ServerRoleUpdateFormState>();
    ru.set_server_id(9);
    ru.set_role_id(13);
    ru.set_name(text<64>("mods2"));
    ru.set_detail(text<128>("d"));
    ru.set_display(5);
    ru.set_revision(6);
    ru.set_update_text(text<64>("u"));
    auto& rd = form<sv::role::ServerRoleDeleteFormState>();
    rd.set_server_id(9);
    rd.set_role_id(13);
    rd.set_text(text<64>("bye"));
    auto& rm = form<sv::role::ServerRoleManifestFormState>();
    rm.set_server_id(9);
    rm.set_role_id(13);
    rm.set_text(text<128>("m"));
    auto& mf = form<sv::role::ServerRoleMemberFormState>();
    mf.set_server_id(9);
    mf.set_role_id(13);
    mf.set_target_id(21);
    mf.set_text(text<64>("t"));
    auto& inv = form<sv::invite::ServerInviteFormState>();
    inv.set_server_id(9);
    inv.set_lifetime(604800);
    auto& cc = form<sv::channel::ServerChannelCreateFormState>();
    cc.set_server_id(9);
    cc.set_name(text<64>("general"));
    cc.set_detail(text<256>("talk"));
    cc.set_channel_flag(1);
    auto& cu = form<sv::channel::ServerChannelUpdateFormState>();
    cu.set_server_id(9);
    cu.set_channel_id(11);
    cu.set_name(text<64>("news"));
    cu.set_detail(text<256>("read"));
    auto& kc = form<sv::category::ServerCategoryCreateFormState>();
    kc.set_server_id(9);
    kc.set_name(text<64>("cat"));
    kc.set_detail(text<256>("about"));
    auto& ku = form<sv::category::ServerCategoryUpdateFormState>();
    ku.set_server_id(9);
    ku.set_category_id(12);
    ku.set_name(text<64>("cat2"));
    auto& th = form<sv::ServerThemeFormState>();
    th.set_server_id(9);
    th.set_theme_id(77);
    auto& re = form<sv::message::MessageReactionFormState>();
    re.set_server_id(9);
    re.set_channel_id(11);
    re.set_message_id(42);
    re.set_reaction(text<32>("+1"));
  }
  static std::vector<RowCase> cases() {
    Bytes manifest = cat({le64(9), le32(3), le64(1), le64(2), le64(3), zeros(509 * 8)});
    const Bytes body = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K'};
    const Bytes target = cat({le64(9), le64(11), le64(42)});
    return {
        row<ops::ServersList>(45, cat({le32(5), le32(50), le32(0)}), false, ops::ACCOUNT_PROFILE_SUBJECT),
        row<ops::ProfileUpdate>(265, cat({le64(9), image<64>("Team"), image<128>("about"), zeros(16)}), true),
        row<ops::ProfileGet>(41, le64(9), true),
        row<ops::Create>(394,
                         cat({image<64>("Team"), Bytes{1}, image<64>("general"), image<64>("member"),
                              image<128>("Default member role"), le64(0)}),
                         false),
        row<ops::Join>(41, le64(9), true),
        row<ops::InviteCreate>(65, cat({le64(9), le64(0), le64(604800), le64(0)}), true),
        row<ops::ChannelCreate>(393, cat({le64(9), image<64>("general"), image<256>("talk"), le64(0x40), le64(0)}),
                                true),
        row<ops::ChannelUpdate>(389, cat({le64(9), le64(11), image<64>("news"), image<256>("read"), zeros(4)}),
                                true),
        row<ops::ChannelDelete>(49, cat({le64(9), le64(11)}), true, ops::CHANNEL_SUBJECT),
        row<ops::ChannelList>(53, cat({le64(9), le32(3), le32(50), le32(0)}), true),
        row<ops::MessagePin>(57, target, true, 0),
        row<ops::MessageUnpin>(57, target, true, 0),
        row<ops::ReactionAdd>(105, cat({target, image<32>("+1"), le64(0)}), true),
        row<ops::ReactionRemove>(97, cat({target, image<32>("+1")}), true),
        row<ops::CategoryCreate>(385, cat({le64(9), image<64>("cat"), image<256>("about"), le64(0)}), true),
        row<ops::CategoryUpdate>(121, cat({le64(9), le64(12), image<64>("cat2")}), true),
        row<ops::CategoryDelete>(49, cat({le64(9), le64(12)}), true, ops::CATEGORY_SUBJECT),
        row<ops::RoleCreate>(345,
                             cat({le64(9), image<64>("mods"), image<128>(""), le64(0x2003244c1), le64(0), le64(0),
                                  image<64>("x")}),
                             true),
        row<ops::RoleUpdate>(353,
                             cat({le64(9), le64(13), image<64>("mods2"), image<128>("d"), le64(0x2003244c1), le64(5),
                                  le64(6), image<64>("u")}),
                             true),
        row<ops::RoleDelete>(121, cat({le64(9), le64(13), image<64>("bye")}), true),
        row<ops::RoleGet>(49, cat({le64(9), le64(13)}), true),
        row<ops::RoleList>(53, cat({le64(9), le32(3), le32(50), le32(0)}), true),
        row<ops::RoleMemberCreate>(129, cat({le64(9), le64(13), le64(21), image<64>("t")}), true),
        row<ops::RoleMemberDelete>(129, cat({le64(9), le64(13), le64(21), image<64>("t")}), true),
        row<ops::RoleManifestUpdate>(2245, cat({le64(9), le64(13), image<128>("m"), le32(3600), zeros(2056)}), true),
        row<ops::RoleMembersList>(75, cat({le64(9), le64(13), le64(5), le32(50), zeros(14)}), true),
        row<ops::ChannelManifestUpdate>(4141, manifest, false),
        row<ops::StatsGet>(41, le64(9), true),
        row<ops::ThemeCreate>(60, cat({le64(9), le64(0), body}), false),
        row<ops::ThemeUpdate>(60, cat({le64(9), le64(77), body}), false),
        row<ops::ThemeDelete>(49, cat({le64(9), le64(77)}), true),
        row<ops::ThemeGet>(49, cat({le64(9), le64(77)}), true),
        row<ops::ThemeList>(57, cat({le64(9), le64(3), le32(50), le32(0)}), true),
        row<ops::ThemeSelect>(49, cat({le64(9), le64(77)}), true),
    };
  }
};

TEST_F(ServerRows, EachRowSendsItsRequestWithTheSessionWords) {
  fill_forms();
  for (const RowCase& c : cases()) {
    LogCapture log({std::string(c.row.module)});
    c.fire(*this, true);
    const auto sent = take();
    ASSERT_EQ(sent.size(), 1u) << c.row.intent;
    const Bytes& r = sent[0];
    EXPECT_EQ(r.size(), c.size) << c.row.intent;
    EXPECT_EQ(load<std::uint32_t>(r.data() + 2), c.row.request_tag) << c.row.intent;
    EXPECT_EQ(load<std::uint64_t>(r.data() + 17), WORD_AT_14) << c.row.intent;
    EXPECT_EQ(load<std::uint64_t>(r.data() + 25), WORD_AT_6) << c.row.intent;
    if (r.size() >= 33) {
      EXPECT_EQ(Bytes(r.begin() + 33, r.end()), c.payload) << c.row.intent;
    }
    EXPECT_EQ(log.at("warning"), std::vector<std::string>{}) << c.row.intent;
  }
}

TEST_F(ServerRows, EachRowRefusesBeforeSignIn) {
  sign_out();
  fill_forms();
  for (const RowCase& c : cases()) {
    LogCapture log({std::string(c.row.module)});
    c.fire(*this, true);
    EXPECT_TRUE(take().empty()) << c.row.intent;
    EXPECT_EQ(log.at("warning"), std::vector<std::string>{std::string(c.row.refusal)}) << c.row.intent;
  }
  EXPECT_TRUE(notices().empty());
}

TEST_F(ServerRows, GuardedRowsRefuseWithoutTheirIdentifiers) {
  // Signed in with every form and intent zero: only the unguarded rows send.
  for (const RowCase& c : cases()) {
    LogCapture log({std::string(c.row.module)});
    c.fire(*this, false);
    EXPECT_EQ(take().size(), c.guarded ? 0u : 1u) << c.row.intent;
    const std::vector<std::string> refusal = {std::string(c.row.refusal)};
    EXPECT_EQ(log.at("warning"), c.guarded ? refusal : std::vector<std::string>{}) << c.row.intent;
  }
}

TEST_F(ServerRows, RefusalsNameTheMissingIdentifiers) {
  // A few texts the user interface's logs are read by.
  EXPECT_EQ(ops::ChannelUpdate::ROW.refusal, "server channel update with no identity/server/channel; ignored");
  EXPECT_EQ(ops::ChannelDelete::ROW.refusal, "server channel delete with no identity/server/channel; ignored");
  EXPECT_EQ(ops::ThemeGet::ROW.refusal, "server theme get with no identity/server/theme; ignored");
  EXPECT_EQ(ops::ThemeSelect::ROW.refusal, "server active-theme select with no identity/server; ignored");
  // A channel update with server and account but no channel refuses.
  fill_forms();
  form<sv::channel::ServerChannelUpdateFormState>().set_channel_id(0);
  LogCapture log({std::string(ops::ChannelUpdate::ROW.module)});
  run(ev::ServerChannelUpdateIntent{});
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(log.at("warning").size(), 1u);
}

TEST_F(ServerRows, EachReplyPushesItsNoticeAsItsPolicySays) {
  for (const RowCase& c : cases()) {
    LogCapture log({std::string(c.row.module)});
    const std::vector<Bytes> expected = c.notice == 0 ? std::vector<Bytes>{} : std::vector<Bytes>{notice_of(c.notice)};
    c.reply(*this, 0);
    EXPECT_TRUE(log.at("warning").empty()) << c.row.intent;
    EXPECT_EQ(notices(), expected) << c.row.intent;
    c.reply(*this, 304);
    EXPECT_EQ(log.at("warning"), std::vector<std::string>{std::string(c.row.failure) + "AccountSessionNotFound"})
        << c.row.intent;
    EXPECT_EQ(notices(), expected) << c.row.intent;
    EXPECT_TRUE(take().empty()) << "nothing is retried";
  }
  EXPECT_TRUE(selected().empty()) << "zero identifiers select nothing";
}

TEST_F(ServerRows, ThemeRecordsWithoutABodyAndAFreshListForm) {
  run(ev::ServerThemeCreateIntent{{}, theme_record(49)});
  run(ev::ServerThemeCreateIntent{{}, theme_record(20)});  // shorter than the head: zeros, no body
  auto sent = take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].size(), 49u);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 33), 9u);
  EXPECT_EQ(sent[1].size(), 49u);
  EXPECT_EQ(load<std::uint64_t>(sent[1].data() + 33), 0u);

  form<sv::ServerThemeFormState>().set_server_id(9);  // theme 0 is sent
  run(ev::ServerProfileThemeUpdateIntent{});
  run(ev::AccountServersListIntent{});
  sent = take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 41), 0u);
  EXPECT_EQ(load<std::uint32_t>(sent[1].data() + 33), 0u);
  EXPECT_EQ(load<std::uint32_t>(sent[1].data() + 37), 50u);
}

TEST_F(ServerRows, ReactionsNeedOnlyAMessageAndSendTheFormAsItStands) {
  form<sv::message::MessageReactionFormState>().set_message_id(42);
  run(ev::MessageReactionAddIntent{});
  run(ev::MessageReactionGetIntent{});
  const auto sent = take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Bytes(sent[0].begin() + 33, sent[0].end()), cat({le64(0), le64(0), le64(42), image<32>(""), le64(0)}));
  EXPECT_EQ(Bytes(sent[1].begin() + 33, sent[1].end()), cat({le64(0), le64(0), le64(42), le32(0)}));
}

TEST_F(ServerRows, ManifestKeepsTheFirst512AndSendsServerZero) {
  std::vector<std::uint64_t> ids(600);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = 1000 + i;
  run(ev::ServerChannelManifestUpdateIntent{{}, ids, 0});
  const auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 33), 0u);
  EXPECT_EQ(load<std::uint32_t>(sent[0].data() + 41), 512u);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 45 + 8 * 511), 1511u);
  EXPECT_EQ(sent[0].size(), 4141u);
}

// ---- create and join selections

TEST_F(ServerTest, CreateAndJoinSelectTheServerOfASuccessfulReply) {
  auto created = se::create::ServerCreateRequest::zeroed(1);
  created.set_server_id(31);
  run(created);
  auto joined = se::join::ServerJoinRequest::zeroed(2);
  joined.set_server_id(32);
  run(joined);
  joined.set_error_code(2000);  // failed: nothing selected
  run(joined);
  EXPECT_EQ(selected(), (std::vector<std::uint64_t>{31, 32}));
  EXPECT_EQ(notices().size(), 3u);
}

TEST_F(ServerTest, ARoleMembersPageMovesTheCursorOnlyOnSuccess) {
  auto page = se::role::member::list::ServerRoleMembersListRequest::zeroed(1);
  page.set_next_cursor(40);
  run(page);
  EXPECT_EQ(form<sv::query::ServerQueryFormState>().member_cursor(), 40u);
  page.set_next_cursor(80);
  page.set_error_code(2000);
  run(page);
  EXPECT_EQ(form<sv::query::ServerQueryFormState>().member_cursor(), 40u);
  run(se::invite::created::ServerInviteCreated::default_());
  EXPECT_EQ(notices(), (std::vector<Bytes>{notice_of(0x15bfa915), notice_of(0x15bfa915), notice_of(0x433f35c6)}));
}

// ---- roles

TEST_F(ServerTest, ARoleUpdateIsSavingUntilItsReplyAndOnlySuccessSavesTheCopies) {
  using Reply = se::role::update::ServerRoleUpdateRequest;
  auto& f = form<sv::role::ServerRoleUpdateFormState>();
  f.set_server_id(9);
  f.set_role_id(13);
  f.set_name(text<64>("new"));
  f.set_permissions(7);
  f.set_display(8);
  f.set_changed(1);
  run(ev::ServerRoleUpdateIntent{});
  ASSERT_EQ(take().size(), 1u);
  EXPECT_EQ(form<sv::role::ServerRoleUpdateFormState>().pending(), 1);
  run(reply<Reply>(2000));
  auto& held = form<sv::role::ServerRoleUpdateFormState>();
  EXPECT_EQ(held.pending(), 0);
  EXPECT_EQ(held.saved_name(), "");
  EXPECT_EQ(held.saved_permissions(), 0x2003244c1u);
  EXPECT_EQ(held.changed(), 1);
  run(ev::ServerRoleUpdateIntent{});
  take();
  run(reply<Reply>(0));
  auto& saved = form<sv::role::ServerRoleUpdateFormState>();
  EXPECT_EQ(saved.pending(), 0);
  EXPECT_EQ(saved.saved_name(), "new");
  EXPECT_EQ(saved.saved_permissions(), 7u);
  EXPECT_EQ(saved.saved_display(), 8u);
  EXPECT_EQ(saved.changed(), 0);
  EXPECT_EQ(notices(), (std::vector<Bytes>(2, notice_of(0x15bfa915))));

  form<sv::role::ServerRoleUpdateFormState>().set_role_id(0);  // refused: the form is not touched
  run(ev::ServerRoleUpdateIntent{});
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(form<sv::role::ServerRoleUpdateFormState>().pending(), 0);
}

TEST_F(ServerTest, ThePromptTurnsConfirmationsIntoIntentsAndAlwaysCloses) {
  using fp::state::view::role::RolePromptView;
  // Opening role management names the server in both.
  form<fp::state::app::role::RoleContextView>().set_server_id(9);
  form<sv::query::ServerQueryFormState>().set_server_id(9);
  form<sv::role::ServerRoleDeleteFormState>().set_text(text<64>("kept"));
  const auto prompt = [&] { return form<RolePromptView>(); };

  run(ev::RoleCreatePromptOpened{});
  run(ev::RolePromptConfirmed{});  // no name: nothing sent
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(prompt().mode(), 0);

  run(ev::RoleCreatePromptOpened{});
  form<RolePromptView>().set_text(text<64>("mods"));
  run(ev::RolePromptConfirmed{});
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(load<std::uint32_t>(sent[0].data() + 2), 0x878e784fu);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 33), 9u);
  EXPECT_EQ(Bytes(sent[0].begin() + 41, sent[0].begin() + 113), image<64>("mods"));
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 249), 0x2003244c1u) << "the form's mask stays";
  EXPECT_EQ(prompt().mode(), 0);
  EXPECT_EQ(prompt().text(), "");

  run(ev::RoleDeletePromptOpened{{}, 13});
  EXPECT_EQ(prompt().mode(), 2);
  run(ev::RolePromptConfirmed{});
  sent = take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(load<std::uint32_t>(sent[0].data() + 2), 0x2b2909c8u);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 41), 13u);
  EXPECT_EQ(Bytes(sent[0].begin() + 49, sent[0].end()), image<64>("kept"));
  EXPECT_EQ(load<std::uint32_t>(sent[1].data() + 2), 0xf1e2e636u) << "the list follows at once";
  EXPECT_EQ(prompt().role_id(), 0u);

  run(ev::RoleDeletePromptOpened{{}, 14});
  run(ev::RolePromptCancelled{});
  EXPECT_EQ(prompt().mode(), 0);
  EXPECT_TRUE(take().empty());
}

TEST_F(ServerTest, RolePushesAnnounceAndDeletionsRemoveTheStoredOnes) {
  namespace rpe = resources::protocol::entity;
  namespace sr = se::role;
  with_commands([&](ecs::Commands& c) {
    registry().store<rpe::StoredServerRole>(c, record(0x78d42835, 270, {{6, 13}, {14, 9}}));
    registry().store<rpe::StoredServerRoleMember>(c, record(0x555b55ce, 30, {{6, 9}, {14, 21}, {22, 13}}));
  });
  run(sr::created::ServerRoleCreated::default_());
  run(sr::updated::ServerRoleUpdated::default_());
  run(sr::member_created::ServerRoleMemberCreated::default_());
  EXPECT_EQ(registry().size(), 2u);
  for (int pass = 0; pass < 2; ++pass) {
    run(sr::member_deleted::ServerRoleMemberDeleted::new_(9, 21, 13));
    run(sr::deleted::ServerRoleDeleted::new_(9, 13));
  }
  EXPECT_TRUE(registry().empty());
  EXPECT_TRUE(registry().group(resources::protocol::Group::RolesByServer, 9).empty());
  EXPECT_TRUE(registry().group(resources::protocol::Group::RoleMembersByRole, 13).empty());
  const Bytes r = notice_of(0x78d42835), m = notice_of(0x555b55ce);
  EXPECT_EQ(notices(), (std::vector<Bytes>{r, r, m, m, r, m, r}));
}

// ---- moderation

TEST_F(ServerTest, ModerationIntentsGoOnlyWithAServerAnotherTargetAndATimeoutValue) {
  LogCapture log({"quon_engine::features::account::server::member"});
  const auto why = text<64>("spam");
  run(ev::ServerMemberBanIntent{{}, 9, WORD_AT_6, why});  // oneself
  run(ev::ServerMemberKickIntent{{}, 0, 21, why});        // no server
  run(ev::ServerMemberTimeoutIntent{{}, 9, 21, 0, why});  // no value
  run(ev::ServerMemberBanIntent{{}, 9, 0, why});          // no target
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(log.lines().empty());

  run(ev::ServerMemberBanIntent{{}, 9, 21, why});
  run(ev::ServerMemberKickIntent{{}, 9, 21, why});
  run(ev::ServerMemberTimeoutIntent{{}, 9, 21, 600, why});
  const auto sent = take();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].size(), 125u);
  EXPECT_EQ(Bytes(sent[0].begin() + 33, sent[0].end()), cat({le64(9), le64(21), image<64>("spam"), le32(0)}));
  EXPECT_EQ(sent[1].size(), 121u);
  EXPECT_EQ(Bytes(sent[1].begin() + 33, sent[1].end()), cat({le64(9), le64(21), image<64>("spam")}));
  EXPECT_EQ(sent[2].size(), 129u);
  EXPECT_EQ(Bytes(sent[2].begin() + 33, sent[2].end()), cat({le64(9), le64(21), le64(600), image<64>("spam")}));

  run(reply<se::member::ban::ServerMemberBanRequest>(2000));
  run(reply<se::member::kick::ServerMemberKickRequest>(0));
  EXPECT_EQ(log.at("warning"), std::vector<std::string>{"server member ban failed: NotImplemented"});
  EXPECT_TRUE(notices().empty()) << "moderation replies push no notice";
  sign_out();
  run(ev::ServerMemberKickIntent{{}, 9, 21, why});
  EXPECT_TRUE(take().empty());
}

TEST_F(ServerTest, OwnTimeoutsAreKeptUntilTheirEndAndForgottenForAnotherAccount) {
  using Timeouts = server::member::AccountTimeouts;
  using fp::events::server::member::timed_out::ServerMemberTimedOut;
  const std::int64_t later = fp::primitives::now_micros() + 3'600'000'000;
  const auto timeouts = [&]() -> Timeouts& { return app_.world().resource_mut<Timeouts>().bypass_change_detection(); };
  run(ServerMemberTimedOut::new_(9, 99, later, "x"));  // another account
  EXPECT_TRUE(timeouts().by_server.empty());

  run(ServerMemberTimedOut::new_(9, WORD_AT_6, later, "spam"));
  ASSERT_EQ(timeouts().by_server.count(9), 1u);
  EXPECT_EQ(timeouts().by_server[9].ends_us, later);
  app_.world().increment_change_tick();
  const auto tick = app_.world().resource_mut<Timeouts>().last_changed();
  run(ServerMemberTimedOut::new_(9, WORD_AT_6, later, "spam"));  // the same: untouched
  app_.update();                                                 // nothing expired: untouched
  EXPECT_EQ(app_.world().resource_mut<Timeouts>().last_changed(), tick);

  run(ServerMemberTimedOut::new_(8, WORD_AT_6, later, "a"));
  timeouts().by_server[8].ends_us = 1;  // its end has come
  app_.update();
  EXPECT_EQ(timeouts().by_server.count(8), 0u);
  EXPECT_EQ(timeouts().by_server.count(9), 1u);
  run(ServerMemberTimedOut::new_(9, WORD_AT_6, 1, "lifted"));  // an end in the past removes
  EXPECT_TRUE(timeouts().by_server.empty());

  run(ServerMemberTimedOut::new_(9, WORD_AT_6, later, "spam"));
  run(AccountSessionState::new_(WORD_AT_6, WORD_AT_14));  // the same account again
  EXPECT_EQ(timeouts().by_server.size(), 1u);
  run(AccountSessionState::new_(60, 61));
  EXPECT_TRUE(timeouts().by_server.empty());
}

// ---- join by invite

class InviteJoin : public ServerTest {
 protected:
  std::uint64_t send_join(std::uint64_t invite = 5) {
    form<sv::invite::ServerJoinByInviteFormState>().set_invite_id(invite);
    run(ev::ServerJoinByInviteIntent{});
    const auto sent = take();
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) return 0;
    EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 33), invite);
    return load<std::uint64_t>(sent[0].data() + 6);
  }
  void answer(std::uint64_t id, std::uint16_t code = 0) {
    auto r = se::join_by_invite::ServerJoinByInviteRequest::zeroed(id);
    r.set_error_code(code);
    run(r);
  }
  server::join::PendingInviteServerSelection& pending() {
    return app_.world().resource<server::join::PendingInviteServerSelection>();
  }
  static constexpr std::string_view MODULE = "quon_engine::features::account::server::join";
};

TEST_F(InviteJoin, TheReplySelectsTheFirstServerNotKnownWhenTheRequestLeft) {
  store_server(1);
  const std::uint64_t id = send_join();
  store_server(2);
  store_server(3);
  answer(id);
  EXPECT_EQ(selected(), std::vector<std::uint64_t>{2});
  EXPECT_EQ(pending().request_id, 0u);
  EXPECT_EQ(notices(), std::vector<Bytes>{notice_of(0x15bfa915)});
}

TEST_F(InviteJoin, WithNothingKnownOnlyALoneProfileIsChosen) {
  LogCapture log({std::string(MODULE)});
  std::uint64_t id = send_join();
  store_server(7);
  answer(id);
  EXPECT_EQ(selected(), std::vector<std::uint64_t>{7});

  // Several profiles and none known before: which one is new cannot be told.
  with_commands([&](ecs::Commands& c) { registry().clear(c); });
  id = send_join();
  store_server(8);
  store_server(9);
  answer(id);
  EXPECT_TRUE(selected().empty());
  EXPECT_EQ(log.at("warning"),
            std::vector<std::string>{"invite join succeeded but its ordered server profile was not available"});
}

TEST_F(InviteJoin, TheOwnMemberJoinedPushSelectsFirstAndTheReplyAddsNothing) {
  const std::uint64_t id = send_join();
  store_server(4);
  run(se::member_joined::ServerMemberJoined::new_(4, 99));  // another account
  EXPECT_TRUE(selected().empty());
  run(se::member_joined::ServerMemberJoined::new_(4, WORD_AT_6));
  run(se::member_joined::ServerMemberJoined::new_(5, WORD_AT_6));  // selected already
  EXPECT_EQ(selected(), std::vector<std::uint64_t>{4});
  answer(id);
  EXPECT_TRUE(selected().empty());
  EXPECT_EQ(pending().request_id, 0u);
  run(se::member_joined::ServerMemberJoined::new_(6, WORD_AT_6));  // nothing pending
  EXPECT_TRUE(selected().empty());
}

TEST_F(InviteJoin, ASecondJoinReplacesTheFirstAndFailuresReset) {
  LogCapture log({std::string(MODULE)});
  const std::uint64_t first = send_join(5);
  const std::uint64_t second = send_join(6);
  store_server(4);
  answer(first);
  EXPECT_TRUE(selected().empty());
  EXPECT_EQ(pending().request_id, second);
  answer(second, 2000);
  EXPECT_TRUE(selected().empty());
  EXPECT_EQ(pending().request_id, 0u);
  EXPECT_EQ(log.at("warning").size(), 1u);
  EXPECT_EQ(notices().size(), 2u);
}

TEST_F(InviteJoin, RefusedWithoutAnInvite) {
  LogCapture log({std::string(MODULE)});
  run(ev::ServerJoinByInviteIntent{});
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(log.at("warning"), std::vector<std::string>{"server join-by-invite with no identity/code; ignored"});
}

// ---- channels: the watch reply and the pushes

TEST_F(ServerTest, AFailedWatchClearsOnlyTheSelectionThatNamesItsChannel) {
  form<DashboardView>().set_selected_channel_id(7);
  form<sv::query::ServerQueryFormState>().set_channel_id(9);
  auto ok = se::channel::watch::request::ServerChannelWatchRequest::zeroed(1);
  ok.set_channel_id(7);
  run(ok);
  EXPECT_EQ(form<DashboardView>().selected_channel_id(), 7u);
  ok.set_error_code(2000);
  run(ok);
  EXPECT_EQ(form<DashboardView>().selected_channel_id(), 0u);
  EXPECT_EQ(form<sv::query::ServerQueryFormState>().channel_id(), 9u);
  EXPECT_TRUE(notices().empty());
}

TEST_F(ServerTest, PushesAnnounceAndDeletionsRemoveWhatIsStored) {
  namespace rpe = resources::protocol::entity;
  with_commands([&](ecs::Commands& c) {
    registry().store<rpe::StoredServerChannel>(c, record(0x1ff01f55, 382, {{6, 70}, {14, 9}}));
    registry().store<rpe::StoredServerCategory>(c, record(0x65518495, 94, {{6, 71}, {14, 9}}));
    registry().store<rpe::StoredServerTheme>(c, record(0x3bd3ac1f, 30, {{6, 72}}));
  });
  const ecs::Entity channel = *registry().find(0x1ff01f55, 70);
  run(se::created::ServerCreated::default_());
  run(se::profile::updated::ServerProfileUpdated::default_());
  run(se::channel::created::ServerChannelCreated::default_());
  run(se::channel::updated::ServerChannelUpdated::default_());
  run(se::category::created::ServerCategoryCreated::default_());
  run(se::category::updated::ServerCategoryUpdated::default_());
  run(se::theme::created::ServerThemeCreated::default_());
  run(se::theme::updated::ServerThemeUpdated::default_());
  EXPECT_EQ(registry().size(), 3u) << "announcing pushes store nothing";
  for (int pass = 0; pass < 2; ++pass) {  // the second finds nothing and still announces
    run(se::channel::deleted::ServerChannelDeleted::new_(9, 70));
    run(se::category::deleted::ServerCategoryDeleted::new_(9, 71));
    run(se::theme::deleted::ServerThemeDeleted::new_(9, 72));
  }
  EXPECT_TRUE(registry().empty());
  EXPECT_TRUE(registry().channels_of(9).empty());
  EXPECT_FALSE(app_.world().contains(channel));
  const Bytes s = notice_of(0x15bfa915), ch = notice_of(0x1ff01f55), ca = notice_of(0x65518495),
              th = notice_of(0x3bd3ac1f);
  EXPECT_EQ(notices(), (std::vector<Bytes>{s, s, ch, ch, ca, ca, th, th, ch, ca, th, ch, ca, th}));
}

// ---- pins and reactions

TEST_F(ServerTest, APinPushIsStoredAtOnceAndNotedInTheOpenListing) {
  namespace pin = se::message::pin;
  auto& listings = app_.world().resource<PinListRequests>();
  listings.begin(50, 7, {});
  run(pin::created::ServerMessagePinCreated::new_(0, 7, 42, 100, 200));
  run(pin::created::ServerMessagePinCreated::new_(0, 7, 42, 101, 201));  // the later one stays
  run(pin::created::ServerMessagePinCreated::new_(0, 8, 43, 1, 2));      // no listing open for 8
  EXPECT_EQ(listings.by_channel[7].front().seen, (std::unordered_set<std::uint64_t>{42}));
  EXPECT_EQ(registry().pinned_message_ids(7), (std::unordered_set<std::uint64_t>{42}));
  const ecs::Entity e = *registry().find(0xada0920b, 42);
  const auto& held = app_.world().get<resources::protocol::entity::StoredServerPinnedMessage>(e)->record;
  ASSERT_EQ(held.size(), 46u);
  EXPECT_EQ(held.bytes()[0], 1);
  EXPECT_EQ(load<std::uint32_t>(held.data() + 2), 0xada0920bu);
  EXPECT_EQ(load<std::uint64_t>(held.data() + 6), 42u);
  EXPECT_EQ(load<std::uint64_t>(held.data() + 14), 7u);
  EXPECT_EQ(load<std::uint64_t>(held.data() + 22), 101u);
  EXPECT_EQ(load<std::uint64_t>(held.data() + 30), 201u);
  EXPECT_EQ(load<std::uint64_t>(held.data() + 38), 0u);
  EXPECT_TRUE(notices().empty());

  run(pin::deleted::ServerMessagePinDeleted::new_(0, 7, 42));
  run(pin::deleted::ServerMessagePinDeleted::new_(0, 7, 42));  // not stored: nothing
  EXPECT_FALSE(registry().find(0xada0920b, 42));
  EXPECT_TRUE(registry().pinned_message_ids(7).empty());
  EXPECT_TRUE(registry().find(0xada0920b, 43).has_value());
}

TEST_F(ServerTest, ReactionRepliesOfEitherVersionAreStoredByTheirMessage) {
  using Get = se::message::reaction::get::MessageReactionGetRequest;
  LogCapture log({"quon_engine::features::account::server::channel::message::reaction::get"});
  const auto reply = [](std::uint16_t version, std::size_t size, std::uint64_t message, std::uint16_t code) {
    Bytes b = record_bytes(0xa48037fb, size, {{6, 1}, {49, message}});
    b[0] = static_cast<std::uint8_t>(version);
    auto r = Get::wrap(RecordView(SharedBytes::copy_of(b)));
    r.set_error_code(code);
    return r;
  };
  run(reply(1, 61, 42, 0));
  run(reply(2, 69, 42, 0));  // replaces the first
  run(reply(2, 69, 43, 0));
  EXPECT_EQ(notices(), (std::vector<Bytes>(3, notice_of(0xa48037fb))));
  const ecs::Entity e = *registry().find(0xa48037fb, 42);
  EXPECT_EQ(app_.world().get<resources::protocol::entity::StoredMessageReaction>(e)->record.size(), 69u);
  run(reply(1, 61, 44, 2000));
  EXPECT_FALSE(registry().find(0xa48037fb, 44));
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(log.at("warning").size(), 1u);
}

TEST_F(ServerTest, AReactionEventAsksAgainOnlyForTheChannelOnScreen) {
  using fp::messaging::message::reaction::event::MessageReactionEvent;
  form<DashboardView>().set_selected_server_id(9);
  form<DashboardView>().set_selected_channel_id(11);
  run(MessageReactionEvent::new_(12, 42));  // another channel
  run(MessageReactionEvent::new_(11, 0));   // no message
  EXPECT_TRUE(take().empty());
  run(MessageReactionEvent::new_(11, 42));
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 61u);
  EXPECT_EQ(load<std::uint32_t>(sent[0].data() + 2), 0xa48037fbu);
  EXPECT_EQ(Bytes(sent[0].begin() + 33, sent[0].end()), cat({le64(9), le64(11), le64(42), le32(0)}));
  sign_out();
  run(MessageReactionEvent::new_(11, 42));
  EXPECT_TRUE(take().empty());
}

// ---- the settings view

class Settings : public ServerTest {
 protected:
  // The request identifier of the one record sent since the last take.
  std::uint64_t sent_id() {
    const auto sent = take();
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? 0 : load<std::uint64_t>(sent[0].data() + 6);
  }
  template <class R>
  void answer(std::uint64_t id, std::uint16_t code) {
    auto r = R::zeroed(id);
    r.set_error_code(code);
    run(r);
  }
  using ThemeReply = se::profile::theme::update::ServerProfileThemeUpdateRequest;
  using SaveReply = se::profile::update::ServerProfileUpdateRequest;
};

TEST_F(Settings, ApplyNeedsAServerAndDropsASecondApplyWhileOneIsUnderWay) {
  run(ev::SettingsThemeSelected{{}, 77});
  run(ev::SettingsThemeApplied{});
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(settings().theme_apply_status(), 0);

  form<sv::query::ServerQueryFormState>().set_server_id(9);
  run(ev::SettingsThemeApplied{});
  run(ev::SettingsThemeApplied{});
  const auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Bytes(sent[0].begin() + 33, sent[0].end()), cat({le64(9), le64(77)}));
  EXPECT_EQ(settings().theme_apply_status(), 1);
  const std::uint64_t id = load<std::uint64_t>(sent[0].data() + 6);

  run(ev::SettingsThemeSelected{{}, 78});  // while applying: only the identifier
  EXPECT_EQ(settings().selected_theme(), 78u);
  EXPECT_EQ(settings().theme_apply_status(), 1);

  answer<ThemeReply>(id + 100, 0);  // another request's reply leaves the view
  EXPECT_EQ(settings().theme_apply_status(), 1);
  answer<ThemeReply>(id, 1500);
  EXPECT_EQ(settings().theme_apply_status(), 2);
  EXPECT_EQ(settings().theme_apply_error(), 1500);
  run(ev::SettingsThemeSelected{{}, 79});  // clears the failure
  EXPECT_EQ(settings().theme_apply_status(), 0);
  EXPECT_EQ(settings().theme_apply_error(), 0);

  run(ev::SettingsThemeApplied{});
  answer<ThemeReply>(sent_id(), 0);
  EXPECT_EQ(settings().theme_apply_status(), 0);
  run(ev::SettingsThemeSelected{{}, 80});
  EXPECT_EQ(settings().theme_apply_status(), 0);
  EXPECT_EQ(settings().selected_theme(), 80u);
}

TEST_F(Settings, AnApplyRefusedBeforeSignInDoesNotBlockTheNext) {
  form<sv::query::ServerQueryFormState>().set_server_id(9);
  sign_out();
  run(ev::SettingsThemeApplied{});
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(settings().theme_apply_status(), 0);
}

TEST_F(Settings, ProfileSaveSettlesOnItsOwnReply) {
  LogCapture log({"quon_engine::features::account::server::profile::update"});
  run(ev::ServerProfileUpdateIntent{});  // no server: refused, still saving
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(log.at("warning"), std::vector<std::string>{"server profile update with no identity/server; ignored"});
  EXPECT_EQ(settings().profile_save_status(), 1);

  form<sv::ServerProfileFormState>().set_server_id(9);
  run(ev::ServerProfileUpdateIntent{});
  const std::uint64_t id = sent_id();
  answer<SaveReply>(id + 1, 2000);
  EXPECT_EQ(settings().profile_save_status(), 1);
  answer<SaveReply>(id, 1500);
  EXPECT_EQ(settings().profile_save_status(), 2);
  EXPECT_EQ(settings().profile_save_error(), 1500);

  run(ev::ServerProfileUpdateIntent{});
  EXPECT_EQ(settings().profile_save_status(), 1);
  EXPECT_EQ(settings().profile_save_error(), 0);
  answer<SaveReply>(sent_id(), 65000);  // outside the enumeration
  EXPECT_EQ(settings().profile_save_status(), 2);
  EXPECT_EQ(settings().profile_save_error(), 0);

  run(ev::ServerProfileUpdateIntent{});
  answer<SaveReply>(sent_id(), 0);
  EXPECT_EQ(settings().profile_save_status(), 0);

  run(ev::SettingsSectionSelected{{}, 3});
  EXPECT_EQ(settings().section(), 3);
}

}  // namespace
}  // namespace quon_engine::features::account::testing
