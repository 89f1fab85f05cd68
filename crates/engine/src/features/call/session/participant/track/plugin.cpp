// CallTrackPlugin: the local and remote track plugins and the pipeline
// runtime, with the observer that takes a video track's pipeline parts away
// when its pipeline ends.

#include "ecs/app/app.hpp"
#include "quon_engine/features/call/session/participant.hpp"
#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/call/session/participant/track/local/enable.hpp"
#include "quon_engine/features/call/session/participant/track/pipeline.hpp"
#include "quon_engine/features/call/session/participant/track/remote/subscribe.hpp"
#include "quon_engine/features/call/settings/processors.hpp"

namespace quon_engine::features::call::session::participant::track {

void remove_video_pipeline_parts(ecs::On<pipeline::PipelineEnded> ended, ecs::Commands commands) {
  // The track was checked live by the pipeline's end; a component it lacks
  // is skipped.
  commands.entity(ended.entity())
      .try_remove<entity::VideoSlot, settings::processors::LiveEffects, settings::processors::LiveAudioEffects,
                  settings::processors::LiveAudioModes>();
}

void CallTrackPlugin::build(ecs::App& app) {
  app.add_plugins(local::CallTrackLocalPlugin{});
  app.add_plugins(remote::CallTrackRemotePlugin{});
  // Video tracks keep their frame slot and (local ones) their effect cell,
  // microphone tracks their processor cells, beside the pipeline handle;
  // they go with the pipeline.
  app.add_observer<&remove_video_pipeline_parts>();
  app.add_plugins(pipeline::PipelineRuntimePlugin{});
}

}  // namespace quon_engine::features::call::session::participant::track
