#pragma once
// Remote track subscription: one subscribe request per remote media track
// of the current call, and on the reply the track's receive pipeline, its
// packet sink and its level.
//
// A failed reply clears the mark and the track is asked for again after a
// backoff (100 ms, doubling to 5 s), never in a storm; a reply that finds
// no app shell also clears the mark, so the track is not stranded.
// Audio tracks get the remote audio pipeline, camera and screen-share
// tracks the remote video receive thread presenting into their VideoSlot;
// data tracks are not subscribed.
//
// Thread: main thread.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/call/record.hpp"
#include "quon_engine/features/call/session/lifecycle.hpp"
#include "quon_engine/features/call/session/participant.hpp"
#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/call/session/participant/track/pipeline.hpp"
#include "quon_engine/resources/media.hpp"
#include "vorla_framework/media/runtime/codec/audio/codec.hpp"
#include "vorla_framework/media/runtime/output/audio.hpp"

namespace quon_engine::features::call::session::participant::track::remote::subscribe {

using SubscribeReply = ::fenk_protocol::entity::events::anonymous::call::track::subscribe::AnonymousCallTrackSubscribeRequest;
using ChannelSubscribeReply =
    ::fenk_protocol::entity::events::server::channel::call::track::subscribe::ServerChannelCallTrackSubscribeRequest;
using CallSettingState = ::fenk_protocol::entity::state::app::call::setting::CallSettingState;
using CallDevicesState = ::fenk_protocol::entity::state::app::call::devices::CallDevicesState;
using AccountSessionState = ::fenk_protocol::entity::account::session::AccountSessionState;

// Backoff after failed subscribes of one track.
struct SubscribeBackoff {
  std::uint32_t failures = 0;
  std::chrono::steady_clock::time_point not_before{};
};
// The wait after `failures` failed subscribes in a row: 100 ms doubling, at
// most 5 s.
std::chrono::milliseconds subscribe_backoff(std::uint32_t failures);

// An anonymous call's track is asked for with the local participant; a
// server channel's with the signed-in account's session and the channel.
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
        tracks);

using ShellQuery = ecs::Query<const CallSettingState&, ecs::Opt<const CallSessionState&>,
                              ecs::Opt<const CallDevicesState&>, ecs::With<AppShell>>;
using UnattachedTracks =
    ecs::Query<ecs::Entity, const CallSessionTrack&, ecs::Opt<const SubscribeBackoff&>,
               ecs::And<ecs::With<entity::Remote>, ecs::Without<track::pipeline::PipelineHandle>>>;

// The services a receive pipeline is started with.
struct AttachServices {
  const vorla_framework::media::runtime::codec::audio::AudioCodecService& codecs;
  const vorla_framework::media::runtime::output::audio::AudioOutputService& output;
  const resources::media::AecReferenceService& echo;
  const track::pipeline::PipelineFailureWake& wake;
  // The media statistics store the video receive loop records into; absent
  // when the app has none.
  std::shared_ptr<vorla_framework::media::processing::stats::MediaStats> stats = nullptr;
  // Where a video track's playout posts `VideoReady` after each picture;
  // null when no video bridge listens.
  const entity::VideoReadyWriter* video_ready = nullptr;
  // The app's recorder, fed every decoded audio frame; absent when the app
  // records nothing.
  std::shared_ptr<::quon_engine::features::call::record::Recorder> recorder = nullptr;
};

// The service's answer to a subscribe of track `id`: logs a failure (and
// backs the track off), drops an answer after the leave, and otherwise
// starts the track's receive pipeline.
void attach_remote_pipeline(std::uint64_t id, bool failed, std::string_view error, ecs::Commands& commands,
                            const AttachServices& services, ShellQuery& shell, UnattachedTracks& tracks);

void handle_anonymous_call_track_subscribe_response(
    ecs::On<SubscribeReply> reply, ecs::Commands commands,
    ecs::Res<vorla_framework::media::runtime::codec::audio::AudioCodecService> codecs,
    ecs::Res<vorla_framework::media::runtime::output::audio::AudioOutputService> output,
    ecs::Res<resources::media::AecReferenceService> echo, ecs::Res<track::pipeline::PipelineFailureWake> wake,
    ShellQuery shell, UnattachedTracks tracks, ecs::Option<ecs::Res<resources::media::MediaStatsService>> stats,
    ecs::Option<ecs::Res<entity::VideoReadyWriter>> video_ready,
    ecs::Option<ecs::Res<::quon_engine::features::call::record::RecorderService>> recorder);
void handle_channel_call_track_subscribe_response(
    ecs::On<ChannelSubscribeReply> reply, ecs::Commands commands,
    ecs::Res<vorla_framework::media::runtime::codec::audio::AudioCodecService> codecs,
    ecs::Res<vorla_framework::media::runtime::output::audio::AudioOutputService> output,
    ecs::Res<resources::media::AecReferenceService> echo, ecs::Res<track::pipeline::PipelineFailureWake> wake,
    ShellQuery shell, UnattachedTracks tracks, ecs::Option<ecs::Res<resources::media::MediaStatsService>> stats,
    ecs::Option<ecs::Res<entity::VideoReadyWriter>> video_ready,
    ecs::Option<ecs::Res<::quon_engine::features::call::record::RecorderService>> recorder);

}  // namespace quon_engine::features::call::session::participant::track::remote::subscribe

namespace quon_engine::features::call::session::participant::track::remote {

// The remote tracks: the subscription pass (Attach), inbound routing and the
// video present poll (Route), the observers of the service's track pushes
// (created, state changed, unpublished) and of the two subscribe replies.
struct CallTrackRemotePlugin final : ecs::Plugin {
  void build(ecs::App& app) override;
};

}  // namespace quon_engine::features::call::session::participant::track::remote
