// CallTrackRemotePlugin: the remote tracks' subscription pass, inbound
// routing, the video present poll and the track push observers.

#include "quon_engine/features/call/session/participant.hpp"
#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/call/session/participant/track/remote/route.hpp"
#include "quon_engine/features/call/session/participant/track/remote/subscribe.hpp"
#include "quon_engine/features/call/session/participant/track/remote/present.hpp"
#include "quon_engine/features/call/session/participant/track/remote/video/playout.hpp"
#include "quon_engine/features/call/set.hpp"
#include "quon_engine/features/transport/pump.hpp"
#include "ecs/app/app.hpp"

namespace quon_engine::features::call::session::participant::track::remote {

void CallTrackRemotePlugin::build(ecs::App& app) {
  app.add_systems(ecs::Update, ecs::system<&subscribe::reconcile_remote_subscriptions>()
                                   .in_set(set::CallSet::Attach)
                                   .run_if<&ecs::any_with_component<entity::Remote>>());
  // Routing follows the media pump in the RenderOnly schedule: a media
  // record reaches its pipeline in the pass that imported it, render-only
  // or full, and alone never costs a full update. What a render-only pass
  // holds for its track's control records is routed by the next full
  // update: RenderOnly runs inside Main then, and alone in a render-only
  // pass.
  app.init_resource<route::HeldMedia>();
  app.add_systems(ecs::RenderOnly, ecs::system<&route::route_inbound_media>()
                                       .run_if<&route::media_due>()
                                       .after<&::quon_engine::features::transport::pump::pump_received_media>());
  app.add_systems(ecs::Update, ecs::system<&present::poll_pipeline_present>()
                                   .in_set(set::CallSet::Route)
                                   .run_if<&ecs::any_with_component<entity::VideoSlot>>());
  app.add_observer<&track::handle_track_created>();
  app.add_observer<&track::handle_track_state_changed>();
  app.add_observer<&track::handle_track_unpublished>();
  app.add_observer<&subscribe::handle_anonymous_call_track_subscribe_response>();
  app.add_observer<&subscribe::handle_channel_call_track_subscribe_response>();
}

}  // namespace quon_engine::features::call::session::participant::track::remote
