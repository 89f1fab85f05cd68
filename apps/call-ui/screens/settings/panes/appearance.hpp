#pragma once
// The settings dialog's appearance and effect rows: one switch per camera
// or audio processor with an intensity slider for the adjustable ones, the
// "Quality" preset row of the camera and of screen sharing, the background
// choices with their blur strengths, and the segmentation picker's value.
//
// Rows never write state: each choice leaves through `send_row_edit`. The
// projection `sync` keeps shown rows in step with the records while the
// settings or processor records change; background and blur choices, and
// which sliders exist, follow the records when the page is rebuilt.
// Events aimed at an entity without the observer's binding are ignored.
// Main thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/query.hpp"
#include "screens/settings/view.hpp"
#include "quon_engine/features/call/settings/processors.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/selection/selection.hpp"
#include "vorla_framework/widgets/settings/row.hpp"
#include "vorla_framework/widgets/tabs/system.hpp"
#include "vorla_framework/widgets/tabs/tabs.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace quon_call_ui::settings::appearance {

using ProcessingMode = ::fenk_protocol::entity::state::app::call::processors::ProcessingMode;
using CameraProcessorsState = ::quon_engine::features::call::settings::processors::CameraProcessorsState;
using AudioProcessorsState = ::quon_engine::features::call::settings::processors::AudioProcessorsState;

// list: 0 camera processors, 1 audio processors.
struct EffectSwitchBinding {
  std::uint8_t list = 0;
  std::uint8_t processor = 0;
};
struct PercentSliderBinding {
  std::uint8_t list = 0;
  std::uint8_t processor = 0;
};
// The index of a background choice (0 none, 1 blur, 2-4 pictures).
struct BackgroundBinding {
  std::uint32_t index = 0;
};
struct BlurPresetBinding {
  std::uint8_t strength = 0;
};
// On a preset row's tab bar. target: 0 camera, 1 screen sharing.
struct VideoPresetBinding {
  ecs::Entity selection = ecs::Entity::PLACEHOLDER;
  ecs::Entity description = ecs::Entity::PLACEHOLDER;
  std::uint8_t target = 0;
};
// On a dropdown value entity holding the camera segmentation's mode.
struct SegmentationPicker {};

struct VideoPreset {
  const char* description_key;
  std::uint8_t resolution;
  std::uint16_t frame_rate;
  std::uint16_t bitrate;
};
inline constexpr std::array<const char*, 4> PRESET_LABEL_KEYS = {"settings.preset.low", "settings.preset.balanced",
                                                                  "settings.preset.high", "settings.preset.max"};
// By target, in tab order.
const std::array<VideoPreset, 4>& video_presets(std::uint8_t target);
// The first preset whose resolution and frame rate equal the target
// block's; the bitrate is not compared.
std::optional<std::size_t> matching_preset(std::uint8_t target, const CallSettingState& setting);

struct BackgroundEntry {
  const char* key;
  std::uint8_t mode;
  const char* picture;
  std::array<float, 3> first;
  std::array<float, 3> second;
};
const std::array<BackgroundEntry, 5>& background_entries();
bool background_selected(const BackgroundEntry& entry, const CallSettingState& setting);

// A slider value as the percent a strength edit sends: rounded half away
// from zero, clamped to 0..100.
std::uint16_t strength_percent(float value);
// "{}%" of the value rounded half away from zero, clamped to 0..255.
std::string percent_readout(float value);

class AppearancePlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_call_ui::settings::appearance::AppearancePlugin"; }
};

void percent_slider_changed(ecs::On<vorla_framework::widgets::settings::row::SliderRowChanged> event,
                            ecs::Query<const PercentSliderBinding&> bindings, ecs::Commands commands);
void video_preset_changed(ecs::On<vorla_framework::widgets::tabs::TabChanged> event,
                          ecs::Query<const VideoPresetBinding&> bindings, ecs::Commands commands);
void effect_switch_changed(ecs::On<vorla_framework::widgets::settings::row::SwitchRowChanged> event,
                           ecs::Query<const EffectSwitchBinding&> bindings, ecs::Commands commands);
void background_picked(ecs::On<vorla_framework::widgets::button::ButtonActivated> event,
                       ecs::Query<const BackgroundBinding&> bindings, ecs::Commands commands);
void blur_preset_picked(ecs::On<vorla_framework::widgets::button::ButtonActivated> event,
                        ecs::Query<const BlurPresetBinding&> bindings, ecs::Commands commands);
void segmentation_picked(ecs::On<vorla_framework::widgets::overlay::SelectDropdown<ProcessingMode>> event,
                         ecs::Query<const SegmentationPicker&> pickers, ecs::Commands commands);

// The queries of `sync`: the app shell's records when one of them changed,
// the segmentation dropdowns and the video preset tabs' selections.
using ChangedAppearanceShell =
    ecs::Query<const CallSettingState&, const CameraProcessorsState&, const AudioProcessorsState&,
               ecs::With<quon_engine::features::common::shell::AppShell>,
               ecs::Or<ecs::Changed<CallSettingState>, ecs::Changed<CameraProcessorsState>,
                       ecs::Changed<AudioProcessorsState>>>;
using SegmentationDropdowns =
    ecs::Query<ecs::Mut<vorla_framework::widgets::overlay::DropdownValue<ProcessingMode>>, ecs::With<SegmentationPicker>>;
using PresetSelections = ecs::Query<ecs::Mut<vorla_framework::widgets::selection::SelectedIndex>,
                                    ecs::Mut<vorla_framework::widgets::tabs::TabSelectionPresent>>;

void sync(ChangedAppearanceShell shell, SegmentationDropdowns segmentation, ecs::Query<const VideoPresetBinding&> presets,
          PresetSelections selections, ecs::Query<ecs::Mut<vorla_framework::world::text::LabelValue>> labels,
          ecs::Query<ecs::Entity, const PercentSliderBinding&> sliders,
          ecs::Query<ecs::Entity, const EffectSwitchBinding&> switches,
          ecs::Option<ecs::Res<vorla_framework::l10n::Localizations>> locale,
          ecs::Option<ecs::Res<vorla_framework::l10n::LocalizationsConfig>> config, ecs::Commands commands,
          ecs::Local<std::optional<vorla_framework::l10n::Catalog>> catalog);

}  // namespace quon_call_ui::settings::appearance
