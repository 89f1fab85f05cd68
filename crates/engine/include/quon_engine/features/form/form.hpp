#pragma once
// Forms: a front-end writes what the user typed into a form record on the
// app-shell entity and raises FormInputChanged with the record's tag. One
// observer per form answers: it ignores other tags, and otherwise takes the
// record for writing (so it counts as changed) and recomputes its derived
// fields. Nothing here logs, sends or stores.
//
// The send form's amount text that is no amount ("1,5") fails the form at
// once: WalletSendState status 3 with EnergyInvalidAmount, so the field
// shows why while the user types; a later amount or an empty text clears
// that error. A transfer in flight (status 1) is left alone.
//
//   recompute_setup_pin        SetupPinView                 0x62982dfa
//   recompute_signup           SignupView (+ SignupState)   0xc7b33ba5
//   recompute_role_update      ServerRoleUpdateFormState    0xfd92855a
//   recompute_channel_message  ServerChannelMessageFormState 0x3dbffaed
//   recompute_wallet_send      WalletSendView               0xdb5c3a17
//   recompute_wallet_receive   WalletReceiveView            0xe4720d86
//   recompute_wallet_topup     WalletTopUpView              0x4561bc5a

#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "fenk_protocol/entity/primitives/view.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"

namespace quon_engine::features::form {

namespace st = ::fenk_protocol::entity::state;
using common::event::FormInputChanged;
using common::shell::AppShell;

// `changed` from `section`: 0 compares name and display value with their
// saved copies, 1 the permissions, anything else gives 0.
void recompute_role_update_form(st::view::server::role::ServerRoleUpdateFormState& form);
// `can_send`: text non-empty after trimming White_Space, server and channel set.
void recompute_channel_message_form(st::view::server::message::ServerChannelMessageFormState& form);
// Loads a stored role (StoredServerRole record) into the update form.
void fill_role_update_form(st::view::server::role::ServerRoleUpdateFormState& form,
                           const fenk_protocol::entity::primitives::RecordView& role);

void recompute_setup_pin(ecs::On<FormInputChanged> ev,
                         ecs::Single<ecs::Mut<st::view::auth::pin::SetupPinView>, ecs::With<AppShell>> view);
void recompute_signup(ecs::On<FormInputChanged> ev,
                      ecs::Single<ecs::Mut<st::view::signup::SignupView>, ecs::Mut<st::app::signup::SignupState>,
                                  ecs::With<AppShell>>
                          records);
void recompute_role_update(
    ecs::On<FormInputChanged> ev,
    ecs::Single<ecs::Mut<st::view::server::role::ServerRoleUpdateFormState>, ecs::With<AppShell>> form);
void recompute_channel_message(
    ecs::On<FormInputChanged> ev,
    ecs::Single<ecs::Mut<st::view::server::message::ServerChannelMessageFormState>, ecs::With<AppShell>> form);
void recompute_wallet_send(ecs::On<FormInputChanged> ev,
                           ecs::Single<ecs::Mut<st::view::wallet::WalletSendView>, ecs::With<AppShell>> view,
                           ecs::Query<ecs::Mut<st::app::wallet::WalletSendState>, ecs::With<AppShell>> states);
void recompute_wallet_receive(ecs::On<FormInputChanged> ev,
                              ecs::Single<ecs::Mut<st::view::wallet::WalletReceiveView>, ecs::With<AppShell>> view);
void recompute_wallet_topup(ecs::On<FormInputChanged> ev,
                            ecs::Single<ecs::Mut<st::view::wallet::WalletTopUpView>, ecs::With<AppShell>> view);

class FormPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::form::FormPlugin"; }
};

}  // namespace quon_engine::features::form
