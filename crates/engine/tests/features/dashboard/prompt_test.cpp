// The dashboard's prompts: openings, confirmations and the code of a new
// server, with the intents they queue.

#include "quon_engine/features/dashboard/prompt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../log_capture.hpp"
#include "../../record_builder.hpp"
#include "../../recording_transport.hpp"
#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/primitives/snowflake.hpp"
#include "quon_engine/features/dashboard/select.hpp"

namespace quon_engine::features::dashboard {
namespace {

namespace fp = ::fenk_protocol::entity;
namespace ce = ::quon_engine::features::common::event;
namespace sv = fp::state::view::server;
namespace tr = ::vorla_framework::transport;
using fp::state::app::dashboard::DashboardPromptView;
using fp::state::app::dashboard::DashboardView;
using quon_engine::testing::LogCapture;
using SnowflakeId = fp::primitives::snowflake::SnowflakeId;

// Every noted observer appends to this one resource, so the order in names is the order in which
// different intents ran relative to each other.
struct Queued {
  std::vector<std::string> names;
};
// The intents by name, in the order they ran.
template <class E, const char* Name>
void noted(ecs::On<E>, ecs::ResMut<Queued> q) {
  // Name is a template argument because the observer is passed as a bare function pointer and has
  // nowhere else to carry its label.
  q->names.emplace_back(Name);
}
// These are named arrays because a string literal can't be a template argument, while an array
// with static storage can. The same arrays serve as the expected values in the tests.
constexpr char JOIN[] = "join", CREATE[] = "create", BY_INVITE[] = "join by invite", INVITE[] = "invite",
               CHANNEL_CREATE[] = "channel create", CHANNEL_UPDATE[] = "channel update",
               CATEGORY_CREATE[] = "category create", CATEGORY_UPDATE[] = "category update",
               REACTION_ADD[] = "reaction add", REACTION_GET[] = "reaction get";

// N can't be deduced from a string_view, so each caller states the capacity of the field it fills.
// The conversion result is dereferenced unchecked, so s has to be text that fits N.
template <std::size_t N>
fp::primitives::string::FixedString<N> text(std::string_view s) {
  return *fp::primitives::string::FixedString<N>::try_from_str(s);
}

class PromptTest : public ::testing::Test {
 public:
  // The fixture and the service share the transport. No account entity is spawned, so these tests
  // look at forms and queued intents and not at sent requests.
  PromptTest() : transport_(std::make_shared<quon_engine::testing::RecordingTransport>()) {
    app_.insert_resource(tr::TransportService(transport_));
    app_.init_resource<client_transport::RequestId>();
    app_.init_resource<resources::protocol::ProtocolRegistry>();
    app_.init_resource<resources::pin::list::PinListRequests>();
    app_.init_resource<Queued>();
    // One entity holds the prompt, the selection and each form that a confirmation writes, so get
    // can reach them all through shell_.
    shell_ = app_.world().spawn(
        common::shell::AppShell{}, DashboardView::default_(), DashboardPromptView::default_(),
        sv::query::ServerQueryFormState::default_(), sv::ServerCreateFormState::default_(),
        sv::ServerJoinFormState::default_(), sv::invite::ServerJoinByInviteFormState::default_(),
        sv::invite::ServerInviteFormState::default_(), sv::channel::ServerChannelCreateFormState::default_(),
        sv::channel::ServerChannelUpdateFormState::default_(), sv::category::ServerCategoryCreateFormState::default_(),
        sv::category::ServerCategoryUpdateFormState::default_(), sv::message::MessageReactionFormState::default_());
    app_.add_plugins(DashboardPlugin{});
    // Each intent type needs its own recorder. An intent that has none here would not show up in
    // queued(), and a check for an empty queue would miss it.
    app_.add_observer<&noted<ce::ServerJoinIntent, JOIN>>();
    app_.add_observer<&noted<ce::ServerCreateIntent, CREATE>>();
    app_.add_observer<&noted<ce::ServerJoinByInviteIntent, BY_INVITE>>();
    app_.add_observer<&noted<ce::ServerInviteCreateIntent, INVITE>>();
    app_.add_observer<&noted<ce::ServerChannelCreateIntent, CHANNEL_CREATE>>();
    app_.add_observer<&noted<ce::ServerChannelUpdateIntent, CHANNEL_UPDATE>>();
    app_.add_observer<&noted<ce::ServerCategoryCreateIntent, CATEGORY_CREATE>>();
    app_.add_observer<&noted<ce::ServerCategoryUpdateIntent, CATEGORY_UPDATE>>();
    app_.add_observer<&noted<ce::MessageReactionAddIntent, REACTION_ADD>>();
    app_.add_observer<&noted<ce::MessageReactionGetIntent, REACTION_GET>>();
  }
  // The flush applies commands still waiting after the trigger, so that a check made right after
  // run sees the follow-up intents and form writes.
  template <class E>
  void run(E&& e) {
    app_.world().trigger(std::forward<E>(e));
    app_.world().flush();
  }
  // T must be a component of the shell. The reference is to the live component, so a test can hold
  // it across later runs and read the new values.
  template <class T>
  T& get() {
    return *app_.world().get_mut<T>(shell_);
  }
  DashboardPromptView& prompt() { return get<DashboardPromptView>(); }
  // Reading also empties the list, so a check covers just the intents since the previous call. A
  // bare queued() throws away those that a test's setup caused.
  std::vector<std::string> queued() { return std::exchange(app_.world().resource<Queued>().names, {}); }
  // Writes the view directly instead of triggering a selection event, so that no listing intents
  // get mixed into the queue. Channel 0 stands for no channel.
  void select(std::uint64_t server, std::uint64_t channel = 0) {
    get<DashboardView>().set_selected_server_id(server);
    get<DashboardView>().set_selected_channel_id(channel);
  }

  ecs::App app_;
  std::shared_ptr<quon_engine::testing::RecordingTransport> transport_;
  ecs::Entity shell_;
};

TEST_F(PromptTest, OpeningsSetTheKindAndReset) {
  struct Case {
    const char* name;
    void (*open)(PromptTest&);
    // A plain function pointer is enough since the lambdas capture nothing and get the fixture as
    // an argument.
    std::uint8_t kind;
  };
  const Case cases[] = {
      {"add", [](PromptTest& t) { t.run(ce::ServerAddPromptOpened{}); }, 8},
      {"join", [](PromptTest& t) { t.run(ce::ServerJoinPromptOpened{}); }, 9},
      {"category", [](PromptTest& t) { t.run(ce::CategoryCreatePromptOpened{}); }, 5},
      {"channel", [](PromptTest& t) { t.run(ce::ChannelCreatePromptOpened{{}, 0}); }, 3},
      {"flagged channel", [](PromptTest& t) { t.run(ce::ChannelCreatePromptOpened{{}, 1}); }, 4},
      {"reaction", [](PromptTest& t) { t.run(ce::ReactionPromptOpened{{}, 42}); }, 0},
  };
  for (const Case& c : cases) {
    // All fields start dirty. Kind 7 is expected by no row, so an opening that did nothing would
    // fail each time.
    prompt().set_kind(7);
    prompt().set_name(text<64>("old"));
    prompt().set_code(text<128>("old"));
    prompt().set_target_id(5);
    c.open(*this);
    EXPECT_EQ(prompt().kind(), c.kind) << c.name;
    EXPECT_EQ(prompt().name(), "") << c.name;
    EXPECT_EQ(prompt().code(), "") << c.name;
    EXPECT_EQ(prompt().target_id(), 0u) << c.name;
  }
  // The reaction row runs last, so its message 42 is still in place here. Its kind is 0, which
  // leaves the message id as the sign that a reaction is being picked.
  EXPECT_EQ(prompt().reaction_message_id(), 42u);

  // The create prompt keeps everything but the name and the reaction message.
  prompt().set_code(text<128>("@kept"));
  // The reaction message is still 42 from the loop, so the 0 expected below shows that this
  // opening clears it.
  prompt().set_name(text<64>("old"));
  run(ce::ServerCreatePromptOpened{});
  EXPECT_EQ(prompt().kind(), 1);
  EXPECT_EQ(prompt().name(), "");
  EXPECT_EQ(prompt().reaction_message_id(), 0u);
  EXPECT_EQ(prompt().code(), "@kept");
}

// A leading "@" turns the typed name into a server code to join; other text names a server to
// create.
TEST_F(PromptTest, CreateConfirmationsCreateOrJoinByServerCode) {
  struct Case {
    std::string typed;
    std::vector<std::string> intents;
    std::uint8_t kind_after;  // the create prompt is kind 1 before
    std::uint64_t joined;
  };
  const std::string forty_two = "@" + SnowflakeId(42).to_base32();
  // Names are trimmed, so "   " counts as empty and leaves the prompt open at kind 1. After "@" a
  // bad or zero code is refused and doesn't fall back to creating a server with that name. "@+42"
  // shows that a signed decimal is read as well as the base32 form.
  const Case cases[] = {
      {"  Team  ", {CREATE}, 10, 0},
      {"   ", {}, 1, 0},
      {"@0", {}, 1, 0},
      {"@letters", {}, 1, 0},
      {"@+42", {JOIN}, 0, 42},
      {forty_two, {JOIN}, 0, 42},
  };
  for (const Case& c : cases) {
    run(ce::ServerCreatePromptOpened{});
    prompt().set_name(text<64>(c.typed));
    // Opening the create prompt is not relied on to reset the join form. Without this clear the
    // last row would pass on the 42 that the row before it wrote.
    get<sv::ServerJoinFormState>().set_server_id(0);
    run(ce::ServerCreateConfirmed{});
    EXPECT_EQ(queued(), c.intents) << c.typed;
    EXPECT_EQ(prompt().kind(), c.kind_after) << c.typed;
    EXPECT_EQ(get<sv::ServerJoinFormState>().server_id(), c.joined) << c.typed;
  }
  // Only the first row creates a server, so the form still holds its values: "  Team  " trimmed to
  // "Team", with the defaults for the first channel and role.
  const auto& form = get<sv::ServerCreateFormState>();
  EXPECT_EQ(form.name(), "Team");
  EXPECT_EQ(form.create_flag(), 1);
  EXPECT_EQ(form.channel_name(), "general");
  EXPECT_EQ(form.role_name(), "member");
  EXPECT_EQ(form.role_detail(), "Default member role");
}

// "@" selects the server code path, and everything else is read as an invite, either bare or as
// the last path segment of a link.
TEST_F(PromptTest, JoinConfirmationsReadServerCodesInvitesAndLinks) {
  LogCapture log({"quon_engine::features::dashboard::prompt"});
  const std::string invite = SnowflakeId(77).to_base32();
  struct Case {
    std::string code;
    std::vector<std::string> intents;
    std::uint64_t id;  // the server or invite written
    std::string warning;
  };
  const std::string no_server = "join confirmed with no parseable server code; nothing sent";
  const std::string no_invite = "join confirmed with no parseable invite code; nothing sent";
  // For the links, the query and a trailing slash are dropped before the last segment is decoded
  // to 77. "//?a" has no segment left after that, so it ends in the invite warning. A plus sign is
  // accepted before a decimal and a minus sign is not.
  const Case cases[] = {
      {"@12", {JOIN}, 12, ""},
      {"@", {}, 0, no_server},
      {"https://join.example/invite/" + invite + "?from=chat&x=1", {BY_INVITE}, 77, ""},
      {"https://join.example/invite/" + invite + "/", {BY_INVITE}, 77, ""},
      {"//?a", {}, 0, no_invite},
      {"+17", {BY_INVITE}, 17, ""},
      {"-17", {}, 0, no_invite},
      {"", {}, 0, no_invite},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    run(ce::ServerJoinPromptOpened{});
    prompt().set_code(text<128>(c.code));
    get<sv::ServerJoinFormState>().set_server_id(0);
    get<sv::invite::ServerJoinByInviteFormState>().set_invite_id(0);
    run(ce::ServerJoinConfirmed{});
    EXPECT_EQ(queued(), c.intents) << c.code;
    // Both ids were cleared above and a row writes at most one of them, so the sum is the written
    // id. The intents column tells which form it belongs to.
    const std::uint64_t written = get<sv::ServerJoinFormState>().server_id() +
                                  get<sv::invite::ServerJoinByInviteFormState>().invite_id();
    EXPECT_EQ(written, c.id) << c.code;
    // A refused code leaves the prompt open at kind 9 for another try, while an accepted one
    // closes it.
    EXPECT_EQ(prompt().kind(), c.intents.empty() ? 9 : 0) << c.code;
    const auto all = log.at("warning");
    // The capture keeps growing over the loop, so only entries past seen belong to this row. A row
    // without a warning must add none.
    const std::vector<std::string> warnings(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
        << c.code;
  }
}

TEST_F(PromptTest, ANewServersCodeAndInviteFollowTheCreateReplies) {
  using CreateReply = fp::events::server::create::ServerCreateRequest;
  using InviteReply = fp::events::server::invite::create::ServerInviteCreateRequest;
  // A code of 0 makes the reply a success.
  const auto create_reply = [](std::uint64_t server, std::uint16_t code) {
    auto r = CreateReply::zeroed(1);
    r.set_server_id(server);
    r.set_error_code(code);
    return r;
  };
  const auto invite_reply = [](std::uint64_t invite) {
    auto r = InviteReply::zeroed(1);
    r.set_invite_id(invite);
    return r;
  };
  // Another prompt open: nothing.
  run(ce::ServerJoinPromptOpened{});
  run(create_reply(500, 0));
  EXPECT_EQ(prompt().code(), "");
  EXPECT_TRUE(queued().empty());

  run(ce::ServerCreatePromptOpened{});
  prompt().set_name(text<64>("Team"));
  // Confirming moves the prompt to kind 10, and from there the create reply is taken up.
  run(ce::ServerCreateConfirmed{});
  queued();
  run(create_reply(500, 2000));  // failed
  EXPECT_TRUE(queued().empty());
  // The failed reply left the prompt waiting, so a later success still fills in the code and asks
  // for an invite.
  run(create_reply(500, 0));
  const std::string server_code = "@" + SnowflakeId(500).to_base32();
  EXPECT_EQ(prompt().code(), server_code);
  EXPECT_EQ(queued(), std::vector<std::string>{INVITE});
  const auto& invite = get<sv::invite::ServerInviteFormState>();
  EXPECT_EQ(invite.server_id(), 500u);
  EXPECT_EQ(invite.setting(), 0u);
  EXPECT_EQ(invite.lifetime(), 604800u);
  run(invite_reply(900));
  EXPECT_EQ(prompt().code(), server_code);
  // Without a server code in place the invite's text is written.
  prompt().set_code(text<128>(""));
  run(invite_reply(900));
  EXPECT_EQ(prompt().code(), SnowflakeId(900).to_base32());
}

TEST_F(PromptTest, ChannelCategoryRenameAndReactionConfirmationsNeedTheirParts) {
  namespace rp = resources::protocol;
  // A stored channel 21 with a text; channel 22 is not stored.
  auto channel = fp::server::channel::ServerChannel::wrap(quon_engine::testing::record(0x1ff01f55, 382, {{6, 21}, {14, 5}}));
  channel.set_name(text<64>("g"));
  channel.set_detail(text<256>("t"));
  {
    // Storing goes through commands, so the flush has to come before a rename opening looks
    // channel 21 up.
    ecs::Commands c = app_.world().commands();
    app_.world().resource<rp::ProtocolRegistry>().store<rp::entity::StoredServerChannel>(c, channel.view());
    app_.world().flush();
  }
  // No server selected: the prompt closes and nothing is sent.
  run(ce::ChannelCreatePromptOpened{{}, 1});
  prompt().set_name(text<64>("news"));
  run(ce::ChannelCreateConfirmed{});
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(prompt().kind(), 0);

  // This selection holds for the rest of the test; the reaction at the end takes its server 5 and
  // channel 9 from it.
  select(5, 9);
  run(ce::ChannelCreatePromptOpened{{}, 1});
  prompt().set_name(text<64>(" news "));
  prompt().set_detail(text<256>("about"));
  run(ce::ChannelCreateConfirmed{});
  EXPECT_EQ(queued(), std::vector<std::string>{CHANNEL_CREATE});
  const auto& created = get<sv::channel::ServerChannelCreateFormState>();
  EXPECT_EQ(created.server_id(), 5u);
  EXPECT_EQ(created.name(), " news ");  // untrimmed
  EXPECT_EQ(created.detail(), "about");
  // The flag 1 given to the opening, seen as kind 4 in the openings test, arrives in the form on
  // confirmation.
  EXPECT_EQ(created.channel_flag(), 1);

  run(ce::CategoryCreatePromptOpened{});
  // A server is selected by now, so the empty name is the one thing that stops this confirmation.
  run(ce::CategoryCreateConfirmed{});  // no name
  EXPECT_TRUE(queued().empty());

  // Renames: the stored channel's name opens the prompt and its text is kept.
  run(ce::ChannelRenamePromptOpened{{}, 21});
  EXPECT_EQ(prompt().kind(), 6);
  EXPECT_EQ(prompt().name(), "g");
  prompt().set_name(text<64>("general"));
  run(ce::RenameConfirmed{});
  EXPECT_EQ(queued(), std::vector<std::string>{CHANNEL_UPDATE});
  // Taken by reference so that the checks after the second rename read the new values.
  auto& update = get<sv::channel::ServerChannelUpdateFormState>();
  EXPECT_EQ(update.channel_id(), 21u);
  EXPECT_EQ(update.name(), "general");
  EXPECT_EQ(update.detail(), "t");
  run(ce::ChannelRenamePromptOpened{{}, 22});
  EXPECT_EQ(prompt().name(), "");
  prompt().set_name(text<64>("x"));
  // An unknown channel can still be renamed. Its text goes out empty, so the "t" of channel 21
  // must not linger in the form.
  run(ce::RenameConfirmed{});
  EXPECT_EQ(queued(), std::vector<std::string>{CHANNEL_UPDATE});
  EXPECT_EQ(update.detail(), "");
  run(ce::CategoryRenamePromptOpened{{}, 31});
  EXPECT_EQ(prompt().kind(), 7);
  prompt().set_name(text<64>("Talk"));
  // The same confirmation event serves both renames; kind 7 leads to the category update where
  // kind 6 led to the channel update.
  run(ce::RenameConfirmed{});
  EXPECT_EQ(queued(), std::vector<std::string>{CATEGORY_UPDATE});
  EXPECT_EQ(get<sv::category::ServerCategoryUpdateFormState>().category_id(), 31u);

  // A reaction needs its message; the add goes before the get.
  run(ce::ReactionPicked{{}, text<32>("+1")});
  EXPECT_TRUE(queued().empty());
  run(ce::ReactionPromptOpened{{}, 42});
  run(ce::ReactionPicked{{}, text<32>("+1")});
  EXPECT_EQ(queued(), (std::vector<std::string>{REACTION_ADD, REACTION_GET}));
  const auto& reaction = get<sv::message::MessageReactionFormState>();
  EXPECT_EQ(reaction.server_id(), 5u);
  EXPECT_EQ(reaction.channel_id(), 9u);
  EXPECT_EQ(reaction.message_id(), 42u);
  EXPECT_EQ(reaction.reaction(), "+1");
  // The pick uses up the message id, so a second pick without a new opening would find 0, the
  // state in which the first pick above queued nothing.
  EXPECT_EQ(prompt().reaction_message_id(), 0u);
}

}  // namespace
}  // namespace quon_engine::features::dashboard
