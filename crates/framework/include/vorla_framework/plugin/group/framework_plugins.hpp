#pragma once
// The framework's plugins as one ordered group: assets, the core plugin,
// permissions and menus, motion and themes, the world's scene plugins, the
// widgets, navigation and focus, then the desktop window, media queries,
// cursor, clipboard, the video bridge and localisation. An application adds
// it after the engine's default plugins, the event loop bridge and the
// renderer, and before its own:
//
//   app.add_plugins(vorla_framework::plugin::group::FrameworkPlugins{});

#include "ecs/app/app.hpp"

namespace vorla_framework::plugin::group {

struct FrameworkPlugins {
  ecs::PluginGroupBuilder build() const;
};

}  // namespace vorla_framework::plugin::group
