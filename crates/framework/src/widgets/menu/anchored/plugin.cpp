/*
 * Registers the anchored menu's event handlers and systems with the app and checks that the
 * plugins they lean on are present. Observers change the menu state, the Update systems carry it
 * over to visibility, depth and colours, and the PostUpdate systems place and reveal the menus
 * from the computed layout. build does the wiring and finish the checks.
 */
#include "vorla_framework/widgets/menu/anchored/plugin.hpp"

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "ecs/conditions.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/plugin/modal/modal.hpp"
#include "vorla_framework/widgets/menu/anchored/input.hpp"
#include "vorla_framework/widgets/menu/anchored/project.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"

namespace vorla_framework::widgets::menu::anchored {

void AnchoredMenuPlugin::build(ecs::App& app) {
  // The bridge's plugin inserts the pacer too; a headless app gets its own.
  app.init_resource<Pacer>();
  app.add_observer<&press_trigger>()
      .add_observer<&activate_trigger>()
      .add_observer<&hover_trigger>()
      .add_observer<&open_requested>()
      .add_observer<&close_requested>()
      .add_observer<&switch_hovered_bar_item>()
      .add_observer<&navigate_bar_requested>()
      .add_observer<&dismiss_modal>()
      .add_observer<&dismiss_barrier>()
      .add_observer<&press_row>()
      .add_observer<&release_row>()
      .add_observer<&cancel_pointer>()
      .add_observer<&hover_row>()
      .add_observer<&leave_row>()
      .add_observer<&activate_requested>();
  // The run condition spares an app without menus all of this work. Running before Present lets
  // the button presenter see this frame's row colours and interaction states.
  app.add_systems(ecs::Update,
                  ecs::group(ecs::system<&navigate>(), ecs::system<&project_changed_menus>(),
                             ecs::system<&project_menu_depths>(), ecs::system<&project_changed_indicators>(),
                             ecs::system<&project_popup_selection>(), ecs::system<&project_dropdown_rows>())
                      .before(world::button::WorldButtonSystems::Present)
                      .run_if<&ecs::any_with_component<AnchoredMenuState>>());
  // Placement measures nodes, so it has to wait for the layout's results; in Update it would work
  // with the sizes of the previous frame.
  app.add_systems(ecs::PostUpdate,
                  ecs::group(ecs::system<&place_visible_menus>(), ecs::system<&reveal_prepared_menus>())
                      .in_set(world::ui_layout::UiLayoutSystems::PostCompute)
                      .run_if<&ecs::any_with_component<AnchoredMenuState>>());
}

// navigate and the depth systems take ModalStack, and project_dropdown_rows takes Theme, as plain
// resources rather than optional ones, so a missing plugin is reported here by name.
void AnchoredMenuPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("AnchoredMenuPlugin requires CorePlugin");
  if (!app.is_plugin_added<plugin::modal::ModalPlugin>()) base::fatal("AnchoredMenuPlugin requires ModalPlugin");
  if (!app.is_plugin_added<world::button::WorldButtonPlugin>()) {
    base::fatal("AnchoredMenuPlugin requires WorldButtonPlugin");
  }
  if (!app.is_plugin_added<world::overlay::OverlayLayoutPlugin>()) {
    base::fatal("AnchoredMenuPlugin requires OverlayLayoutPlugin");
  }
  if (!app.is_plugin_added<theme::ThemePlugin>()) base::fatal("AnchoredMenuPlugin requires ThemePlugin");
}

}  // namespace vorla_framework::widgets::menu::anchored
