/*
 * Assembles the call interface from its plugins and supplies a default layout resource. `build`
 * adds the settings, tiling, picker and in-call parts, while `finish` stops the program if the
 * participant tile plugin, which `build` does not add itself, is absent.
 */
#include "quon_call_ui/lib.hpp"

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "screens/incall/view.hpp"
#include "quon_call_ui/layout.hpp"
#include "quon_call_ui/messages.hpp"
#include "screens/picker/view.hpp"
#include "screens/settings/view.hpp"
#include "quon_call_ui/tile/mod.hpp"
#include "vorla_framework/widgets/participant_tile/participant_tile.hpp"

namespace quon_call_ui {

void CallUiPlugin::build(ecs::App& app) {
  // A layout inserted before this plugin is kept; only a missing one gets the defaults.
  if (!app.world().contains_resource<layout::CallSettingsLayout>()) {
    app.insert_resource(layout::CallSettingsLayout{});
  }
  // The application's localisation set-up may have added the catalogue.
  if (!app.is_plugin_added<messages::MessagesPlugin>()) app.add_plugins(messages::MessagesPlugin{});
  app.add_plugins(settings::SettingsPlugin{});
  app.add_plugins(tile::TilingPlugin{});
  app.add_plugins(picker::PickerPlugin{});
  app.add_plugins(active::InCallPlugin{});
}

void CallUiPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added<vorla_framework::widgets::participant_tile::ParticipantTilePlugin>()) {
    base::fatal("CallUiPlugin requires ParticipantTilePlugin to project live tile state");
  }
}

}  // namespace quon_call_ui
