/*
 * Turns navigation clicks into screen changes for the app shell. A handler checks or prepares the
 * records its target screen works on, then goes through move to navigate, which stores the new
 * screen and queues the notices about it. NavState holds only the current screen, with no history,
 * so the back handler derives its target from that screen alone. The one exception is
 * AddAccountReturn, which the add-account handler writes and the back handler consumes.
 */
#include "quon_engine/features/nav/nav.hpp"

#include <array>

#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "quon_engine/features/auth/pin.hpp"
#include "quon_engine/features/form/form.hpp"
#include "quon_engine/features/wallet/recompute.hpp"

namespace quon_engine::features::nav {

namespace {

// Lets handlers pass the ECS wrappers as they hold them. Dereferencing nav for writing belongs
// here, after a handler's guards, so that a refused click leaves the record untouched.
void move(NavScreen screen, bool back, ecs::Mut<st::app::nav::NavState>& nav, Queue& queue) {
  navigate(screen, back, *nav, *queue);
}

// The zero image of a fixed-string field (empty text, length 0).
std::span<const std::uint8_t> zero_image(std::span<const std::uint8_t> field) {
  // Static storage keeps the returned span valid after the call. Its length follows the field, so
  // a field passed in may be at most 520 bytes long.
  static const std::array<std::uint8_t, 520> zero{};
  return {zero.data(), field.size()};
}

}  // namespace

NavScreen screen_of(const st::app::nav::NavState& nav) { return static_cast<NavScreen>(nav.screen()); }

// Changes the screen without running its entry work: a caller that needs the intents of
// enter_screen has to trigger them itself. Both notices are queued even if the screen is already
// the current one.
void navigate(NavScreen screen, bool back, st::app::nav::NavState& nav, resources::queue::EventQueue& queue) {
  // The state is written before the notices are pushed, so the queue never announces a screen that
  // NavState doesn't hold yet.
  nav.set_screen(static_cast<std::uint8_t>(screen));
  queue.push_state_updated(st::app::nav::NavState::TAG);
  queue.push(st::encode_nav_changed(static_cast<std::uint8_t>(screen), back ? 1 : 0));
}

// Raises the intents a screen needs when it is shown. It neither reads nor changes NavState, so
// callers pair it with navigate and pass the same screen to both. Screens without a case, such as
// EnterOtp, need nothing, and calling it for them does no harm.
void enter_screen(NavScreen screen, ecs::Commands& commands) {
  switch (screen) {
    case NavScreen::NewUser: commands.trigger(ev::QrLoginIntent{}); break;
    case NavScreen::SetupPin: commands.trigger(auth::pin::SetupPinEntered{}); break;
    case NavScreen::Unlock: commands.trigger(ev::BiometricUnlockIntent{}); break;
    case NavScreen::Dashboard:
      commands.trigger(ev::AccountServersListIntent{});
      commands.trigger(ev::ConversationListIntent{});
      commands.trigger(ev::WalletRefreshIntent{});
      commands.trigger(ev::PresenceOnlineIntent{});
      break;
    case NavScreen::Wallet: commands.trigger(ev::WalletRefreshIntent{}); break;
    default: break;
  }
}

void handle_nav_account_create_clicked(
    ecs::On<ev::AccountCreateButtonClicked>,
    ecs::Single<ecs::Entity, ecs::Mut<st::app::nav::NavState>, ecs::Mut<st::app::qr::QrLoginState>, ecs::With<AppShell>>
        shell,
    Queue queue, ecs::Commands commands) {
  auto& [entity, nav, qr] = shell.get();
  // A click that arrives after the screen has already changed is dropped here, before the QR state
  // is reset.
  if (screen_of(nav.get()) != NavScreen::NewUser) return;
  *qr = st::app::qr::QrLoginState::default_();
  // Leaving for the email path ends the QR login: the visible state was reset above, and the
  // pending session goes with it.
  commands.entity(entity).remove<auth::session::create::PendingQrSession>();
  move(NavScreen::EnterEmail, false, nav, queue);
}

// Leaves the unlock screen for the account list and drops everything an unlock attempt had built
// up, so that nothing of it carries over to the account chosen next.
void handle_nav_switch_account_clicked(
    ecs::On<ev::SwitchAccountButtonClicked>,
    ecs::Single<ecs::Entity, ecs::Mut<st::app::nav::NavState>, ecs::Mut<st::app::unlock::UnlockState>,
                ecs::Mut<st::view::auth::unlock::UnlockView>, ecs::With<AppShell>>
        shell,
    Queue queue, ecs::Commands commands) {
  auto& [entity, nav, unlock, view] = shell.get();
  if (screen_of(nav.get()) != NavScreen::Unlock) return;
  *unlock = st::app::unlock::UnlockState::default_();
  // The typed PIN is overwritten with zeros of the field's own size, which clears its text and
  // length together.
  view->set_pin_image(zero_image(view.get().pin_image()));
  // All three pending markers are removed, since an unlock may be waiting on any of them when the
  // user switches.
  commands.entity(entity).remove<auth::unlock::PendingAuthenticate>();
  commands.entity(entity).remove<auth::biometric::PendingBiometricUnlock>();
  commands.entity(entity).remove<auth::unlock::PendingUnlock>();
  move(NavScreen::AccountList, false, nav, queue);
}

void handle_nav_add_account_clicked(
    ecs::On<ev::AddAccountButtonClicked>,
    ecs::Single<ecs::Entity, ecs::Mut<st::app::nav::NavState>, ecs::Has<auth::unlock::PendingAccountSelection>,
                ecs::With<AppShell>>
        shell,
    Queue queue, ecs::Commands commands) {
  auto& [entity, nav, pending] = shell.get();
  // Read before move overwrites the screen, because this value is what the back handler later
  // returns to.
  const NavScreen from = screen_of(nav.get());
  // Only these two screens may start adding an account, and an account selection still in progress
  // blocks it, just as it blocks going back from the account list.
  if ((from != NavScreen::AccountList && from != NavScreen::Dashboard) || pending) return;
  // Remembers the origin. Started from Dashboard, for example, a back click on NewUser leads to
  // Dashboard again, whereas without this component NewUser has no way back.
  commands.entity(entity).insert(AddAccountReturn{from});
  move(NavScreen::NewUser, false, nav, queue);
  // move doesn't run the entry work of NewUser, so the QR login is started by hand.
  commands.trigger(ev::QrLoginIntent{});
}

void handle_nav_manage_roles_clicked(
    ecs::On<ev::ManageRolesClicked> event,
    ecs::Single<ecs::Mut<st::app::nav::NavState>, ecs::Mut<st::app::role::RoleContextView>,
                ecs::Mut<st::view::server::query::ServerQueryFormState>, ecs::With<AppShell>>
        shell,
    Queue queue, ecs::Commands commands) {
  auto& [nav, context, query] = shell.get();
  // The list intent below is raised without a server id, so the id has to be in both records
  // first.
  context->set_server_id(event->server_id);
  query->set_server_id(event->server_id);
  commands.trigger(ev::ServerRoleListIntent{});
  move(NavScreen::ServerRoles, false, nav, queue);
}

// Opens the settings of one server. The id goes into three forms, the profile form is filled from
// the locally stored profile if there is one, and the result fields of earlier saves are cleared
// before fresh data is requested.
void handle_nav_server_settings_opened(
    ecs::On<ev::ServerSettingsOpened> event,
    ecs::Single<ecs::Mut<st::app::nav::NavState>, ecs::Mut<st::app::settings::ServerSettingsView>,
                ecs::Mut<st::view::server::ServerProfileFormState>,
                ecs::Mut<st::view::server::query::ServerQueryFormState>,
                ecs::Mut<st::view::server::ServerThemeFormState>, ecs::With<AppShell>>
        shell,
    Registry registry, ecs::Query<const common::stored::StoredServerProfile&> profiles, Queue queue,
    ecs::Commands commands) {
  auto& [nav, settings, profile, query, theme_form] = shell.get();
  const std::uint64_t server = event->server_id;
  query->set_server_id(server);
  profile->set_server_id(server);
  theme_form->set_server_id(server);
  // Stays 0 when the server has no stored profile, so the selection of a server viewed earlier is
  // not carried over.
  std::uint64_t theme = 0;
  // Two lookups can miss: the registry may not know the server, and the entity it names may not
  // match the query. Either way the screen still opens.
  if (auto e = registry->find(resources::protocol::KIND_SERVER_PROFILE, server)) {
    if (auto stored = profiles.get(*e)) {
      const auto record = fenk_protocol::entity::server::profile::ServerProfile::wrap(stored->record);
      // The texts are copied as stored, length words included.
      profile->set_name_image(record.name_image());
      profile->set_description_image(record.description_image());
      theme = record.theme_id();
    }
  }
  // Clears the section, statuses and errors, so that the outcome of a save or theme change on
  // another server doesn't show up here.
  settings->set_section(0);
  settings->set_profile_save_status(0);
  settings->set_profile_save_error(0);
  settings->set_theme_apply_status(0);
  settings->set_theme_apply_error(0);
  settings->set_selected_theme(theme);
  commands.trigger(ev::ServerProfileGetIntent{});
  commands.trigger(ev::ServerThemeListIntent{});
  move(NavScreen::ServerSettings, false, nav, queue);
}

void handle_nav_role_selected(
    ecs::On<ev::RoleSelected> event,
    ecs::Single<ecs::Mut<st::app::nav::NavState>, ecs::Mut<st::app::role::RoleContextView>,
                ecs::Mut<st::view::server::role::ServerRoleUpdateFormState>, ecs::With<AppShell>>
        shell,
    Registry registry, ecs::Query<const common::stored::StoredServerRole&> roles, Queue queue) {
  auto& [nav, context, form] = shell.get();
  context->set_role_id(event->role_id);
  // The form is filled before the move, so the editor opens on the values of the stored role.
  if (auto e = registry->find(resources::protocol::KIND_SERVER_ROLE, event->role_id)) {
    if (auto stored = roles.get(*e)) form::fill_role_update_form(*form, stored->record);
  }
  move(NavScreen::RoleEditor, false, nav, queue);
}

// Deletes without leaving the screen. The server comes from the role context, the role from the
// clicked row, so the role need not have been opened in the editor.
void handle_nav_role_delete_clicked(
    ecs::On<ev::RoleDeleteClicked> event,
    ecs::Single<const st::app::role::RoleContextView&, ecs::Mut<st::view::server::role::ServerRoleDeleteFormState>,
                ecs::With<AppShell>>
        shell,
    ecs::Commands commands) {
  auto& [context, form] = shell.get();
  form->set_server_id(context.server_id());
  form->set_role_id(event->role_id);
  // Both form ids must be set before this intent, which carries neither. The list is requested
  // again right after it.
  commands.trigger(ev::ServerRoleDeleteIntent{});
  commands.trigger(ev::ServerRoleListIntent{});
}

void handle_nav_wallet_opened(ecs::On<ev::WalletOpened>,
                              ecs::Single<ecs::Mut<st::app::nav::NavState>, ecs::With<AppShell>> shell, Queue queue,
                              ecs::Commands commands) {
  move(NavScreen::Wallet, false, shell.get(), queue);
  commands.trigger(ev::WalletRefreshIntent{});
}

void handle_nav_wallet_send_clicked(
    ecs::On<ev::WalletSendClicked>,
    ecs::Single<ecs::Mut<st::app::nav::NavState>, ecs::Mut<st::app::wallet::WalletSendState>,
                ecs::Mut<st::view::wallet::WalletSendView>, ecs::With<AppShell>>
        shell,
    Queue queue) {
  auto& [nav, state, view] = shell.get();
  // Status and error of an earlier transfer are cleared along with the inputs, so each visit
  // starts with an empty form.
  state->set_status(0);
  state->set_error_code(0);
  view->set_amount_text_image(zero_image(view.get().amount_text_image()));
  view->set_recipient_id(0);
  view->set_note_image(zero_image(view.get().note_image()));
  // Runs after the inputs are emptied. In the opposite order the derived fields would still
  // reflect the old amount.
  wallet::recompute_send_view(*view);
  move(NavScreen::WalletSend, false, nav, queue);
}

void handle_nav_wallet_receive_clicked(
    ecs::On<ev::WalletReceiveClicked>,
    ecs::Single<ecs::Mut<st::app::nav::NavState>, ecs::Mut<st::view::wallet::WalletReceiveView>, ecs::With<AppShell>>
        shell,
    Queue queue) {
  auto& [nav, view] = shell.get();
  view->set_amount_text_image(zero_image(view.get().amount_text_image()));
  wallet::recompute_receive_view(*view);
  move(NavScreen::WalletReceive, false, nav, queue);
}

void handle_nav_wallet_topup_clicked(
    ecs::On<ev::WalletTopUpClicked>,
    ecs::Single<ecs::Mut<st::app::nav::NavState>, ecs::Mut<st::view::wallet::WalletTopUpView>, ecs::With<AppShell>>
        shell,
    Queue queue) {
  auto& [nav, view] = shell.get();
  // Starts at step 0 even if the last visit ended at step 1, the step from which a back click
  // stays on this screen.
  view->set_step(0);
  view->set_amount_text_image(zero_image(view.get().amount_text_image()));
  view->set_choice(0);
  view->set_second_choice(0);
  wallet::recompute_topup_view(*view);
  move(NavScreen::WalletTopUp, false, nav, queue);
}

// Picks the parent of the current screen and moves there with the back flag set. Some states
// refuse the click, and the top-up screen may use it up for a step of its own.
void handle_nav_back_clicked(
    ecs::On<ev::BackButtonClicked>,
    ecs::Single<ecs::Mut<st::app::nav::NavState>, ecs::Entity, ecs::Opt<const st::app::signup::SignupState&>,
                ecs::Opt<const st::app::loader::LoaderState&>, ecs::Has<auth::unlock::PendingAccountSelection>,
                ecs::Opt<const AddAccountReturn&>, ecs::With<AppShell>>
        shell,
    ecs::Query<ecs::Mut<st::view::wallet::WalletTopUpView>, ecs::With<AppShell>> topup, Queue queue,
    ecs::Commands commands) {
  auto& [nav, entity, signup, loader, pending_selection, add_return] = shell.get();
  const NavScreen s = screen_of(nav.get());
  // The list can be left only towards Unlock, which needs a chosen account. With no loader state,
  // a selected id of 0 or a selection still pending, the click does nothing.
  if (s == NavScreen::AccountList && (!loader || loader->selected_account_id() == 0 || pending_selection)) return;
  // Has to come before the switch, whose default would swallow a back click on NewUser.
  if (s == NavScreen::NewUser && add_return) {
    // Copied out before the component is removed, since add_return points into it.
    const NavScreen target = add_return->screen;
    commands.entity(entity).remove<AddAccountReturn>();
    move(target, true, nav, queue);
    return;
  }
  NavScreen target;
  switch (s) {
    case NavScreen::EnterOtp:
      // In this status the code screen can't be left; EnterEmail has a similar hold for another
      // status below.
      if (signup && signup->status() == 3) return;
      target = NavScreen::EnterEmail;
      break;
    case NavScreen::AccountList: target = NavScreen::Unlock; break;
    case NavScreen::ServerRoles:
    case NavScreen::Wallet:
    case NavScreen::ServerSettings: target = NavScreen::Dashboard; break;
    case NavScreen::RoleEditor: target = NavScreen::ServerRoles; break;
    case NavScreen::WalletSend:
    case NavScreen::WalletReceive: target = NavScreen::Wallet; break;
    case NavScreen::WalletTopUp: {
      auto it = topup.begin();
      if (it != topup.end()) {
        auto view = *it;
        ++it;
        // The step is taken back only if exactly one top-up view exists and it is at step 1. Then
        // the view returns to step 0 and the screen stays. With no view, several views or any
        // other step, the click leads to Wallet.
        if (it == topup.end() && view.get().step() == 1) {
          view->set_step(0);
          return;
        }
      }
      target = NavScreen::Wallet;
      break;
    }
    case NavScreen::EnterEmail:
      if (signup && signup->status() == 1) return;
      target = NavScreen::NewUser;
      break;
    default: return;  // Loader, NewUser, SetupPin, Unlock, Dashboard, EnableBiometric
  }
  move(target, true, nav, queue);
  // NewUser is shown again without enter_screen, so its QR login, dropped when the user went on to
  // the email path, is requested anew.
  if (s == NavScreen::EnterEmail) commands.trigger(ev::QrLoginIntent{});
}

// Each handler is bound to the event named in its ecs::On parameter. One that isn't added here
// never receives its event.
void NavPlugin::build(ecs::App& app) {
  app.add_observer<&handle_nav_account_create_clicked>();
  app.add_observer<&handle_nav_switch_account_clicked>();
  app.add_observer<&handle_nav_add_account_clicked>();
  app.add_observer<&handle_nav_manage_roles_clicked>();
  app.add_observer<&handle_nav_server_settings_opened>();
  app.add_observer<&handle_nav_role_selected>();
  app.add_observer<&handle_nav_role_delete_clicked>();
  app.add_observer<&handle_nav_wallet_opened>();
  app.add_observer<&handle_nav_wallet_send_clicked>();
  app.add_observer<&handle_nav_wallet_receive_clicked>();
  app.add_observer<&handle_nav_wallet_topup_clicked>();
  app.add_observer<&handle_nav_back_clicked>();
}

}  // namespace quon_engine::features::nav
