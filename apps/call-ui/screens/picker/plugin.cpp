// The share picker's plugin: its observers, and its systems in their set.

#include "screens/picker/view.hpp"

#include "ecs/app/app.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"

namespace quon_call_ui::picker {

// The two observers listen across the app and filter by component. The systems run in PostUpdate
// as a chain, mounting first, and their set sits inside the framework's UI structure set, so
// ordering given to that set covers them too.
void PickerPlugin::build(ecs::App& app) {
  app.add_observer<&select_source>();
  app.add_observer<&dismiss_picker_dialog>();
  app.configure_sets(ecs::PostUpdate,
                     ecs::Configs(PickerMount::Systems).in_set(vorla_framework::plugin::core::VorlaUiStructure::Systems));
  app.add_systems(ecs::PostUpdate,
                  ecs::chain(ecs::system<&mount_picker_views>(), ecs::system<&sync_sources>(),
                             ecs::system<&sync_previews>(), ecs::system<&sync_picker_dialog_size>())
                      .in_set(PickerMount::Systems));
}

}  // namespace quon_call_ui::picker
