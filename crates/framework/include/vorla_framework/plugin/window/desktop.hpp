#pragma once
// The plugin the application adds for its desktop window, once, after the
// engine's default plugins: the window policy, the caption buttons, then
// `titlebar_gestures` and `apply_chrome` in the update schedule.

#include "ecs/plugin.hpp"

namespace vorla_framework::plugin::window {

struct DesktopWindowPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
};

}  // namespace vorla_framework::plugin::window
