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
// handle_dashboard_server_selected (on ServerSelected s): unwatches the
// channel shown (when a server and a channel are selected, and only while
// signed in: a request in zero session words would go out under nobody's
// name), selects s with no channel in DashboardView and ServerQueryFormState
// and queues ServerChannelListIntent and ServerRoleListIntent, which refuse
// by themselves before sign-in. Selecting the server shown lists it again.
//
// select_first_server (on a successful AccountServersListRequest answer,
// while no server is selected): selects the first stored server profile of
// the registry's list.
//
// select_first_channel (on a successful ServerChannelListRequest answer,
// while a server and no channel are selected): of the server's stored
// channels, in the registry's order and without those flagged 0x01, selects
// the first without the flag 0x40, else the first.
//
// forget_pin_listings (on ConnectionEstablished and ConnectionFailed): the
// open pin listings are forgotten; their requests left on a connection that
// has ended, so their answers never come.
//
// DashboardPlugin registers them, with the prompts (prompt.hpp), the collapse
// (collapse.hpp) and the fetch cascades (fetch.hpp).

#include "client_transport/outbound.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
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

void handle_dashboard_server_selected(
    ecs::On<common::event::ServerSelected> selected,
    ecs::Single<ecs::Mut<DashboardView>, ecs::Mut<ServerQueryFormState>, ecs::With<common::shell::AppShell>> state,
    ecs::Single<ecs::Ref<AccountSessionState>, ecs::With<common::account::Account>> session,
    client_transport::Outbound out, ecs::Commands commands);

void select_first_server(
    ecs::On<fenk_protocol::entity::events::account::server::list::AccountServersListRequest> answer,
    ecs::Single<ecs::Ref<DashboardView>, ecs::With<common::shell::AppShell>> view,
    ecs::Res<resources::protocol::ProtocolRegistry> registry,
    ecs::Query<const resources::protocol::entity::StoredServerProfile&> profiles, ecs::Commands commands);

void select_first_channel(
    ecs::On<fenk_protocol::entity::events::server::channel::list::ServerChannelListRequest> answer,
    ecs::Single<ecs::Ref<DashboardView>, ecs::With<common::shell::AppShell>> view,
    ecs::Res<resources::protocol::ProtocolRegistry> registry,
    ecs::Query<const resources::protocol::entity::StoredServerChannel&> channels, ecs::Commands commands);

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
