// The appearance and effect rows: the preset and background tables, the
// observers that turn a choice into a row edit, the projection that keeps
// shown rows in step with the records, and the row builders.

#include "screens/settings/panes/appearance.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/widgets/choice/choice.hpp"
#include "vorla_framework/widgets/settings/group.hpp"
#include "vorla_framework/widgets/settings/navigation.hpp"
#include "vorla_framework/widgets/text/default_style.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace quon_call_ui::settings {

namespace {

namespace ws = vorla_framework::widgets::settings;
namespace choice = vorla_framework::widgets::choice;
namespace panel = vorla_framework::world::panel;
using vorla_framework::widgets::theme::ThemeColor;
using appearance::ProcessingMode;

struct EffectRow {
  std::uint8_t id;
  const char* key;
  bool slider;
};
// The ids are the processor ids found in ProcessorEntry, so they must match the call state's
// numbering. An id without a row here still gets a switch, labelled with its number.
constexpr std::array<EffectRow, 7> EFFECT_ROWS = {{
    {1, "settings.effect.saturation", true},
    {2, "settings.effect.brightness", true},
    {3, "settings.effect.contrast", true},
    {64, "settings.effect.noise_suppression", true},
    {65, "settings.effect.echo_cancellation", false},
    {66, "settings.effect.auto_gain", true},
    {67, "settings.effect.voice_activity", false},
}};
// Returns a pointer into the constant table, valid for the whole run, or null for an id the table
// lacks.
const EffectRow* effect_row(std::uint8_t id) {
  for (const EffectRow& row : EFFECT_ROWS) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

struct BlurEntry {
  std::uint8_t strength;
  const char* key;
};
// A chip shows as selected only on an exact match with the stored strength: 50 selects the second,
// while 60 selects none.
constexpr std::array<BlurEntry, 3> BLUR_ENTRIES = {{{25, "settings.blur.light"},
                                                    {50, "settings.blur.balanced"},
                                                    {100, "settings.blur.strong"}}};

// Stored strengths are 16 bits wide but the sliders end at 100, so 250 is shown as 100. The record
// itself is not changed.
std::uint16_t capped(std::uint16_t strength) { return std::min<std::uint16_t>(strength, 100); }

std::string readout(float value) { return appearance::percent_readout(value); }

// The stored name may hold arbitrary bytes. One that is not valid UTF-8 counts as no name, so it
// can never select a picture chip.
std::optional<std::string_view> picture_name(const CallSettingState& setting) {
  const std::string_view name = setting.background_image();
  if (!base::utf8::valid(name)) return std::nullopt;
  return name;
}

// An empty match gives the "custom" text. Otherwise the index must be below 4, which holds for
// results of matching_preset, and it must have been found with the same target.
std::string preset_description(std::optional<std::size_t> match, std::uint8_t target,
                               const vorla_framework::l10n::Catalog& catalog) {
  if (!match) return catalog.text("settings.custom");
  return catalog.text(appearance::video_presets(target)[*match].description_key);
}

}  // namespace

namespace appearance {

// The position in each table is the tab index of the preset row, so reordering entries changes
// what a tab sends. Each entry holds the description key, resolution, frame rate and bitrate.
// Target 0 is the camera; every other value reads the screen table.
const std::array<VideoPreset, 4>& video_presets(std::uint8_t target) {
  static constexpr std::array<VideoPreset, 4> CAMERA = {{{"settings.camera.low_description", 1, 30, 250},
                                                          {"settings.camera.balanced_description", 2, 30, 1500},
                                                          {"settings.camera.high_description", 3, 30, 4000},
                                                          {"settings.camera.max_description", 3, 60, 8000}}};
  static constexpr std::array<VideoPreset, 4> SCREEN = {{{"settings.screen.low_description", 2, 30, 2500},
                                                          {"settings.screen.balanced_description", 3, 30, 5000},
                                                          {"settings.screen.high_description", 3, 60, 8000},
                                                          {"settings.screen.max_description", 4, 60, 10000}}};
  return target == 0 ? CAMERA : SCREEN;
}

// Finds the preset that the records currently amount to. The camera at resolution 3 and frame rate
// 60 gives index 3; resolution 2 at 60 is in no camera entry and gives nullopt, shown as custom.
std::optional<std::size_t> matching_preset(std::uint8_t target, const CallSettingState& setting) {
  const std::uint8_t resolution = target == 0 ? setting.camera_resolution() : setting.screen_resolution();
  const std::uint16_t frame_rate = target == 0 ? setting.camera_frame_rate() : setting.screen_frame_rate();
  const auto& presets = video_presets(target);
  for (std::size_t i = 0; i < presets.size(); ++i) {
    // Bitrate is not compared, so a preset stays matched when only the bitrate differs. Within
    // each table the pairs of resolution and frame rate must therefore stay distinct, or the
    // earlier entry would hide the later one.
    if (presets[i].resolution == resolution && presets[i].frame_rate == frame_rate) return i;
  }
  return std::nullopt;
}

// Chips store their position in this table and background_picked looks the entry up again by it,
// so both must use the same order. The picture name is read only for mode 2; the two colours are
// the sRGB ends of the preview swatch.
const std::array<BackgroundEntry, 5>& background_entries() {
  static constexpr std::array<BackgroundEntry, 5> ENTRIES = {{
      {"settings.background.none", 0, "", {0.165F, 0.165F, 0.18F}, {0.227F, 0.227F, 0.243F}},
      {"settings.background.blur", 1, "", {0.3F, 0.32F, 0.35F}, {0.482F, 0.514F, 0.561F}},
      {"settings.background.aurora", 2, "aurora", {0.086F, 0.196F, 0.29F}, {0.478F, 0.31F, 0.749F}},
      {"settings.background.dune", 2, "dune", {0.847F, 0.69F, 0.471F}, {0.706F, 0.533F, 0.353F}},
      {"settings.background.slate", 2, "slate", {0.137F, 0.153F, 0.18F}, {0.243F, 0.275F, 0.314F}},
  }};
  return ENTRIES;
}

bool background_selected(const BackgroundEntry& entry, const CallSettingState& setting) {
  // Mode 2 is shared by several pictures, so the mode alone cannot tell their chips apart and the
  // name must match too. With mode 2 and a name outside the table, no chip is selected.
  if (entry.mode == 2) {
    const std::optional<std::string_view> name = picture_name(setting);
    return setting.background_mode() == 2 && name && *name == entry.picture;
  }
  return setting.background_mode() == entry.mode;
}

// Converts a slider position to the whole percent that an edit carries: 41.6 becomes 42, -3
// becomes 0 and 130 becomes 100.
std::uint16_t strength_percent(float value) {
  // NaN passes through std::clamp unchanged, and converting it to an integer is undefined
  // behaviour, so it is caught first.
  if (std::isnan(value)) return 0;
  return static_cast<std::uint16_t>(std::clamp(std::round(value), 0.0F, 100.0F));
}

std::string percent_readout(float value) {
  const float rounded = std::isnan(value) ? 0.0F : std::clamp(std::round(value), 0.0F, 255.0F);
  return fmt::format("{}%", static_cast<int>(rounded));
}

// Packs the new strength for send_row_edit. Sliders without a percent binding raise the same event
// and are ignored here.
void percent_slider_changed(ecs::On<ws::row::SliderRowChanged> event, ecs::Query<const PercentSliderBinding&> bindings,
                            ecs::Commands commands) {
  auto found = bindings.get(event->target);
  if (!found) return;
  const PercentSliderBinding& binding = *found;
  // Kind 1 sits in the low byte and the percent in the upper half: 40 gives 1 | (40 << 16), which
  // is 0x00280001.
  const std::uint32_t value = 1U | (static_cast<std::uint32_t>(strength_percent(event->value)) << 16);
  send_row_edit(commands, EffectEdit{value, binding.processor, binding.list == 1});
}

// Expands one tab choice into the settings it stands for. Camera tab 1 sends resolution 2, frame
// rate 30 and bitrate 1500.
void video_preset_changed(ecs::On<vorla_framework::widgets::tabs::TabChanged> event,
                          ecs::Query<const VideoPresetBinding&> bindings, ecs::Commands commands) {
  auto found = bindings.get(event->target);
  // The index reads a table of four entries, so anything above 3 is dropped before the lookup.
  if (!found || event->index > 3) return;
  const VideoPresetBinding& binding = *found;
  const VideoPreset& preset = video_presets(binding.target)[event->index];
  const bool screen = binding.target != 0;
  // All three edits travel in one list and so reach the call state as a single update, with no
  // separate command for a half-changed preset. This is the one edit here that sets the apply
  // flag.
  send_row_edit(commands, SettingsEdit{{CallSettingEdit{CallSettingEdit::Resolution{screen, preset.resolution}},
                                        CallSettingEdit{CallSettingEdit::FrameRate{screen, preset.frame_rate}},
                                        CallSettingEdit{CallSettingEdit::Bitrate{screen, preset.bitrate}}},
                                       true});
}

void effect_switch_changed(ecs::On<ws::row::SwitchRowChanged> event, ecs::Query<const EffectSwitchBinding&> bindings,
                           ecs::Commands commands) {
  auto found = bindings.get(event->target);
  if (!found) return;
  const EffectSwitchBinding& binding = *found;
  // Kind 0 leaves the low byte zero, so the value is 0x0100 for on and 0 for off.
  const std::uint32_t value = (event->on ? 1U : 0U) << 8;
  send_row_edit(commands, EffectEdit{value, binding.processor, binding.list == 1});
}

// Runs for every activated button, as does blur_preset_picked; the binding type on the entity
// decides which of the two acts, and other buttons are ignored by both.
void background_picked(ecs::On<vorla_framework::widgets::button::ButtonActivated> event,
                       ecs::Query<const BackgroundBinding&> bindings, ecs::Commands commands) {
  auto found = bindings.get(event->entity);
  if (!found) return;
  const BackgroundBinding& binding = *found;
  if (binding.index > 4) return;
  const BackgroundEntry& entry = background_entries()[binding.index];
  SettingsEdit edit;
  edit.edits.push_back(CallSettingEdit{CallSettingEdit::BackgroundMode{entry.mode}});
  // Only pictures carry a name. Choosing none or blur sends the mode alone, so this edit leaves
  // the stored picture name as it was.
  if (entry.mode == 2) {
    edit.edits.push_back(CallSettingEdit{
        CallSettingEdit::BackgroundName{quon_engine::features::call::settings::DeviceText::from_str_truncated(entry.picture)}});
  }
  send_row_edit(commands, std::move(edit));
}

void blur_preset_picked(ecs::On<vorla_framework::widgets::button::ButtonActivated> event,
                        ecs::Query<const BlurPresetBinding&> bindings, ecs::Commands commands) {
  auto found = bindings.get(event->entity);
  if (!found) return;
  const BlurPresetBinding& binding = *found;
  // Sends the strength without a mode edit. The blur chips are built only while the background
  // mode is 1, so the mode is already set when one is picked.
  send_row_edit(commands, SettingsEdit{{CallSettingEdit{CallSettingEdit::BlurStrength{binding.strength}}}, false});
}

void segmentation_picked(ecs::On<vorla_framework::widgets::overlay::SelectDropdown<ProcessingMode>> event,
                         ecs::Query<const SegmentationPicker&> pickers, ecs::Commands commands) {
  // Other dropdowns may select the same value type, so the target must carry the picker marker.
  if (!pickers.get(event->target)) return;
  // Kind 2 with the mode in the second byte: a mode value of 2 gives 0x0202. The edit goes to
  // processor 0 of the camera list, the entry that sync reads the mode back from.
  const std::uint32_t value = 2U | (static_cast<std::uint32_t>(event->value) << 8);
  send_row_edit(commands, EffectEdit{value, 0, false});
}

// Brings the rows that exist in line with the records: segmentation dropdowns, preset bars with
// their captions, sliders and switches. It neither spawns nor removes rows and does not touch
// background or blur chips, whose selection is fixed when spawn_background_section builds them.
void sync(ChangedAppearanceShell shell, SegmentationDropdowns segmentation, ecs::Query<const VideoPresetBinding&> presets,
          PresetSelections selections, ecs::Query<ecs::Mut<vorla_framework::world::text::LabelValue>> labels,
          ecs::Query<ecs::Entity, const PercentSliderBinding&> sliders,
          ecs::Query<ecs::Entity, const EffectSwitchBinding&> switches,
          ecs::Option<ecs::Res<vorla_framework::l10n::Localizations>> locale,
          ecs::Option<ecs::Res<vorla_framework::l10n::LocalizationsConfig>> config, ecs::Commands commands,
          ecs::Local<std::optional<vorla_framework::l10n::Catalog>> catalog) {
  for (auto [setting, camera_state, audio_state] : shell) {
    const std::vector<ProcessorEntry> camera = quon_call_engine::state::effect::processor_entries(camera_state);
    const std::vector<ProcessorEntry> audio = quon_call_engine::state::effect::processor_entries(audio_state);
    // Both branches of the conditional are const vectors of the same type, so the loop runs over
    // the originals without a copy. The returned pointers rely on that, and stay valid until this
    // pass of the outer loop ends.
    const auto find = [&](std::uint8_t list, std::uint8_t id) -> const ProcessorEntry* {
      for (const ProcessorEntry& entry : list == 0 ? camera : audio) {
        if (entry.id == id) return &entry;
      }
      return nullptr;
    };

    const ProcessorEntry* segmenter = find(0, 0);
    // A missing processor 0 and every mode other than 2 show as Mode1.
    const ProcessingMode mode = segmenter && segmenter->mode == 2 ? ProcessingMode::Mode2 : ProcessingMode::Mode1;
    for (auto value : segmentation) {
      // Here and in the preset block below, get_mut is called only when the value differs, so a
      // component that is already right is not written.
      if (value.get().value != mode) value.get_mut().value = mode;
    }

    for (const VideoPresetBinding& binding : presets) {
      const std::optional<std::size_t> match = matching_preset(binding.target, setting);
      // The binding refers to the selection and caption entities by id. Each is looked up
      // separately, so if one is gone the other is still updated.
      if (auto found = selections.get(binding.selection)) {
        auto& [index, present] = *found;
        // Without a match the old index stays in place and the presence flag alone turns false, so
        // the index means something only while that flag is true.
        if (match && index.get().index != *match) index.get_mut().index = *match;
        if (present.get().value != match.has_value()) present.get_mut().value = match.has_value();
      }
      if (auto label = labels.get(binding.description)) {
        std::string text = preset_description(match, binding.target, cached_catalogue(*catalog, locale, config));
        if ((*label).get().text != text) (*label).get_mut().text = std::move(text);
      }
    }

    for (auto [row, binding] : sliders) {
      // A row whose processor is no longer in the list keeps the value it last showed.
      if (const ProcessorEntry* entry = find(binding.list, binding.processor)) {
        // Unlike the components above, sliders and switches are set through a triggered command,
        // sent for each bound row without comparing the old value.
        commands.trigger(ws::row::set_slider_row_value(row, static_cast<float>(capped(entry->strength))));
      }
    }
    for (auto [row, binding] : switches) {
      if (const ProcessorEntry* entry = find(binding.list, binding.processor)) {
        commands.trigger(ws::row::set_switch_row_value(row, entry->enabled));
      }
    }
  }
}

// The observers are registered once for the whole app, not per row. Each one finds its row through
// a binding component, so a newly spawned row works as soon as its binding is inserted.
void AppearancePlugin::build(ecs::App& app) {
  app.add_observer<&percent_slider_changed>();
  app.add_observer<&video_preset_changed>();
  app.add_observer<&effect_switch_changed>();
  app.add_observer<&background_picked>();
  app.add_observer<&blur_preset_picked>();
  app.add_observer<&segmentation_picked>();
  // Membership of this set puts the projection before the dialog's synchronisation.
  app.add_systems(ecs::Update, ecs::system<&sync>().in_set(SettingsProjection::Project));
}

}  // namespace appearance

// Builds a switch for each processor and, where it applies, an intensity slider right below it.
// The list number goes into the bindings, where 1 marks an edit as audio, so it must name the list
// that the entries came from.
ecs::Entity spawn_effect_rows(ecs::Commands& commands, const SettingsPageEnv& env, std::uint8_t list,
                              const std::vector<ProcessorEntry>& entries) {
  std::vector<ecs::Entity> rows;
  for (const ProcessorEntry& entry : entries) {
    // Id 0 is the processor whose mode the segmentation dropdown edits, so it gets no switch here.
    if (entry.id == 0) continue;
    const EffectRow* known = effect_row(entry.id);
    // fmt prints a uint8_t as a number, so an unknown id 70 is labelled "70".
    const std::string label = known ? env.text(known->key) : fmt::format("{}", entry.id);
    const ecs::Entity toggle =
        ws::row::spawn_switch_row(commands, env.theme, ws::switch_control(), label, entry.enabled);
    commands.entity(toggle).insert(appearance::EffectSwitchBinding{list, entry.id});
    rows.push_back(toggle);
    // The slider exists only while the effect is on. Since sync cannot add or remove rows,
    // switching an effect shows or hides its slider only when these rows are built again. Ids 65
    // and 67 have a switch alone; an unknown id gets a slider too.
    if (entry.enabled && entry.id != 65 && entry.id != 67) {
      const ecs::Entity slider =
          ws::row::spawn_slider_row(commands, env.theme, ws::slider_control(), env.text("settings.field.intensity"),
                                    &readout, static_cast<float>(capped(entry.strength)), 0.0F, 100.0F, 0, std::nullopt);
      commands.entity(slider).insert(appearance::PercentSliderBinding{list, entry.id});
      rows.push_back(slider);
    }
  }
  return ws::group::spawn_section_stack(rows, commands);
}

// Builds the tab bar and, below it, a caption describing the preset in effect. Both start from the
// same match, so they agree before sync first runs.
ecs::Entity spawn_quality_preset_row(ecs::Commands& commands, const SettingsPageEnv& env, std::uint8_t target,
                                     const SettingsSnapshot& snapshot) {
  const std::optional<std::size_t> match = appearance::matching_preset(target, snapshot.setting);
  ws::navigation::TabBarConfig config;
  for (const char* key : appearance::PRESET_LABEL_KEYS) config.tabs.push_back(ws::TabItem{env.text(key), std::nullopt});
  // An empty match leaves the bar without a selected tab, and the caption then shows the "custom"
  // text.
  config.selected = match;
  const ws::navigation::TabBarParts bar =
      ws::navigation::spawn_settings_tab_bar(config, commands, env.theme, env.tab_bar());
  const ecs::Entity label = ws::row::spawn_row_label(commands, env.theme, env.text("settings.field.quality"));
  const ecs::Entity first = ws::row::spawn_settings_row(commands, env.theme, label, bar.tab_bar, false, true);
  const ws::row::CaptionRowParts caption =
      ws::row::spawn_caption_row(commands, env.theme, preset_description(match, target, env.catalog));
  // Inserted last because it stores the ids of both the selection and the caption. It goes on the
  // tab bar, the entity whose bindings video_preset_changed looks up, and sync reaches the other
  // two through it.
  commands.entity(bar.tab_bar).insert(appearance::VideoPresetBinding{bar.selection, caption.caption, target});
  return ws::group::spawn_section_stack({first, caption.row}, commands);
}

// Builds one chip per background entry, then a second row of blur strengths when blur is the
// current mode.
ecs::Entity spawn_background_section(ecs::Commands& commands, const SettingsPageEnv& env,
                                     const SettingsSnapshot& snapshot) {
  std::vector<ecs::Entity> chips;
  const auto& entries = appearance::background_entries();
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const appearance::BackgroundEntry& entry = entries[i];
    const ecs::Entity swatch = choice::spawn_preview_swatch(
        commands, env.theme, ThemeColor::srgb(entry.first[0], entry.first[1], entry.first[2]),
        ThemeColor::srgb(entry.second[0], entry.second[1], entry.second[2]));
    const ecs::Entity chip = choice::spawn_preview_choice(
        choice::PreviewChoiceBuilder{env.text(entry.key), swatch}.set_selected(
            appearance::background_selected(entry, snapshot.setting)),
        commands, env.theme);
    // Stores the table position instead of the entry, so background_picked can find both mode and
    // picture name from one number.
    commands.entity(chip).insert(appearance::BackgroundBinding{i});
    chips.push_back(chip);
  }
  std::vector<ecs::Entity> rows{choice::spawn_choice_row(commands, chips)};
  // Mode 1 is blur, the only mode that uses a strength. Changing to or from it changes the number
  // of rows, which takes a new build of the section.
  if (snapshot.setting.background_mode() == 1) {
    std::vector<ecs::Entity> blur_chips;
    for (const BlurEntry& blur : BLUR_ENTRIES) {
      vorla_framework::world::text::NativeLabel text =
          vorla_framework::widgets::text::default_text_style(fmt::format("{}%", blur.strength));
      text = std::move(text).set_color(panel::linear_color(env.theme.content));
      const ecs::Entity strength_label =
          vorla_framework::world::text::apply_theme_font_family(std::move(text), env.theme).spawn(commands);
      // The figure sits in the middle of its swatch: left where the flow puts
      // it, it ran into the swatch's rounded border.
      panel::NativePanel swatch = panel::set_fill_color(panel::new_panel().set_width(72.0F).set_height(44.0F),
                                                        panel::linear_color(env.theme.screens.surface_variant));
      swatch.flow.justify_content = vorla_framework::world::ui_layout::flow::FlowJustify::Center;
      swatch.flow.align_items = vorla_framework::world::ui_layout::flow::FlowAlign::Center;
      const ecs::Entity preview = std::move(swatch).set_child(strength_label).spawn(commands);
      // Selection is compared with the stored strength at build time, so a new strength shows on
      // the chips after the next build.
      const ecs::Entity chip = choice::spawn_preview_choice(
          choice::PreviewChoiceBuilder{env.text(blur.key), preview}.set_selected(snapshot.setting.blur_strength() ==
                                                                                  blur.strength),
          commands, env.theme);
      commands.entity(chip).insert(appearance::BlurPresetBinding{blur.strength});
      blur_chips.push_back(chip);
    }
    rows.push_back(choice::spawn_choice_row(commands, blur_chips));
  }
  return ws::group::spawn_section_stack(rows, commands);
}

}  // namespace quon_call_ui::settings
