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

void spawn_call_tree(ecs::On<CallSession> pushed, ecs::Commands commands,
                     ecs::Query<ecs::Entity, ecs::With<common::account::Account>> accounts,
                     ecs::Query<const CallSession&> calls) {
  const std::uint64_t call_id = pushed->call_id();
  // A repeated push for a held call is ignored and the held record is not refreshed, unlike
  // participants and tracks, whose records are replaced.
  for (const CallSession& c : calls) {
    if (c.call_id() == call_id) return;
  }
  std::optional<ecs::Entity> account;
  for (ecs::Entity a : accounts) {
    account = a;
    break;
  }
  // A call entity hangs under an account, so one is made when none exists. The id can be used at
  // once even though the spawn itself is queued.
  if (!account) account = commands.spawn(common::account::Account{}).id();
  commands.spawn(fresh(pushed.event()), entity::CallOf(*account));
}

}  // namespace created

namespace participant::created {

void handle_participant_created(ecs::On<CallSessionParticipant> pushed, ecs::Commands commands,
                                ecs::ResMut<pending::Deferred> deferred,
                                ecs::Single<ecs::Entity, const CallSessionState&, ecs::With<AppShell>> state,
                                ecs::Query<ecs::Entity, const CallSession&> calls,
                                ecs::Query<ecs::Entity, const CallSessionParticipant&> participants) {
  const CallSessionParticipant& record = pushed.event();
  // A known participant keeps its entity: only the record is replaced, so its Local or Remote tag,
  // its link to the call and the tracks attached to it stay.
  for (auto [e, p] : participants) {
    if (p.participant_id() == record.participant_id()) {
      commands.entity(e).insert(fresh(record));
      return;
    }
  }
  std::optional<ecs::Entity> call;
  for (auto [e, c] : calls) {
    if (c.call_id() == record.call_id()) {
      call = e;
      break;
    }
  }
  // The roster can arrive before the call. The parked copy is triggered again on a later update
  // and comes through this handler once more, parking itself again if the call is still absent.
  if (!call) {
    deferred->push(pending::ParticipantArrival{fresh(record)});
    return;
  }
  const CallSessionState& session = std::get<1>(state.get());
  // For a create or join, send_establish() has set the session's identity id. The tag chosen here
  // also decides how handle_track_created() tags this participant's tracks.
  if (record.identity_id() == session.identity_id()) {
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
    if (p.call_id() != left->call_id || p.participant_id() != left->participant_id) continue;
    // A rejoin replaces the record on the same entity, so a leave that arrives late would
    // otherwise despawn a participant who is back.
    if (p.roster_flags() & PRESENT_FLAG) {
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

QUON_LOG_TARGET("quon_engine::features::call::session::participant::track")

namespace {
// A remote screen share that is live takes the next share epoch.
void stamp_live_remote_share(ecs::Commands& commands, ecs::Entity e, const CallSessionTrack& record,
                             entity::ShareEpochCounter& epochs) {
  // next() is called only when both tests pass, so other kinds of track and disabled shares use up
  // no epoch.
  if (record.kind() == 2 && record.enabled() != 0) commands.entity(e).insert(entity::ShareEpoch{epochs.next()});
}
}  // namespace

void handle_track_created(ecs::On<CallSessionTrack> pushed, ecs::Commands commands,
                          ecs::ResMut<pending::Deferred> deferred, ecs::ResMut<entity::ShareEpochCounter> epochs,
                          ecs::Query<const CallSession&> calls,
                          ecs::Query<ecs::Entity, const CallSessionParticipant&, ecs::Has<entity::Local>> participants,
                          ecs::Query<ecs::Entity, const CallSessionTrack&> tracks) {
  const CallSessionTrack& record = pushed.event();
  // Three lookups in order: the call, an already held track, the owner. A missing call or owner
  // parks the record; a held track only gets its record replaced, with no new epoch and its tag
  // unchanged.
  bool call_held = false;
  for (const CallSession& c : calls) call_held = call_held || c.call_id() == record.call_id();
  if (!call_held) {
    deferred->push(pending::TrackArrival{fresh(record)});
    return;
  }
  for (auto [e, t] : tracks) {
    if (t.track_id() == record.track_id()) {
      commands.entity(e).insert(fresh(record));
      return;
    }
  }
  for (auto [e, p, local] : participants) {
    if (p.participant_id() != record.owner_id()) continue;
    // The track takes its side from the owner's tag, and only the remote side is considered for a
    // share epoch.
    if (local) {
      commands.spawn(fresh(record), entity::TrackOf(e), entity::Local{}, metrics::TrackMetrics{});
    } else {
      const ecs::Entity spawned =
          commands.spawn(fresh(record), entity::TrackOf(e), entity::Remote{}, metrics::TrackMetrics{}).id();
      stamp_live_remote_share(commands, spawned, record, *epochs);
    }
    return;
  }
  // The call is here but the owner is not. If the owner is participant 9 and 9 is spawned before
  // this entry is replayed, the loop above finds it and attaches the track.
  deferred->push(pending::TrackArrival{fresh(record)});
}

// Applies an enabled change to a remote track, or parks it when no track has this id yet. A local
// track is left untouched, and the change is not parked for it either, since a replay would just
// meet the same local track again.
void handle_track_state_changed(ecs::On<event::TrackStateChanged> changed, ecs::Commands commands,
                                ecs::ResMut<pending::Deferred> deferred, ecs::ResMut<entity::ShareEpochCounter> epochs,
                                ecs::Query<ecs::Entity, ecs::Mut<CallSessionTrack>, ecs::Has<entity::Local>> tracks) {
  bool local_only = false;
  for (auto [e, track, local] : tracks) {
    // Read without marking, so the tracks walked past do not count as changed.
    if (track.bypass_change_detection().track_id() != changed->track_id) continue;
    if (local) {
      local_only = true;
      continue;
    }
    // Read before the setter overwrites it, because only a switch from off to on can take a new
    // epoch: 0 to 1 qualifies, 1 to 1 does not.
    const bool was_on = track.bypass_change_detection().enabled() != 0;
    track->set_enabled(changed->enabled ? 1 : 0);
    track->set_changed_at_us(::fenk_protocol::entity::primitives::now_micros());
    // Has to follow set_enabled(), because the helper tests enabled() on the record itself.
    if (!was_on && changed->enabled) stamp_live_remote_share(commands, e, track.bypass_change_detection(), *epochs);
    return;
  }
  if (!local_only) deferred->push(pending::TrackStateChange{changed->call_id, changed->track_id, changed->enabled});
}

void handle_track_unpublished(ecs::On<event::TrackUnpublished> gone, ecs::Commands commands,
                              ecs::Query<ecs::Entity, const CallSessionTrack&, ecs::With<entity::Remote>> tracks) {
  // Only remote tracks are searched, and an id that is not found is ignored without being parked.
  for (auto [e, track] : tracks) {
    if (track.track_id() == gone->track_id) {
      commands.entity(e).despawn();
      return;
    }
  }
}

void add_track_subscriber(ecs::On<event::TrackSubscribed> subscribed, ecs::Commands commands,
                          ecs::Query<ecs::Entity, const CallSessionTrack&, ecs::With<entity::Local>> tracks,
                          ecs::Query<const entity::Subscriber&, const entity::SubscriberOf&> subscribers) {
  for (auto [e, track] : tracks) {
    if (track.track_id() != subscribed->track_id) continue;
    // One participant subscribes at most once per track. A repeat would otherwise spawn a second
    // Subscriber, while remove_track_subscriber() despawns just one.
    for (auto [s, of] : subscribers) {
      if (of.track == e && s.participant_id == subscribed->participant_id) {
        log().warn("[subscriber] skip: already subscribed");
        return;
      }
    }
    commands.spawn(entity::Subscriber{subscribed->participant_id, subscribed->notice}, entity::SubscriberOf(e));
    return;
  }
  log().warn("[subscriber] skip: track {} is not our Local track", subscribed->track_id);
}

void remove_track_subscriber(ecs::On<event::TrackUnsubscribed> unsubscribed, ecs::Commands commands,
                             ecs::Query<ecs::Entity, const CallSessionTrack&, ecs::With<entity::Local>> tracks,
                             ecs::Query<ecs::Entity, const entity::Subscriber&, const entity::SubscriberOf&> subscribers) {
  // An unknown track, or a participant with no subscriber entity on it, changes nothing and logs
  // nothing, so a repeated unsubscribe has no effect.
  for (auto [e, track] : tracks) {
    if (track.track_id() != unsubscribed->track_id) continue;
    for (auto [s_entity, s, of] : subscribers) {
      if (of.track == e && s.participant_id == unsubscribed->participant_id) {
        commands.entity(s_entity).despawn();
        return;
      }
    }
    return;
  }
}

}  // namespace participant::track

}  // namespace quon_engine::features::call::session
