#pragma once
// The engine's one way to dial the call service: on `ConnectRequest` the
// endpoint in the app shell's `ConnectView` (the connect form) is copied into
// `ConnectionState` and handed to the transport. Nothing is validated here;
// the transport reports a bad endpoint as status Failed through the pump.

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "vorla_framework/transport/connect_config.hpp"
#include "vorla_framework/transport/transport_service.hpp"

namespace quon_engine::features::connect::handle {

// The dial configuration for the form: server name "localhost" when a
// certificate hash pins the service, else the host; ALPN "moq-00"; the WebRTC
// block only when its fingerprint, user fragment and password are stored
// non-empty and its port is not 0.
vorla_framework::transport::ConnectConfig connect_config(
    const fenk_protocol::entity::state::view::connect::ConnectView& view);

// Observer of `ConnectRequest`; runs only with exactly one app-shell entity.
void handle_connect(
    ecs::On<common::event::ConnectRequest>, ecs::ResMut<vorla_framework::transport::TransportService> transport,
    ecs::Single<const fenk_protocol::entity::state::view::connect::ConnectView&,
                ecs::Mut<fenk_protocol::entity::state::app::connection::ConnectionState>, ecs::With<common::shell::AppShell>>
        shell);

}  // namespace quon_engine::features::connect::handle
