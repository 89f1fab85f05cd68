// The camera and microphone pages: titled sections of the device and enum
// pickers, the appearance and effect rows and the quality rows, by the
// tab's depth.

#include "screens/settings/view.hpp"
#include "vorla_framework/widgets/settings/composition.hpp"
#include "vorla_framework/widgets/settings/group.hpp"
#include "vorla_framework/widgets/settings/row.hpp"

namespace quon_call_ui::settings {

namespace {

namespace ws = vorla_framework::widgets::settings;
using ws::composition::Section;

// Turns a title key and its rows into one section. A single row becomes the section's content as
// it is, and only two or more are wrapped in a stack entity. Callers pass at least one row, since
// an empty list would also go to `spawn_section_stack`.
Section section(ecs::Commands& commands, const SettingsPageEnv& env, const char* key, std::vector<ecs::Entity> rows) {
  const ecs::Entity content = rows.size() == 1 ? rows.front() : ws::group::spawn_section_stack(rows, commands);
  return Section{env.text(key), content};
}

}  // namespace

// The 0 passed to the row builders selects the camera block, or the camera device kind for the
// picker. The depth flag picks one of two sets with no section in common, and it is read once, so
// switching depth takes a new page.
ecs::Entity spawn_camera_page(ecs::Commands& commands, const SettingsPageEnv& env, const SettingsSnapshot& snapshot) {
  std::vector<Section> sections;
  if (!snapshot.advanced) {
    sections.push_back(section(commands, env, "settings.section.camera",
                               {device_picker_row(commands, env, "settings.field.camera", 0, snapshot),
                                spawn_quality_preset_row(commands, env, 0, snapshot)}));
    // Entries with id 0 don't count as effects: ids {0, 0} or an empty list give no section, while
    // {0, 3} gives one. The whole list is then handed on, id 0 entries included.
    const bool effects = std::any_of(snapshot.camera_effects.begin(), snapshot.camera_effects.end(),
                                     [](const ProcessorEntry& e) { return e.id != 0; });
    if (effects) {
      sections.push_back(section(commands, env, "settings.section.effects",
                                 {spawn_effect_rows(commands, env, 0, snapshot.camera_effects)}));
    }
    sections.push_back(
        section(commands, env, "settings.section.background", {spawn_background_section(commands, env, snapshot)}));
  } else {
    sections.push_back(section(commands, env, "settings.section.capture",
                               {spawn_resolution_row(commands, env, 0, snapshot),
                                spawn_quality_tier_row(commands, env, 0, snapshot)}));
    sections.push_back(
        section(commands, env, "settings.section.encode", {spawn_encoder_rows(commands, env, 0, snapshot)}));
    sections.push_back(section(commands, env, "settings.section.send", {spawn_send_cap_row(commands, env, 0, snapshot)}));
  }
  return ws::composition::spawn_settings_page(commands, env.theme, sections);
}

ecs::Entity spawn_microphone_page(ecs::Commands& commands, const SettingsPageEnv& env,
                                  const SettingsSnapshot& snapshot) {
  std::vector<Section> sections;
  if (!snapshot.advanced) {
    // The two numbers are different scales: 1 is the microphone's device kind, while the 2 for the
    // quality row is a quality target, where the camera page passes 0.
    sections.push_back(section(commands, env, "settings.section.input",
                               {device_picker_row(commands, env, "settings.field.microphone", 1, snapshot),
                                spawn_quality_tier_row(commands, env, 2, snapshot)}));
    sections.push_back(section(commands, env, "settings.section.output",
                               {device_picker_row(commands, env, "settings.field.speaker", 2, snapshot)}));
    // The backend picks the caption below as well as the picker's first value. Any value but
    // `Native` gets the custom caption. The devices projection later updates the picker but not
    // this caption, which is chosen here once.
    const auto backend = static_cast<AudioDspBackend>(snapshot.setting.dsp_backend());
    std::vector<ecs::Entity> processing{
        spawn_localized_row(commands, env, "settings.field.dsp_backend", dsp_backend_options(), backend,
                            EnumPickerBinding<AudioDspBackend>{}),
        ws::row::spawn_caption_row(commands, env.theme,
                                   env.text(backend == AudioDspBackend::Native ? "settings.caption.dsp_native"
                                                                               : "settings.caption.dsp_custom"))
            .row};
    // Only emptiness is tested here, unlike the camera page's check of ids. The 1 selects the
    // audio processors, and appending puts their rows after the backend picker and its caption.
    if (!snapshot.audio_effects.empty()) processing.push_back(spawn_effect_rows(commands, env, 1, snapshot.audio_effects));
    sections.push_back(section(commands, env, "settings.section.processing", std::move(processing)));
  } else {
    sections.push_back(
        section(commands, env, "settings.section.levels", {spawn_input_volume_row(commands, env, snapshot)}));
  }
  return ws::composition::spawn_settings_page(commands, env.theme, sections);
}

}  // namespace quon_call_ui::settings
