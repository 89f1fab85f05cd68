/*
 * Registers the transport feature's resources and systems with the app.
 */
#include "quon_engine/features/transport/plugin.hpp"

#include "ecs/app/app.hpp"
#include "ecs/app/external.hpp"
#include "quon_engine/features/sets.hpp"
#include "quon_engine/features/transport/dispatch.hpp"
#include "quon_engine/features/transport/pump.hpp"

namespace quon_engine::features::transport::plugin {

void TransportPlugin::build(ecs::App& app) {
  app.init_resource<resources::protocol::ProtocolRegistry>();
  app.init_resource<resources::pin::list::PinListRequests>();
  app.init_resource<resources::friends::FriendRequestLists>();
  app.init_resource<wallet::cache::WalletProjectionCache>();
  // The chain fixes the order: control records that pump_transport writes as AppInbound messages
  // are in place before dispatch_inbound runs in the same pass.
  app.add_systems(ecs::Update, ecs::chain(ecs::system<&pump::pump_transport>().unchanged_skip(ecs::UnchangedSkip::Allow),
                                          ecs::system<&dispatch::dispatch_inbound>().unchanged_skip(ecs::UnchangedSkip::Allow))
                                   .in_set(EngineSet::Attach));
  // Received media in every pass, render-only or full, once imported.
  app.add_systems(ecs::RenderOnly,
                  ecs::system<&pump::pump_received_media>()
                      .run_if<&pump::received_media_due>()
                      .after(ecs::ExternalMessageSystems::Import));
}

}  // namespace quon_engine::features::transport::plugin
