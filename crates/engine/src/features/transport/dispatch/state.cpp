/*
 * Stores streamed server state in the protocol registry. Settings and room metadata are stored as
 * they come, while a servers manifest is filed under the signed-in identity and so needs exactly
 * one account session.
 */
#include "quon_engine/features/transport/state.hpp"

#include <memory>

#include "base/log.hpp"

namespace quon_engine::features::transport::dispatch::state {

namespace {
base::log::Logger& log_state() {
  static base::log::Logger& l = base::log::get("quon_engine::features::transport::dispatch::state");
  return l;
}
}  // namespace

void store_server_state(
    ecs::In<StreamedServerState> input,
    ecs::Query<const fenk_protocol::entity::account::session::AccountSessionState&, ecs::With<common::account::Account>>
        sessions,
    ecs::ResMut<resources::protocol::ProtocolRegistry> registry, ecs::Commands commands) {
  namespace entity = resources::protocol::entity;
  if (auto* s = std::get_if<StreamedServerState::ServerSettings>(&input->value)) {
    registry->store<entity::StoredServerSettings>(commands, std::move(s->record));
    return;
  }
  if (auto* m = std::get_if<StreamedServerState::RoomMetadata>(&input->value)) {
    registry->store<entity::StoredRoomMetadata>(commands, std::move(m->record));
    return;
  }
  // The last alternative is taken without a test: std::get throws if the variant holds anything
  // else, so a new alternative needs its own branch above.
  auto& manifest = std::get<StreamedServerState::AccountServersManifest>(input->value);
  std::uint64_t identity = 0;
  std::size_t accounts = 0;
  for (const auto& session : sessions) {
    ++accounts;
    // The signed-in identity is the session record's session_id field (14).
    identity = session.session_id();
  }
  // Two sessions leave the owner ambiguous and an id of 0 names nobody, so in both cases the
  // manifest is dropped with a warning.
  if (accounts != 1 || identity == 0) {
    log_state().warn("received AccountServersManifest without an authenticated account");
    return;
  }
  registry->store_account_servers_manifest(
      commands, identity,
      std::make_shared<const fenk_protocol::entity::view::AccountServersManifest>(std::move(manifest.manifest)));
}

}  // namespace quon_engine::features::transport::dispatch::state
