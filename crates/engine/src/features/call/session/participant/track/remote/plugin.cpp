// CallTrackRemotePlugin: the remote tracks' subscription pass, inbound
// routing, the video present poll and the track push observers.

#include "quon_engine/features/call/session/participant.hpp"
#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/call/session/participant/track/remote/route.hpp"
#include "quon_engine/features/call/session/participant/track/remote/subscribe.hpp"
#include "quon_engine/features/call/session/participant/track/remote/present.hpp"
#include "quon_engine/features/call/session/participant/track/remote/video/playout.hpp"
#include "quon_engine/features/call/set.hpp"

namespace quon_engine::features::call::session::participant::track::remote {

void CallTrackRemotePlugin::build(ecs::App& app) {
  app.add_systems(ecs::Update, ecs::system<&subscribe::reconcile_remote_subscriptions>()
                                   .in_set(set::CallSet::Attach)
                                   .run_if<&ecs::any_with_component<entity::Remote>>());
  app.add_systems(ecs::Update, ecs::system<&route::route_inbound_media>()
                                   .run_if<&ecs::on_message<route::Media>>()
                                   .in_set(set::CallSet::Route));
  app.add_systems(ecs::Update, ecs::system<&present::poll_pipeline_present>()
                                   .after<&route::route_inbound_media>()
                                   .in_set(set::CallSet::Route)
                                   .run_if<&ecs::any_with_component<entity::VideoSlot>>());
  app.add_observer<&track::handle_track_created>();
  app.add_observer<&track::handle_track_state_changed>();
  app.add_observer<&track::handle_track_unpublished>();
  app.add_observer<&subscribe::handle_anonymous_call_track_subscribe_response>();
  app.add_observer<&subscribe::handle_channel_call_track_subscribe_response>();
}

}  // namespace quon_engine::features::call::session::participant::track::remote
