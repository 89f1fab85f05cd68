#pragma once
// Inbound media routing: each relay media record the transport pump turned
// into a `Media` message goes to the remote track it names. Routing keeps
// the track's receive counters (bytes, frames, per-layer loss, EWMA jitter,
// one-way latency), feeds the remote speaker level and hands the packet to
// the track's pipeline through its bounded sink.
//
// Records of a call other than the current one, and records naming no
// remote track, are dropped.
//
// Routing runs in the RenderOnly schedule, after the media pump, so a
// record costs a render-only pass and no full update. A remote speaker
// level whose rounded byte moved is what the screen shows (the tiles'
// speaking rings, synced in full updates): a run that moved one queues one
// AudioLevelReady, which wakes a full update; a steady or silent level
// wakes nothing. The receive counters are read by the full updates that
// come for other reasons (the metrics' once-a-second pass among them).
//
// Thread: main thread.

#include <cstdint>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/relay/media.hpp"
#include "quon_engine/features/call/session/participant.hpp"
#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/call/view.hpp"

namespace quon_engine::features::call::session::participant::track::remote::route {

// One routed record's effect on the receive counters: `now_us` is the
// arrival time (µs of the steady clock), `sent_at_us` and `wall_us` the
// sender's and our wall clocks.
struct Arrival {
  std::uint32_t payload = 0;
  std::uint8_t codec = 0;
  std::uint8_t layer = 0;
  std::uint64_t sequence = 0;
  std::uint8_t rate = 0;
  std::int64_t now_us = 0;
  std::int64_t sent_at_us = 0;
  std::int64_t wall_us = 0;
};
// Updates the counters; returns how many sequence numbers this record
// revealed as lost.
std::uint64_t count_arrival(metrics::TrackMetrics& m, const Arrival& a);

using Media = ::fenk_protocol::entity::relay::media::Media;

void route_inbound_media(ecs::MessageReader<Media> media,
                         ecs::Query<const CallSessionTrack&, ecs::Opt<const entity::PacketSink&>,
                                    ecs::Opt<const entity::AudioPacketSink&>, ecs::Opt<const metrics::AudioLevel&>,
                                    ecs::Mut<metrics::TrackMetrics>, ecs::With<entity::Remote>>
                             tracks,
                         ecs::Query<const CallSessionState&, ecs::With<AppShell>> shell,
                         ecs::Option<ecs::Res<view::AudioLevelWake>> level_wake);

}  // namespace quon_engine::features::call::session::participant::track::remote::route
