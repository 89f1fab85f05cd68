/*
 * Builds the camera and microphone settings pages, each a single row label whose text comes from
 * `env.text`; neither page reads the snapshot, so its contents never change the result.
 */
#include "quon_call_ui/settings/page.hpp"
#include "vorla_framework/widgets/settings/row.hpp"

namespace quon_call_ui::settings {

ecs::Entity spawn_camera_page(ecs::Commands& commands, const SettingsPageEnv& env, const SettingsSnapshot&) {
  return vorla_framework::widgets::settings::row::spawn_row_label(commands, env.theme, env.text("settings.tab.camera"));
}

ecs::Entity spawn_microphone_page(ecs::Commands& commands, const SettingsPageEnv& env, const SettingsSnapshot&) {
  return vorla_framework::widgets::settings::row::spawn_row_label(commands, env.theme, env.text("settings.tab.mic"));
}

}  // namespace quon_call_ui::settings
