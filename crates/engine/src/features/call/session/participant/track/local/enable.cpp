// Local tracks: publish, toggle, capture mirror and the microphone attach.

#include "quon_engine/features/call/session/participant/track/local/enable.hpp"

#include "base/log.hpp"
#include "fenk_protocol/entity/relay/media.hpp"
#include "quon_engine/features/call/record_tap.hpp"
#include "quon_engine/features/call/session/participant/track/local/audio.hpp"
#include "quon_engine/features/call/session/participant/track/local/capture/camera.hpp"
#include "quon_engine/features/call/session/participant/track/local/capture/warm.hpp"
#include "quon_engine/features/call/settings/apply.hpp"
#include "quon_engine/features/call/settings/devices.hpp"
#include "quon_engine/features/call/settings/processors.hpp"
#include "quon_engine/features/call/set.hpp"
#include "quon_engine/features/call/view.hpp"
#include "quon_engine/resources/media.hpp"
#include "vorla_framework/media/runtime/input/audio/source.hpp"
#include "vorla_framework/transport/transport_service.hpp"
#include "ecs/app/app.hpp"
#include "ecs/inputs_changed.hpp"

namespace quon_engine::features::call::session::participant::track::local {

QUON_LOG_TARGET("quon_engine::features::call::session::participant::track::local::enable")

namespace te = track::entity;
namespace tm = track::metrics;
namespace rt = ::vorla_framework::media::runtime;
namespace call_record = ::quon_engine::features::call::record;

namespace {
// Compared with the session's status code; a publish that completes in any other state is dropped.
constexpr std::uint8_t IN_CALL = 3;
using ::fenk_protocol::entity::MediaKind;
using ::fenk_protocol::entity::media_kind_of;
using ::fenk_protocol::entity::wire_byte;
namespace call_settings = ::quon_engine::features::call::settings;
using CallSettingState = call_settings::CallSettingState;
using CallDevicesState = call_settings::devices::CallDevicesState;
}  // namespace

// The switched kind of a track's kind byte; none for Data and past it.
std::optional<MediaKind> switched_kind(std::uint8_t wire) {
  const std::optional<MediaKind> kind = media_kind_of(wire);
  if (!kind || !::fenk_protocol::entity::has_view_switch(*kind)) return std::nullopt;
  return kind;
}

void publish_anonymous_tracks(ecs::On<event::PublishTracks> publish, client_transport::OptionalOutbound requests,
                              ecs::Query<const CallSession&, ecs::With<session::entity::Anonymous>> calls,
                              ecs::Query<const CallView&, ecs::With<AppShell>> view) {
  // Publishing needs both an anonymous call session and a ready transport; otherwise the event has
  // no effect.
  if (calls.is_empty() || !requests.ready()) return;
  const event::PublishTracks& p = publish.event();
  const CallView* v = nullptr;
  for (const CallView& cv : view) v = &cv;
  for (const MediaKind kind : ::fenk_protocol::entity::SWITCHED_MEDIA_KINDS) {
    // Without a shell view the wanted state is 0, so the tracks are still published, but disabled.
    const std::uint8_t wanted = v ? v->track_switch(kind) : 0;
    // Sends one record per switched kind. Its enabled byte is reduced to 0 or 1, and the reply, of
    // the same record type, arrives at handle_anonymous_call_track_publish_response.
    requests.send([&](std::uint64_t rid) {
      return PublishReply::new_(rid, p.call_id, p.participant_id, wire_byte(kind), wanted != 0 ? 1 : 0).shared();
    });
  }
}

void handle_anonymous_call_track_publish_response(
    ecs::On<PublishReply> reply, ecs::Commands commands, ecs::ResMut<pending::Deferred> deferred,
    ecs::Query<ecs::Entity, const CallSessionTrack&, ecs::With<entity::Local>> tracks) {
  const PublishReply& r = reply.event();
  // Code 0 is success. On failure the track never gets LocalTrackPublished from this reply, so
  // handle_set_track_enabled keeps passing it over.
  if (r.view().raw_error_code() != 0) {
    log().warn("track publish failed: {}", r.view().error_code().name());
    return;
  }
  const std::uint64_t id = r.track_id();
  const bool enabled = r.enabled() != 0;
  for (auto [e, track] : tracks) {
    if (track.track_id() != id) continue;
    // Queued because the completion needs the whole world. The entity may be gone by the time the
    // command runs, which is why complete_local_track_publish checks for it first.
    commands.queue([e = e, enabled](ecs::World& w) { complete_local_track_publish(w, e, enabled); });
    return;
  }
  // The track's push has not arrived yet: replayed once it has.
  deferred->push(pending::PublishEcho{r.call_id(), r.view().shared()});
}

// Marks a local track as published and takes over the enabled state from the reply. Inserting
// LocalTrackPublished sets off apply_desired_state_to_published_local_track, which then compares
// that state with the switch in the view.
void complete_local_track_publish(ecs::World& world, ecs::Entity track, bool enabled) {
  if (!world.contains(track) || !world.has<CallSessionTrack>(track)) return;
  const std::uint64_t call = world.get<CallSessionTrack>(track)->call_id();
  for (const CallSessionState& s : world.query<const CallSessionState&, ecs::With<AppShell>>()) {
    // A late reply must not revive a track after the call was left or replaced, so both the status
    // and the call id have to match.
    if (s.status_code() != IN_CALL || s.call_id() != call) return;
    break;
  }
  if (enabled) {
    world.insert(track, te::Enabled{}, te::LocalTrackPublished{});
  } else {
    // Enabled is removed before LocalTrackPublished goes in, because the observer of that insert
    // reads Enabled to decide whether the switch and the track differ.
    if (world.has<te::Enabled>(track)) world.remove<te::Enabled>(track);
    world.insert(track, te::LocalTrackPublished{});
  }
}

// Common path for switching a track off, used by the user's toggle and by
// walk_back_failed_capture. Removing Enabled also runs detach_on_disable. The caller passes
// awaiting_frames from its own query row, since the component itself is being removed here.
void disable_local_track(ecs::Commands& commands, ecs::Entity e, const CallSessionTrack& track, bool awaiting_frames) {
  commands.entity(e).remove<te::Enabled>();
  commands.entity(e).remove<te::ShareAnnounced>();
  commands.entity(e).remove<te::ShareAwaitingFrames>();
  // The failure flag is reset so that the next enable starts clean; left set,
  // walk_back_failed_capture would turn the track off again as soon as it was enabled.
  commands.queue([e](ecs::World& w) {
    if (const auto* failed = w.get<track::pipeline::CaptureFailed>(e)) failed->failed->store(false);
  });
  // A share switched off before it went live was never reported on.
  if (!awaiting_frames) {
    commands.trigger(event::SetTrackState{false, track.call_id(), track.owner_id(), track.track_id()});
  }
}

// Applies a switch change in two steps: first to the view, then to the published local track of
// that kind. If the track is not published yet, the view alone remembers the wish, and
// apply_desired_state_to_published_local_track raises the intent again once the publish completes.
void handle_set_track_enabled(
    ecs::On<common::event::TrackEnabledSetIntent> intent, ecs::Commands commands,
    ecs::ResMut<entity::ShareEpochCounter> epochs,
    ecs::Query<ecs::Entity, const CallSessionTrack&, ecs::Opt<const metrics::TrackMetrics&>,
               ecs::Has<entity::ShareAwaitingFrames>,
               ecs::And<ecs::With<entity::Local>, ecs::With<entity::LocalTrackPublished>>>
        tracks,
    ecs::Query<ecs::Mut<CallView>, ecs::With<AppShell>> view,
    ecs::Option<ecs::Res<rt::input::video::source::VideoInputSourceService>> cameras,
    ecs::Option<ecs::ResMut<resources::queue::EventQueue>> queue) {
  // A kind byte past Data switches the microphone.
  const MediaKind kind = media_kind_of(intent->kind).value_or(MediaKind::Audio);
  const bool enabled = intent->enabled;
  if (kind == MediaKind::Video && enabled && cameras) {
    const auto listed = (*cameras)->source->list_sources();
    // A failed listing counts as having no camera. Without the camera service the whole check is
    // skipped.
    const bool none = !listed || listed->empty();
    for (auto v : view) {
      const std::uint8_t request = v.get().camera_request();
      if (none) {
        v->set_camera(0);
        v->set_camera_request(capture::warm::REQUEST_FAILED);
      } else if (request == capture::warm::REQUEST_FAILED) {
        v->set_camera_request(0);
      }
    }
    if (none) {
      log().warn("camera switch: no camera device ({}); the camera stays off",
                 listed ? std::string("none listed") : rt::to_string(listed.error()));
      if (queue) (*queue)->push_state_updated(CallView::TAG);
      // Leaves before the switch or the track is touched, so nothing is enabled for a camera that
      // does not exist.
      return;
    }
  }
  if (::fenk_protocol::entity::has_view_switch(kind)) {
    for (auto v : view) {
      // Written only when it differs, so an intent that repeats the current state does not mark
      // the view as changed.
      if (v->track_switch(kind) != (enabled ? 1 : 0)) v->set_track_switch(kind, enabled ? 1 : 0);
    }
  }
  for (auto [e, track, metrics, awaiting] : tracks) {
    if (track.kind() != wire_byte(kind)) continue;
    const event::SetTrackState state{enabled, track.call_id(), track.owner_id(), track.track_id()};
    if (enabled) {
      commands.entity(e).insert(te::Enabled{});
      if (kind == MediaKind::ScreenShare) {
        // A share is not announced at the moment it is switched on. The current frame count is
        // stored as a baseline, and announce_live_share tells the room once the count has moved
        // past it. The count may already be above zero from an earlier share, so comparing with
        // zero would announce too soon.
        commands.entity(e).insert(te::ShareEpoch{epochs->next()},
                                  te::ShareAwaitingFrames{metrics ? metrics->frames : 0u});
      } else {
        // Other kinds are reported at once, without waiting for a first frame.
        commands.trigger(state);
      }
    } else {
      disable_local_track(commands, e, track, awaiting);
    }
    // Only the first published track of the kind is switched.
    return;
  }
  log().debug("set track enabled: local {} track is not published yet", fenk_protocol::entity::relay::media::name(kind));
}

// Catches a switch that moved while the publish was under way. If the track was published disabled
// but the microphone switch is now on, an enabling intent is raised and takes the normal route
// through handle_set_track_enabled. When the two agree nothing is triggered.
void apply_desired_state_to_published_local_track(
    ecs::On<ecs::Insert, entity::LocalTrackPublished> published, ecs::Commands commands,
    ecs::Query<const CallSessionTrack&, ecs::Has<entity::Enabled>> tracks,
    ecs::Query<const CallView&, ecs::With<AppShell>> view) {
  auto row = tracks.get(published.entity());
  if (!row) return;
  auto [track, enabled] = *row;
  const std::optional<MediaKind> kind = switched_kind(track.kind());
  if (!kind) return;
  for (const CallView& v : view) {
    const bool wanted = v.track_switch(*kind) != 0;
    if (wanted != enabled) commands.trigger(common::event::TrackEnabledSetIntent{{}, wanted, track.kind()});
    return;
  }
}

// Turns a local state change into a request to the server. Without an anonymous session or a ready
// transport the change is not sent and not kept for later.
void set_anonymous_track_state(ecs::On<event::SetTrackState> state, client_transport::OptionalOutbound requests,
                               ecs::Query<const CallSession&, ecs::With<session::entity::Anonymous>> calls) {
  if (calls.is_empty() || !requests.ready()) return;
  const event::SetTrackState& s = state.event();
  requests.send([&](std::uint64_t rid) {
    return TrackStateRequest::new_(rid, s.call_id, s.participant_id, s.track_id, s.enabled ? 1 : 0).shared();
  });
}

// Reacts to the loss of Enabled, whichever path removed it. A screen share, kind 2, has its
// pipeline ended, so its capture does not outlive the switch. Other kinds do not end theirs here;
// sync_capture_wanted tells the pipeline that capture is no longer wanted.
void detach_on_disable(ecs::On<ecs::Remove, entity::Enabled> removed, ecs::Commands commands,
                       ecs::Query<const CallSessionTrack&, ecs::With<entity::Local>> tracks) {
  auto row = tracks.get(removed.entity());
  if (!row) return;
  const ecs::Entity e = removed.entity();
  if ((*row).kind() == 2) {
    commands.queue(track::pipeline::EndTrackPipeline(e));
  } else {
    commands.entity(e).remove<track::pipeline::Retiring>();
  }
}

void sync_capture_wanted(ecs::Query<const entity::CaptureWanted&, ecs::Has<entity::Enabled>,
                                    ecs::Opt<const track::pipeline::PipelineHandle&>, ecs::With<entity::Local>>
                             tracks) {
  for (auto [wanted, enabled, handle] : tracks) {
    // The exchange stores the new value and returns the old one, so the pipeline is woken only on
    // a real change. A track without a pipeline still gets its value stored.
    if (wanted.wanted->exchange(enabled) != enabled && handle) handle->wake();
  }
}

// Tells each local pipeline whether anyone is there to receive its track, as has_audience works it
// out from the subscribers and the remote participants. As with the wanted flag, the pipeline is
// woken only when the answer flips.
void sync_encode_audience(
    ecs::Query<const entity::EncodeAudience&, const CallSessionTrack&, ecs::Opt<const entity::Subscribers&>,
               ecs::Opt<const track::pipeline::PipelineHandle&>, ecs::With<entity::Local>>
        tracks,
    ecs::Query<const CallSessionParticipant&, ecs::With<entity::Remote>> others) {
  for (auto [audience, track, subscribers, handle] : tracks) {
    const bool present = has_audience(track, subscribers ? &*subscribers : nullptr, others);
    if (audience.present->exchange(present) != present && handle) handle->wake();
  }
}

// Builds the microphone pipeline for each enabled local audio track that has none yet. It gathers
// the settings and services, prefers the session warmed before the call over opening the device
// again, and puts the handle on the entity together with the cells it shares with the pipeline.
void attach_audio_capture(ecs::World& world) {
  // Entities are collected first, because the loop further down inserts and removes components,
  // which must not happen while the query is being walked.
  std::vector<ecs::Entity> ready;
  for (auto [e, track] : world.query<ecs::Entity, const CallSessionTrack&,
                                     ecs::And<ecs::With<te::Local>, ecs::With<te::Enabled>,
                                              ecs::Without<track::pipeline::PipelineHandle>>>()) {
    if (track.kind() == 0) ready.push_back(e);
  }
  if (ready.empty()) return;
  // Held as copies, so later changes to the world cannot leave them dangling.
  std::optional<CallSettingState> settings;
  std::optional<CallDevicesState> devices;
  std::size_t shells = 0;
  for (auto [s, d] : world.query<const CallSettingState&, ecs::Opt<const CallDevicesState&>, ecs::With<AppShell>>()) {
    ++shells;
    settings = s;
    if (d) devices = *d;
  }
  // Exactly one shell row is required; two or more stop here as well. The tracks stay without a
  // pipeline, so a later run tries them again.
  if (shells != 1) {
    log().warn("mic attach: no AppShell with CallSettingState — cannot open a device");
    return;
  }
  // A new pipeline starts with the processor settings in force; the settings
  // keep its cells current from then on.
  namespace procs = call_settings::processors;
  // Without a processors row the defaults set here stay in force.
  procs::AudioEffectParameters effects;
  procs::AudioModes modes{};
  for (const procs::AudioProcessorsState& audio :
       world.query<const procs::AudioProcessorsState&, ecs::With<AppShell>>()) {
    effects = procs::audio_effect_parameters(audio);
    modes = procs::audio_modes(audio);
  }
  const std::string device =
      call_settings::devices::resolve_device_id(devices ? &*devices : nullptr, 1, call_settings::device_choice(*settings, 1));
  const std::uint8_t backend = settings->dsp_backend();
  // Each of these may be null. An absent service leaves its part of the setup at the default, and
  // the pipeline is built all the same.
  auto* input = world.get_resource<rt::input::audio::source::AudioInputSourceService>();
  auto* codecs = world.get_resource<rt::codec::audio::AudioCodecService>();
  auto* transport = world.get_resource<vorla_framework::transport::TransportService>();
  auto* echo = world.get_resource<resources::media::AecReferenceService>();
  auto* wake = world.get_resource<track::pipeline::PipelineFailureWake>();
  auto* level_wake = world.get_resource<view::AudioLevelWake>();
  auto* models = world.get_resource<::vorla_framework::media::processing::ModelAssetService>();
  auto* recorder = world.get_resource<call_record::RecorderService>();
  auto* warmed = world.get_non_send<capture::warm::MicWarmed>();
  for (ecs::Entity e : ready) {
    const CallSessionTrack& track = *world.get<CallSessionTrack>(e);
    log().info("mic attach: opening device id={}", device);
    pipeline::audio::AudioPipelineSetup setup;
    setup.call_id = track.call_id();
    setup.track_id = track.track_id();
    // A percentage becomes a gain capped at 1.0: 80 gives 0.8 and 150 gives 1.0.
    setup.input_volume = std::min(static_cast<float>(settings->input_volume()) / 100.0f, 1.0f);
    // A stored 64 becomes 64000. A stored 0 is raised to 1 first, so the encoder is asked for 1000
    // and not for 0.
    setup.bitrate = std::max<std::uint32_t>(settings->audio_bitrate(), 1) * 1000;
    setup.effects.set(effects);
    setup.modes.set(modes);
    // Made from the setup's cells before the setup is moved away. Stored on the entity below, they
    // are how later settings changes reach this pipeline.
    procs::LiveAudioEffects live_effects{setup.effects};
    procs::LiveAudioModes live_modes{setup.modes};
    // The key must be built from the same backend and device id as in request_mic_on_precall, or
    // the lobby's session is dropped. Since take empties the slot, only the first track in this
    // loop can receive it.
    if (warmed) setup.warmed = warmed->take(capture::warm::mic_key(backend, device), "mic");
    if (input) {
      // The opener captures copies, so it does not depend on this function's locals when it is
      // called later. The rate and the backend flag equal those of the precall request, so a fresh
      // session is opened the same way as a warmed one.
      setup.open = [source = input->source, device, backend]()
          -> base::Result<std::unique_ptr<rt::input::AudioCaptureSession>, std::string> {
        auto opened = source->open_with_options(device, 48000, backend == 1);
        if (!opened) return base::Err{capture::warm::mic_open_error_text(opened.error())};
        return std::move(*opened);
      };
    }
    if (codecs) setup.codecs = codecs->factory;
    if (transport) {
      setup.send = [t = *transport](fenk_protocol::entity::primitives::SharedBytes record) mutable {
        t.send_media_datagram(vorla_framework::transport::SharedBytes::copy_of(record.bytes()));
      };
    }
    if (echo) setup.echo_reference = echo->buffer;
    if (recorder) setup.tap = std::make_shared<call_record::RecordingAudioTap>(recorder->recorder);
    if (models) setup.models = models->store;
    // A level cell the track already has (the tiles may read it) is kept;
    // the pipeline's level changes wake the loop.
    if (const auto* level = world.get<tm::AudioLevel>(e)) setup.level = *level;
    // Set after the existing cell is copied in, so that a kept cell also gets the current wake
    // writer and counts.
    if (level_wake && level_wake->writer) setup.level.writer = level_wake->writer;
    if (level_wake) setup.level.counts = level_wake->counts;
    if (wake) setup.wake = wake->writer;
    // The components from here to the level are taken from the setup before it is moved into
    // build_audio_pipeline; reading them afterwards would find a moved-from object.
    track::pipeline::CaptureFailed failed{setup.failed};
    te::CaptureWanted wanted{setup.wanted};
    tm::SendMetrics send;
    send.counters = setup.counters;
    tm::AudioLevel level = setup.level;
    track::pipeline::JoinHandle predecessor;
    // The join handle of the pipeline being retired passes to the new one. It has to be moved out
    // before Retiring is removed below, or the handle would be destroyed with the component.
    if (auto retiring = world.get_mut<track::pipeline::Retiring>(e)) predecessor = std::move(retiring->join);
    track::pipeline::PipelineHandle handle = pipeline::audio::build_audio_pipeline(std::move(setup), std::move(predecessor));
    if (world.has<track::pipeline::Retiring>(e)) world.remove<track::pipeline::Retiring>(e);
    // Once PipelineHandle is on the entity, the query at the top no longer selects the track, so
    // the device is not opened a second time.
    world.insert(e, std::move(handle), std::move(failed), std::move(wanted), std::move(send), std::move(level),
                 te::LiveDevice{}, std::move(live_effects), std::move(live_modes));
  }
}

// Runs the three attach steps directly on a world, in the order the chain in build gives them.
void attach_local_pipelines(ecs::World& world) {
  attach_audio_capture(world);
  capture::camera::attach_camera_capture(world);
  capture::camera::attach_screen_capture(world);
}

// Switches a track off again when its pipeline reports that capture failed, so that the view does
// not go on showing a microphone, camera or share that delivers nothing.
void walk_back_failed_capture(
    ecs::Commands commands,
    ecs::Query<ecs::Entity, const CallSessionTrack&, const track::pipeline::CaptureFailed&,
               ecs::Has<te::ShareAwaitingFrames>, ecs::And<ecs::With<te::Local>, ecs::With<te::Enabled>>>
        tracks,
    ecs::Query<ecs::Mut<CallView>, ecs::With<AppShell>> view) {
  for (auto [e, track, failed, awaiting] : tracks) {
    if (!failed.failed->load()) continue;
    log().info("capture never came up for SnowflakeId({}) ({}) — walking the toggle back", track.track_id(),
               fenk_protocol::entity::relay::media::name(media_kind_of(track.kind()).value_or(MediaKind::Audio)));
    // A share that fails while still waiting for its first frame is not reported to the server, as
    // it was never announced.
    disable_local_track(commands, e, track, awaiting);
    // The failed pipeline is ended for each kind, as detach_on_disable does so only for shares.
    // For the microphone, losing its handle is what lets the next enable build a new pipeline.
    commands.queue(track::pipeline::EndTrackPipeline(e));
    if (const std::optional<MediaKind> kind = switched_kind(track.kind())) {
      for (auto v : view) {
        // The switch goes off together with the track; if it stayed on, the view would contradict
        // the track's state.
        if (v->track_switch(*kind) != 0) v->set_track_switch(*kind, 0);
      }
    }
  }
}

// Reports a screen share as enabled once frames are really flowing. ShareAnnounced takes the track
// out of this query afterwards, so each share is announced once until disable_local_track removes
// the mark.
void announce_live_share(
    ecs::Commands commands,
    ecs::Query<ecs::Entity, const CallSessionTrack&, const metrics::TrackMetrics&,
               ecs::Opt<const entity::ShareAwaitingFrames&>,
               ecs::And<ecs::With<entity::Local>, ecs::With<entity::Enabled>,
                        ecs::With<track::pipeline::PipelineHandle>, ecs::Without<entity::ShareAnnounced>>>
        tracks) {
  for (auto [e, track, metrics, awaiting] : tracks) {
    if (track.kind() != 2) continue;
    const std::uint32_t baseline = awaiting ? awaiting->frames : 0;
    // The count must exceed the baseline: with 120 stored at switch-on, 120 still waits and 121
    // announces. Without a stored baseline the first frame is enough.
    if (metrics.frames <= baseline) continue;
    commands.entity(e).insert(te::ShareAnnounced{});
    commands.entity(e).remove<te::ShareAwaitingFrames>();
    commands.trigger(event::SetTrackState{true, track.call_id(), track.owner_id(), track.track_id()});
    log().info("screen share is live — announcing to the room");
  }
}

void CallTrackLocalPlugin::build(ecs::App& app) {
  app.add_observer<&publish_anonymous_tracks>();
  app.add_observer<&handle_set_track_enabled>();
  app.add_observer<&apply_desired_state_to_published_local_track>();
  app.add_observer<&set_anonymous_track_state>();
  app.add_observer<&handle_anonymous_call_track_publish_response>();
  app.add_observer<&detach_on_disable>();
  // The warm slots are kept as non-send data, and the precall observers and systems below take
  // them in that form.
  app.init_non_send<capture::warm::MicWarmed>();
  app.init_non_send<capture::warm::CameraWarmed>();
  app.add_observer<&capture::warm::request_mic_on_precall>();
  app.add_observer<&capture::warm::request_camera_on_precall>();
  app.add_observer<&capture::warm::end_precall_capture>();
  // The order matters. The status systems may turn a switch off, the release system then closes
  // that device, and all of it happens before attach_audio_capture, so a microphone whose switch
  // is off is not handed to a pipeline.
  app.add_systems(ecs::Update, ecs::chain(ecs::system<&capture::warm::sync_mic_request_status>(),
                                          ecs::system<&capture::warm::sync_camera_request_status>(),
                                          ecs::system<&capture::warm::release_unwanted_precall_devices>())
                                   .in_set(set::CallSet::Attach)
                                   .before<&attach_audio_capture>()
                                   .run_if<&capture::warm::warm_capture_pending>());
  // Both hand their pipelines a function of the rows they read (the atomics
  // they exchange are written by nothing else), so they run only when one
  // of those rows changed.
  app.add_systems(ecs::Update, ecs::system_if_inputs_changed<&sync_capture_wanted>().in_set(set::CallSet::Attach));
  app.add_systems(ecs::Update, ecs::system_if_inputs_changed<&sync_encode_audience>().in_set(set::CallSet::Attach));
  // Pipelines are attached first, then failures are walked back, then shares are announced, so a
  // share whose capture has failed is disabled before it could be announced. The chain is skipped
  // while no entity has Enabled.
  app.add_systems(ecs::Update, ecs::chain(ecs::system<&attach_audio_capture>(),
                                              ecs::system<&capture::camera::attach_camera_capture>(),
                                              ecs::system<&capture::camera::attach_screen_capture>(),
                                              ecs::system<&walk_back_failed_capture>(),
                                              ecs::system<&announce_live_share>())
                                   .in_set(set::CallSet::Attach)
                                   .run_if<&ecs::any_with_component<te::Enabled>>());
}

}  // namespace quon_engine::features::call::session::participant::track::local
