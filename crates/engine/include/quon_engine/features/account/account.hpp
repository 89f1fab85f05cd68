#pragma once
// AccountPlugin: the signed-in account's own operations and what the
// engine keeps of accounts. Its build step, in order:
// - initialises PendingLiveMessages;
// - adds the systems fetch_message_authors and notify_pending_live_messages
//   (Update schedule, Route set);
// - adds ServerPlugin, ConversationPlugin and FriendsPlugin, in this order;
// - adds the observers: the platform invite (create, created), the session
//   store, the account operations of ops.hpp (intent and response of each),
//   the profile fetch, the presence announcement and the seven account pushes.
//
// Identities: the session record's signed-in word (byte 14) decides whether
// anyone is signed in and whether the account changed (the inbound dispatch
// keys its reset markers by the same word); the service names accounts by
// the word the requests carry at byte 25 (byte 6 of the record), so an
// author or a looked-up account is compared with that one.
//
// Thread: main thread, inside observers and systems.

#include <cstdint>

#include "client_transport/outbound.hpp"
#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/account/server/server.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/components.hpp"
#include "quon_engine/resources/id_set.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "quon_engine/resources/queue.hpp"

namespace quon_engine::features::account::notification {

// The live messages whose notification waits for the message to be stored
// (one identifier per live push: a flat set, no allocation each).
struct PendingLiveMessages {
  resources::IdSet ids;
};
// A live message of another account has been stored.
struct NewMessageReceived : ecs::Event {};

// Whether a live message waits for its notification (the condition of
// `notify_pending_live_messages`, which has nothing to do otherwise).
bool has_pending_live_messages(ecs::Res<PendingLiveMessages> pending);
// For each pending message now stored: forgets it, and triggers
// NewMessageReceived once when its author (u64 at 14) is not the signed-in
// account. Needs exactly one session; otherwise waits.
void notify_pending_live_messages(
    ecs::ResMut<PendingLiveMessages> pending,
    ecs::Query<ecs::Ref<fenk_protocol::entity::account::session::AccountSessionState>, ecs::With<common::account::Account>>
        sessions,
    ecs::Res<resources::protocol::ProtocolRegistry> registry,
    ecs::Query<const resources::protocol::entity::StoredMessage&> messages, ecs::Commands commands);

}  // namespace quon_engine::features::account::notification

namespace quon_engine::features::account::session {

// The new session goes onto the first Account entity (spawned when there is
// none). When it names another signed-in word than the held one, the
// dashboard selections go to 0, the pending live messages are forgotten and
// the registry is cleared, unless the registry's front reset marker is the
// new word (the dispatch has cleared it already); a matching front marker is
// taken in every case.
void store_account_session(
    ecs::On<fenk_protocol::entity::account::session::AccountSessionState> session,
    ecs::Query<ecs::Entity, ecs::With<common::account::Account>> accounts,
    ecs::Query<const fenk_protocol::entity::account::session::AccountSessionState&> held,
    ecs::ResMut<resources::protocol::ProtocolRegistry> registry,
    ecs::Query<ecs::Mut<fenk_protocol::entity::state::app::dashboard::DashboardView>,
               ecs::With<common::shell::AppShell>>
        dashboard,
    ecs::ResMut<notification::PendingLiveMessages> pending, ecs::Commands commands);

}  // namespace quon_engine::features::account::session

namespace quon_engine::features::account::presence {

// A presence push for an account with a stored profile: when the value
// differs from the one held (StoredAccountPresence, else the profile's byte
// 536) it is kept as StoredAccountPresence and the profile notice pushed.
void on_account_presence_updated(
    ecs::On<fenk_protocol::entity::events::account::presence::updated::AccountPresenceUpdated> push,
    ecs::Res<resources::protocol::ProtocolRegistry> registry,
    ecs::Query<const resources::protocol::entity::StoredAccountProfile&> profiles,
    ecs::Query<const resources::protocol::entity::StoredAccountPresence&> presences,
    ecs::ResMut<resources::queue::EventQueue> queue, ecs::Commands commands);

}  // namespace quon_engine::features::account::presence

namespace quon_engine::features::account {

using server::ServerPlugin;

// Direct and group conversations: the list, creates, the message-request
// policy, pins, members and the conversation panel
// (conversation/conversation.hpp).
class ConversationPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::account::conversation::ConversationPlugin"; }
};

class AccountPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::account::AccountPlugin"; }
};

}  // namespace quon_engine::features::account
