/*
 * Wires flashes and transitions into the app: two ticks in Update and two observers, one starting
 * transitions and one clearing flashes that lose their parent.
 */
#include "vorla_framework/motion/plugin.hpp"

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "ecs/conditions.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/motion/flash.hpp"
#include "vorla_framework/motion/transition.hpp"

namespace vorla_framework::motion {

void MotionPlugin::build(ecs::App& app) {
  app.init_resource<ReduceMotion>();
  app.init_resource<Pacer>();
  app.add_systems(ecs::Update, ecs::system<&flash::tick_flashes>());
  app.add_systems(ecs::Update, ecs::system<&tick_transitions>().run_if<&transitions_pending>());
  app.add_observer<&begin_transition>();
  app.add_observer<&flash::despawn_orphaned_flash>();
}

void MotionPlugin::finish(ecs::App& app) {
  // Checked in finish so that CorePlugin may be added before or after this plugin.
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("MotionPlugin requires CorePlugin");
}

}  // namespace vorla_framework::motion
