#pragma once
// Navigation: the engine decides the screen. NavState's byte 6 holds the
// current NavScreen; every move goes through `navigate`, which writes it and
// appends the NavState state-changed notice and then the navigation notice
// {u16 1, u32 0x4558250a, u8 screen, u8 back} to the event queue.
//
// There is no history: a back move's target is a fixed rule of the current
// screen, refined by the sign-up status, the loader's selected account, a
// pending account selection, AddAccountReturn and the top-up step.
// Intents that do not fit the current screen are ignored silently.
//
// Thread: observers run on the main thread while events are delivered.

#include <cstdint>

#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/auth/markers.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/common/stored.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "quon_engine/resources/queue.hpp"

namespace quon_engine::features::nav {

namespace st = ::fenk_protocol::entity::state;
using st::app::nav::NavScreen;
using common::shell::AppShell;
namespace ev = common::event;
using Queue = ecs::ResMut<resources::queue::EventQueue>;
using Registry = ecs::Res<resources::protocol::ProtocolRegistry>;

// The screen the add-account flow was opened from (AccountList or Dashboard).
struct AddAccountReturn {
  NavScreen screen = NavScreen::Dashboard;
};

NavScreen screen_of(const st::app::nav::NavState& nav);
// Writes the screen (even when current) and appends the two notices.
void navigate(NavScreen screen, bool back, st::app::nav::NavState& nav, resources::queue::EventQueue& queue);
// Queues the loading intents of `screen` (route entry).
void enter_screen(NavScreen screen, ecs::Commands& commands);

void handle_nav_account_create_clicked(
    ecs::On<ev::AccountCreateButtonClicked>,
    ecs::Single<ecs::Entity, ecs::Mut<st::app::nav::NavState>, ecs::Mut<st::app::qr::QrLoginState>, ecs::With<AppShell>>
        shell,
    Queue queue, ecs::Commands commands);
void handle_nav_switch_account_clicked(
    ecs::On<ev::SwitchAccountButtonClicked>,
    ecs::Single<ecs::Entity, ecs::Mut<st::app::nav::NavState>, ecs::Mut<st::app::unlock::UnlockState>,
                ecs::Mut<st::view::auth::unlock::UnlockView>, ecs::With<AppShell>>
        shell,
    Queue queue, ecs::Commands commands);
void handle_nav_add_account_clicked(
    ecs::On<ev::AddAccountButtonClicked>,
    ecs::Single<ecs::Entity, ecs::Mut<st::app::nav::NavState>, ecs::Has<auth::unlock::PendingAccountSelection>,
                ecs::With<AppShell>>
        shell,
    Queue queue, ecs::Commands commands);
void handle_nav_manage_roles_clicked(
    ecs::On<ev::ManageRolesClicked> event,
    ecs::Single<ecs::Mut<st::app::nav::NavState>, ecs::Mut<st::app::role::RoleContextView>,
                ecs::Mut<st::view::server::query::ServerQueryFormState>, ecs::With<AppShell>>
        shell,
    Queue queue, ecs::Commands commands);
void handle_nav_server_settings_opened(
    ecs::On<ev::ServerSettingsOpened> event,
    ecs::Single<ecs::Mut<st::app::nav::NavState>, ecs::Mut<st::app::settings::ServerSettingsView>,
                ecs::Mut<st::view::server::ServerProfileFormState>,
                ecs::Mut<st::view::server::query::ServerQueryFormState>,
                ecs::Mut<st::view::server::ServerThemeFormState>, ecs::With<AppShell>>
        shell,
    Registry registry, ecs::Query<const common::stored::StoredServerProfile&> profiles, Queue queue,
    ecs::Commands commands);
void handle_nav_role_selected(
    ecs::On<ev::RoleSelected> event,
    ecs::Single<ecs::Mut<st::app::nav::NavState>, ecs::Mut<st::app::role::RoleContextView>,
                ecs::Mut<st::view::server::role::ServerRoleUpdateFormState>, ecs::With<AppShell>>
        shell,
    Registry registry, ecs::Query<const common::stored::StoredServerRole&> roles, Queue queue);
void handle_nav_role_delete_clicked(
    ecs::On<ev::RoleDeleteClicked> event,
    ecs::Single<const st::app::role::RoleContextView&, ecs::Mut<st::view::server::role::ServerRoleDeleteFormState>,
                ecs::With<AppShell>>
        shell,
    ecs::Commands commands);
void handle_nav_wallet_opened(ecs::On<ev::WalletOpened>,
                              ecs::Single<ecs::Mut<st::app::nav::NavState>, ecs::With<AppShell>> shell, Queue queue,
                              ecs::Commands commands);
void handle_nav_wallet_send_clicked(
    ecs::On<ev::WalletSendClicked>,
    ecs::Single<ecs::Mut<st::app::nav::NavState>, ecs::Mut<st::app::wallet::WalletSendState>,
                ecs::Mut<st::view::wallet::WalletSendView>, ecs::With<AppShell>>
        shell,
    Queue queue);
void handle_nav_wallet_receive_clicked(
    ecs::On<ev::WalletReceiveClicked>,
    ecs::Single<ecs::Mut<st::app::nav::NavState>, ecs::Mut<st::view::wallet::WalletReceiveView>, ecs::With<AppShell>>
        shell,
    Queue queue);
void handle_nav_wallet_topup_clicked(
    ecs::On<ev::WalletTopUpClicked>,
    ecs::Single<ecs::Mut<st::app::nav::NavState>, ecs::Mut<st::view::wallet::WalletTopUpView>, ecs::With<AppShell>>
        shell,
    Queue queue);
void handle_nav_back_clicked(
    ecs::On<ev::BackButtonClicked>,
    ecs::Single<ecs::Mut<st::app::nav::NavState>, ecs::Entity, ecs::Opt<const st::app::signup::SignupState&>,
                ecs::Opt<const st::app::loader::LoaderState&>, ecs::Has<auth::unlock::PendingAccountSelection>,
                ecs::Opt<const AddAccountReturn&>, ecs::With<AppShell>>
        shell,
    ecs::Query<ecs::Mut<st::view::wallet::WalletTopUpView>, ecs::With<AppShell>> topup, Queue queue,
    ecs::Commands commands);

class NavPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::nav::NavPlugin"; }
};

}  // namespace quon_engine::features::nav
