// Remote track subscription and the attachment of the receive pipeline.

#include "quon_engine/features/call/session/participant/track/remote/subscribe.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "base/log.hpp"
#include "fenk_protocol/entity/primitives/bytes.hpp"
#include "quon_engine/features/call/record_tap.hpp"
#include "quon_engine/features/call/settings/apply.hpp"
#include "quon_engine/features/call/settings/devices.hpp"
#include "quon_engine/features/call/session/participant/track/remote/audio.hpp"
#include "quon_engine/features/call/session/participant/track/remote/video/playout.hpp"
#include "quon_engine/features/call/view.hpp"

namespace quon_engine::features::call::session::participant::track::remote::subscribe {

QUON_LOG_TARGET("quon_engine::features::call::session::participant::track::remote::subscribe")

namespace {
// A shell state with any other status stops both subscribing and attaching, while an absent state
// stops neither.
constexpr std::uint8_t IN_CALL = 3;
constexpr std::uint8_t KIND_AUDIO = 0;
// Kinds are compared with >=, so 3 and everything above it counts as data, 0 is audio, and 1 and 2
// both take the video path.
constexpr std::uint8_t KIND_DATA = 3;
}  // namespace

// The delay doubles with each failure in a row: 1 gives 100 ms, 2 gives 200 ms, 6 gives 3200 ms,
// and from 7 on the 6400 ms result is cut to 5000 ms.
std::chrono::milliseconds subscribe_backoff(std::uint32_t failures) {
  if (failures == 0) return std::chrono::milliseconds(0);
  // Without the cap on the shift, a long run of failures would shift 100 out of the range of int
  // before the outer min could limit it.
  const std::uint32_t shift = std::min<std::uint32_t>(failures - 1, 6);  // 100 ms × 64 > 5 s
  return std::min(std::chrono::milliseconds(100 << shift), std::chrono::milliseconds(5000));
}

// Works from the present state and not from events: each run asks for the remote tracks that have
// neither a Subscribing mark nor a pipeline. A track skipped here stays unmarked and is looked at
// again on the next run, so a passing condition needs no retry of its own.
void reconcile_remote_subscriptions(
    ecs::Commands commands, client_transport::OptionalOutbound requests,
    ecs::Query<const CallSession&, ecs::Has<session::entity::Anonymous>,
               ecs::Opt<const session::entity::ServerChannel&>>
        calls,
    ecs::Query<const AccountSessionState&> accounts,
    ecs::Query<const CallSessionParticipant&, ecs::With<entity::Local>> local,
    ecs::Query<const CallSessionState&, ecs::With<AppShell>> shell,
    ecs::Query<ecs::Entity, const CallSessionTrack&, ecs::Opt<const SubscribeBackoff&>,
               ecs::And<ecs::With<entity::Remote>, ecs::Without<entity::Subscribing>,
                        ecs::Without<track::pipeline::PipelineHandle>>>
        tracks) {
  if (calls.is_empty() || tracks.is_empty()) return;
  std::optional<std::uint64_t> current;
  for (const CallSessionState& s : shell) {
    // Only the first shell state is looked at, and one outside a call ends the whole run. With no
    // shell state `current` stays empty and the call filter below is off.
    if (s.status_code() != IN_CALL) return;
    current = s.call_id();
    break;
  }
  std::optional<std::uint64_t> me;
  for (const CallSessionParticipant& p : local) {
    me = p.participant_id();
    break;
  }
  // The local participant's id goes into the anonymous request, but its absence holds back the
  // channel route too.
  if (!me || !requests.ready()) return;
  const auto now = std::chrono::steady_clock::now();
  for (auto [e, track, backoff] : tracks) {
    const std::uint64_t call = track.call_id();
    if (current && call != *current) continue;
    // Data tracks carry no media and are never subscribed.
    if (track.kind() >= KIND_DATA) continue;
    // attach_remote_pipeline sets this instant after a refused subscription, and the track waits
    // here until it has passed.
    if (backoff && now < backoff->not_before) continue;
    bool anonymous = false, found = false;
    const session::entity::ServerChannel* channel = nullptr;
    // Finds the call entity that owns the track, because that entity decides the route: its
    // Anonymous marker selects the request type and its ServerChannel supplies the address of the
    // channel request.
    for (auto [c, anon, ch] : calls) {
      if (c.call_id() != call) continue;
      found = true;
      anonymous = anon;
      channel = ch ? &*ch : nullptr;
      break;
    }
    // A track whose call entity is not there is left unmarked, and so stays eligible for later
    // runs.
    if (!found) continue;
    const std::uint64_t id = track.track_id();
    if (anonymous) {
      requests.send([&](std::uint64_t rid) { return SubscribeReply::new_(rid, call, *me, id).shared(); });
    } else {
      const AccountSessionState* account = nullptr;
      for (const AccountSessionState& a : accounts) {
        account = &a;
        break;
      }
      // Both are needed to build the channel request. Marking the track without having sent
      // anything would leave it waiting for a reply that is not coming.
      if (!account || !channel) continue;
      requests.send([&](std::uint64_t rid) {
        auto r = ChannelSubscribeReply::new_(rid, account->session_id(), account->account_id(), channel->bytes, {});
        r.set_track_call_id(call);
        r.set_track_id(id);
        return r.shared();
      });
    }
    // The query excludes marked tracks, so this keeps later runs from sending the same request
    // again while the reply is outstanding.
    commands.entity(e).insert(entity::Subscribing{});
  }
}

// Common end of both reply handlers. The checks run in a fixed order: shell, call status, reported
// error, track, call id. A refusal swaps the Subscribing mark for a backoff, and a success swaps
// it for a pipeline handle, whose presence also keeps the reconciler away from the track.
void attach_remote_pipeline(std::uint64_t id, bool failed, std::string_view error, ecs::Commands& commands,
                            const AttachServices& services, ShellQuery& shell, UnattachedTracks& tracks) {
  std::optional<ecs::Entity> target;
  std::uint64_t track_call = 0;
  std::uint8_t kind = 0;
  std::uint32_t failures = 0;
  for (auto [e, track, backoff] : tracks) {
    if (track.track_id() != id) continue;
    target = e;
    track_call = track.call_id();
    kind = track.kind();
    // The count carries over from the backoff already on the track, so that refusals in a row
    // lengthen the delay; a track without one starts at 0.
    failures = backoff ? backoff->failures : 0;
    break;
  }
  const CallSettingState* settings = nullptr;
  const CallSessionState* state = nullptr;
  const ::fenk_protocol::entity::state::app::call::devices::CallDevicesState* devices = nullptr;
  for (auto [s, st, d] : shell) {
    settings = &s;
    state = st ? &*st : nullptr;
    devices = d ? &*d : nullptr;
    break;
  }
  if (!settings) {
    // Without the shell nothing can be attached; the mark goes so that the
    // track is asked for again once there is one.
    log().warn("subscribe echo for SnowflakeId({}): no AppShell with CallSettingState — cannot attach a decoder", id);
    if (target) commands.entity(*target).remove<entity::Subscribing>();
    return;
  }
  if (state && state->status_code() != IN_CALL) {
    log().info("subscribe echo for SnowflakeId({}) arrived after the leave — dropped", id);
    return;
  }
  if (failed) {
    log().warn("subscribe failed: {}", error);
    if (target) {
      // Saturates, since a wrap to 0 would make subscribe_backoff return no delay at all.
      const std::uint32_t next = failures == std::numeric_limits<std::uint32_t>::max() ? failures : failures + 1;
      // Taking off the mark makes the track eligible again, and the backoff inserted next to it
      // holds it until its time has come.
      commands.entity(*target).remove<entity::Subscribing>();
      commands.entity(*target).insert(
          SubscribeBackoff{next, std::chrono::steady_clock::now() + subscribe_backoff(next)});
    }
    return;
  }
  if (!target) {
    log().warn("subscribe echo: no remote track SnowflakeId({}) to attach decoder", id);
    return;
  }
  // The reply belongs to a track of another call than the one the shell is in now, so no decoder
  // is started for it.
  if (state && track_call != state->call_id()) return;
  commands.entity(*target).remove<entity::Subscribing>();
  // The callback keeps its own copy of the writer because it goes to the pipeline thread, while
  // `services` is a local of the reply handler and ends with it.
  auto wake_writer = services.wake.writer;
  auto on_panic = [wake_writer](std::string_view) {
    if (wake_writer) ecs::ExternalMessageWriter<track::pipeline::CaptureFailureReady>(*wake_writer).write({});
  };
  if (kind >= KIND_DATA) return;
  if (kind != KIND_AUDIO) {
    namespace playout = pipeline::video::playout;
    // The sink and slot components and the thread's setup refer to the same queue and the same
    // slot: packets pushed through the component are popped by the playout body, which publishes
    // its pictures into the slot.
    entity::PacketSink sink;
    entity::VideoSlot slot;
    playout::RemoteVideoSetup setup;
    setup.track_id = id;
    setup.packets = sink.packets;
    setup.slot = slot.slot;
    setup.stats = services.stats;
    setup.presented = entity::post_video_ready(services.video_ready);
    track::pipeline::PipelineHandle handle = playout::spawn_remote_video_playout_thread(std::move(setup), on_panic);
    // Success clears the failure history, so a later refusal starts again at 100 ms.
    commands.entity(*target).remove<SubscribeBackoff>();
    commands.entity(*target).insert(std::move(sink), std::move(handle), std::move(slot));
    return;
  }

  entity::AudioPacketSink sink;
  pipeline::audio::RemoteAudioConfig config;
  config.codecs = services.codecs.factory;
  config.output = services.output.output;
  config.echo_reference = services.echo.buffer;
  // The chosen output, or the default one when it has gone from the list.
  namespace call_settings = ::quon_engine::features::call::settings;
  config.output_device = call_settings::devices::resolve_device_id(devices, 2, call_settings::device_choice(*settings, 2));
  config.track = id;
  config.packets = sink.packets;
  // The tap is set only when there is a recorder; otherwise the config keeps its default.
  if (services.recorder) {
    config.tap = std::make_shared<::quon_engine::features::call::record::RecordingAudioTap>(services.recorder);
  }
  track::pipeline::PipelineHandle handle =
      pipeline::audio::spawn_remote_audio_decode_thread(std::move(config), std::move(on_panic));
  commands.entity(*target).remove<SubscribeBackoff>();
  commands.entity(*target).insert(std::move(sink), std::move(handle), metrics::AudioLevel{});
}

// Gathers the resources for the anonymous route and hands over to attach_remote_pipeline. The
// optional ones become null pointers when absent, so a track can be attached without statistics,
// video notifications or a recorder.
void handle_anonymous_call_track_subscribe_response(
    ecs::On<SubscribeReply> reply, ecs::Commands commands,
    ecs::Res<vorla_framework::media::runtime::codec::audio::AudioCodecService> codecs,
    ecs::Res<vorla_framework::media::runtime::output::audio::AudioOutputService> output,
    ecs::Res<resources::media::AecReferenceService> echo, ecs::Res<track::pipeline::PipelineFailureWake> wake,
    ShellQuery shell, UnattachedTracks tracks, ecs::Option<ecs::Res<resources::media::MediaStatsService>> stats,
    ecs::Option<ecs::Res<entity::VideoReadyWriter>> video_ready,
    ecs::Option<ecs::Res<::quon_engine::features::call::record::RecorderService>> recorder) {
  const SubscribeReply& r = reply.event();
  // The values are matched by position, so their order has to follow the declaration of
  // AttachServices.
  const AttachServices services{*codecs, *output, *echo, *wake, stats ? (*stats)->stats : nullptr,
                                video_ready ? &**video_ready : nullptr,
                                recorder ? (*recorder)->recorder : nullptr};
  // The raw code alone decides on failure; the name serves only as text for the log.
  attach_remote_pipeline(r.track_id(), r.view().raw_error_code() != 0, r.view().error_code().name(), commands, services,
                         shell, tracks);
}

// Counterpart for tracks asked for through a server channel. It differs only in the reply type, so
// a change to the services passed on belongs in both handlers.
void handle_channel_call_track_subscribe_response(
    ecs::On<ChannelSubscribeReply> reply, ecs::Commands commands,
    ecs::Res<vorla_framework::media::runtime::codec::audio::AudioCodecService> codecs,
    ecs::Res<vorla_framework::media::runtime::output::audio::AudioOutputService> output,
    ecs::Res<resources::media::AecReferenceService> echo, ecs::Res<track::pipeline::PipelineFailureWake> wake,
    ShellQuery shell, UnattachedTracks tracks, ecs::Option<ecs::Res<resources::media::MediaStatsService>> stats,
    ecs::Option<ecs::Res<entity::VideoReadyWriter>> video_ready,
    ecs::Option<ecs::Res<::quon_engine::features::call::record::RecorderService>> recorder) {
  const ChannelSubscribeReply& r = reply.event();
  const AttachServices services{*codecs, *output, *echo, *wake, stats ? (*stats)->stats : nullptr,
                                video_ready ? &**video_ready : nullptr,
                                recorder ? (*recorder)->recorder : nullptr};
  attach_remote_pipeline(r.track_id(), r.view().raw_error_code() != 0, r.view().error_code().name(), commands, services,
                         shell, tracks);
}

}  // namespace quon_engine::features::call::session::participant::track::remote::subscribe
