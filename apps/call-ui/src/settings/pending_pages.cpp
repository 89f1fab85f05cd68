// Stand-ins for the pages, quality rows and settings readers still being
// built: each page or row shows one "Not available" label, each plugin adds nothing, and the
// transcription settings read as their defaults. Every definition is weak,
// so the real one replaces it wherever it is linked.

#include "base/siphash.hpp"
#include "quon_call_ui/settings/page.hpp"
#include "vorla_framework/widgets/settings/row.hpp"

namespace quon_call_ui::settings {

namespace {
ecs::Entity not_available(ecs::Commands& commands, const SettingsPageEnv& env) {
  return vorla_framework::widgets::settings::row::spawn_row_label(commands, env.theme, "Not available");
}
}  // namespace

[[gnu::weak]] ecs::Entity spawn_screen_quality_page(ecs::Commands& commands, const SettingsPageEnv& env,
                                                    const SettingsSnapshot&) {
  return not_available(commands, env);
}
[[gnu::weak]] ecs::Entity spawn_recording_page(ecs::Commands& commands, const SettingsPageEnv& env,
                                               ecs::std_plugins::Assets<ecs::std_plugins::Mesh>&,
                                               const SettingsSnapshot&) {
  return not_available(commands, env);
}
[[gnu::weak]] ecs::Entity spawn_transcription_page(ecs::Commands& commands, const SettingsPageEnv& env,
                                                   const SettingsSnapshot&) {
  return not_available(commands, env);
}
[[gnu::weak]] ecs::Entity spawn_permissions_page(ecs::Commands& commands, const SettingsPageEnv& env) {
  return not_available(commands, env);
}
[[gnu::weak]] ecs::Entity spawn_stats_page(ecs::Commands& commands, const SettingsPageEnv& env, ecs::Entity,
                                           const CallMetrics&) {
  return not_available(commands, env);
}

[[gnu::weak]] ecs::Entity spawn_quality_tier_row(ecs::Commands& commands, const SettingsPageEnv& env, std::uint8_t,
                                                 const SettingsSnapshot&) {
  return not_available(commands, env);
}
[[gnu::weak]] ecs::Entity spawn_encoder_rows(ecs::Commands& commands, const SettingsPageEnv& env, std::uint8_t,
                                             const SettingsSnapshot&) {
  return not_available(commands, env);
}
[[gnu::weak]] ecs::Entity spawn_input_volume_row(ecs::Commands& commands, const SettingsPageEnv& env,
                                                 const SettingsSnapshot&) {
  return not_available(commands, env);
}

[[gnu::weak]] void PanesPlugin::build(ecs::App&) {}
[[gnu::weak]] void PermissionsPlugin::build(ecs::App&) {}
[[gnu::weak]] void QualityPlugin::build(ecs::App&) {}
[[gnu::weak]] void StatPlugin::build(ecs::App&) {}
[[gnu::weak]] void TranscriptionPlugin::build(ecs::App&) {}

}  // namespace quon_call_ui::settings

namespace quon_call_engine::state::transcription {

[[gnu::weak]] TranscriptionSettings load_settings(const quon_engine::features::call::transcribe::kv::Settings&) {
  TranscriptionSettings out;
  out.texts = {"onnx-community/moonshine-base-ONNX", "wasm", "m", "onnx-community/whisper-base", "wasm", "extractive",
               "anthropic", "", ""};
  return out;
}

}  // namespace quon_call_engine::state::transcription

namespace quon_call_engine::state::setting {

[[gnu::weak]] std::uint64_t text_fingerprint(std::string_view text) {
  std::string fed(text);
  fed.push_back('\xff');
  return base::siphash13(fed.data(), fed.size());
}

}  // namespace quon_call_engine::state::setting
