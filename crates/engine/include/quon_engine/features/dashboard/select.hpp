#pragma once
// The dashboard's selection observers.
//
// cascade_role_members (on every ServerRoleListRequest answer): while an
// identity is signed in and a server is selected, asks for the members of
// every stored role of the selected server, in the order of the registry's
// roles list, with the list limit of ServerQueryFormState. The answer
// itself is not read.
//
// handle_dashboard_channel_selected (on ChannelSelected c): unwatches the
// previous channel p (when p is not 0 and not c), watches c, asks for c's
// pinned messages and opens their listing in PinListRequests with the pins
// the registry holds for c, stores c in DashboardView and
// ServerQueryFormState, and queues ServerChannelMessageListIntent. Signed
// out (session_id 0), nothing is sent or changed and the selection is logged
// as ignored.
//
// forget_pin_listings (on ConnectionEstablished and ConnectionFailed): the
// open pin listings are forgotten; their requests left on a connection that
// has ended, so their answers never come.
//
// DashboardPlugin registers them.

#include "client_transport/outbound.hpp"
#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/resources/pin.hpp"
#include "quon_engine/resources/protocol.hpp"

namespace quon_engine::features::dashboard::select {

using fenk_protocol::entity::account::session::AccountSessionState;
using fenk_protocol::entity::state::app::dashboard::DashboardView;
using fenk_protocol::entity::state::view::server::query::ServerQueryFormState;

void cascade_role_members(
    ecs::On<fenk_protocol::entity::events::server::role::list::ServerRoleListRequest> answer,
    ecs::Single<const DashboardView&, const ServerQueryFormState&, ecs::With<common::shell::AppShell>> shell,
    ecs::Single<ecs::Ref<AccountSessionState>, ecs::With<common::account::Account>> session, ecs::Res<resources::protocol::ProtocolRegistry> registry,
    ecs::Query<const resources::protocol::entity::StoredServerRole&> roles, client_transport::Outbound out);

void handle_dashboard_channel_selected(
    ecs::On<common::event::ChannelSelected> selected,
    ecs::Single<ecs::Mut<DashboardView>, ecs::Mut<ServerQueryFormState>, ecs::With<common::shell::AppShell>> state,
    ecs::Single<ecs::Ref<AccountSessionState>, ecs::With<common::account::Account>> session,
    client_transport::Outbound out,
    ecs::Res<resources::protocol::ProtocolRegistry> registry, ecs::ResMut<resources::pin::list::PinListRequests> pins,
    ecs::Commands commands);

}  // namespace quon_engine::features::dashboard::select

namespace quon_engine::features::dashboard {

class DashboardPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::dashboard::DashboardPlugin"; }
};

}  // namespace quon_engine::features::dashboard
