#pragma once
// The motion plugin: `ReduceMotion`, transitions and flashes.
// Finish: "MotionPlugin requires CorePlugin".

#include "ecs/plugin.hpp"

namespace vorla_framework::motion {

struct MotionPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::motion
