#pragma once
// TransportPlugin: registers pump_transport and dispatch_inbound as a chain
// in the engine's Attach set, so every control record pumped in an update is
// dispatched in the same update. The engine adds it first among its feature
// plugins. The transport-event import, AppInbound, Media, the EventQueue and
// the app shell belong to the engine; the plugin also makes sure the
// dispatcher's four resources exist.

#include "ecs/plugin.hpp"

namespace quon_engine::features::transport::plugin {

class TransportPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::transport::plugin::TransportPlugin"; }
};

}  // namespace quon_engine::features::transport::plugin
