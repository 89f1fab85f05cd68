// Stand-ins for the shared rows still being built: each shows one "Not
// available" label. Every definition is weak, so the real one replaces it
// wherever it is linked.

#include "quon_call_ui/settings/page.hpp"
#include "vorla_framework/widgets/settings/row.hpp"

namespace quon_call_ui::settings {

namespace {
ecs::Entity not_available(ecs::Commands& commands, const SettingsPageEnv& env) {
  return vorla_framework::widgets::settings::row::spawn_row_label(commands, env.theme, "Not available");
}
}  // namespace

[[gnu::weak]] ecs::Entity spawn_quality_preset_row(ecs::Commands& commands, const SettingsPageEnv& env, std::uint8_t,
                                                   const SettingsSnapshot&) {
  return not_available(commands, env);
}
[[gnu::weak]] ecs::Entity spawn_send_cap_row(ecs::Commands& commands, const SettingsPageEnv& env, std::uint8_t,
                                             const SettingsSnapshot&) {
  return not_available(commands, env);
}

}  // namespace quon_call_ui::settings
