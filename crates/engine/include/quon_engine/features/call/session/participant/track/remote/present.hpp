#pragma once
// What the remote video tracks present, read on the main thread: each
// track's presented size into its metrics and its slot's statistics record.
//
// Thread: main thread; the slot reads never block the playout thread.

#include "quon_engine/features/call/session/participant/track/remote/video/playout.hpp"

namespace quon_engine::features::call::session::participant::track::remote::present {

// Copies the slot's presented size into the track's metrics; true when it
// wrote them (a slot that has presented nothing, width 0, leaves them).
// Main thread; the size read never blocks the playout thread.
bool poll_present(const ::vorla_framework::media::runtime::output::video::VideoFrameSlot& slot,
                  metrics::TrackMetrics& metrics);

// The slot's statistics record: its publication count and newest sequence,
// the presented size and the flags.
::vorla_framework::media::processing::stats::SlotRecord slot_record(
    const ::vorla_framework::media::runtime::output::video::VideoFrameSlot& slot);

// Every update in the Route set: each remote video track's presented size
// into its metrics (marked changed only when a size was written), and its
// slot's record filed in the media statistics under the track id.
void poll_pipeline_present(
    ecs::Query<const entity::VideoSlot&, const ::fenk_protocol::entity::call::session::track::CallSessionTrack&,
               ecs::Mut<metrics::TrackMetrics>, ecs::With<entity::Remote>>
        tracks,
    ecs::Option<ecs::Res<::quon_engine::resources::media::MediaStatsService>> stats);

}  // namespace quon_engine::features::call::session::participant::track::remote::present
