// The observers that build the call entity tree from the service's pushes.

#include "base/log.hpp"
#include "quon_engine/features/call/session/participant.hpp"

namespace quon_engine::features::call::session {

namespace {
using participant::CallSession;
using participant::CallSessionParticipant;
using participant::CallSessionTrack;
namespace pe = participant::entity;
namespace te = participant::track::entity;

// A fresh copy of a pushed record, so the tree never shares the inbound buffer.
template <class R>
R fresh(const R& record) {
  return R::wrap(fenk_protocol::entity::primitives::RecordView(
      fenk_protocol::entity::primitives::SharedBytes::copy_of(record.bytes())));
}
}  // namespace

namespace created {

// A call already held is left as it is, matched by the u64 at 6: a repeated push neither replaces
// its record nor spawns a second entity. Participants and tracks differ, since a repeated push
// overwrites their stored record.
void spawn_call_tree(ecs::On<CallSession> pushed, ecs::Commands commands,
                     ecs::Query<ecs::Entity, ecs::With<common::account::Account>> accounts,
                     ecs::Query<const CallSession&> calls) {
  const std::uint64_t call_id = pushed->u64(6);
  for (const CallSession& c : calls) {
    if (c.u64(6) == call_id) return;
  }
  // The call is attached to the first account the query yields. With none present one is spawned,
  // so CallOf has an entity to point at.
  std::optional<ecs::Entity> account;
  for (ecs::Entity a : accounts) {
    account = a;
    break;
  }
  if (!account) account = commands.spawn(common::account::Account{}).id();
  commands.spawn(fresh(pushed.event()), entity::CallOf(*account));
}

}  // namespace created

namespace participant::created {

// The search by participant id comes before the search for the call, so a known participant is
// refreshed even when its call is not held. Inserting on the same entity replaces the record and
// leaves the parent link and the Local or Remote marker alone.
void handle_participant_created(ecs::On<CallSessionParticipant> pushed, ecs::Commands commands,
                                ecs::ResMut<pending::Deferred> deferred,
                                ecs::Single<ecs::Entity, const CallSessionState&, ecs::With<AppShell>> state,
                                ecs::Query<ecs::Entity, const CallSession&> calls,
                                ecs::Query<ecs::Entity, const CallSessionParticipant&> participants) {
  const CallSessionParticipant& record = pushed.event();
  for (auto [e, p] : participants) {
    if (p.u64(6) == record.u64(6)) {
      commands.entity(e).insert(fresh(record));
      return;
    }
  }
  std::optional<ecs::Entity> call;
  for (auto [e, c] : calls) {
    if (c.u64(6) == record.u64(14)) {
      call = e;
      break;
    }
  }
  // A participant can be pushed ahead of its call. Its copy is queued rather than spawned without
  // a parent.
  if (!call) {
    deferred->push(pending::ParticipantArrival{fresh(record)});
    return;
  }
  const CallSessionState& session = std::get<1>(state.get());
  // The marker is the track namespace's type because handle_track_created reads it from the owner
  // to mark the tracks. It is chosen at spawn and not looked at again when the record is
  // refreshed.
  if (record.u64(30) == session.identity_id()) {
    commands.spawn(fresh(record), pe::ParticipantOf(*call), te::Local{});
  } else {
    commands.spawn(fresh(record), pe::ParticipantOf(*call), te::Remote{});
  }
}

}  // namespace participant::created

namespace participant::left {

QUON_LOG_TARGET("quon_engine::features::call::session::participant::left")

void handle_participant_left(ecs::On<ParticipantLeft> left, ecs::Commands commands,
                             ecs::Query<ecs::Entity, const CallSessionParticipant&> participants) {
  for (auto [e, p] : participants) {
    if (p.u64(14) != left->call_id || p.u64(6) != left->participant_id) continue;
    // A leave can arrive after the same participant has rejoined. The refreshed record then
    // carries PRESENT_FLAG, and despawning here would remove someone who is still in the call.
    if (p.u8(62) & PRESENT_FLAG) {
      log().debug("ignoring stale leave for SnowflakeId({}): the roster says they are present (rejoined)",
                  left->participant_id);
      return;
    }
    commands.entity(e).despawn();
    return;
  }
}

}  // namespace participant::left

namespace participant::track {

void handle_track_created(ecs::On<CallSessionTrack> pushed, ecs::Commands commands,
                          ecs::ResMut<pending::Deferred> deferred, ecs::Query<const CallSession&> calls,
                          ecs::Query<ecs::Entity, const CallSessionParticipant&, ecs::Has<entity::Local>> participants,
                          ecs::Query<ecs::Entity, const CallSessionTrack&> tracks) {
  const CallSessionTrack& record = pushed.event();
  // Unlike participants, tracks need their call first: without it even a known track's push is
  // queued instead of refreshing the entity.
  bool call_held = false;
  for (const CallSession& c : calls) call_held = call_held || c.u64(6) == record.u64(14);
  if (!call_held) {
    deferred->push(pending::TrackArrival{fresh(record)});
    return;
  }
  // Refreshing in place keeps the TrackOf link and the metrics gathered so far.
  for (auto [e, t] : tracks) {
    if (t.u64(6) == record.u64(6)) {
      commands.entity(e).insert(fresh(record));
      return;
    }
  }
  // The u64 at 39 names the owning participant, whose marker decides whether the track is local.
  for (auto [e, p, local] : participants) {
    if (p.u64(6) != record.u64(39)) continue;
    if (local) {
      commands.spawn(fresh(record), entity::TrackOf(e), entity::Local{}, metrics::TrackMetrics{});
    } else {
      commands.spawn(fresh(record), entity::TrackOf(e), entity::Remote{}, metrics::TrackMetrics{});
    }
    return;
  }
  // The call is held but the owner is not, so the track waits in the same queue.
  deferred->push(pending::TrackArrival{fresh(record)});
}

}  // namespace participant::track

}  // namespace quon_engine::features::call::session
