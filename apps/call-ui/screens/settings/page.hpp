#pragma once
// What every page of the call settings dialog shares: the tabs, the page
// context and page input handed to every page builder, the settings root
// with the signature it was last built from, the row-edit queue through
// which rows send their edits to the call state layer, the localised
// dropdown row of an enum setting, and the system set in which the pages
// keep their widgets current.
//
// Pages never write state. A row's observer turns its binding and the
// user's value into one `RowEdit` and hands it to `send_row_edit`; the
// changed records come back through the pages' projection systems (in
// `SettingsProjection`) or, when the dialog's structure changed, through a
// rebuild by `sync::synchronize`, which runs after the set.
//
// Main thread only; every entity change is a queued command.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/event.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "ecs/schedule.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_call_engine/state/effect.hpp"
#include "quon_call_engine/state/session.hpp"
#include "quon_call_engine/state/setting.hpp"
#include "quon_call_engine/state/transcription.hpp"
#include "screens/settings/options.hpp"
#include "screens/settings/stat.hpp"
#include "screens/settings/tab.hpp"
#include "quon_engine/features/components.hpp"
#include "vorla_framework/direction/directionality.hpp"
#include "vorla_framework/l10n/catalog.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/overlay/dropdown_value.hpp"
#include "vorla_framework/widgets/settings/controls.hpp"
#include "vorla_framework/widgets/settings/row.hpp"
#include "vorla_framework/widgets/settings/widget_controls.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/panel/skin_slices.hpp"

namespace quon_call_ui::settings {

using CallSettingState = ::quon_engine::features::call::settings::CallSettingState;
using CallSettingEdit = ::quon_engine::features::call::settings::CallSettingEdit;
using CallDevicesState = ::fenk_protocol::entity::state::app::call::devices::CallDevicesState;
using CallLiveDevices = ::quon_engine::features::call::settings::devices::live::CallLiveDevices;
using CallMetrics = ::quon_call_engine::state::session::CallMetrics;
using ProcessorEntry = ::quon_call_engine::state::effect::ProcessorEntry;
using TranscriptionSettings = ::quon_call_engine::state::transcription::TranscriptionSettings;
using CaptureResolution = ::fenk_protocol::entity::state::app::call::setting::CaptureResolution;
using SettingVideoCodec = ::fenk_protocol::entity::state::app::call::setting::SettingVideoCodec;
using SettingRateControl = ::fenk_protocol::entity::state::app::call::setting::SettingRateControl;
using AudioDspBackend = ::fenk_protocol::entity::state::app::call::setting::AudioDspBackend;


// Every page projection and the footer run in this set; the dialog's
// synchronisation runs after it.
ECS_LABEL_ENUM(SettingsProjection, Project)

// The page context: built once per rebuild and handed to every page and row
// builder. Refers to resources that outlive the rebuild.
struct SettingsPageEnv {
  // The page surface skin, when the theme has a skin sheet.
  std::optional<vorla_framework::world::panel::SkinnedSurface> panel_skin;
  const vorla_framework::widgets::theme::Theme& theme;
  const vorla_framework::widgets::icon::IconFamily& icons;
  const vorla_framework::l10n::Catalog& catalog;
  const vorla_framework::widgets::theme::ThemeSurfacePattern* surface_pattern = nullptr;
  vorla_framework::direction::LayoutDirection direction = vorla_framework::direction::LayoutDirection::LeftToRight;

  std::string text(std::string_view key) const { return catalog.text(key); }
  // The framework controls behind the settings rows, for this context.
  template <class T>
  vorla_framework::widgets::settings::DropdownBuilder<T> dropdown() const {
    return vorla_framework::widgets::settings::dropdown_control<T>(icons, direction, surface_pattern);
  }
  vorla_framework::widgets::settings::TabBarBuilder tab_bar() const {
    return vorla_framework::widgets::settings::tab_bar_control(icons, direction);
  }
};

// The page input: the call records as one settings root sees them in this
// run. Refers to the app shell's records; lives for one run.
struct SettingsSnapshot {
  std::vector<ProcessorEntry> camera_effects;
  std::vector<ProcessorEntry> audio_effects;
  TranscriptionSettings transcription;
  CallMetrics metrics;
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  const CallSettingState& setting;
  const CallLiveDevices& live_devices;
  const CallDevicesState& devices;
  std::optional<ecs::Entity> picker_action;
  // The current tab's depth; false for tabs without depth.
  bool advanced = false;
};

// What a dialog was last built from. Equal signatures mean the dialog's
// structure is current; values inside it are kept current by the pages'
// projection systems.
struct SettingsSignature {
  // (processor id, enabled as 0/1), the second byte 2 for processors whose
  // rows do not change with the flag.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> camera_effects;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> audio_effects;
  std::uint64_t camera_fingerprint = 0;
  std::uint64_t microphone_fingerprint = 0;
  std::uint64_t speaker_fingerprint = 0;
  std::uint64_t background_fingerprint = 0;
  // Present only while the background is blurred.
  std::optional<std::uint8_t> blur_strength;
  std::uint8_t audio_backend = 0;
  std::uint8_t background_mode = 0;
  std::string summary_tier;
  std::vector<stat::TrackStatsShape> track_rows;
  bool advanced = false;
  bool compact = false;
  bool record_video = false;
  std::uint8_t summariser_availability = 0;
  SettingsTab tab = SettingsTab::Camera;
  friend bool operator==(const SettingsSignature&, const SettingsSignature&) = default;
};

// On the overlay node that presents the dialog.
struct SettingsRoot {
  // None: the next synchronisation rebuilds the dialog.
  std::optional<SettingsSignature> signature;
  // Carries the in-call screen's settings toggle action; the close button
  // and a dismissal act through it.
  std::optional<ecs::Entity> close_action;
  // Carries the in-call screen's open-picker action.
  std::optional<ecs::Entity> picker_action;
  // The dialog panel presenting the dialog now (a child of the root).
  std::optional<ecs::Entity> content;
  std::optional<std::pair<float, float>> dialog_size;
  std::array<bool, 3> advanced{};
  bool open = true;
  SettingsTab tab = SettingsTab::Camera;
};

// Triggered whenever a dialog is opened, so that pages showing platform
// state re-read it.
struct RecheckAll : ecs::Event {};

// One edit a row hands to the call state layer.
struct SettingsEdit {
  std::vector<CallSettingEdit> edits;
  bool apply = false;
};
struct EffectEdit {
  // Low byte: the kind (0 enabled, 1 strength, 2 mode); second byte: the
  // enabled flag or mode; upper 16 bits: the strength in percent.
  std::uint32_t value = 0;
  std::uint8_t processor = 0;
  bool audio = false;
};
using RowEdit = std::variant<SettingsEdit, EffectEdit>;

// Queues the edit as one command: `CallSettingsUpdate` (the list moved in)
// or `CallEffectUpdate`.
void send_row_edit(ecs::Commands& commands, RowEdit edit);

// On the value entity of an enum picker row: the video block (0 camera, 1
// screen) the row edits. The backend picker's binding carries no block.
template <class T>
struct EnumPickerBinding {
  std::uint8_t block = 0;
};
template <>
struct EnumPickerBinding<AudioDspBackend> {};

// The dropdown row of an enum setting: spawns the value entity with
// `DropdownValue<T>` (current) and `EnumPickerBinding<T>` (binding), and
// returns a dropdown row labelled with the key's text over `options`
// (catalogue keys or literal texts, resolved through the env's catalogue).
template <class T>
ecs::Entity spawn_localized_row(ecs::Commands& commands, const SettingsPageEnv& env, const std::string& label_key,
                                const std::vector<OptionSource<T>>& options, T current, EnumPickerBinding<T> binding) {
  const ecs::Entity value =
      commands.spawn(vorla_framework::widgets::overlay::DropdownValue<T>{current}, std::move(binding)).id();
  return vorla_framework::widgets::settings::row::spawn_dropdown_row<T>(
      commands, env.theme, env.dropdown<T>(), env.text(label_key), current, collect_enum_options(options, env.catalog),
      value);
}

// Row builders the pages share. Each returns the entity it built (a row, or
// a section stack of rows).
//
// The device picker of `kind` (0 camera, 1 microphone, 2 speaker), showing
// the device in effect.
ecs::Entity device_picker_row(ecs::Commands& commands, const SettingsPageEnv& env, const std::string& label_key,
                              std::uint8_t kind, const SettingsSnapshot& snapshot);
// The option tables of the enum pickers.
std::vector<OptionSource<CaptureResolution>> resolution_options();
// Camera block (0): H264 only; screen block (1): Auto, H264, H265, VP8, VP9, AV1.
std::vector<OptionSource<SettingVideoCodec>> codec_options(std::uint8_t block);
std::vector<OptionSource<SettingRateControl>> rate_control_options();
std::vector<OptionSource<std::uint16_t>> send_cap_options();
std::vector<OptionSource<AudioDspBackend>> dsp_backend_options();
// The resolution and send-cap pickers of a video block.
ecs::Entity spawn_resolution_row(ecs::Commands& commands, const SettingsPageEnv& env, std::uint8_t block,
                                 const SettingsSnapshot& snapshot);
ecs::Entity spawn_send_cap_row(ecs::Commands& commands, const SettingsPageEnv& env, std::uint8_t block,
                               const SettingsSnapshot& snapshot);
// The "Quality" preset row of the camera (target 0) or the screen (1).
ecs::Entity spawn_quality_preset_row(ecs::Commands& commands, const SettingsPageEnv& env, std::uint8_t target,
                                     const SettingsSnapshot& snapshot);
// One switch per effect (and its intensity slider) of the camera (list 0)
// or audio (list 1) processors.
ecs::Entity spawn_effect_rows(ecs::Commands& commands, const SettingsPageEnv& env, std::uint8_t list,
                              const std::vector<ProcessorEntry>& entries);
ecs::Entity spawn_background_section(ecs::Commands& commands, const SettingsPageEnv& env,
                                     const SettingsSnapshot& snapshot);
// The tier row of a page kind: 0 the camera frame rate, 1 the screen frame
// rate, 2 the microphone quality (bitrate).
ecs::Entity spawn_quality_tier_row(ecs::Commands& commands, const SettingsPageEnv& env, std::uint8_t page_kind,
                                   const SettingsSnapshot& snapshot);
// Codec, rate control and bitrate of page kind 0 (camera) or 1 (screen).
ecs::Entity spawn_encoder_rows(ecs::Commands& commands, const SettingsPageEnv& env, std::uint8_t page_kind,
                               const SettingsSnapshot& snapshot);
ecs::Entity spawn_input_volume_row(ecs::Commands& commands, const SettingsPageEnv& env,
                                   const SettingsSnapshot& snapshot);

// Page builders, by tab. Each returns the page's root entity.
ecs::Entity spawn_camera_page(ecs::Commands& commands, const SettingsPageEnv& env, const SettingsSnapshot& snapshot);
ecs::Entity spawn_screen_quality_page(ecs::Commands& commands, const SettingsPageEnv& env,
                                      const SettingsSnapshot& snapshot);
ecs::Entity spawn_microphone_page(ecs::Commands& commands, const SettingsPageEnv& env,
                                  const SettingsSnapshot& snapshot);
ecs::Entity spawn_recording_page(ecs::Commands& commands, const SettingsPageEnv& env,
                                 ecs::std_plugins::Assets<ecs::std_plugins::Mesh>& meshes,
                                 const SettingsSnapshot& snapshot);
ecs::Entity spawn_transcription_page(ecs::Commands& commands, const SettingsPageEnv& env,
                                     const SettingsSnapshot& snapshot);
ecs::Entity spawn_permissions_page(ecs::Commands& commands, const SettingsPageEnv& env);
ecs::Entity spawn_stats_page(ecs::Commands& commands, const SettingsPageEnv& env, ecs::Entity root,
                             const CallMetrics& metrics);

// The dispatch point: the page of `tab` built by its builder.
ecs::Entity spawn_tab_page(ecs::Commands& commands, const SettingsPageEnv& env,
                           ecs::std_plugins::Assets<ecs::std_plugins::Mesh>& meshes, const SettingsSnapshot& snapshot,
                           SettingsTab tab);

// The page plugins `SettingsPlugin` adds besides its own appearance and
// device plugins: the screen, recording and transcription panes, the
// permissions page, the quality rows, the statistics page and the
// transcription settings.
class PanesPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_call_ui::settings::PanesPlugin"; }
};
class PermissionsPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  // Stops start-up unless the framework's permission plugin was added.
  void finish(ecs::App& app) override;
  std::string name() const override { return "quon_call_ui::settings::PermissionsPlugin"; }
};
class QualityPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_call_ui::settings::QualityPlugin"; }
};
class StatPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_call_ui::settings::StatPlugin"; }
};
class TranscriptionPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_call_ui::settings::TranscriptionPlugin"; }
};

}  // namespace quon_call_ui::settings
