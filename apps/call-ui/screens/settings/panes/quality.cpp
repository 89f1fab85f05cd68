// The quality rows: tier and bitrate tables and texts, the observers that
// send a choice, the projection that follows the stored record, and the
// row builders.

#include "screens/settings/panes/quality.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ecs/app/app.hpp"
#include "quon_engine/features/call/settings/apply.hpp"
#include "vorla_framework/l10n/text.hpp"
#include "vorla_framework/widgets/settings/group.hpp"
#include "vorla_framework/widgets/settings/navigation.hpp"

namespace quon_call_ui::settings::quality {

namespace {

namespace l10n = vorla_framework::l10n;
namespace engine_settings = quon_engine::features::call::settings;
using vorla_framework::widgets::selection::SelectedIndex;
using vorla_framework::widgets::tabs::TabSelectionPresent;

// Base bitrates at 30 fps (kbps) by capture resolution: Auto, 480p, 720p,
// 1080p, 2160p.
constexpr float BASE_KBPS[2][5] = {{1500, 800, 1500, 4000, 8000}, {4000, 2000, 4000, 10000, 20000}};
// Indexed like the first dimension above: 0 the camera, 1 the screen. It limits the result after
// frame rate and tier have been applied, not the base figures.
constexpr float CEILING_KBPS[2] = {10000, 25000};
// `snap` divides by this but multiplies back with its own integer 250, so the two must change
// together.
constexpr float STEP_KBPS = 250;

// Limits a rate to the range from one step to the ceiling, then rounds it to whole steps of 250.
// For example 923 is 3.69 steps, which rounds to 4 and gives 1000.
std::uint16_t snap(float kbps, float ceiling) {
  const float steps = std::round(std::min(ceiling, std::max(STEP_KBPS, kbps)) / STEP_KBPS);
  const std::uint32_t n = static_cast<std::uint32_t>(std::clamp(steps, 1.0F, 65535.0F));
  // The cap keeps the product within 16 bits. With the present ceilings it is not reached, as
  // 25000 is just 100 steps.
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(n * 250U, 65535U));
}

// Rounded half away from zero (std::round) and clamped.
std::uint32_t rounded(float v, float hi) {
  if (!(v > 0)) return 0;  // negative and NaN
  // The limit is applied before the cast, because converting a float too large for the integer
  // type is undefined. Infinity therefore becomes `hi`.
  return static_cast<std::uint32_t>(std::min(std::round(v), hi));
}

// The one way out for the three observers below. No widget is touched here; they follow when
// `sync` sees the changed record.
void send(ecs::Commands& commands, CallSettingEdit edit) {
  send_row_edit(commands, SettingsEdit{{std::move(edit)}, true});
}

// Moves a tab bar to `selected`. With no selection the old index stays and only the present flag
// is cleared, so a reader must check the flag before it trusts the index. Both are compared first,
// so equal values raise no change.
template <class Selections>
void show_selection(Selections& selections, ecs::Entity tabs, std::optional<std::size_t> selected) {
  auto found = selections.get(tabs);
  if (!found) return;
  auto& [index, present] = *found;
  if (selected && index.bypass_change_detection().index != *selected) index.get_mut().index = *selected;
  if (present.bypass_change_detection().value != selected.has_value()) present.get_mut().value = selected.has_value();
}

// Ignores a label that no longer exists. The comparison matters because `sync` passes every
// caption on each record change, mostly with the text it already has.
template <class Labels>
void show_caption(Labels& labels, ecs::Entity label, const std::string& text) {
  auto found = labels.get(label);
  if (!found) return;
  auto& value = *found;
  if (value.bypass_change_detection().text != text) value.get_mut().text = text;
}

}  // namespace

// The number is the frame rate a pick stores. `tier_view` matches it exactly, so a record holding
// a rate that is not in this table shows as custom.
Tiers frame_rate_tiers() {
  return {{{"settings.frame.fifteen", "settings.frame.fifteen_description", 15},
           {"settings.frame.twenty_four", "settings.frame.twenty_four_description", 24},
           {"settings.frame.thirty", "settings.frame.thirty_description", 30},
           {"settings.frame.sixty", "settings.frame.sixty_description", 60}}};
}

// Here the number is the audio bitrate that a pick stores and `tier_value` reads back.
Tiers microphone_tiers() {
  return {{{"settings.audio.voice", "settings.audio.voice_description", 64},
           {"settings.audio.clear", "settings.audio.clear_description", 128},
           {"settings.audio.music", "settings.audio.music_description", 256},
           {"settings.audio.studio", "settings.audio.studio_description", 510}}};
}

// Computes the three bitrates offered for a resolution and frame rate. For the camera at 1080p and
// 60 fps, 4000 times 2 to the power 0.7 is about 6498, which snaps to a standard rate of 6500. For
// the screen at 2160p and 60 fps the result, about 32490, is held at 25000.
Choices bitrate_choices(std::uint8_t kind, std::uint8_t resolution, std::uint16_t fps) {
  const int k = kind == SCREEN ? 1 : 0;
  // Keeps the table index in range: a resolution past the last column is treated as 2160p.
  const int r = std::min<int>(resolution, 4);
  // Zero counts as one frame per second, so that the power below does not make the base rate zero.
  const float f = fps == 0 ? 1.0F : static_cast<float>(fps);
  // The exponent makes the rate grow more slowly than the frame rate: twice the frames need about
  // 1.62 times the bits.
  const float base = std::pow(f / 30.0F, 0.7F) * BASE_KBPS[k][r];
  const float ceiling = CEILING_KBPS[k];
  // Snapped before the outer tiers are derived, so they scale from the rate the middle tab really
  // offers and not from the raw base.
  const float standard = snap(base, ceiling);
  return {snap(RATE_TIERS[0].factor * standard, ceiling), snap(standard, ceiling),
          snap(RATE_TIERS[2].factor * standard, ceiling)};
}

// Needs an exact match, so a stored 1600, not being a multiple of 250, selects nothing. If the
// limits make two choices equal, the lower index wins.
std::optional<std::size_t> choice_index(const Choices& choices, std::uint16_t stored) {
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (choices[i] == stored) return i;
  }
  return std::nullopt;
}

std::string bitrate_text(std::uint16_t kbps, const l10n::Catalog& catalog) {
  if (kbps < 1000) return l10n::text::format(catalog, "common.unit.kbps", {{"value", std::to_string(kbps)}});
  // printf rounds an exact tie to the even digit: 1.25 reads 1.2.
  char buf[32];
  const double mbps = static_cast<double>(static_cast<float>(kbps) / 1000.0F);
  // Whole megabits drop the decimal: 4000 reads 4, 1500 reads 1.5 and 1750 reads 1.8. Only the
  // text is rounded, not the stored rate.
  std::snprintf(buf, sizeof buf, kbps % 1000 == 0 ? "%.0f" : "%.1f", mbps);
  return l10n::text::format(catalog, "common.unit.mbps", {{"value", buf}});
}

// `index` counts only when `has_tier` is set, so callers without a match may pass any number.
std::string set_rate_caption(const l10n::Catalog& catalog, bool has_tier, std::size_t index, std::uint16_t kbps) {
  if (has_tier && index < RATE_TIERS.size()) {
    return l10n::text::format(catalog, "settings.rate.caption",
                              {{"description", catalog.text(RATE_TIERS[index].description_key)},
                               {"bitrate", bitrate_text(kbps, catalog)}});
  }
  return l10n::text::format(catalog, "settings.rate.custom_caption", {{"bitrate", bitrate_text(kbps, catalog)}});
}

std::uint16_t tier_value(const CallSettingState& record, std::uint8_t kind) {
  // The microphone's tiers stand for bitrates and the video tiers for frame rates, so the same
  // binding type needs its tag to know which field it follows.
  if (kind == MICROPHONE) return record.audio_bitrate();
  return engine_settings::video_group(record, kind == SCREEN).frame_rate;
}

TierView tier_view(const TierBinding& binding, std::uint16_t stored, const l10n::Catalog& catalog) {
  // `tier_edit` uses the same bound, so the tabs that can be shown as selected are exactly those
  // whose picks are accepted.
  const std::size_t count = std::min<std::size_t>(binding.count, binding.presets.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (binding.presets[i].value == stored) return {i, catalog.text(binding.presets[i].description_key)};
  }
  return {std::nullopt, catalog.text("settings.custom")};
}

BitrateView bitrate_view(const CallSettingState& record, std::uint8_t kind, const l10n::Catalog& catalog) {
  const engine_settings::VideoGroup group = engine_settings::video_group(record, kind == SCREEN);
  BitrateView view;
  // The choices depend on two other settings, so a change of either can leave the stored bitrate
  // without a tab. At 720p the camera's middle choice goes from 1500 at 30 fps to 2500 at 60 fps,
  // and a stored 1500 is then no longer the middle one.
  view.choices = bitrate_choices(kind, group.resolution, group.frame_rate);
  view.selected = choice_index(view.choices, group.bitrate_kbps);
  view.caption = set_rate_caption(catalog, view.selected.has_value(), view.selected.value_or(0), group.bitrate_kbps);
  return view;
}

std::optional<CallSettingEdit> tier_edit(const TierBinding& binding, std::uint64_t index) {
  // An index past the filled presets sends no edit at all, rather than the nearest tier.
  if (index >= std::min<std::size_t>(binding.count, binding.presets.size())) return std::nullopt;
  const std::uint16_t value = binding.presets[index].value;
  if (binding.tag == MICROPHONE) return CallSettingEdit{CallSettingEdit::AudioBitrate{value}};
  return CallSettingEdit{CallSettingEdit::FrameRate{binding.tag == SCREEN, value}};
}

std::optional<CallSettingEdit> bitrate_edit(const BitrateBinding& binding, std::uint64_t index) {
  if (index >= binding.choices.size()) return std::nullopt;
  // What is sent is the rate held in the binding, not the tier. The binding's choices must
  // therefore match what the user sees, which `sync` takes care of.
  return CallSettingEdit{CallSettingEdit::Bitrate{binding.kind == SCREEN, binding.choices[index]}};
}

CallSettingEdit input_volume_edit(float value) {
  // Limited to 100 before it is narrowed to 8 bits, so a larger value cannot wrap round to a small
  // volume.
  return CallSettingEdit{CallSettingEdit::InputVolume{static_cast<std::uint8_t>(rounded(value, 100.0F))}};
}

std::string input_volume_text(float value) { return std::to_string(rounded(value, 255.0F)) + "%"; }

// This observer and `bitrate_changed` both receive tab changes from any tab bar. The binding on
// the event's entity decides which of them acts, and a bar with neither binding is ignored.
void tier_changed(ecs::On<vorla_framework::widgets::tabs::TabChanged> event, ecs::Query<const TierBinding&> bindings,
                  ecs::Commands commands) {
  auto binding = bindings.get(event->entity);
  if (!binding) return;
  if (auto edit = tier_edit(*binding, event->index)) send(commands, std::move(*edit));
}

void bitrate_changed(ecs::On<vorla_framework::widgets::tabs::TabChanged> event,
                     ecs::Query<const BitrateBinding&> bindings, ecs::Commands commands) {
  auto binding = bindings.get(event->entity);
  if (!binding) return;
  if (auto edit = bitrate_edit(*binding, event->index)) send(commands, std::move(*edit));
}

void input_volume_committed(ecs::On<vorla_framework::widgets::settings::row::SliderRowChangeEnded> event,
                            ecs::Query<ecs::Entity, ecs::With<InputVolumeSlider>> sliders, ecs::Commands commands) {
  // Sliders without the marker belong to other settings and must not change the input volume.
  if (!sliders.contains(event->entity)) return;
  send(commands, input_volume_edit(event->value));
}

void sync(ecs::Query<const CallSettingState&, ecs::With<quon_engine::features::common::shell::AppShell>,
                     ecs::Changed<CallSettingState>>
              settings,
          ecs::Query<const TierBinding&> tiers, ecs::Query<ecs::Mut<BitrateBinding>> bitrates,
          ecs::Query<ecs::Entity, ecs::With<InputVolumeSlider>> sliders,
          ecs::Query<ecs::Mut<SelectedIndex>, ecs::Mut<TabSelectionPresent>> selections,
          ecs::Query<ecs::Mut<vorla_framework::world::text::LabelValue>> labels,
          ecs::Res<l10n::Localizations> localizations, ecs::Res<l10n::LocalizationsConfig> config,
          ecs::Commands commands) {
  // The query matches only in updates where the record changed, so in other updates nothing below
  // runs.
  for (const CallSettingState& record : settings) {
    const l10n::Catalog catalog = config->catalog(localizations->locale);
    for (const TierBinding& binding : tiers) {
      const TierView view = tier_view(binding, tier_value(record, binding.tag), catalog);
      show_selection(selections, binding.selection, view.selected);
      show_caption(labels, binding.caption, view.caption);
    }
    for (ecs::Mut<BitrateBinding> binding : bitrates) {
      BitrateBinding& b = binding.bypass_change_detection();
      BitrateView view = bitrate_view(record, b.kind, catalog);
      // Stored together with the new selection, so that the next pick is looked up in the same
      // choices the caption describes. The comparison avoids marking an unchanged binding.
      if (b.choices != view.choices) binding.get_mut().choices = view.choices;
      show_selection(selections, b.tabs, view.selected);
      show_caption(labels, b.caption, view.caption);
    }
    const float volume = record.input_volume();
    for (ecs::Entity slider : sliders) {
      // Sent on every record change without a comparison, unlike the tabs and captions above.
      commands.trigger(vorla_framework::widgets::settings::row::set_slider_row_value(slider, volume));
    }
  }
}

}  // namespace quon_call_ui::settings::quality

namespace quon_call_ui::settings {

namespace {
std::string volume_readout(float value) { return quality::input_volume_text(value); }
}  // namespace

// `page_kind` picks the label, the tier table and the stored value, and is also handed on as the
// binding's tag. The same kind must reach all of them, or a pick would be written to a different
// field than the one shown.
ecs::Entity spawn_quality_tier_row(ecs::Commands& commands, const SettingsPageEnv& env, std::uint8_t page_kind,
                                   const SettingsSnapshot& snapshot) {
  const bool microphone = page_kind == quality::MICROPHONE;
  const ws::composition::SettingsContext context{env.theme, env.icons, env.direction, env.catalog, env.tab_bar()};
  return ws::composition::spawn_preset_row(
      commands, context, microphone ? "settings.field.quality" : "settings.field.frame_rate",
      microphone ? quality::microphone_tiers() : quality::frame_rate_tiers(),
      quality::tier_value(snapshot.setting, page_kind), page_kind);
}

ecs::Entity spawn_encoder_rows(ecs::Commands& commands, const SettingsPageEnv& env, std::uint8_t page_kind,
                               const SettingsSnapshot& snapshot) {
  // Besides choosing the video block, this number is passed to `bitrate_view` and kept in the
  // binding as its kind. Both compare it with `SCREEN`, so that constant has to be 1 for the
  // screen's rows to work.
  const std::uint8_t block = page_kind == quality::SCREEN ? 1 : 0;
  const ecs::Entity codec =
      spawn_localized_row(commands, env, "settings.field.codec", codec_options(block),
                          quon_engine::features::call::settings::video_codec(snapshot.setting, block == 1),
                          EnumPickerBinding<SettingVideoCodec>{block});
  const ecs::Entity rate_control =
      spawn_localized_row(commands, env, "settings.field.rate_control", rate_control_options(),
                          quon_engine::features::call::settings::rate_control(snapshot.setting, block == 1),
                          EnumPickerBinding<SettingRateControl>{block});

  // Computed once and used for the selected tab, the caption and the binding, so the row is
  // consistent before the first `sync`.
  const quality::BitrateView view = quality::bitrate_view(snapshot.setting, block, env.catalog);
  ws::navigation::TabBarConfig config;
  for (const quality::RateTier& tier : quality::RATE_TIERS) config.tabs.push_back(ws::TabItem{env.text(tier.label_key), std::nullopt});
  config.selected = view.selected;
  const ws::navigation::TabBarParts bar = ws::navigation::spawn_settings_tab_bar(config, commands, env.theme, env.tab_bar());
  const ecs::Entity label = ws::row::spawn_row_label(commands, env.theme, env.text("settings.field.bitrate"));
  const ecs::Entity row = ws::row::spawn_settings_row(commands, env.theme, label, bar.tab_bar, true, true);
  const ws::row::CaptionRowParts caption = ws::row::spawn_caption_row(commands, env.theme, view.caption);
  // Goes on the tab bar because `bitrate_changed` looks for it on the entity of the event. It also
  // records the selection and caption entities that `sync` updates.
  commands.entity(bar.tab_bar).insert(quality::BitrateBinding{view.choices, bar.selection, caption.caption, block});
  const ecs::Entity bitrate = ws::group::spawn_section_stack({row, caption.row}, commands);
  return ws::group::spawn_section_stack({codec, rate_control, bitrate}, commands);
}

ecs::Entity spawn_input_volume_row(ecs::Commands& commands, const SettingsPageEnv& env,
                                   const SettingsSnapshot& snapshot) {
  const ecs::Entity row = ws::row::spawn_slider_row(
      commands, env.theme, ws::slider_control(), env.text("settings.field.input_volume"), &volume_readout,
      static_cast<float>(snapshot.setting.input_volume()), 0.0F, 100.0F, 20, std::nullopt);
  // The marker sits on the row itself, where the commit observer looks for it and where `sync`
  // addresses the new value.
  commands.entity(row).insert(quality::InputVolumeSlider{});
  return row;
}

void QualityPlugin::build(ecs::App& app) {
  app.add_observer<&quality::tier_changed>();
  app.add_observer<&quality::bitrate_changed>();
  app.add_observer<&quality::input_volume_committed>();
  app.add_systems(ecs::Update, ecs::system<&quality::sync>().in_set(SettingsProjection::Project));
}

}  // namespace quon_call_ui::settings
