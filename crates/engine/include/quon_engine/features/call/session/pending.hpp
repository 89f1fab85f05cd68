#pragma once
// Deferred protocol events: the service's pushes and replies about a call
// come in no fixed order, so a handler whose entity is missing parks the
// event here. `reconcile_pending_arrivals` takes the whole list every
// update, orders it parents first (stable, by rank) and applies each entry
// again, flushing the world's commands after each so the next entry sees
// what the previous one spawned. An entry whose entity is still missing goes
// back into the list. At most MAX_DEFERRED entries: a push beyond it drops
// the oldest with a warning.
//
// Thread: main thread; the reconcile system is exclusive.

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/events.hpp"

namespace quon_engine::features::call::session::participant::track::event {

// The create or join reply was applied: publish the local tracks.
struct PublishTracks {
  std::uint64_t call_id = 0;
  std::uint64_t participant_id = 0;
};
// A track's state changed (a push, or the echo of our own state request).
struct TrackStateChanged {
  bool enabled = false;
  std::uint64_t call_id = 0;
  std::uint64_t track_id = 0;
};
// A remote participant stopped publishing a track.
struct TrackUnpublished {
  std::uint64_t track_id = 0;
};
// A remote participant started or stopped receiving one of our tracks.
struct TrackSubscribed {
  std::uint64_t track_id = 0;
  std::uint64_t participant_id = 0;
  std::uint8_t notice = 0;
};
struct TrackUnsubscribed {
  std::uint64_t track_id = 0;
  std::uint64_t participant_id = 0;
};

}  // namespace quon_engine::features::call::session::participant::track::event

namespace quon_engine::features::call::session::pending {

namespace rec = ::fenk_protocol::entity::call::session;
using fenk_protocol::entity::primitives::SharedBytes;

inline constexpr std::size_t MAX_DEFERRED = 256;

struct AnonymousCallEstablished {
  std::uint64_t call_id = 0;
  std::uint64_t participant_id = 0;
};
struct ChannelCallEstablished {
  std::uint64_t call_id = 0;
  std::uint64_t participant_id = 0;
  std::array<std::uint8_t, 16> channel{};
};
struct ParticipantArrival {
  rec::participant::CallSessionParticipant record;
};
struct TrackArrival {
  rec::track::CallSessionTrack record;
};
struct PublishEcho {
  std::uint64_t call_id = 0;
  SharedBytes reply;
};
struct ChannelPublishEcho {
  std::uint64_t call_id = 0;
  SharedBytes reply;
};
struct TrackStateChange {
  std::uint64_t call_id = 0;
  std::uint64_t track_id = 0;
  bool enabled = false;
};

// Tags 0..6 in this order.
using DeferredArrival = std::variant<AnonymousCallEstablished, ChannelCallEstablished, ParticipantArrival,
                                     TrackArrival, PublishEcho, ChannelPublishEcho, TrackStateChange>;

// Parents first: call markers 0, participants 1, tracks 2, echoes 3, states 4.
std::uint8_t rank(const DeferredArrival& entry);
// The call an entry belongs to (for the records: the u64 at byte 14).
std::uint64_t call_of(const DeferredArrival& entry);

struct Deferred {
  std::vector<DeferredArrival> entries;  // oldest first

  // Appends, first dropping the oldest (with one warning) when full.
  void push(DeferredArrival entry);
  // Removes the entries of one call, keeping the others' order.
  void remove_call(std::uint64_t call_id);
  void clear() { entries.clear(); }
};

// The exclusive reconcile pass (CallSet::Attach), run in every update in
// which the list holds entries.
void reconcile_pending_arrivals(ecs::World& world);
bool has_entries(ecs::Option<ecs::Res<Deferred>> deferred);

}  // namespace quon_engine::features::call::session::pending
