#pragma once
// While the app-shell ConnectionState says "connecting", keeps a 16 ms wake
// request in the update pacer under ConnectionPump, so the connection work
// runs without input; in every other state the request is taken away.

#include "ecs/ecs.hpp"
#include "event_loop_bridge/config.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/shell.hpp"

namespace quon_call_engine::pacing {

// Names the layer's entry in the update pacer.
struct ConnectionPump {};

void sync_connection_pacer(
    ecs::Query<const fenk_protocol::entity::state::app::connection::ConnectionState&,
               ecs::With<quon_engine::features::common::shell::AppShell>>
        connection,
    ecs::Option<ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer>> pacer);

}  // namespace quon_call_engine::pacing
