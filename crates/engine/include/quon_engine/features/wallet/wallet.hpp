#pragma once
// WalletPlugin: the wallet's projection cache, the identity system (before
// the inbound dispatch, so that an identity change is applied before any
// record of the update is dispatched) and its eleven observers.

#include <string>

#include "ecs/plugin.hpp"

namespace quon_engine::features::wallet {

class WalletPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::wallet::WalletPlugin"; }
};

}  // namespace quon_engine::features::wallet
