#pragma once
// ConnectPlugin: adds the observer `handle::handle_connect`. The engine adds
// it second among its feature plugins, after the transport plugin.

#include "ecs/plugin.hpp"

namespace quon_engine::features::connect {

class ConnectPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::connect::ConnectPlugin"; }
};

}  // namespace quon_engine::features::connect
