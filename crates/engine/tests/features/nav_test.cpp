/*
 * Fires interface events at an app and compares the three things navigation can do: change the
 * screen in NavState, queue records, and raise intents. The Nav fixture registers observers that
 * write each listed intent's type name into a Journal, and fire() clears that journal, triggers
 * one event, runs an update and returns the records and names that came of it. Tests first write
 * the shell entity's state directly, often with values the move is expected to reset. Tables cover
 * the back button and the intents of entering a screen; the other tests follow single moves and
 * the conditions that block them.
 */
#include "quon_engine/features/nav/nav.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../support.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/auth/pin.hpp"

namespace {

namespace st = fenk_protocol::entity::state;
namespace ev = quon_engine::features::common::event;
namespace nav = quon_engine::features::nav;
using st::app::nav::NavScreen;

// The intents navigation raises, in the order they ran.
struct Journal {
  // Kept in raising order, since the tests compare whole vectors and so check the order too.
  std::vector<std::string> raised;
};
// One template serves as the observer for every intent type; the type itself is the information
// recorded.
template <class E>
void note(ecs::On<E>, ecs::ResMut<Journal> j) {
  std::string n(ecs::type_name<E>());
  // Keeps what follows the last colon, so a::b::QrLoginIntent becomes QrLoginIntent. Without a
  // colon, rfind gives npos, npos + 1 wraps to 0 and the whole name is kept.
  j->raised.push_back(n.substr(n.rfind(':') + 1));
}

// Holds the app, its runner and the shell entity e_, whose components carry the navigation and
// view state that the tests set and read.
class Nav : public quon_engine::testing::EngineTest {
 public:
  void SetUp() override {
    EngineTest::SetUp();
    build(app_);
    // The observers below take the Journal as a resource, so it has to exist before the first
    // update can raise anything.
    app_.init_resource<Journal>();
    // An intent is seen by the tests if it is registered here. One raised without an observer in
    // this list would pass every comparison unnoticed.
    app_.add_observer<&note<ev::QrLoginIntent>>();
    app_.add_observer<&note<ev::WalletRefreshIntent>>();
    app_.add_observer<&note<ev::ServerRoleDeleteIntent>>();
    app_.add_observer<&note<ev::ServerRoleListIntent>>();
    app_.add_observer<&note<ev::ServerProfileGetIntent>>();
    app_.add_observer<&note<ev::ServerThemeListIntent>>();
    app_.add_observer<&note<ev::AccountServersListIntent>>();
    app_.add_observer<&note<ev::ConversationListIntent>>();
    app_.add_observer<&note<ev::PresenceOnlineIntent>>();
    app_.add_observer<&note<ev::BiometricUnlockIntent>>();
    app_.add_observer<&note<quon_engine::features::auth::pin::SetupPinEntered>>();
    runner_.emplace(app_);
    runner_->update();
    e_ = shell(app_);
    // Throws away what start-up queued, so it is not counted as the result of a test's first
    // event.
    take_records(app_);
  }
  ecs::World& w() { return app_.world(); }
  NavScreen screen() { return nav::screen_of(*w().get<st::app::nav::NavState>(e_)); }
  // Writes the field alone: no move is made, so the entry intents of the screen are not raised.
  void set_screen(NavScreen s) { w().get_mut<st::app::nav::NavState>(e_)->set_screen(static_cast<std::uint8_t>(s)); }
  // What one event did: navigation's queue records (before the drain) and
  // the intents raised.
  struct Outcome {
    std::vector<std::vector<std::uint8_t>> records;
    std::vector<std::string> raised;
  };
  template <class E>
  Outcome fire(E event) {
    // Cleared before the trigger, so intents raised by the trigger or by the update after it both
    // belong to this event.
    w().resource<Journal>().raised.clear();
    w().trigger(std::move(event));
    runner_->update();
    // Only navigation's own records: the publishers add notices of the
    // view records an observer prepared.
    auto records = take_records(app_);
    std::erase_if(records, [](const std::vector<std::uint8_t>& r) {
      // Recognised by length alone: the second record built by move_records has eight bytes.
      const bool nav_notice = r.size() == 8;
      // A ten-byte record counts if bytes 6 to 9 match the end of NAV_NOTICE; notices of other
      // records differ there and are dropped.
      const bool nav_state = r.size() == 10 && r[6] == 0xee && r[7] == 0x2e && r[8] == 0x52 && r[9] == 0xd2;
      return !nav_notice && !nav_state;
    });
    // The journal is copied, so an Outcome stays valid after the next fire clears it.
    return {std::move(records), w().resource<Journal>().raised};
  }
  ecs::App app_;
  std::optional<ecs::ManualRunner> runner_;
  ecs::Entity e_;
};

const std::vector<std::uint8_t> NAV_NOTICE = {1, 0, 0xfd, 0xe5, 0x0e, 0x78, 0xee, 0x2e, 0x52, 0xd2};
// A move queues the state notice first and then an eight-byte record ending in the screen and the
// direction, 1 for back and 0 for forward. A test that expects these two records also proves that
// the move was announced just once.
std::vector<std::vector<std::uint8_t>> move_records(NavScreen s, bool back) {
  return {NAV_NOTICE, {1, 0, 0x0a, 0x25, 0x58, 0x45, static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(back)}};
}

TEST_F(Nav, BackTable) {
  struct Case {
    NavScreen from;
    // Runs after the common reset and before the event, with access to the whole fixture, so a row
    // can prepare whatever state it needs.
    std::function<void(Nav&)> setup;
    std::optional<NavScreen> to;  // none: nothing happens
    std::vector<std::string> raised;
  };
  // The same status acts differently by screen: 3 blocks back on EnterOtp but lets it through on
  // EnterEmail, and 1 does the reverse.
  auto signup_status = [](std::uint8_t s) {
    return [s](Nav& t) { t.w().get_mut<st::app::signup::SignupState>(t.e_)->set_status(s); };
  };
  // Id 0 counts as no account selected, so back has no account to unlock and stays on AccountList;
  // with id 7 it goes to Unlock.
  auto selected = [](std::uint64_t id) {
    return [id](Nav& t) { t.w().get_mut<st::app::loader::LoaderState>(t.e_)->set_selected_account_id(id); };
  };
  auto none = [](Nav&) {};
  const Case cases[] = {
      {NavScreen::Loader, none, std::nullopt, {}},
      {NavScreen::NewUser, none, std::nullopt, {}},
      {NavScreen::SetupPin, none, std::nullopt, {}},
      {NavScreen::Unlock, none, std::nullopt, {}},
      {NavScreen::Dashboard, none, std::nullopt, {}},
      {NavScreen::EnableBiometric, none, std::nullopt, {}},
      {NavScreen::EnterOtp, signup_status(3), std::nullopt, {}},
      {NavScreen::EnterOtp, signup_status(1), NavScreen::EnterEmail, {}},
      {NavScreen::EnterEmail, signup_status(1), std::nullopt, {}},
      {NavScreen::EnterEmail, signup_status(3), NavScreen::NewUser, {"QrLoginIntent"}},
      {NavScreen::AccountList, selected(0), std::nullopt, {}},
      {NavScreen::AccountList, selected(7), NavScreen::Unlock, {}},
      {NavScreen::AccountList,
       [&](Nav& t) {
         // Account 7 alone would lead to Unlock, so the pending selection is what must stop this
         // row.
         selected(7)(t);
         t.w().insert(t.e_, quon_engine::features::auth::unlock::PendingAccountSelection{});
       },
       std::nullopt,
       {}},
      {NavScreen::ServerRoles, none, NavScreen::Dashboard, {}},
      {NavScreen::Wallet, none, NavScreen::Dashboard, {}},
      {NavScreen::ServerSettings, none, NavScreen::Dashboard, {}},
      {NavScreen::RoleEditor, none, NavScreen::ServerRoles, {}},
      {NavScreen::WalletSend, none, NavScreen::Wallet, {}},
      {NavScreen::WalletReceive, none, NavScreen::Wallet, {}},
      {NavScreen::WalletTopUp, none, NavScreen::Wallet, {}},
  };
  for (const auto& c : cases) {
    // Undoes whatever the previous row's setup changed. Without this, the pending selection of one
    // row would still be there for the rows after it.
    w().get_mut<st::app::signup::SignupState>(e_)->set_status(0);
    w().get_mut<st::app::loader::LoaderState>(e_)->set_selected_account_id(0);
    w().remove<quon_engine::features::auth::unlock::PendingAccountSelection>(e_);
    set_screen(c.from);
    c.setup(*this);
    // Publishes the changes made by the setup and drops their records, so that fire() returns just
    // what the back button caused.
    runner_->update();
    take_records(app_);
    auto out = fire(ev::BackButtonClicked{});
    const auto label = std::to_string(static_cast<int>(c.from));
    if (c.to) {
      EXPECT_EQ(screen(), *c.to) << label;
      EXPECT_EQ(out.records, move_records(*c.to, true)) << label;
    } else {
      EXPECT_EQ(screen(), c.from) << label;
      EXPECT_TRUE(out.records.empty()) << label;
    }
    // Checked for blocked rows as well: a refused back must raise no intent either.
    EXPECT_EQ(out.raised, c.raised) << label;
  }
  // Without SignupState, back from EnterEmail moves on.
  w().remove<st::app::signup::SignupState>(e_);
  set_screen(NavScreen::EnterEmail);
  EXPECT_EQ(fire(ev::BackButtonClicked{}).raised, std::vector<std::string>{"QrLoginIntent"});
  EXPECT_EQ(screen(), NavScreen::NewUser);
}

TEST_F(Nav, TopUpSecondStepGoesBackInPlace) {
  set_screen(NavScreen::WalletTopUp);
  // At step 1 back lowers the step to 0 and stays on the screen. At step 0 the usual rule of
  // BackTable applies and back goes to Wallet.
  w().get_mut<st::view::wallet::WalletTopUpView>(e_)->set_step(1);
  runner_->update();
  take_records(app_);
  auto first = fire(ev::BackButtonClicked{});
  EXPECT_EQ(screen(), NavScreen::WalletTopUp);
  EXPECT_EQ(w().get<st::view::wallet::WalletTopUpView>(e_)->step(), 0);
  EXPECT_TRUE(first.records.empty()) << "no move, no notice";
  // The same event again, now from step 0.
  auto second = fire(ev::BackButtonClicked{});
  EXPECT_EQ(screen(), NavScreen::Wallet);
  EXPECT_EQ(second.records, move_records(NavScreen::Wallet, true));
}

TEST_F(Nav, AddAccountRoundTrip) {
  using nav::AddAccountReturn;
  set_screen(NavScreen::Unlock);
  EXPECT_TRUE(fire(ev::AddAccountButtonClicked{}).records.empty()) << "only from AccountList or Dashboard";
  set_screen(NavScreen::Dashboard);
  auto out = fire(ev::AddAccountButtonClicked{});
  EXPECT_EQ(out.records, move_records(NavScreen::NewUser, false));
  EXPECT_EQ(out.raised, std::vector<std::string>{"QrLoginIntent"});
  // This marker is what lets back leave NewUser; BackTable shows that without it nothing happens
  // there.
  ASSERT_NE(w().get<AddAccountReturn>(e_), nullptr);
  auto back = fire(ev::BackButtonClicked{});
  EXPECT_EQ(back.records, move_records(NavScreen::Dashboard, true));
  // Returning to Dashboard raises none of the four intents that enter_screen raises for it.
  EXPECT_TRUE(back.raised.empty());
  // The marker is used up by the return, so a later visit to NewUser is not sent back to Dashboard
  // by it.
  EXPECT_EQ(w().get<AddAccountReturn>(e_), nullptr);
  // A pending account selection blocks it.
  set_screen(NavScreen::AccountList);
  // AccountList would otherwise allow the move, so a refusal here comes from the marker.
  w().insert(e_, quon_engine::features::auth::unlock::PendingAccountSelection{});
  EXPECT_TRUE(fire(ev::AddAccountButtonClicked{}).records.empty());
  EXPECT_EQ(screen(), NavScreen::AccountList);
}

TEST_F(Nav, ForwardMovesPrepareTheirRecords) {
  // Role selection: a stored role fills the update form; a missing one does not.
  auto role_bytes = std::vector<std::uint8_t>(270, 0);
  // Low bytes of little-endian fields: role id 5 at offset 6, server id 9 at 14 and permissions
  // 0x40 at 262, the last eight bytes of the 270. The remaining bytes stay zero.
  role_bytes[6] = 5;
  role_bytes[14] = 9;
  role_bytes[262] = 0x40;
  const ecs::Entity stored = w().spawn(quon_engine::features::common::stored::StoredServerRole{
      fenk_protocol::entity::primitives::RecordView(fenk_protocol::entity::primitives::SharedBytes::copy_of(role_bytes))});
  // Registers the spawned entity under role id 5, the id that the second RoleSelected names.
  w().resource<quon_engine::resources::protocol::ProtocolRegistry>().put(0x78d42835, 5, stored);
  // The move to RoleEditor happens even though role 6 is missing; what tells the two cases apart
  // is the loaded flag of the form.
  auto out = fire(ev::RoleSelected{{}, 6});
  EXPECT_EQ(screen(), NavScreen::RoleEditor);
  EXPECT_EQ(w().get<st::view::server::role::ServerRoleUpdateFormState>(e_)->loaded(), 0) << "role 6 is not stored";
  // Fired while RoleEditor is already showing: the form has to be filled all the same.
  fire(ev::RoleSelected{{}, 5});
  const auto* form = w().get<st::view::server::role::ServerRoleUpdateFormState>(e_);
  EXPECT_EQ(form->loaded(), 1);
  EXPECT_EQ(form->server_id(), 9u);
  EXPECT_EQ(form->permissions(), 0x40u);
  EXPECT_EQ(w().get<st::app::role::RoleContextView>(e_)->role_id(), 5u);

  // Role delete: intents in order, no move, no record.
  w().get_mut<st::app::role::RoleContextView>(e_)->set_server_id(9);
  // The click carries role id 5 alone, so server 9 in the delete form has to come from state the
  // app already holds.
  auto del = fire(ev::RoleDeleteClicked{{}, 5});
  EXPECT_EQ(del.raised, (std::vector<std::string>{"ServerRoleDeleteIntent", "ServerRoleListIntent"}));
  EXPECT_TRUE(del.records.empty());
  EXPECT_EQ(w().get<st::view::server::role::ServerRoleDeleteFormState>(e_)->server_id(), 9u);
  EXPECT_EQ(w().get<st::view::server::role::ServerRoleDeleteFormState>(e_)->role_id(), 5u);

  // Server settings of a server without a stored profile: theme 0.
  w().get_mut<st::app::settings::ServerSettingsView>(e_)->set_selected_theme(4);
  auto settings = fire(ev::ServerSettingsOpened{{}, 33});
  EXPECT_EQ(settings.raised, (std::vector<std::string>{"ServerProfileGetIntent", "ServerThemeListIntent"}));
  EXPECT_EQ(settings.records, move_records(NavScreen::ServerSettings, false));
  EXPECT_EQ(w().get<st::app::settings::ServerSettingsView>(e_)->selected_theme(), 0u);
  EXPECT_EQ(w().get<st::view::server::ServerThemeFormState>(e_)->server_id(), 33u);

  // Wallet twice: both moves are announced and the refresh is raised twice.
  for (int i = 0; i < 2; ++i) {
    auto wallet = fire(ev::WalletOpened{});
    EXPECT_EQ(wallet.records, move_records(NavScreen::Wallet, false));
    EXPECT_EQ(wallet.raised, std::vector<std::string>{"WalletRefreshIntent"});
  }
  // Manage roles writes the server and lists roles.
  auto roles = fire(ev::ManageRolesClicked{{}, 12});
  EXPECT_EQ(roles.raised, std::vector<std::string>{"ServerRoleListIntent"});
  EXPECT_EQ(w().get<st::view::server::query::ServerQueryFormState>(e_)->server_id(), 12u);
  EXPECT_EQ(screen(), NavScreen::ServerRoles);
}

TEST_F(Nav, ScreenGatedMovesResetTheirRecords) {
  namespace auth = quon_engine::features::auth;
  // Account create: only on NewUser; resets the QR sign-in and its marker.
  set_screen(NavScreen::Unlock);
  EXPECT_TRUE(fire(ev::AccountCreateButtonClicked{}).records.empty());
  set_screen(NavScreen::NewUser);
  // Both the status and the marker are made stale first, so the checks below can tell a reset from
  // a default.
  w().get_mut<st::app::qr::QrLoginState>(e_)->set_status(2);
  w().insert(e_, auth::session::create::PendingQrSession{});
  EXPECT_EQ(fire(ev::AccountCreateButtonClicked{}).records, move_records(NavScreen::EnterEmail, false));
  EXPECT_EQ(w().get<st::app::qr::QrLoginState>(e_)->status(), 0);
  EXPECT_EQ(w().get<auth::session::create::PendingQrSession>(e_), nullptr);

  // Switch account: only on Unlock; clears the PIN and abandons pending unlocks.
  EXPECT_TRUE(fire(ev::SwitchAccountButtonClicked{}).records.empty());
  // The refusal above happened on EnterEmail, where the account creation had led; from Unlock the
  // same click is accepted.
  set_screen(NavScreen::Unlock);
  w().get_mut<st::view::auth::unlock::UnlockView>(e_)->set_pin(
      fenk_protocol::entity::primitives::string::FixedString<16>::from_str_or_empty("123456"));
  w().get_mut<st::app::unlock::UnlockState>(e_)->set_status(1);
  // Both kinds of unlock are left pending at once, since the switch has to drop the two markers
  // together.
  w().insert(e_, auth::unlock::PendingUnlock{}, auth::biometric::PendingBiometricUnlock{});
  EXPECT_EQ(fire(ev::SwitchAccountButtonClicked{}).records, move_records(NavScreen::AccountList, false));
  EXPECT_EQ(w().get<st::view::auth::unlock::UnlockView>(e_)->pin(), "");
  // Reads the raw bytes as well: pin() returning an empty text is not taken as proof that the
  // stored length was set to 0.
  const auto pin = w().get<st::view::auth::unlock::UnlockView>(e_)->pin_image();
  EXPECT_EQ(fenk_protocol::entity::primitives::string::FixedString<16>::stored_length_at(pin.data()), 0u)
      << "the length word";
  EXPECT_EQ(w().get<st::app::unlock::UnlockState>(e_)->status(), 0);
  EXPECT_EQ(w().get<auth::unlock::PendingUnlock>(e_), nullptr);
  EXPECT_EQ(w().get<auth::biometric::PendingBiometricUnlock>(e_), nullptr);

  // Wallet send: status, error, texts and recipient cleared, flags recomputed.
  auto* send = &*w().get_mut<st::view::wallet::WalletSendView>(e_);
  // The pointer is used for these writes and not after the event; the results are read through a
  // fresh get, because changes to the entity can move its components.
  send->set_amount_text(fenk_protocol::entity::primitives::string::FixedString<32>::from_str_or_empty("5"));
  send->set_amount(5);
  send->set_recipient_id(9);
  send->set_can_send(1);
  w().get_mut<st::app::wallet::WalletSendState>(e_)->set_status(3);
  EXPECT_EQ(fire(ev::WalletSendClicked{}).records, move_records(NavScreen::WalletSend, false));
  const auto* sent = w().get<st::view::wallet::WalletSendView>(e_);
  EXPECT_EQ(sent->amount_text(), "");
  EXPECT_EQ(sent->amount(), 0u);
  EXPECT_EQ(sent->recipient_id(), 0u);
  // The flag was forced to 1 above, so 0 here shows it was worked out again for an empty amount
  // and no recipient.
  EXPECT_EQ(sent->can_send(), 0);
  EXPECT_EQ(w().get<st::app::wallet::WalletSendState>(e_)->status(), 0);

  // Top-up: step, text and both choices reset.
  auto* topup = &*w().get_mut<st::view::wallet::WalletTopUpView>(e_);
  // Every field starts at 1. A step left over would matter to the user: the first back would then
  // stay on WalletTopUp instead of leaving it.
  topup->set_step(1);
  topup->set_choice(1);
  topup->set_second_choice(1);
  topup->set_can_continue(1);
  EXPECT_EQ(fire(ev::WalletTopUpClicked{}).records, move_records(NavScreen::WalletTopUp, false));
  const auto* t = w().get<st::view::wallet::WalletTopUpView>(e_);
  EXPECT_EQ(t->step(), 0);
  EXPECT_EQ(t->choice(), 0);
  EXPECT_EQ(t->second_choice(), 0);
  EXPECT_EQ(t->can_continue(), 0);
}

// Calls enter_screen directly instead of firing an event, so it checks the table of entry intents
// apart from the moves. Not every move goes through it with this effect: back to Unlock raises
// nothing in BackTable, while entering Unlock here raises BiometricUnlockIntent.
TEST_F(Nav, RouteEntryRaisesTheScreensIntents) {
  struct Case {
    NavScreen screen;
    std::vector<std::string> raised;
  };
  const Case cases[] = {
      {NavScreen::NewUser, {"QrLoginIntent"}},
      {NavScreen::SetupPin, {"SetupPinEntered"}},
      {NavScreen::Unlock, {"BiometricUnlockIntent"}},
      {NavScreen::Dashboard,
       {"AccountServersListIntent", "ConversationListIntent", "WalletRefreshIntent", "PresenceOnlineIntent"}},
      {NavScreen::Wallet, {"WalletRefreshIntent"}},
      {NavScreen::EnterOtp, {}},
      {NavScreen::RoleEditor, {}},
  };
  for (const auto& c : cases) {
    // SetUp and the previous case may have left names behind, and fire() is not used here to clear
    // them.
    w().resource<Journal>().raised.clear();
    // The intents are queued as commands and reach the observers when the queue is applied, so the
    // journal is read after that. No runner update is needed.
    ecs::CommandQueue queue;
    ecs::Commands commands(queue, w());
    nav::enter_screen(c.screen, commands);
    queue.apply(w());
    // Order counts: for Dashboard the four intents must come exactly as listed. An empty list
    // means that entering the screen raises none of the observed intents.
    EXPECT_EQ(w().resource<Journal>().raised, c.raised) << static_cast<int>(c.screen);
  }
}

}  // namespace
