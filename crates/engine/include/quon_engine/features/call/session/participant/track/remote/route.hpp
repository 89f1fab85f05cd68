#pragma once
// Inbound media routing: each relay media record the transport pump turned
// into a `Media` message goes to the remote track it names. Routing keeps
// the track's receive counters (bytes, frames, per-layer loss, EWMA jitter,
// one-way latency), feeds the remote speaker level and hands the packet to
// the track's pipeline through its bounded sink.
//
// Records of a call other than the current one are dropped, and so are
// records naming no remote track once a full update has applied its control
// records.
//
// Control records (a subscribe reply, an unpublish) are applied by full
// updates only, so a render-only pass can import a track's first records
// before the reply that gives the track its sink. A render-only pass does
// not drop those: a record naming no remote track, or a track whose
// subscribe is in flight, waits in HeldMedia. The next full update routes
// the held records, oldest first, before its own, once its control records
// are applied; one whose track still has no sink then goes as a full
// update's record would (counters only, or dropped). A full update never
// holds a record, so a record that found its track removed in that update
// cannot reach a later subscription of the same id.
//
// Routing runs in the RenderOnly schedule, after the media pump, so a
// record costs a render-only pass and no full update. RenderOnly runs
// inside Main in a full update and alone in a render-only pass, which is
// how routing tells them apart (ecs::InMainUpdate). A remote speaker
// level whose rounded byte moved is what the screen shows (the tiles'
// speaking rings, synced in full updates): a run that moved one queues one
// AudioLevelReady, which wakes a full update; a steady or silent level
// wakes nothing. The receive counters are read by the full updates that
// come for other reasons (the metrics' once-a-second pass among them).
//
// Thread: main thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ecs/app/main_update.hpp"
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

// The records render-only passes held for the next full update, oldest
// first, with the times they arrived at. Bounded by MAX_RECORDS and
// MAX_BYTES (of whole records): a record that does not fit evicts the
// oldest ones, counted in `evicted` (the per-track loss counters see an
// evicted record only as a sequence gap, and only on a track that had
// records before). A record larger than MAX_BYTES is held alone. The ring
// is allocated on the first hold and kept; holding copies a handle to the
// record's buffer, never its bytes.
// Thread: main thread (a resource).
class HeldMedia {
 public:
  // The records between a reply's arrival and its update are a few ms of
  // media; the bounds only matter for records naming no track at all.
  static constexpr std::size_t MAX_RECORDS = 256;
  static constexpr std::size_t MAX_BYTES = std::size_t{4} << 20;

  struct Record {
    Media media;
    std::int64_t now_us = 0;   // arrival, µs of the steady clock
    std::int64_t wall_us = 0;  // arrival, µs of the wall clock
  };

  bool empty() const noexcept { return count_ == 0; }
  std::size_t size() const noexcept { return count_; }
  std::size_t bytes() const noexcept { return bytes_; }
  std::uint64_t evicted() const noexcept { return evicted_; }

  void hold(const Media& m, std::int64_t now_us, std::int64_t wall_us);
  // Hands every held record to `f`, oldest first, and leaves the buffer
  // empty (its storage kept). `f` must not hold records.
  template <class F>
  void drain(F&& f) {
    while (count_ > 0) {
      Record r = take_oldest();
      f(r);
    }
  }

 private:
  Record take_oldest();

  std::vector<std::optional<Record>> ring_;
  std::size_t head_ = 0, count_ = 0, bytes_ = 0;
  std::uint64_t evicted_ = 0;
};

// Routing's run condition: media was imported, or a full update finds
// records held.
bool media_due(ecs::MessageReader<Media> media, ecs::Res<HeldMedia> held, ecs::InMainUpdate full_update);

void route_inbound_media(ecs::MessageReader<Media> media,
                         ecs::Query<const CallSessionTrack&, ecs::Has<entity::Subscribing>,
                                    ecs::Opt<const entity::PacketSink&>, ecs::Opt<const entity::AudioPacketSink&>,
                                    ecs::Opt<const metrics::AudioLevel&>, ecs::Mut<metrics::TrackMetrics>,
                                    ecs::With<entity::Remote>>
                             tracks,
                         ecs::Query<const CallSessionState&, ecs::With<AppShell>> shell,
                         ecs::Option<ecs::Res<view::AudioLevelWake>> level_wake, ecs::ResMut<HeldMedia> held,
                         ecs::InMainUpdate full_update);

}  // namespace quon_engine::features::call::session::participant::track::remote::route
