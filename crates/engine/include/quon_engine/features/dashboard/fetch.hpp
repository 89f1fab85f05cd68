#pragma once
// The dashboard's fetch cascades. None of them logs; each acts on every
// reply, failed or not, and asks only for what the registry lacks.
//
// fetch_on_messages_listed (on every ServerChannelMessageListRequest answer,
// while signed in): for each stored message of the shown channel whose
// server is the shown one (in the registry's order), asks for its reactions
// when none are stored, and for its energy reactions (limit 1) when no
// aggregate is stored. The message is named by its u64 at byte 62.
//
// fetch_on_members_listed (on every ServerRoleMembersListRequest answer,
// while signed in): the accounts of the answer's role (byte 41) without a
// stored profile, each once and never 0, in profile batches of 32
// (profile::fetch::request_profiles).
//
// handle_global_topics_list (GlobalTopicsListIntent, while signed in): lists
// the channels of every stored server profile (list value 0, page size 50).
//
// DashboardPlugin registers them.

#include "client_transport/outbound.hpp"
#include "ecs/fwd.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/resources/protocol.hpp"

namespace quon_engine::features::dashboard::fetch {

using Session = ecs::Single<ecs::Ref<fenk_protocol::entity::account::session::AccountSessionState>,
                            ecs::With<common::account::Account>>;

void fetch_on_messages_listed(
    ecs::On<fenk_protocol::entity::events::messaging::get::ServerChannelMessageListRequest> answer,
    ecs::Single<ecs::Ref<fenk_protocol::entity::state::app::dashboard::DashboardView>,
                ecs::With<common::shell::AppShell>>
        view,
    Session session, ecs::Res<resources::protocol::ProtocolRegistry> registry,
    ecs::Query<const resources::protocol::entity::StoredMessage&> messages,
    ecs::Query<const resources::protocol::entity::StoredMessageReaction&> reactions,
    ecs::Query<const resources::protocol::entity::StoredEnergyReactionAggregate&> aggregates,
    client_transport::Outbound out);

void fetch_on_members_listed(
    ecs::On<fenk_protocol::entity::events::server::role::member::list::ServerRoleMembersListRequest> answer,
    Session session, ecs::Res<resources::protocol::ProtocolRegistry> registry,
    ecs::Query<const resources::protocol::entity::StoredServerRoleMember&> members, client_transport::Outbound out);

void handle_global_topics_list(ecs::On<common::event::GlobalTopicsListIntent>, Session session,
                               ecs::Res<resources::protocol::ProtocolRegistry> registry,
                               ecs::Query<const resources::protocol::entity::StoredServerProfile&> profiles,
                               client_transport::Outbound out);

}  // namespace quon_engine::features::dashboard::fetch
