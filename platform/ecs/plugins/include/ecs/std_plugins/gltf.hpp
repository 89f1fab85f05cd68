#pragma once
// glTF support for the standard material. There is no glTF loader in this
// engine, so the plugin registers nothing; it exists so that the renderer's
// material plugin can depend on it by name.

#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"

namespace ecs::std_plugins {

struct GltfStandardMaterialPlugin : Plugin {
  void build(App&) override {}
};

}  // namespace ecs::std_plugins
