/*
 * Registers no systems of its own and only stops the app with a fatal error in `finish` if the
 * button or anchored menu plugin has not been added.
 */
#include "vorla_framework/widgets/select/select.hpp"

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/widgets/menu/anchored/plugin.hpp"
#include "vorla_framework/world/button/button.hpp"

namespace vorla_framework::widgets::select {

void SelectPlugin::build(ecs::App&) {}

void SelectPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added<world::button::WorldButtonPlugin>()) base::fatal("SelectPlugin requires WorldButtonPlugin");
  if (!app.is_plugin_added<menu::anchored::AnchoredMenuPlugin>()) {
    base::fatal("SelectPlugin requires AnchoredMenuPlugin");
  }
}

}  // namespace vorla_framework::widgets::select
