#pragma once
// Streamed server state: server settings, room metadata and the signed-in
// account's servers manifest are not raised as events but stored in the
// protocol registry by the one-shot system `store_server_state`, which the
// dispatcher queues once per record (cached: registered on first use).
//
// - ServerSettings / RoomMetadata: stored under (kind tag, u64 at 6); a later
//   record of the same key replaces the component on the same entity.
// - AccountServersManifest: stored under the signed-in account, the
//   session record's u64 at 14 (its session_id field) of the single Account
//   entity. Without exactly one such entity, or with 0 there, the manifest is
//   dropped with the warning "received AccountServersManifest without an
//   authenticated account" and the registry is not marked changed.
// Nothing is ever removed here, and no notice or event is raised.

#include <variant>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/primitives/view.hpp"
#include "fenk_protocol/entity/view.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/resources/protocol.hpp"

namespace quon_engine::features::transport::dispatch::state {

struct StreamedServerState {
  struct ServerSettings {
    fenk_protocol::entity::primitives::RecordView record;
  };
  struct RoomMetadata {
    fenk_protocol::entity::primitives::RecordView record;
  };
  struct AccountServersManifest {
    fenk_protocol::entity::view::AccountServersManifest manifest;
  };
  std::variant<ServerSettings, RoomMetadata, AccountServersManifest> value;
};

void store_server_state(
    ecs::In<StreamedServerState> input,
    ecs::Query<const fenk_protocol::entity::account::session::AccountSessionState&, ecs::With<common::account::Account>>
        sessions,
    ecs::ResMut<resources::protocol::ProtocolRegistry> registry, ecs::Commands commands);

}  // namespace quon_engine::features::transport::dispatch::state
