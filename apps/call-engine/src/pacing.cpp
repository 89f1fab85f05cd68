/*
 * Counts the connection records of the app shell, keeps the last status read, and sets or removes
 * the pacer entry from those two values.
 */
#include "quon_call_engine/pacing.hpp"

namespace quon_call_engine::pacing {

namespace cfg = event_loop_bridge::config;

void sync_connection_pacer(
    ecs::Query<const fenk_protocol::entity::state::app::connection::ConnectionState&,
               ecs::With<quon_engine::features::common::shell::AppShell>>
        connection,
    ecs::Option<ecs::ResMut<cfg::ReactiveUpdatePacer>> pacer) {
  if (!pacer) return;
  std::size_t n = 0;
  std::uint8_t status = 0;
  for (const auto& c : connection) {
    ++n;
    status = c.status();
  }
  // Two or more shells count as not connecting. The removal branch looks through the bypass first,
  // so a run with nothing to remove leaves the pacer unmarked.
  if (n == 1 && status == 1) {
    (*pacer)->set<ConnectionPump>(cfg::WaitDuration::from_millis(16));
  } else if ((*pacer).bypass_change_detection().contains<ConnectionPump>()) {
    (*pacer)->remove<ConnectionPump>();
  }
}

}  // namespace quon_call_engine::pacing
