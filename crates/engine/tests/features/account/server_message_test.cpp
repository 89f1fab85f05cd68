// Channel messages through AccountPlugin's ServerPlugin: the history's
// paging, stale replies, the request bytes and refusals, the delete reply
// and the pushes.

#include "account_fixture.hpp"
#include "quon_engine/features/account/server/message.hpp"

namespace quon_engine::features::account::testing {
namespace {

namespace ev = ::quon_engine::features::common::event;
namespace msg = server::channel::message;
namespace em = fp::events::messaging;
using fp::primitives::RecordView;
using fp::primitives::SharedBytes;
using msg::list::ServerChannelMessageHistory;
using quon_engine::testing::LogCapture;
using quon_engine::testing::record;
using MessageForm = fp::state::view::server::message::ServerChannelMessageFormState;
using QueryForm = fp::state::view::server::query::ServerQueryFormState;

constexpr std::uint64_t SERVER = 9;
constexpr std::uint64_t CHANNEL = 11;

class ChannelMessages : public AccountTest {
 public:
  ChannelMessages() {
    app_.world().insert(shell_, MessageForm::default_(), QueryForm::default_());
    form<QueryForm>().set_server_id(SERVER);
    form<QueryForm>().set_channel_id(CHANNEL);
    show(SERVER, CHANNEL);
  }
  void show(std::uint64_t server, std::uint64_t channel) {
    form<DashboardView>().set_selected_server_id(server);
    form<DashboardView>().set_selected_channel_id(channel);
  }
  const ServerChannelMessageHistory& history() { return app_.world().resource<ServerChannelMessageHistory>(); }
  // The one list request sent: (start, count), with its request id.
  struct Asked {
    std::uint64_t id;
    std::int64_t start;
    std::uint32_t count;
  };
  std::optional<Asked> asked() {
    const auto sent = take();
    if (sent.empty()) return std::nullopt;
    EXPECT_EQ(sent.size(), 1u);
    const Bytes& r = sent[0];
    EXPECT_EQ(r.size(), 65u);
    EXPECT_EQ(load<std::uint32_t>(r.data() + 2), 0xad4a276fu);
    EXPECT_EQ(load<std::uint64_t>(r.data() + 33), SERVER);
    EXPECT_EQ(load<std::uint64_t>(r.data() + 41), CHANNEL);
    EXPECT_EQ(load<std::uint32_t>(r.data() + 61), 0u);
    return Asked{load<std::uint64_t>(r.data() + 6), load<std::int64_t>(r.data() + 49), load<std::uint32_t>(r.data() + 57)};
  }
  // The service's answer to `a` for a channel of `total` messages.
  void answer(const Asked& a, std::uint32_t total, std::uint16_t code = 0, std::uint64_t channel = CHANNEL) {
    auto r = em::get::ServerChannelMessageListRequest::new_(a.id, WORD_AT_14, WORD_AT_6, SERVER, channel,
                                                            static_cast<std::uint64_t>(a.start), a.count);
    r.set_total(total);
    run(reply(code, r));
  }
  void store_message(std::uint64_t id, std::uint64_t server = SERVER, std::uint64_t channel = CHANNEL) {
    with_commands([&](ecs::Commands& c) {
      registry().store<resources::protocol::entity::StoredMessage>(
          c, record(0x69e9d241, 70, {{6, id}, {46, server}, {54, channel}, {62, id}}));
    });
  }
};

TEST_F(ChannelMessages, PagesBackwardsUntilTheOldestMessage) {
  struct Step {
    std::int64_t start;
    std::uint32_t count;
    std::uint32_t oldest;  // after the answer
  };
  struct Case {
    std::uint32_t total;
    std::vector<Step> steps;  // the newest page first, then each history page
  };
  const Case cases[] = {
      {120, {{-1, 50, 70}, {20, 50, 20}, {0, 20, 0}}},
      {30, {{-1, 50, 0}}},
      {50, {{-1, 50, 0}}},
      {51, {{-1, 50, 1}, {0, 1, 0}}},
      {0, {{-1, 50, 0}}},
  };
  for (const Case& c : cases) {
    run(ev::ServerChannelMessageListIntent{});
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      if (i > 0) run(ev::ServerChannelMessageHistoryIntent{});
      const auto a = asked();
      ASSERT_TRUE(a) << c.total << " step " << i;
      EXPECT_EQ(a->start, c.steps[i].start) << c.total << " step " << i;
      EXPECT_EQ(a->count, c.steps[i].count) << c.total << " step " << i;
      EXPECT_EQ(history().pending, 1) << c.total;
      answer(*a, c.total);
      EXPECT_EQ(history().oldest, c.steps[i].oldest) << c.total << " step " << i;
      EXPECT_EQ(history().loaded, 1) << c.total;
      EXPECT_EQ(history().pending, 0) << c.total;
    }
    run(ev::ServerChannelMessageHistoryIntent{});  // nothing older
    EXPECT_FALSE(asked()) << c.total;
  }
  EXPECT_EQ(history().replies, 8u);
}

TEST_F(ChannelMessages, AHistoryAnswerPastTheTotalSetsOldestToTheTotal) {
  run(ev::ServerChannelMessageListIntent{});
  answer(*asked(), 120);
  run(ev::ServerChannelMessageHistoryIntent{});
  auto a = *asked();
  a.start = 500;  // the service answers another start than asked
  answer(a, 120);
  EXPECT_EQ(history().oldest, 120u);
}

TEST_F(ChannelMessages, StaleAnswersLeaveThePagingButAreLoggedAndAnnounced) {
  LogCapture log({std::string(msg::List::ROW.module)});
  run(ev::ServerChannelMessageListIntent{});
  const auto first = *asked();
  run(ev::ServerChannelMessageListIntent{});  // replaces the pending request
  const auto second = *asked();
  notices();
  answer(first, 120, 2000);  // the earlier request
  answer(second, 120, 0, 12);  // another channel
  const ServerChannelMessageHistory pending{SERVER, CHANNEL, second.id, 0, 0, 1, 0};
  EXPECT_EQ(history(), pending);
  EXPECT_EQ(log.at("warning"), std::vector<std::string>{"server message list failed: " +
                                                        std::string(fenk_protocol::ServiceErrorCode::from_u16(2000).name())});
  EXPECT_EQ(notices(), (std::vector<Bytes>(2, notice_of(0x15bfa915))));

  // A failed answer to the pending request clears pending and keeps loaded.
  answer(second, 120, 2000);
  EXPECT_EQ(history().pending, 0);
  EXPECT_EQ(history().loaded, 0);
  EXPECT_EQ(history().replies, 1u);
}

TEST_F(ChannelMessages, HistoryFollowsOnlyTheChannelOnScreenAndTheSignIn) {
  run(ev::ServerChannelMessageListIntent{});
  answer(*asked(), 120);
  show(SERVER, 12);
  run(ev::ServerChannelMessageHistoryIntent{});
  EXPECT_FALSE(asked());
  show(SERVER, CHANNEL);
  sign_out();
  run(ev::ServerChannelMessageHistoryIntent{});
  EXPECT_FALSE(asked());
  app_.world().get_mut<AccountSessionState>(account_)->set_session_id(WORD_AT_14);
  run(ev::ServerChannelMessageHistoryIntent{});
  EXPECT_TRUE(asked());
  run(ev::ServerChannelMessageHistoryIntent{});  // pending: silently nothing
  EXPECT_FALSE(asked());
}

TEST_F(ChannelMessages, AnotherAccountsSessionEmptiesTheHistory) {
  run(ev::ServerChannelMessageListIntent{});
  answer(*asked(), 120);
  run(AccountSessionState::new_(WORD_AT_6, WORD_AT_14));  // the same account again
  EXPECT_EQ(history().oldest, 70u);
  run(AccountSessionState::new_(60, 61));
  EXPECT_EQ(history(), ServerChannelMessageHistory{});
}

TEST_F(ChannelMessages, RequestsCarryTheFormAndRefuseWithoutTheirIdentifiers) {
  LogCapture log({std::string(msg::Create::ROW.module), std::string(msg::Update::ROW.module),
                  std::string(msg::Delete::ROW.module), std::string(msg::List::ROW.module)});
  auto& f = form<MessageForm>();
  f.set_server_id(SERVER);
  f.set_channel_id(CHANNEL);
  f.set_message_id(42);
  f.set_reference(77);

  // An empty text still sends a document: the fixed head, then the arena.
  run(ev::ServerChannelMessageCreateIntent{});
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_GT(sent[0].size(), 643u);
  EXPECT_EQ(load<std::uint32_t>(sent[0].data() + 2), 0xacbed458u);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 33), SERVER);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 41), CHANNEL);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 49), 0u);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 57), 77u);
  EXPECT_EQ(Bytes(sent[0].begin() + 65, sent[0].begin() + 643), Bytes(578, 0));
  EXPECT_EQ(std::string(sent[0].begin() + 643, sent[0].begin() + 647), "FXUI");

  // Update and delete need only the message: server and channel go as 0.
  f.set_server_id(0);
  f.set_channel_id(0);
  f.set_text(text<512>("edited"));
  run(ev::ServerChannelMessageUpdateIntent{});
  run(ev::ServerChannelMessageDeleteIntent{});
  sent = take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(load<std::uint32_t>(sent[0].data() + 2), 0x8302ffb9u);
  EXPECT_EQ(load<std::uint32_t>(sent[1].data() + 2), 0x127be766u);
  EXPECT_EQ(sent[1].size(), 65u);
  for (const Bytes& r : sent) {
    EXPECT_EQ(load<std::uint64_t>(r.data() + 17), WORD_AT_14);
    EXPECT_EQ(load<std::uint64_t>(r.data() + 33), 0u);
    EXPECT_EQ(load<std::uint64_t>(r.data() + 41), 0u);
    EXPECT_EQ(load<std::uint64_t>(r.data() + 49), 42u);
    EXPECT_EQ(load<std::uint64_t>(r.data() + 57), 0u);  // no reference value
  }
  EXPECT_TRUE(log.at("warning").empty());

  // The refusals: create without a channel, update and delete without a
  // message, a list without a channel.
  run(ev::ServerChannelMessageCreateIntent{});
  f.set_message_id(0);
  run(ev::ServerChannelMessageUpdateIntent{});
  run(ev::ServerChannelMessageDeleteIntent{});
  form<QueryForm>().set_channel_id(0);
  run(ev::ServerChannelMessageListIntent{});
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(log.at("warning"), (std::vector<std::string>{
                                   "server message create with no identity/server/channel; ignored",
                                   "server message update with no identity/message; ignored",
                                   "server message delete with no identity/message; ignored",
                                   "server message list with no identity/server/channel; ignored"}));
}

TEST_F(ChannelMessages, RepliesAnnounceAsTheirOperationSays) {
  namespace cr = em::create;
  namespace up = em::update;
  LogCapture log({std::string(msg::Create::ROW.module), std::string(msg::Delete::ROW.module)});
  run(reply<cr::ServerChannelMessageCreateRequest>(2000));
  run(reply<up::ServerChannelMessageUpdateRequest>(0));
  EXPECT_EQ(notices(), (std::vector<Bytes>(2, notice_of(0x15bfa915))));

  // A failed delete keeps the message and announces nothing; a successful
  // one removes it before the service's push, which then finds nothing.
  store_message(42);
  store_message(43);
  const auto deleted = em::delete_::ServerChannelMessageDeleteRequest::new_(1, WORD_AT_14, WORD_AT_6, 0, 0, 42);
  run(reply(2000, deleted));
  EXPECT_TRUE(registry().find(0x69e9d241, 42).has_value());
  EXPECT_TRUE(notices().empty());
  run(reply(0, deleted));
  EXPECT_FALSE(registry().find(0x69e9d241, 42).has_value());
  run(em::delete_::ServerChannelMessageDeleted::new_(SERVER, CHANNEL, 42));
  run(em::delete_::ServerChannelMessageDeleted::new_(SERVER, CHANNEL, 43));
  EXPECT_FALSE(registry().find(0x69e9d241, 43).has_value());
  EXPECT_EQ(notices(), (std::vector<Bytes>(3, notice_of(0x69e9d241))));
  EXPECT_EQ(log.at("warning").size(), 2u);

  run(em::created::ServerChannelMessageCreated::new_(SERVER, CHANNEL, 44));
  run(em::update::ServerChannelMessageUpdated::zeroed(1));
  EXPECT_TRUE(app_.world().resource<notification::PendingLiveMessages>().ids.contains(44));
  EXPECT_EQ(notices(), (std::vector<Bytes>(2, notice_of(0x69e9d241))));
}

}  // namespace
}  // namespace quon_engine::features::account::testing
