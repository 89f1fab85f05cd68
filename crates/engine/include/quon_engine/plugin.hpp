#pragma once
// The engine pair a host adds, in this order:
//
//   app.add_plugins(quon_engine::PlatformServicesPlugin{"quon-call", ns});
//   app.add_plugins(quon_engine::EnginePlugin{});
//
// PlatformServicesPlugin creates the transport-event and storage-result
// sources, starts the storage worker, then the transport, creates the
// engine resources and inserts the twelve platform service resources.
// EnginePlugin draws the process's snowflake node identifier, spawns the
// app-shell entity, registers the engine's messages, adds the feature
// plugins and, at finish, checks that every service resource is present.
// Both are unique. The host also provides the framework's ReactiveUpdatePacer
// and clock (the core and time plugins, or the resources themselves): the
// sign-up plugin's finish stops start-up without the pacer.

#include <filesystem>
#include <optional>
#include <string>

#include "ecs/plugin.hpp"
#include "quon_engine/app/app.hpp"

namespace quon_engine {

class EnginePlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
  std::string name() const override { return "quon_engine::EnginePlugin"; }
};

class PlatformServicesPlugin final : public ecs::Plugin {
 public:
  PlatformServicesPlugin(std::string instance_name, resources::storage::SecureNamespace secure_namespace = {})
      : instance_name_(std::move(instance_name)), secure_namespace_(std::move(secure_namespace)) {}

  // Stores under `dir` instead of the instance's data directory (tests).
  PlatformServicesPlugin& with_storage_dir(std::filesystem::path dir) {
    storage_dir_ = std::move(dir);
    return *this;
  }
  PlatformServicesPlugin& with_factories(app::PlatformServiceFactories f) {
    factories_ = std::move(f);
    return *this;
  }

  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::PlatformServicesPlugin"; }

 private:
  std::string instance_name_;
  resources::storage::SecureNamespace secure_namespace_;
  std::optional<std::filesystem::path> storage_dir_;
  app::PlatformServiceFactories factories_;
};

}  // namespace quon_engine
