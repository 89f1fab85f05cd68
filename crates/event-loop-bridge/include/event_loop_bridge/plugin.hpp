#pragma once
// `BridgePlugin`: installs the windowing event loop as the application's
// runner, with the bridge's resources, the raw window-event message, the
// window-added wake, the Ctrl-C wake and the window systems of the last
// schedule (see system.hpp).
//
// `app.run()` then returns the application's exit outcome (an error with
// code 1 when the loop ended without one); the process entry exits with it.

#include <functional>
#include <memory>
#include <string>

#include "ecs/plugin.hpp"
#include "windowing/backend.hpp"

namespace event_loop_bridge {

struct BridgePlugin : ecs::Plugin {
  // Makes the event loop at build time; one loop per process.
  std::function<std::unique_ptr<windowing::WindowingBackend>()> make_backend;

  // The SDL2 event loop; a process that cannot build one (no display, or
  // a loop already built) stops with "Failed to build event loop".
  BridgePlugin();
  explicit BridgePlugin(std::function<std::unique_ptr<windowing::WindowingBackend>()> make)
      : make_backend(std::move(make)) {}
  void build(ecs::App& app) override;
  std::string name() const override { return "event_loop_bridge::BridgePlugin"; }
};

}  // namespace event_loop_bridge
