#pragma once
// The quality rows of the settings dialog: the frame-rate and microphone
// tier rows, the bitrate row of three computed rate tiers with its caption,
// and the input volume slider; the bindings that tie each row to its
// setting, the edits a choice sends, and the projection that follows the
// stored record.
//
// A row never writes state: a choice becomes one CallSettingsUpdate with
// `apply` set, and the row's selection and caption change when `sync` sees
// CallSettingState change. Selections and captions are written only when
// they differ, so unchanged rows keep their change ticks.
//
// Page kind: 0 camera, 1 screen (the two video blocks), 2 microphone.
// Main thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ecs/ecs.hpp"
#include "screens/settings/view.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "vorla_framework/l10n/catalog.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/widgets/selection/selection.hpp"
#include "vorla_framework/widgets/settings/composition.hpp"
#include "vorla_framework/widgets/settings/row.hpp"
#include "vorla_framework/widgets/tabs/system.hpp"
#include "vorla_framework/widgets/tabs/tabs.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace quon_call_ui::settings::quality {

using settings::CallSettingEdit;
using settings::CallSettingState;
using vorla_framework::widgets::settings::composition::PresetEntry;
using vorla_framework::widgets::settings::composition::TierBinding;
using Tiers = std::array<PresetEntry, 4>;

inline constexpr std::uint8_t CAMERA = 0, SCREEN = 1, MICROPHONE = 2;

// The frame-rate tiers (15, 24, 30, 60 fps) and the microphone tiers
// (64, 128, 256, 510 kbps), with their catalogue keys.
Tiers frame_rate_tiers();
Tiers microphone_tiers();

struct RateTier {
  const char* label_key;
  const char* description_key;
  float factor;
};
inline constexpr std::array<RateTier, 3> RATE_TIERS = {{
    {"settings.rate.efficient", "settings.rate.efficient_description", 0.6F},
    {"settings.rate.standard", "settings.rate.standard_description", 1.0F},
    {"settings.rate.high", "settings.rate.high_description", 1.5F},
}};

using Choices = std::array<std::uint16_t, 3>;

// The efficient, standard and high bitrates (kbps) of a video block at
// capture resolution `resolution` (0..4, larger read as 4) and `fps` (0 read
// as 1): the base rate at 30 fps scaled by (fps / 30)^0.7, each choice a
// multiple of 250 between 250 and the block's ceiling (10000 camera, 25000
// screen). Kind 1 is the screen; any other the camera.
Choices bitrate_choices(std::uint8_t kind, std::uint8_t resolution, std::uint16_t fps);
// The first index whose choice equals `stored` (ties at the ceiling resolve
// to the lower index), or none.
std::optional<std::size_t> choice_index(const Choices& choices, std::uint16_t stored);

// 750 -> "750 kbps"; 1000 -> "1 Mbps"; 1250 -> "1.2 Mbps" (an exact tie
// goes to the even digit), the units the catalogue's "common.unit.*".
std::string bitrate_text(std::uint16_t kbps, const vorla_framework::l10n::Catalog& catalog);
// "settings.rate.caption" with the tier's description, or with no tier (or
// an index past 2) "settings.rate.custom_caption"; both carry the bitrate.
std::string set_rate_caption(const vorla_framework::l10n::Catalog& catalog, bool has_tier, std::size_t index,
                             std::uint16_t kbps);

// The tier value a tier row shows: the block's frame rate (kinds 0, 1) or
// the microphone bitrate (kind 2).
std::uint16_t tier_value(const CallSettingState& record, std::uint8_t kind);
struct TierView {
  std::optional<std::size_t> selected;
  std::string caption;  // the selected tier's description, else "settings.custom"
};
TierView tier_view(const TierBinding& binding, std::uint16_t stored, const vorla_framework::l10n::Catalog& catalog);

// On the tab bar of a bitrate row.
struct BitrateBinding {
  Choices choices{};
  ecs::Entity tabs = ecs::Entity::PLACEHOLDER;     // selection entity
  ecs::Entity caption = ecs::Entity::PLACEHOLDER;  // caption label
  std::uint8_t kind = 0;
};
struct BitrateView {
  Choices choices{};
  std::optional<std::size_t> selected;
  std::string caption;
};
BitrateView bitrate_view(const CallSettingState& record, std::uint8_t kind, const vorla_framework::l10n::Catalog& catalog);

// Marker of the input volume slider row.
struct InputVolumeSlider {};

// The edit a widget event sends, or none when it is ignored (index past
// the list).
std::optional<CallSettingEdit> tier_edit(const TierBinding& binding, std::uint64_t index);
std::optional<CallSettingEdit> bitrate_edit(const BitrateBinding& binding, std::uint64_t index);
// Rounded half away from zero and clamped to 0..100.
CallSettingEdit input_volume_edit(float value);
// The slider's readout: "{}%" of the value rounded half away from zero and
// clamped to 0..255.
std::string input_volume_text(float value);

// The rows (declared with the pages' shared builders): `spawn_quality_tier_row`,
// `spawn_encoder_rows`, `spawn_input_volume_row`; `QualityPlugin` registers
// the observers and `sync`.

// Observers: each sends one edit through the row-edit queue.
void tier_changed(ecs::On<vorla_framework::widgets::tabs::TabChanged> event, ecs::Query<const TierBinding&> bindings,
                  ecs::Commands commands);
void bitrate_changed(ecs::On<vorla_framework::widgets::tabs::TabChanged> event,
                     ecs::Query<const BitrateBinding&> bindings, ecs::Commands commands);
void input_volume_committed(ecs::On<vorla_framework::widgets::settings::row::SliderRowChangeEnded> event,
                            ecs::Query<ecs::Entity, ecs::With<InputVolumeSlider>> sliders, ecs::Commands commands);

// Projection, in SettingsProjection: runs only when the app shell's record
// changed since its last run.
void sync(ecs::Query<const CallSettingState&, ecs::With<quon_engine::features::common::shell::AppShell>,
                     ecs::Changed<CallSettingState>>
              settings,
          ecs::Query<const TierBinding&> tiers, ecs::Query<ecs::Mut<BitrateBinding>> bitrates,
          ecs::Query<ecs::Entity, ecs::With<InputVolumeSlider>> sliders,
          ecs::Query<ecs::Mut<vorla_framework::widgets::selection::SelectedIndex>,
                     ecs::Mut<vorla_framework::widgets::tabs::TabSelectionPresent>>
              selections,
          ecs::Query<ecs::Mut<vorla_framework::world::text::LabelValue>> labels,
          ecs::Res<vorla_framework::l10n::Localizations> localizations,
          ecs::Res<vorla_framework::l10n::LocalizationsConfig> config, ecs::Commands commands);

}  // namespace quon_call_ui::settings::quality
