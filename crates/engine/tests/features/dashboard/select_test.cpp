/*
 * Runs the dashboard's selection, fetch and collapse observers in a small app and checks the
 * requests that reach a recording transport, along with the intents queued on the way. A test
 * typically stores records in the registry, sets the selection on the shell, triggers an event and
 * reads the sent bytes at fixed offsets. Work may be deferred to commands, so records are flushed
 * in before an event and most results are flushed before they are read. Reads that drain, such as
 * take, keep one step's effects out of the next. Setting the account's session id to zero plays
 * the signed-out case, where no request may leave.
 */
#include "quon_engine/features/dashboard/select.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>

#include "../../log_capture.hpp"
#include "../../record_builder.hpp"
#include "../../recording_transport.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/account/profile/fetch.hpp"

namespace quon_engine::features::dashboard {
namespace {

namespace tr = ::vorla_framework::transport;
using fenk_protocol::entity::primitives::le::load;
using select::AccountSessionState;
using select::DashboardView;
using select::ServerQueryFormState;

using Recording = quon_engine::testing::RecordingTransport;

// A plain counter is enough here, since the tests ask only whether selecting a channel also asked
// for its messages.
struct Listed {
  int count = 0;
};
void on_list(ecs::On<common::event::ServerChannelMessageListIntent>, ecs::ResMut<Listed> l) { ++l->count; }

// The intents and selections the observers queued, by name.
struct Queued {
  std::vector<std::string> names;
};
void on_channels(ecs::On<common::event::ServerChannelListIntent>, ecs::ResMut<Queued> q) { q->names.push_back("channels"); }
void on_roles(ecs::On<common::event::ServerRoleListIntent>, ecs::ResMut<Queued> q) { q->names.push_back("roles"); }
// Selections are recorded with their id because the observers choose the server or channel
// themselves, and the choice is what the tests check.
void on_server(ecs::On<common::event::ServerSelected> e, ecs::ResMut<Queued> q) {
  q->names.push_back("server " + std::to_string(e->server_id));
}
void on_channel(ecs::On<common::event::ChannelSelected> e, ecs::ResMut<Queued> q) {
  q->names.push_back("channel " + std::to_string(e->channel_id));
}

// (tag, u64 at 33, u64 at 41) of a sent request.
struct Sent {
  // The tag is read at byte 2. The defaulted comparison lets a whole run of requests be compared
  // in order with one vector.
  std::uint32_t tag;
  std::uint64_t at33, at41;
  friend bool operator==(const Sent&, const Sent&) = default;
};

class DashboardTest : public ::testing::Test {
 protected:
  // The shell and the account are separate entities, so a test can sign the account out without
  // touching the selection.
  DashboardTest() : transport_(std::make_shared<Recording>()) {
    app_.insert_resource(tr::TransportService(transport_));
    app_.init_resource<client_transport::RequestId>();
    app_.init_resource<resources::protocol::ProtocolRegistry>();
    app_.init_resource<resources::pin::list::PinListRequests>();
    app_.init_resource<Listed>();
    app_.init_resource<Queued>();
    shell_ = app_.world().spawn(common::shell::AppShell{}, DashboardView::default_(), ServerQueryFormState::default_());
    // The two ids differ so that take would notice them swapped: a request carries the session at
    // byte 17 and the account at 25.
    account_ = app_.world().spawn(common::account::Account{}, AccountSessionState::new_(/*account_id=*/6, /*session_id=*/14));
    app_.add_plugins(DashboardPlugin{});
    app_.add_observer<&on_list>();
    app_.add_observer<&on_channels>();
    app_.add_observer<&on_roles>();
    app_.add_observer<&on_server>();
    app_.add_observer<&on_channel>();
  }
  // Sets the starting state without an event, so no request or intent results and the query form
  // keeps its old ids.
  void select_server(std::uint64_t server, std::uint64_t channel = 0) {
    auto v = app_.world().get_mut<DashboardView>(shell_);
    v->set_selected_server_id(server);
    v->set_selected_channel_id(channel);
  }
  // Drains the transport and checks the session words of each request on the way. It suits only
  // requests with that header; a profile request has a count at byte 17, so tests of those read
  // the transport directly.
  std::vector<Sent> take() {
    std::vector<Sent> out;
    for (const auto& r : transport_->sent) {
      EXPECT_EQ(load<std::uint64_t>(r.data() + 17), 14u);  // session words
      EXPECT_EQ(load<std::uint64_t>(r.data() + 25), 6u);
      out.push_back({load<std::uint32_t>(r.data() + 2), load<std::uint64_t>(r.data() + 33),
                     load<std::uint64_t>(r.data() + 41)});
    }
    transport_->sent.clear();
    return out;
  }
  // f only queues its changes on c. The flush makes them visible before the caller triggers an
  // event that looks them up.
  template <class F>
  void with_commands(F&& f) {
    ecs::Commands c = app_.world().commands();
    f(c);
    app_.world().flush();
  }

  ecs::App app_;
  std::shared_ptr<Recording> transport_;
  ecs::Entity shell_, account_;
};

TEST_F(DashboardTest, ChannelSelectionMovesTheWatch) {
  select_server(3, 4);
  app_.world().trigger(common::event::ChannelSelected{{}, 5});
  // The old channel 4 is let go first, while the view still names it, and the requests for 5
  // follow. The order matters below as well, because the pin listing is the third request and so
  // has identifier 3.
  EXPECT_EQ(take(), (std::vector<Sent>{{0xd12a358f, 3, 4}, {0x99a3e29d, 3, 5}, {0x1a03bd6e, 3, 5}}));
  EXPECT_EQ(app_.world().get<DashboardView>(shell_)->selected_channel_id(), 5u);
  EXPECT_EQ(app_.world().get<ServerQueryFormState>(shell_)->channel_id(), 5u);
  EXPECT_EQ(app_.world().resource<Listed>().count, 1);
  // The listing remembers the request identifier of the pinned list (3).
  ASSERT_EQ(app_.world().resource<resources::pin::list::PinListRequests>().by_channel.at(5).size(), 1u);
  EXPECT_EQ(app_.world().resource<resources::pin::list::PinListRequests>().by_channel.at(5).front().request_id, 3u);

  // Choosing the channel already shown sends no unwatch but asks for the rest again. The second
  // pin listing joins the open one instead of replacing it, hence two entries.
  app_.world().trigger(common::event::ChannelSelected{{}, 5});
  EXPECT_EQ(take(), (std::vector<Sent>{{0x99a3e29d, 3, 5}, {0x1a03bd6e, 3, 5}}));
  EXPECT_EQ(app_.world().resource<resources::pin::list::PinListRequests>().by_channel.at(5).size(), 2u);
}

// The view has to be read before it is overwritten, since the unwatch names the old server 3 and
// channel 4 and not server 7.
TEST_F(DashboardTest, SelectingAServerUnwatchesTheChannelShownAndListsAgain) {
  auto queued = [&] { return std::exchange(app_.world().resource<Queued>().names, {}); };
  select_server(3, 4);
  app_.world().trigger(common::event::ServerSelected{{}, 7});
  app_.world().flush();
  EXPECT_EQ(take(), (std::vector<Sent>{{0xd12a358f, 3, 4}}));
  EXPECT_EQ(queued(), (std::vector<std::string>{"server 7", "channels", "roles"}));
  EXPECT_EQ(app_.world().get<DashboardView>(shell_)->selected_server_id(), 7u);
  EXPECT_EQ(app_.world().get<DashboardView>(shell_)->selected_channel_id(), 0u);
  EXPECT_EQ(app_.world().get<ServerQueryFormState>(shell_)->server_id(), 7u);
  EXPECT_EQ(app_.world().get<ServerQueryFormState>(shell_)->channel_id(), 0u);

  // The first selection left the channel at 0. Selecting the same server again still queues both
  // listings.
  app_.world().trigger(common::event::ServerSelected{{}, 7});  // no channel shown: no unwatch
  app_.world().flush();
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(queued(), (std::vector<std::string>{"server 7", "channels", "roles"}));

  // A channel is shown again, so an unwatch would be due here; the zero session alone holds it
  // back. The view moves to server 8 all the same.
  select_server(3, 4);
  app_.world().get_mut<AccountSessionState>(account_)->set_session_id(0);
  app_.world().trigger(common::event::ServerSelected{{}, 8});
  app_.world().flush();
  EXPECT_TRUE(take().empty()) << "nothing leaves in zero session words";
  EXPECT_EQ(app_.world().get<DashboardView>(shell_)->selected_server_id(), 8u);
}

TEST_F(DashboardTest, TheFirstServerAndTheFirstChannelAreChosenFromTheRegistry) {
  using fenk_protocol::entity::events::account::server::list::AccountServersListRequest;
  using fenk_protocol::entity::events::server::channel::list::ServerChannelListRequest;
  namespace rpe = resources::protocol::entity;
  auto queued = [&] { return std::exchange(app_.world().resource<Queued>().names, {}); };
  // The server goes into byte 14 and the flags into byte 374, the two values by which the first
  // channel is chosen.
  auto store_channel = [&](std::uint64_t channel, std::uint64_t server, std::uint8_t flags) {
    with_commands([&](ecs::Commands& c) {
      app_.world().resource<resources::protocol::ProtocolRegistry>().store<rpe::StoredServerChannel>(
          c, quon_engine::testing::record(0x1ff01f55, 382, {{6, channel}, {14, server}}, {{374, flags}}));
    });
  };
  with_commands([&](ecs::Commands& c) {
    auto& reg = app_.world().resource<resources::protocol::ProtocolRegistry>();
    for (std::uint64_t server : {30, 31}) {
      reg.store<rpe::StoredServerProfile>(c, quon_engine::testing::record(0x15bfa915, 270, {{6, server}}));
    }
  });
  // Servers are already stored at this point, so an empty queue shows that the error code stops
  // the choice.
  auto failed = AccountServersListRequest::zeroed(1);
  failed.set_error_code(2000);
  app_.world().trigger(failed);
  app_.world().flush();
  EXPECT_TRUE(queued().empty());
  // A zeroed reply names no server, so the 30 must come from the registry, where it was stored
  // before 31.
  app_.world().trigger(AccountServersListRequest::zeroed(1));
  app_.world().flush();
  EXPECT_EQ(queued(), (std::vector<std::string>{"server 30", "channels", "roles"}));
  app_.world().trigger(AccountServersListRequest::zeroed(1));  // a server is selected now
  app_.world().flush();
  EXPECT_TRUE(queued().empty());
  // Drops the requests that the selection caused, so that they don't stay in the transport.
  take();

  store_channel(40, 30, 0x01);  // never first
  // Flag 0x40 only lowers a channel's rank: 41 is stored before 42 but loses to it because 42 has
  // no flag. It is chosen only when nothing better exists, as the last part shows.
  store_channel(41, 30, 0x40);
  store_channel(42, 30, 0x00);
  store_channel(43, 31, 0x00);  // another server's
  app_.world().trigger(ServerChannelListRequest::zeroed(2));
  app_.world().flush();
  EXPECT_EQ(queued(), (std::vector<std::string>{"channel 42"}));
  // The view now holds channel 42, so a repeated listing must not move the user elsewhere.
  app_.world().trigger(ServerChannelListRequest::zeroed(2));  // a channel is selected now
  app_.world().flush();
  EXPECT_TRUE(queued().empty());

  // Only flagged candidates: the first of them.
  app_.world().trigger(common::event::ServerSelected{{}, 31});
  app_.world().flush();
  queued();
  // Channel 43 is unflagged and would win for server 31, so it has to go before the flagged ones
  // can be tested.
  with_commands([&](ecs::Commands& c) {
    app_.world().resource<resources::protocol::ProtocolRegistry>().remove_server_channel(c, 43);
  });
  store_channel(44, 31, 0x40);
  store_channel(45, 31, 0x40);
  app_.world().trigger(ServerChannelListRequest::zeroed(2));
  app_.world().flush();
  // With equal flags the one stored first is taken, so 44 comes before 45.
  EXPECT_EQ(queued(), (std::vector<std::string>{"channel 44"}));
}

TEST_F(DashboardTest, ANewOrFailedConnectionForgetsTheOpenPinListings) {
  // The reference is to the live resource, so the checks below see each change without fetching it
  // again.
  auto& pins = app_.world().resource<resources::pin::list::PinListRequests>();
  select_server(3, 4);
  app_.world().trigger(common::event::ChannelSelected{{}, 5});
  ASSERT_EQ(pins.by_channel.size(), 1u);
  app_.world().trigger(common::event::ConnectionFailed{});
  app_.world().flush();
  EXPECT_TRUE(pins.by_channel.empty());
  // Opens a listing again, because the failure already emptied the map and the next event would
  // otherwise have nothing to clear.
  app_.world().trigger(common::event::ChannelSelected{{}, 5});
  app_.world().trigger(common::event::ConnectionEstablished{});
  app_.world().flush();
  EXPECT_TRUE(pins.by_channel.empty());
  // A later listing of the channel settles with its own answer.
  app_.world().trigger(common::event::ChannelSelected{{}, 5});
  // The front entry is the new listing only because the earlier ones are gone. A leftover would
  // sit at the front, and settling it would leave the channel in the map.
  const std::uint64_t id = pins.by_channel.at(5).front().request_id;
  EXPECT_TRUE(pins.settle(id, 5, true).empty());
  EXPECT_TRUE(pins.by_channel.empty());
}

TEST_F(DashboardTest, SignedOutSelectionSendsNothing) {
  quon_engine::testing::LogCapture log({"quon_engine::features::dashboard::select"});
  app_.world().get_mut<AccountSessionState>(account_)->set_session_id(0);
  select_server(3, 4);
  app_.world().trigger(common::event::ChannelSelected{{}, 5});
  EXPECT_TRUE(take().empty());
  // Unlike a server selection, which moves the view even when signed out, a channel selection
  // leaves it on 4 and asks for no messages.
  EXPECT_EQ(app_.world().get<DashboardView>(shell_)->selected_channel_id(), 4u);
  EXPECT_EQ(app_.world().resource<Listed>().count, 0);
  EXPECT_EQ(log.at("info"), (std::vector<std::string>{"channel selection ignored: no signed-in account (channel 5)"}));
}

TEST_F(DashboardTest, RoleListAnswersCascadeToMembers) {
  using fenk_protocol::entity::events::server::role::list::ServerRoleListRequest;
  with_commands([&](ecs::Commands& c) {
    auto& reg = app_.world().resource<resources::protocol::ProtocolRegistry>();
    for (std::uint64_t role : {21, 22, 23}) {
      // Byte 6 holds the role and byte 14 its server, here 3 for all of them. The members are
      // asked for role by role, so three stored roles give three requests.
      reg.store<resources::protocol::entity::StoredServerRole>(
          c, quon_engine::testing::record(0x78d42835, 22, {{6, role}, {14, 3}}));
    }
  });
  // The roles are stored already, so it is the missing selection that keeps this answer from
  // sending anything.
  app_.world().trigger(ServerRoleListRequest::zeroed());
  EXPECT_TRUE(take().empty()) << "no server selected";
  select_server(3);
  app_.world().trigger(ServerRoleListRequest::zeroed());
  // Copied before take empties the transport, because Sent doesn't carry the field at byte 57 that
  // is checked below.
  const auto sent = transport_->sent;
  EXPECT_EQ(take(), (std::vector<Sent>{{0x4c5f4e04, 3, 21}, {0x4c5f4e04, 3, 22}, {0x4c5f4e04, 3, 23}}));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(load<std::uint32_t>(sent[0].data() + 57), 50u);
}

TEST_F(DashboardTest, ProfileBatches) {
  auto run = [&](std::vector<std::uint64_t> candidates) {
    auto& world = app_.world();
    auto& reg = world.resource<resources::protocol::ProtocolRegistry>();
    auto out = quon_engine::testing::outbound_of(world);
    // Called directly and not through an event, so the candidate list can hold any mix of ids.
    account::profile::fetch::request_profiles(candidates, reg, out);
    std::vector<std::vector<std::uint64_t>> batches;
    for (const auto& r : transport_->sent) {
      std::vector<std::uint64_t> b;
      // The request has a fixed size: a count at byte 17, then 32 slots of eight bytes from byte
      // 21. Slot 31 starts at 21 + 8 * 31 = 269. Slots past the count must be zero.
      const std::uint32_t count = load<std::uint32_t>(r.data() + 17);
      for (std::size_t i = 0; i < 32; ++i) {
        const std::uint64_t id = load<std::uint64_t>(r.data() + 21 + 8 * i);
        if (i < count) b.push_back(id);
        else EXPECT_EQ(id, 0u);
      }
      batches.push_back(b);
    }
    transport_->sent.clear();
    return batches;
  };
  std::vector<std::uint64_t> seventy;
  for (std::uint64_t i = 1; i <= 70; ++i) seventy.push_back(i);
  const auto b = run(seventy);
  // 70 ids split into 32, 32 and 6, with their order kept, so the last batch starts at 65.
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].size(), 32u);
  EXPECT_EQ(b[1].size(), 32u);
  EXPECT_EQ(b[2], (std::vector<std::uint64_t>{65, 66, 67, 68, 69, 70}));

  with_commands([&](ecs::Commands& c) {
    app_.world().resource<resources::protocol::ProtocolRegistry>().store<resources::protocol::entity::StoredAccountProfile>(
        c, quon_engine::testing::record(0x06854828, 14, {{6, 9}}));
  });
  // Of 7, 0, 7 and 9 only one id is left: 0 is no account, the second 7 is a duplicate and the
  // profile of 9 is stored.
  EXPECT_EQ(run({7, 0, 7, 9}), (std::vector<std::vector<std::uint64_t>>{{7}}));
  // When nothing is left to ask for, no request goes out at all, not even one with a count of 0.
  EXPECT_TRUE(run({9, 0}).empty());
}

// ---- fetch cascades

namespace em = fenk_protocol::entity::events::messaging;

class FetchTest : public DashboardTest {
 protected:
  // Stored, tag and size have to describe the same kind of record; u64s lists the byte offsets to
  // fill and their values.
  template <class Stored>
  void store(std::uint32_t tag, std::size_t size, std::vector<std::pair<std::size_t, std::uint64_t>> u64s) {
    with_commands([&](ecs::Commands& c) {
      app_.world().resource<resources::protocol::ProtocolRegistry>().store<Stored>(
          c, quon_engine::testing::record(tag, size, std::move(u64s)));
    });
  }
  // The two ids differ by 1000, so a request built from the wrong one would show: message 1 must
  // be asked for as 1001.
  void store_message(std::uint64_t id, std::uint64_t server, std::uint64_t channel) {
    // The registry keeps the message under byte 6; requests name it by 62.
    store<resources::protocol::entity::StoredMessage>(0x69e9d241, 70,
                                                      {{6, id}, {46, server}, {54, channel}, {62, id + 1000}});
  }
  // The reply itself is zeroed, so what is requested can depend only on the registry and the
  // selection.
  void messages_listed() {
    app_.world().trigger(em::get::ServerChannelMessageListRequest::zeroed(1));
    app_.world().flush();
  }
};

TEST_F(FetchTest, ListedMessagesAskForWhatTheRegistryLacks) {
  namespace rp = resources::protocol;
  select_server(5, 9);
  store_message(1, 5, 9);
  store_message(2, 5, 9);
  store_message(3, 6, 9);   // another server's
  store_message(4, 5, 10);  // another channel
  // Each message of the selected channel lacks something different: 1002 has its reaction here and
  // 1001 its aggregate on the next line, so each should cause exactly one request.
  store<rp::entity::StoredMessageReaction>(0xa48037fb, 61, {{49, 1002}});
  store<rp::entity::StoredEnergyReactionAggregate>(0x41ed08d1, 55, {{31, 1001}});
  messages_listed();
  const auto sent = transport_->sent;
  // Messages 3 and 4 have neither record, yet nothing is asked for them because they lie outside
  // server 5 and channel 9.
  ASSERT_EQ(sent.size(), 2u);
  // Message 1001: its reactions (the aggregate is stored).
  EXPECT_EQ(load<std::uint32_t>(sent[0].data() + 2), 0xa48037fbu);
  EXPECT_EQ(sent[0].size(), 61u);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 33), 5u);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 41), 9u);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 49), 1001u);
  // Message 1002: its energy reactions, one at most, from the start.
  const auto& e = sent[1];
  ASSERT_EQ(e.size(), 100u);
  EXPECT_EQ(load<std::uint32_t>(e.data() + 2), 0x3356ba3au);
  // This request has a single byte at 33, so its ids sit one byte further on than in the request
  // before: the server at 34 and the channel at 42.
  EXPECT_EQ(e[33], 1);
  EXPECT_EQ(load<std::uint64_t>(e.data() + 34), 5u);
  EXPECT_EQ(load<std::uint64_t>(e.data() + 42), 9u);
  EXPECT_EQ(load<std::uint64_t>(e.data() + 50), 0u);
  EXPECT_EQ(load<std::uint64_t>(e.data() + 58), 1002u);
  EXPECT_EQ(std::vector<std::uint8_t>(e.begin() + 66, e.begin() + 82), std::vector<std::uint8_t>(16, 0));
  EXPECT_EQ(load<std::uint16_t>(e.data() + 82), 1u);
  EXPECT_EQ(load<std::uint64_t>(e.data() + 84), 0u);
  EXPECT_EQ(load<std::uint64_t>(e.data() + 92), 0u);
  transport_->sent.clear();

  // The gaps are still there, since nothing was stored in between, so the second listing would
  // send again if the session weren't zero.
  app_.world().get_mut<AccountSessionState>(account_)->set_session_id(0);
  messages_listed();
  EXPECT_TRUE(transport_->sent.empty());
}

TEST_F(FetchTest, ListedMembersAskForTheirMissingProfiles) {
  namespace rp = resources::protocol;
  // Role 7: accounts 30, 31 (twice, in two servers), 0 and 32 (stored);
  // role 8: account 40.
  for (auto [server, account, role] : std::vector<std::array<std::uint64_t, 3>>{
           {1, 30, 7}, {1, 31, 7}, {2, 31, 7}, {1, 0, 7}, {1, 32, 7}, {1, 40, 8}}) {
    // The role at byte 22 decides who counts. Account 40 is in the same server 1 but in role 8, so
    // it must not be asked for.
    store<rp::entity::StoredServerRoleMember>(0x555b55ce, 30, {{6, server}, {14, account}, {22, role}});
  }
  store<rp::entity::StoredAccountProfile>(0x06854828, 14, {{6, 32}});
  using MembersList = fenk_protocol::entity::events::server::role::member::list::ServerRoleMembersListRequest;
  // The answer names role 7, and the accounts are taken from the stored memberships of that role.
  app_.world().trigger(MembersList::new_(1, 14, 6, 1, 7, 0, 50));
  app_.world().flush();
  ASSERT_EQ(transport_->sent.size(), 1u);
  const auto& r = transport_->sent[0];
  EXPECT_EQ(load<std::uint32_t>(r.data() + 2), 0x7672bf6au);
  // Six memberships come down to two ids: 40 has another role, 0 is no account, 32 is stored and
  // 31 is counted once despite its two servers.
  EXPECT_EQ(load<std::uint32_t>(r.data() + 17), 2u);
  EXPECT_EQ(load<std::uint64_t>(r.data() + 21), 30u);
  EXPECT_EQ(load<std::uint64_t>(r.data() + 29), 31u);
}

TEST_F(FetchTest, GlobalTopicsListEveryStoredServersChannels) {
  store<resources::protocol::entity::StoredServerProfile>(0x15bfa915, 270, {{6, 3}});
  store<resources::protocol::entity::StoredServerProfile>(0x15bfa915, 270, {{6, 4}});
  // No server is selected in this test, so the requests come from the stored servers and not from
  // the view.
  app_.world().trigger(common::event::GlobalTopicsListIntent{});
  const auto sent = transport_->sent;
  ASSERT_EQ(sent.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(load<std::uint32_t>(sent[i].data() + 2), 0x9ee24bfau);
    // One request per server in the order they were stored, so index 0 asks for server 3 and index
    // 1 for server 4.
    EXPECT_EQ(load<std::uint64_t>(sent[i].data() + 33), 3u + i);
    EXPECT_EQ(load<std::uint32_t>(sent[i].data() + 41), 0u);
    EXPECT_EQ(load<std::uint32_t>(sent[i].data() + 45), 50u);
  }
  transport_->sent.clear();
  app_.world().get_mut<AccountSessionState>(account_)->set_session_id(0);
  app_.world().trigger(common::event::GlobalTopicsListIntent{});
  EXPECT_TRUE(transport_->sent.empty());
}

TEST_F(DashboardTest, CollapseTogglesKeepTheOrderAndAtMost32) {
  using fenk_protocol::entity::state::app::collapse::DashboardCollapseView;
  // The common fixture spawns the shell without this view, so it has to be added before a toggle
  // can have an effect.
  app_.world().insert(shell_, DashboardCollapseView::default_());
  // Returns the ids in their stored order, so that one comparison covers both membership and
  // position.
  const auto toggle = [&](std::uint64_t k) {
    app_.world().trigger(common::event::CategoryCollapseToggled{{}, k});
    std::vector<std::uint64_t> ids;
    for (const auto& r : app_.world().get<DashboardCollapseView>(shell_)->entries()) ids.push_back(r.id());
    return ids;
  };
  EXPECT_EQ(toggle(4), (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(toggle(8), (std::vector<std::uint64_t>{4, 8}));
  // A second toggle removes the id and leaves the others in place. Toggling it once more appends
  // it at the end, not at its former position.
  EXPECT_EQ(toggle(4), (std::vector<std::uint64_t>{8}));
  EXPECT_EQ(toggle(4), (std::vector<std::uint64_t>{8, 4}));
  // Adds 30 ids, 100 to 129, to the 8 and 4 already held, which fills the view to exactly 32.
  for (std::uint64_t k = 100; k < 130; ++k) toggle(k);
  const auto full = toggle(999);  // a 33rd is not kept
  ASSERT_EQ(full.size(), 32u);
  // The new id is dropped and no older one makes room for it, so 129 stays last.
  EXPECT_EQ(full.back(), 129u);
  EXPECT_EQ(app_.world().get<DashboardCollapseView>(shell_)->entry_count(), 32u);
}

}  // namespace
}  // namespace quon_engine::features::dashboard
