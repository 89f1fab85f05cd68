#include "quon_call_ui/lib.hpp"

#include "base/check.hpp"
#include "quon_call_ui/messages.hpp"
#include "quon_call_ui/tile/mod.hpp"
#include "vorla_framework/widgets/participant_tile/participant_tile.hpp"

namespace quon_call_ui {

void CallUiPlugin::build(ecs::App& app) { app.add_plugins(messages::MessagesPlugin{}).add_plugins(tile::TilingPlugin{}); }

void CallUiPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added<vorla_framework::widgets::participant_tile::ParticipantTilePlugin>()) {
    base::fatal("CallUiPlugin requires ParticipantTilePlugin to project live tile state");
  }
}

}  // namespace quon_call_ui
