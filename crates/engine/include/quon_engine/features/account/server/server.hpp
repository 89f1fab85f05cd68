#pragma once
// ServerPlugin: servers, their membership, channels and categories, profile,
// settings view, statistics, themes, pins and reactions. Its build step
// initialises PendingInviteServerSelection, AccountTimeouts and SettingsRequests and adds, in
// this order: the servers list; the profile update and get; create; join,
// join by invite and the member-joined push; moderation (member.hpp) and the
// system expire_timeouts; the invite create; the channel
// create, update, delete and list rows and the watch reply; channel messages
// (message.hpp); pins; reactions
// (add, remove, get and the reaction event); the category rows; the role
// operations and the role prompt (role.hpp); the channel manifest;
// statistics; the theme rows; the settings observers; the pushes (server
// created and profile updated; channel created, updated and deleted; pin
// created and deleted; category created, updated and deleted; the role
// pushes; theme created, updated and deleted; invite created).
//
// The rows of ops.hpp carry the request shapes; what an operation does
// beyond that shape is declared here.
//
// Thread: main thread, inside observers.

#include <cstdint>
#include <unordered_set>

#include "client_transport/outbound.hpp"
#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/requests.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/components.hpp"
#include "quon_engine/resources/pin.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "quon_engine/resources/queue.hpp"

namespace quon_engine::features::account::server {

using SessionParam = ecs::Single<ecs::Ref<fenk_protocol::entity::account::session::AccountSessionState>,
                                 ecs::With<common::account::Account>>;

}  // namespace quon_engine::features::account::server

namespace quon_engine::features::account::server::join {

// The one invite join in flight: the server profiles stored when its request
// left, its request identifier (0: none pending) and whether a server has
// been selected for it already.
struct PendingInviteServerSelection {
  std::unordered_set<std::uint64_t> known;
  std::uint64_t request_id = 0;
  bool selected = false;

  void reset() { *this = PendingInviteServerSelection{}; }
};

// Refuses without an account or an invite identifier ("server join-by-invite
// with no identity/code; ignored"); otherwise remembers the stored server
// profiles, sends ServerJoinByInviteRequest and makes it the pending join
// (an earlier pending one is dropped).
void handle_server_join_by_invite(
    ecs::On<common::event::ServerJoinByInviteIntent>,
    ecs::Single<ecs::Ref<fenk_protocol::entity::state::view::server::invite::ServerJoinByInviteFormState>,
                ecs::With<common::shell::AppShell>>
        form,
    SessionParam session, ecs::Res<resources::protocol::ProtocolRegistry> registry,
    ecs::Query<const resources::protocol::entity::StoredServerProfile&> profiles,
    ecs::ResMut<PendingInviteServerSelection> pending, client_transport::Outbound out);

// The reply of the pending join: a failure is logged; a success not yet
// selected by the member-joined push selects the first stored server profile
// that was not known when the request left. With nothing known the profile
// is chosen only when exactly one is stored (several may be old ones whose
// listing had not arrived). No choice: the warning "invite join succeeded
// but its ordered server profile was not available". The pending join is
// then reset. A reply of another request only logs its failure. The server
// notice is pushed in every case.
void handle_server_join_by_invite_response(
    ecs::On<fenk_protocol::entity::events::server::join_by_invite::ServerJoinByInviteRequest> reply,
    ecs::Res<resources::protocol::ProtocolRegistry> registry,
    ecs::Query<const resources::protocol::entity::StoredServerProfile&> profiles,
    ecs::ResMut<PendingInviteServerSelection> pending, ecs::ResMut<resources::queue::EventQueue> queue,
    ecs::Commands commands);

// While an invite join is pending and unselected, the signed-in account's
// own joining selects the pushed server.
void handle_server_member_joined(ecs::On<fenk_protocol::entity::events::server::member_joined::ServerMemberJoined> push,
                                 SessionParam session, ecs::ResMut<PendingInviteServerSelection> pending,
                                 ecs::Commands commands);

}  // namespace quon_engine::features::account::server::join

namespace quon_engine::features::account::server::channel::watch {

// A refused watch clears the dashboard's and the query form's channel when
// they still name the refused one (byte 41 of the reply).
void handle_server_channel_watch_response(
    ecs::On<fenk_protocol::entity::events::server::channel::watch::request::ServerChannelWatchRequest> reply,
    ecs::Single<ecs::Mut<fenk_protocol::entity::state::app::dashboard::DashboardView>,
                ecs::Mut<fenk_protocol::entity::state::view::server::query::ServerQueryFormState>,
                ecs::With<common::shell::AppShell>>
        shell);

}  // namespace quon_engine::features::account::server::channel::watch

namespace quon_engine::features::account::server::channel::message {

// Stores the pin the push describes (message 22, channel 14, the u64 at 30
// and 38) and notes it in the channel's open pin listing.
void on_server_message_pin_created(
    ecs::On<fenk_protocol::entity::events::server::message::pin::created::ServerMessagePinCreated> push,
    ecs::ResMut<resources::protocol::ProtocolRegistry> registry,
    ecs::ResMut<resources::pin::list::PinListRequests> pins, ecs::Commands commands);

// A successful reply is stored under its message (byte 49), replacing the
// earlier one, and the reaction notice pushed; a failure is only logged.
void handle_message_reaction_get_response(
    ecs::On<fenk_protocol::entity::events::server::message::reaction::get::MessageReactionGetRequest> reply,
    ecs::ResMut<resources::protocol::ProtocolRegistry> registry, ecs::ResMut<resources::queue::EventQueue> queue,
    ecs::Commands commands);

// Asks for a message's reactions again when the event names the channel on
// the dashboard and a message, while signed in. Logs nothing.
void handle_message_reaction_event(
    ecs::On<fenk_protocol::entity::messaging::message::reaction::event::MessageReactionEvent> event,
    ecs::Single<ecs::Ref<fenk_protocol::entity::state::app::dashboard::DashboardView>,
                ecs::With<common::shell::AppShell>>
        dashboard,
    SessionParam session, client_transport::Outbound out);

}  // namespace quon_engine::features::account::server::channel::message

namespace quon_engine::features::account::server {

class ServerPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::account::server::ServerPlugin"; }
};

}  // namespace quon_engine::features::account::server
