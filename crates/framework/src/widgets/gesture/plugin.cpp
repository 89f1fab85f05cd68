/*
 * Sets up gesture recognition for an app: shared resources go in first, then the per-update
 * systems, then the pointer observers. The observers record presses, drags and clicks in
 * components on the target entity, and the systems advance what depends on time or must wait for
 * an update. Both sides meet in the gesture arenas, where recognizers compete for one pointer's
 * press. The finish step stops the program if a plugin the recognizers rely on is absent.
 */
#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/time.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "widgets/gesture/recognizers.hpp"

namespace vorla_framework::widgets::gesture {

void GesturePlugin::build(ecs::App& app) {
  using namespace detail;
  app.init_resource<GestureArenas>();
  // The bridge's plugin inserts the pacer too; a headless app gets its own.
  app.init_resource<Pacer>();
  // Both tick systems write the pacer, but under different key types, so one that has nothing
  // waiting does not clear the other's wake-up.
  app.add_systems(ecs::Update, ecs::group(ecs::system<&tick_long_press>(), ecs::system<&deliver_hover_changes>(),
                                          ecs::system<&arena::sweep_gesture_arenas>(),
                                          ecs::system<&tick_double_tap>()));
  // Several observers share one event type, such as Press for long press, tap, pan and pinch. A
  // click needs no fixed order between tap_clicked and long_press_clicked, because both first
  // settle a long press that is still due.
  app.add_observer<&hover_over>()
      .add_observer<&hover_out>()
      .add_observer<&hover_cancel>()
      .add_observer<&long_press_started>()
      .add_observer<&long_press_clicked>()
      .add_observer<&long_press_released>()
      .add_observer<&long_press_cancelled>()
      .add_observer<&long_press_left>()
      .add_observer<&long_press_dragged>()
      .add_observer<&tap_pressed>()
      .add_observer<&tap_dragged>()
      .add_observer<&tap_released>()
      .add_observer<&tap_cancelled>()
      .add_observer<&tap_drag_ended>()
      .add_observer<&tap_left>()
      .add_observer<&tap_clicked>()
      .add_observer<&pan_pressed>()
      .add_observer<&pan_drag_started>()
      .add_observer<&pan_dragged>()
      .add_observer<&pan_drag_ended>()
      .add_observer<&pan_cancelled>()
      .add_observer<&pinch_pressed>()
      .add_observer<&pinch_dragged>()
      .add_observer<&pinch_released>()
      .add_observer<&pinch_cancelled>()
      .add_observer<&pinch_drag_ended>();
}

void GesturePlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added<ecs::std_plugins::PickingPlugin>()) {
    base::fatal(
        "GesturePlugin requires the engine's picking plugin: use the default plugin group or add "
        "ecs::std_plugins::PickingPlugin explicitly");
  }
  // The long-press countdown and the double-tap deadline are both measured on this plugin's clock.
  if (!app.is_plugin_added<ecs::std_plugins::TimePlugin>()) {
    base::fatal(
        "GesturePlugin requires the engine's time plugin: use the default plugin group or add "
        "ecs::std_plugins::TimePlugin explicitly");
  }
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("GesturePlugin requires CorePlugin");
}

}  // namespace vorla_framework::widgets::gesture
