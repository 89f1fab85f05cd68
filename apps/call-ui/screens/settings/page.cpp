/*
 * Connects the settings pages to the rest of the dialog in both directions: a row's edit goes out
 * as one triggered command, and a tab value selects the builder of its page. A settings edit
 * passes its list on unchanged, while an effect edit arrives packed into 32 bits and is unpacked
 * into a typed edit first. An unknown effect kind or tab ends in base::fatal.
 */
#include "screens/settings/page.hpp"

#include "base/check.hpp"

namespace quon_call_ui::settings {

namespace effect = quon_call_engine::state::effect;

void send_row_edit(ecs::Commands& commands, RowEdit edit) {
  if (auto* settings = std::get_if<SettingsEdit>(&edit)) {
    commands.trigger(quon_call_engine::state::setting::CallSettingsUpdate{std::move(settings->edits), settings->apply});
    return;
  }
  const EffectEdit& e = std::get<EffectEdit>(edit);
  // For example, 0x00280001 is kind 1 with strength 0x28, or 40, and 0x0100 is kind 0 with the
  // enabled bit set.
  const std::uint8_t kind = static_cast<std::uint8_t>(e.value & 0xFFU);
  const std::uint8_t second = static_cast<std::uint8_t>((e.value >> 8) & 0xFFU);
  const auto send = [&](effect::EffectEdit value) {
    commands.trigger(effect::CallEffectUpdate{std::move(value), e.processor, e.audio});
  };
  switch (kind) {
    case 0: send(effect::EffectEdit{effect::EffectEdit::Enabled{(second & 1U) != 0}}); return;
    case 1: send(effect::EffectEdit{effect::EffectEdit::Strength{static_cast<std::uint16_t>(e.value >> 16)}}); return;
    case 2: send(effect::EffectEdit{effect::EffectEdit::Mode{second}}); return;
    default: base::fatal("an effect edit's kind must be 0, 1 or 2");
  }
}

ecs::Entity spawn_tab_page(ecs::Commands& commands, const SettingsPageEnv& env,
                           ecs::std_plugins::Assets<ecs::std_plugins::Mesh>& meshes, const SettingsSnapshot& snapshot,
                           SettingsTab tab) {
  switch (tab) {
    case SettingsTab::Camera: return spawn_camera_page(commands, env, snapshot);
    case SettingsTab::Screen: return spawn_screen_quality_page(commands, env, snapshot);
    case SettingsTab::Microphone: return spawn_microphone_page(commands, env, snapshot);
    case SettingsTab::Recording: return spawn_recording_page(commands, env, meshes, snapshot);
    case SettingsTab::Transcription: return spawn_transcription_page(commands, env, snapshot);
    case SettingsTab::Permissions: return spawn_permissions_page(commands, env);
    case SettingsTab::Stats: return spawn_stats_page(commands, env, snapshot.root, snapshot.metrics);
  }
  // The switch has no default, so compilers can warn about an enumerator without a page; a value
  // outside the enumerators lands here.
  base::fatal("settings tab must be 0 to 6");
}

}  // namespace quon_call_ui::settings
