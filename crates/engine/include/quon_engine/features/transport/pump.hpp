#pragma once
// pump_transport: everything the transport reports enters the engine here.
// Once per update it takes the TransportEvents imported since its last run,
// oldest first:
// - Status s: marks the app shell's ConnectionState changed (always) and
//   stores s (0 Idle, 1 Connecting, 2 Connected, 3 Failed); a real change
//   pushes the connection's state-changed notice and, for 2 or 3, queues
//   ConnectionEstablished or ConnectionFailed. The transport reports a lost
//   connection at once (3, or 0 for a clean close), so no send has to fail
//   first.
// - Control: one AppInbound {copy of the bytes, u32 tag at 2..5 or 0 when the
//   record is shorter than 6 bytes}; never rejected here.
// - Media: parsed as a relay media record and written as a Media message;
//   an unparseable record is dropped with the warning "transport: dropping
//   unparseable media record". With QUON_MEDIA_TRACE=1 the first six parsed
//   records of the process are traced.
// The run's counts go to the media statistics' pump counters (a run with no
// event leaves them alone).
//
// The system runs only while exactly one entity carries AppShell and
// ConnectionState. Log target: quon_engine::features::transport::pump.
//
// The QUIC transport hands its media records over on a queue of their own
// (ReceivedMedia, a render message): a record wakes a render-only pass, not
// a full update, and pump_received_media gives it the same treatment as
// the Media arm above. Media that still comes as a TransportEvent (a fake
// transport) takes the arm above.

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/relay/media.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/inbound.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/transport/received_media.hpp"
#include "quon_engine/resources/media.hpp"
#include "quon_engine/resources/queue.hpp"
#include "vorla_framework/transport/transport_event.hpp"

namespace quon_engine::features::transport::pump {

void pump_transport(
    ecs::MessageReader<vorla_framework::transport::TransportEvent> events,
    ecs::Single<ecs::Mut<fenk_protocol::entity::state::app::connection::ConnectionState>,
                ecs::With<common::shell::AppShell>>
        connection,
    ecs::ResMut<resources::queue::EventQueue> queue, ecs::Commands commands,
    ecs::MessageWriter<common::inbound::AppInbound> inbound,
    ecs::MessageWriter<fenk_protocol::entity::relay::media::Media> media,
    ecs::Option<ecs::Res<resources::media::MediaStatsService>> stats);

// The media records of ReceivedMedia, oldest first. It runs in the
// RenderOnly schedule, so in render-only passes and in every full update
// (after Update), and the Media store is rotated here, once per pass, before
// the run's records are written: every record is read in the pass that
// wrote it, and a run of render-only passes keeps no more than two passes'
// records. A run with records counts them as one batch of media only.
void pump_received_media(ecs::MessageReader<ReceivedMedia> records,
                         ecs::ResMut<ecs::Messages<fenk_protocol::entity::relay::media::Media>> media,
                         ecs::Option<ecs::Res<resources::media::MediaStatsService>> stats);
// The run condition of `pump_received_media`: records were imported, or
// the Media store has something to rotate; otherwise a run changes nothing.
bool received_media_due(ecs::MessageReader<ReceivedMedia> records,
                        ecs::Res<ecs::Messages<fenk_protocol::entity::relay::media::Media>> media);

// The number of media records traced so far in this process.
std::uint32_t media_trace_count() noexcept;

}  // namespace quon_engine::features::transport::pump
