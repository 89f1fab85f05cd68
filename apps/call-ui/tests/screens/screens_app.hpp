#pragma once
// The call screens in a headless world: the scene, text and widget plugins
// the screens build with, the localisation plugin with the application's
// catalogue, the screen host, and an app-shell entity with the records the
// engine would hold. No window, no GPU; a manual runner drives updates.
// The plugins are added in screens_app.cpp: a test includes the headers of
// what it reads itself.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "call/views/host.hpp"
#include "ecs/app/app.hpp"

namespace quon_call_engine::state::session {
struct PrecallCommand;
}

namespace call::testing {

namespace sp = ::ecs::std_plugins;
namespace fw = ::vorla_framework;
namespace st = ::fenk_protocol::entity::state;

// What the screens asked of the engine. A test reading `commands` includes
// "quon_call_engine/state/session.hpp".
struct Sent {
  int connect_requests = 0;
  std::vector<quon_call_engine::state::session::PrecallCommand> commands;
};

struct ScreensApp {
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
  ecs::Entity shell;

  ScreensApp();

  ecs::World& world() { return app.world(); }
  const Sent& sent();
  void update();
  // A screen root of `screen` under a fresh parent, built by the next update.
  ecs::Entity mount(views::HostedScreen screen);
  void set_status(std::uint8_t status);
  template <class T>
  const T& get(ecs::Entity e) {
    return *world().get<T>(e);
  }
  bool shown(ecs::Entity e);
  void type(ecs::Entity editor, std::string text);
  void press(ecs::Entity owner, ecs::Entity button);
};

}  // namespace call::testing
