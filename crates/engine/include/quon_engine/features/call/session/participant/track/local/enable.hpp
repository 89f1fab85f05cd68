#pragma once
// Local tracks: publishing the microphone, camera and screen-share tracks
// of an anonymous call, completing a publish the service confirmed, the
// user's on/off toggle, the per-update mirror of the toggle into the
// capture threads, and the microphone's capture attachment.
//
// Thread: main thread.

#include <cstdint>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/call/session/lifecycle.hpp"
#include "quon_engine/features/call/session/participant.hpp"
#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/call/session/participant/track/pipeline.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/resources/queue.hpp"
#include "vorla_framework/media/runtime/input/video/source.hpp"

namespace quon_engine::features::call::session::participant::track::entity {
// The service confirmed the publish of this local track.
struct LocalTrackPublished {};
}  // namespace quon_engine::features::call::session::participant::track::entity

namespace quon_engine::features::call::session::participant::track::event {
// Tell the room that a local track went on or off.
struct SetTrackState {
  bool enabled = false;
  std::uint64_t call_id = 0;
  std::uint64_t participant_id = 0;
  std::uint64_t track_id = 0;
};
}  // namespace quon_engine::features::call::session::participant::track::event

namespace quon_engine::features::call::session::participant::track::local {

using PublishReply = ::fenk_protocol::entity::events::anonymous::call::track::publish::AnonymousCallTrackPublishRequest;
using TrackStateRequest = ::fenk_protocol::entity::events::anonymous::call::track::state::AnonymousCallTrackStateRequest;
using CallView = ::fenk_protocol::entity::state::view::call::CallView;

// The wanted byte of CallView for a track kind (Data has none).
std::optional<std::size_t> wanted_offset(std::uint8_t kind);

void publish_anonymous_tracks(ecs::On<event::PublishTracks> publish, client_transport::OptionalOutbound requests,
                              ecs::Query<const CallSession&, ecs::With<session::entity::Anonymous>> calls,
                              ecs::Query<const CallView&, ecs::With<AppShell>> view);
void handle_anonymous_call_track_publish_response(
    ecs::On<PublishReply> reply, ecs::Commands commands, ecs::ResMut<pending::Deferred> deferred,
    ecs::Query<ecs::Entity, const CallSessionTrack&, ecs::With<entity::Local>> tracks);
// Applied with the world: the publish of `track` completed, switched on or off.
void complete_local_track_publish(ecs::World& world, ecs::Entity track, bool enabled);

// The user's switch of a local track. Switching the camera on while the
// camera source lists no camera is refused as a pre-call camera request that
// cannot open is: the camera switch stays off, its request state becomes
// failed (CallView byte 18 = 3) with a CallView notice, and the track is not
// enabled, so nothing reaches the room.
void handle_set_track_enabled(
    ecs::On<common::event::TrackEnabledSetIntent> intent, ecs::Commands commands,
    ecs::ResMut<entity::ShareEpochCounter> epochs,
    ecs::Query<ecs::Entity, const CallSessionTrack&, ecs::Opt<const metrics::TrackMetrics&>,
               ecs::Has<entity::ShareAwaitingFrames>,
               ecs::And<ecs::With<entity::Local>, ecs::With<entity::LocalTrackPublished>>>
        tracks,
    ecs::Query<ecs::Mut<CallView>, ecs::With<AppShell>> view,
    ecs::Option<ecs::Res<::vorla_framework::media::runtime::input::video::source::VideoInputSourceService>> cameras,
    ecs::Option<ecs::ResMut<resources::queue::EventQueue>> queue);
void apply_desired_state_to_published_local_track(
    ecs::On<ecs::Insert, entity::LocalTrackPublished> published, ecs::Commands commands,
    ecs::Query<const CallSessionTrack&, ecs::Has<entity::Enabled>> tracks,
    ecs::Query<const CallView&, ecs::With<AppShell>> view);
void set_anonymous_track_state(ecs::On<event::SetTrackState> state, client_transport::OptionalOutbound requests,
                               ecs::Query<const CallSession&, ecs::With<session::entity::Anonymous>> calls);
void detach_on_disable(ecs::On<ecs::Remove, entity::Enabled> removed, ecs::Commands commands,
                       ecs::Query<const CallSessionTrack&, ecs::With<entity::Local>> tracks);
// Hands each local track's switch to its pipeline, and wakes a pipeline
// that idles while its switch is off when the switch changes.
void sync_capture_wanted(ecs::Query<const entity::CaptureWanted&, ecs::Has<entity::Enabled>,
                                    ecs::Opt<const track::pipeline::PipelineHandle&>, ecs::With<entity::Local>>
                             tracks);
// Whether anyone may receive a local track: a subscriber of it, or another
// participant present in its call (a subscribe notice that comes before the
// track's own record finds no track to join, so the roster decides too).
template <typename Participants>
bool has_audience(const CallSessionTrack& track, const entity::Subscribers* subscribers, Participants&& others) {
  if (subscribers != nullptr && !subscribers->empty()) return true;
  for (const CallSessionParticipant& p : others) {
    if (p.call_id() == track.call_id() && (p.roster_flags() & PRESENT_FLAG) != 0) return true;
  }
  return false;
}

// Tells each local camera pipeline whether anyone may receive its track
// (another participant present in its call, or a subscriber of it), and
// wakes it when that changes.
void sync_encode_audience(
    ecs::Query<const entity::EncodeAudience&, const CallSessionTrack&, ecs::Opt<const entity::Subscribers&>,
               ecs::Opt<const track::pipeline::PipelineHandle&>, ecs::With<entity::Local>>
        tracks,
    ecs::Query<const CallSessionParticipant&, ecs::With<entity::Remote>> others);

// A screen share is told to the room as live only once its pipeline has
// sent a frame past the baseline noted when it was switched on (none noted:
// any frame); it is announced once, until the share is switched off.
void announce_live_share(
    ecs::Commands commands,
    ecs::Query<ecs::Entity, const CallSessionTrack&, const metrics::TrackMetrics&,
               ecs::Opt<const entity::ShareAwaitingFrames&>,
               ecs::And<ecs::With<entity::Local>, ecs::With<entity::Enabled>,
                        ecs::With<track::pipeline::PipelineHandle>, ecs::Without<entity::ShareAnnounced>>>
        tracks);

// The microphone's attachment: a local, enabled audio track without a
// pipeline gets one (its retiring predecessor, if any, waits first).
void attach_audio_capture(ecs::World& world);

// Every attachment (microphone, camera, screen) at once. Queued right after
// the pipelines a settings change retires, so that their successors start
// in the same command flush: a change may arrive after this update's attach
// systems ran, and an idle loop runs no further update until some input
// comes.
void attach_local_pipelines(ecs::World& world);

// The disable step: switch-off effects queued in order (Enabled, the share
// marks, the failure flag cleared, the room told unless the share never
// went live).
void disable_local_track(ecs::Commands& commands, ecs::Entity e, const CallSessionTrack& track, bool awaiting_frames);
// A local track whose capture failed turns its own switch off: disabled,
// its pipeline ended, the wanted byte of CallView cleared.
void walk_back_failed_capture(
    ecs::Commands commands,
    ecs::Query<ecs::Entity, const CallSessionTrack&, const track::pipeline::CaptureFailed&,
               ecs::Has<entity::ShareAwaitingFrames>, ecs::And<ecs::With<entity::Local>, ecs::With<entity::Enabled>>>
        tracks,
    ecs::Query<ecs::Mut<CallView>, ecs::With<AppShell>> view);

struct CallTrackLocalPlugin final : ecs::Plugin {
  void build(ecs::App& app) override;
};

}  // namespace quon_engine::features::call::session::participant::track::local
