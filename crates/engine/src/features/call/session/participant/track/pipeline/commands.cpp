// The pipeline commands (retire, end), the Retiring hook, the end of a
// call's media and PipelineRuntimePlugin.

#include "base/log.hpp"
#include "quon_engine/features/call/session/lifecycle.hpp"
#include "quon_engine/features/call/session/participant.hpp"
#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/call/session/participant/track/local/enable.hpp"
#include "quon_engine/features/call/session/participant/track/pipeline.hpp"
#include "quon_engine/features/call/session/participant/track/remote/route.hpp"
#include "quon_engine/features/call/session/participant/track/remote/subscribe.hpp"
#include "quon_engine/features/call/session/participant/track/remote/video/playout.hpp"
#include "quon_engine/features/call/set.hpp"
#include "quon_engine/features/call/settings/processors.hpp"
#include "quon_engine/features/call/session/tree.hpp"
#include "quon_engine/features/call/view.hpp"
#include "quon_engine/resources/media.hpp"
#include "ecs/app/app.hpp"

namespace quon_engine::features::call::session::participant::track::pipeline {

namespace te = track::entity;
namespace tm = track::metrics;

void Retiring::on_remove(ecs::DeferredWorld w, ecs::HookContext ctx) {
  ecs::Mut<Retiring> r = w.get_mut<Retiring>(ctx.entity);
  if (!r) return;
  JoinHandle join = std::move(r->join);
  if (RetiredPipelines* retired = w.get_resource<RetiredPipelines>()) retired->adopt(std::move(join));
}

namespace {
// Stops `handle` and gives its thread to the App's owner (or, without one,
// waits for it here).
void retire_into_owner(ecs::World& world, PipelineHandle handle) {
  if (RetiredPipelines* retired = world.get_resource<RetiredPipelines>()) std::move(handle).retire(*retired);
}
}  // namespace

void retire_pipeline(ecs::World& world, ecs::Entity track) {
  if (!world.contains(track)) return;
  std::optional<PipelineHandle> handle = world.take<PipelineHandle>(track);
  if (!handle) return;
  if (world.has<te::Enabled>(track)) {
    // The next attach passes this thread to the successor, which waits for
    // it before opening the device; nothing waits here.
    world.insert(track, Retiring{handle->stop_and_take()});
    return;
  }
  retire_into_owner(world, std::move(*handle));
}

namespace {
template <class... Ts>
void remove_present(ecs::World& world, ecs::Entity e) {
  (
      [&] {
        if (world.has<Ts>(e)) world.remove<Ts>(e);
      }(),
      ...);
}
}  // namespace

void end_track_pipeline(ecs::World& world, ecs::Entity track) {
  if (!world.contains(track)) return;
  if (std::optional<PipelineHandle> handle = world.take<PipelineHandle>(track)) {
    retire_into_owner(world, std::move(*handle));
  }
  remove_present<Retiring, CaptureFailed, te::CaptureWanted, te::LiveDevice, tm::SendMetrics, te::ShareAnnounced,
                 te::ShareAwaitingFrames>(world, track);
  remove_present<tm::AudioLevel>(world, track);
  remove_present<te::Subscribing, te::AudioPacketSink, te::PacketSink>(world, track);
  // Runs the observers now and applies what they queue before returning.
  world.trigger(PipelineEnded{{track}});
}

namespace end {

QUON_LOG_TARGET("quon_engine::features::call::session::participant::track::pipeline::end")

void end_call_media(ecs::On<lifecycle::EndCallMedia> ended, ecs::Commands commands,
                    ecs::Query<ecs::Entity, const CallSessionTrack&, ecs::Has<te::Local>, ecs::Has<te::Remote>> tracks,
                    ecs::Option<ecs::Res<resources::media::MediaStatsService>> stats) {
  const std::uint64_t call = ended.event().call_id;
  for (auto [e, record, local, remote] : tracks) {
    if (record.call_id() != call) continue;
    if (local) {
      commands.entity(e).remove<te::Enabled>();
      commands.queue(EndTrackPipeline(e));
    } else if (remote) {
      commands.queue(EndTrackPipeline(e));
    }
  }
  // Every statistic of the ended media goes now, before the queued
  // removals run, so nothing of this call shows in the next.
  if (stats && (*stats)->stats) (*stats)->stats->reset_all();
}

}  // namespace end

void consume_capture_failure_ready(ecs::MessageReader<CaptureFailureReady> ready) { ready.clear(); }

void detach_ended_pipelines(ecs::Commands commands,
                            ecs::Query<ecs::Entity, const PipelineHandle&, ecs::Has<te::Remote>,
                                       ecs::Opt<const CaptureFailed&>> tracks) {
  for (auto [e, handle, remote, failed] : tracks) {
    if (!handle.panicked()) continue;
    if (remote) {
      // Detached: the subscription pass subscribes the track again.
      commands.queue(EndTrackPipeline(e));
    } else if (failed) {
      // The walk-back of a failed capture takes it from here.
      failed->failed->store(true);
    }
  }
}

void PipelineRuntimePlugin::build(ecs::App& app) {
  // One wake-up source per App: capacity 1, a newer failure replaces a
  // pending one, so a burst of failures costs one update.
  auto writer = ecs::add_external_message<CaptureFailureReady>(app, 1, ecs::FullQueuePolicy::Replace);
  PipelineFailureWake wake;
  if (writer) wake.writer = *writer;
  app.insert_resource(std::move(wake));
  app.init_resource<RetiredPipelines>();
  app.add_systems(ecs::Update, ecs::system<&reap_retired_pipelines>().run_if<&has_retired_pipelines>().in_set(set::CallSet::Attach));
  app.add_systems(ecs::Update,
                  ecs::chain(ecs::system<&consume_capture_failure_ready>().run_if<
                                 &ecs::on_message<CaptureFailureReady>>(),
                             ecs::system<&detach_ended_pipelines>().run_if<&ecs::any_with_component<PipelineHandle>>())
                      .in_set(set::CallSet::Attach));
  app.add_observer<&end::end_call_media>();
}

}  // namespace quon_engine::features::call::session::participant::track::pipeline
