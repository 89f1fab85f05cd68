/*
 * Brings what the remote video tracks' frame slots show into their metrics, and files a record of
 * the slots when a stats service exists. The query in poll_pipeline_present selects remote tracks
 * that own a slot; poll_present then supplies the picture size and slot_record the counters. The
 * slots are only read here, while the metrics are written.
 */
#include "quon_engine/features/call/session/participant/track/remote/present.hpp"

#include <tuple>

namespace quon_engine::features::call::session::participant::track::remote::present {

bool poll_present(const ::vorla_framework::media::runtime::output::video::VideoFrameSlot& slot,
                  metrics::TrackMetrics& metrics) {
  const auto [width, height] = slot.size();  // each side limited to 65,535
  if (width == 0) return false;
  metrics.width = width;
  metrics.height = height;
  return true;
}

::vorla_framework::media::processing::stats::SlotRecord slot_record(
    const ::vorla_framework::media::runtime::output::video::VideoFrameSlot& slot) {
  ::vorla_framework::media::processing::stats::SlotRecord r;
  // The fields are read one after another with relaxed loads, so a frame published meanwhile may
  // show in some of them and not in others.
  r.published = slot.published.load(std::memory_order_relaxed);
  r.latest_sequence = slot.latest_sequence();
  std::tie(r.width, r.height) = slot.size();
  r.flags = slot.flags.load(std::memory_order_relaxed);
  return r;
}

void poll_pipeline_present(
    ecs::Query<const entity::VideoSlot&, const ::fenk_protocol::entity::call::session::track::CallSessionTrack&,
               ecs::Mut<metrics::TrackMetrics>, ecs::With<entity::Remote>>
        tracks,
    ecs::Option<ecs::Res<::quon_engine::resources::media::MediaStatsService>> stats) {
  for (auto [slot, track, metrics] : tracks) {
    // A slot that presented nothing leaves the metrics unchanged and unmarked.
    if (slot.slot->size().first != 0) poll_present(*slot.slot, *metrics);
    // Filed even while the slot's width is still 0, unlike the metrics above.
    if (stats) (*stats)->stats->file_slot(track.track_id(), slot_record(*slot.slot));
  }
}

}  // namespace quon_engine::features::call::session::participant::track::remote::present
