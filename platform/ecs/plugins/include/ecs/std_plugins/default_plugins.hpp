#pragma once
// The default plugin group, in order: window (replaceable with
// `builder.set(WindowPlugin{...})`), input, time, transform, hierarchy,
// visibility, assets, images, meshes, cameras, picking, headless widgets,
// input focus, accessibility and the terminal interrupt. Sub-app
// extraction lives in the core `App` (`insert_sub_app`) and needs no plugin
// here. The event-loop bridge and the renderer groups are appended by their
// own libraries; tab and directional navigation are added by the app.

#include "ecs/app/app.hpp"

namespace ecs::std_plugins {

struct DefaultPlugins {
  PluginGroupBuilder build();
};

}  // namespace ecs::std_plugins
