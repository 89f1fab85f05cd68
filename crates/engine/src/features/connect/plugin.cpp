/*
 * Registers the connect request handler as an observer when the plugin is built into the app.
 */
#include "quon_engine/features/connect/plugin.hpp"

#include "ecs/app/app.hpp"
#include "quon_engine/features/connect/handle.hpp"

namespace quon_engine::features::connect {

void ConnectPlugin::build(ecs::App& app) { app.add_observer<&handle::handle_connect>(); }

}  // namespace quon_engine::features::connect
