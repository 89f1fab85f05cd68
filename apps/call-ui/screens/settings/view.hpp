#pragma once
// The call settings dialog: its tabs' page context and page input, the
// settings root (the marker on the overlay node that presents the dialog,
// with the signature it was last built from), the actions of its tab bar,
// navigation rail and depth switch, the events that switch tab, depth and
// open state, the row-edit queue through which rows send their edits to
// the call state layer, the localised dropdown row of an enum setting, the
// page builders, the status line at its foot, the synchronisation that
// rebuilds it, and the plugins that register all of it.
//
// Pages never write state. A row's observer turns its binding and the
// user's value into one `RowEdit` and hands it to `send_row_edit`; the
// changed records come back through the pages' projection systems (in
// `SettingsProjection`) or, when the dialog's structure changed, through a
// rebuild by `sync::synchronize`, which runs after the set.
//
// Observers change `SettingsRoot` only when a field changes (and only then
// mark it changed); the synchronisation sees the new tab or depth in the
// root's signature and rebuilds the dialog. Lookups that fail end a handler
// silently.
//
// The synchronisation, once per update and for every settings root, does
// either nothing (the dialog is current), a resize of its dialog panel
// (only the card size changed), or a rebuild of the whole dialog
// (navigation, header, page, footer and panel) when the signature of what
// shapes its structure, or the environment (layout, locale, theme, icons,
// direction, surface pattern), changed. Values that change without
// changing the structure are kept current by the pages' projections, which
// run before. The new panel is queued first and the old one despawned last.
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
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/query.hpp"
#include "ecs/schedule.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_call_engine/state/effect.hpp"
#include "quon_call_engine/state/session.hpp"
#include "quon_call_engine/state/setting.hpp"
#include "quon_call_engine/state/transcription.hpp"
#include "quon_call_ui/layout.hpp"
#include "quon_engine/features/call/settings/processors.hpp"
#include "quon_engine/features/call/transcribe/plugin.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/components.hpp"
#include "screens/settings/options.hpp"
#include "screens/settings/panes/stat.hpp"
#include "screens/settings/tab.hpp"
#include "vorla_framework/direction/directionality.hpp"
#include "vorla_framework/l10n/catalog.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/media/query/media_query.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/overlay/dropdown_value.hpp"
#include "vorla_framework/widgets/settings/controls.hpp"
#include "vorla_framework/widgets/settings/row.hpp"
#include "vorla_framework/widgets/settings/widget_controls.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/dialog/dialog.hpp"
#include "vorla_framework/world/panel/skin_slices.hpp"
#include "vorla_framework/world/text/label.hpp"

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

using CallMetricsState = ::fenk_protocol::entity::state::app::call::metrics::CallMetricsState;
using TranscribeSettings = ::quon_engine::features::call::transcribe::kv::Settings;

// What an action entity of the dialog's navigation does: show a tab, or set
// the depth of a tab.
struct RootAction {
  enum Kind : std::uint8_t { Simple = 0, Advanced = 1, ShowTab = 2 };
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  Kind kind = ShowTab;
  // ShowTab: the tab shown; Simple / Advanced: the tab whose depth it sets.
  SettingsTab tab = SettingsTab::Camera;
};

// On the footer label: the tab whose status line it shows.
struct SettingsFooterText {
  SettingsTab tab = SettingsTab::Camera;
};

// On the dialog panel: the root it presents and the action a dismissal
// activates.
struct SettingsDialogClose {
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  ecs::Entity close_action = ecs::Entity::PLACEHOLDER;
};

struct ShowSettingsTab : ecs::EntityEvent {
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  SettingsTab tab = SettingsTab::Camera;
};
// Only tabs with depth take the flag.
struct ShowSettingsDepth : ecs::EntityEvent {
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  SettingsTab tab = SettingsTab::Camera;
  bool advanced = false;
};
struct SetSettingsDialogOpen : ecs::EntityEvent {
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  bool open = false;
};

// Adds the page plugins (appearance, devices, panes, permissions, quality,
// statistics, transcription), the observers below, the footer system in
// `SettingsProjection` and the synchronisation after the set.
class SettingsPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_call_ui::settings::SettingsPlugin"; }
};

// Queues SettingsRoot {no signature, the actions, no content, no size, all
// depths simple, `open`, `tab`} on `node`, OwnedBy `node` on each action
// entity given, then CallDevicesUpdateIntent.
void insert_settings_root(ecs::Commands& commands, ecs::Entity node, SettingsTab tab,
                          std::optional<ecs::Entity> close_action, std::optional<ecs::Entity> picker_action, bool open);

// Texts of the status line, their units the catalogue's "common.unit.*".
// The camera, screen and microphone lines tell what the first sending
// track of that kind reported over the last metrics window (its encoder's
// picture height, frame rate and measured bit rate), or that nothing of
// that kind is being sent.
std::string footer_text(SettingsTab tab, const TranscriptionSettings& transcription, const CallMetrics& metrics,
                        const vorla_framework::l10n::Catalog& catalog);

void activate(ecs::On<vorla_framework::widgets::button::ButtonActivated> event, ecs::Query<const RootAction&> actions,
              ecs::Query<ecs::Mut<SettingsRoot>> roots);
void show_tab(ecs::On<ShowSettingsTab> event, ecs::Query<ecs::Mut<SettingsRoot>> roots);
void show_depth(ecs::On<ShowSettingsDepth> event, ecs::Query<ecs::Mut<SettingsRoot>> roots);
void set_dialog_open(ecs::On<SetSettingsDialogOpen> event, ecs::Query<ecs::Mut<SettingsRoot>> roots,
                     ecs::Commands commands);
void dismiss_dialog(ecs::On<vorla_framework::world::dialog::DialogPanelDismissed> event,
                    ecs::Query<const SettingsDialogClose&> panels, ecs::Query<ecs::Mut<SettingsRoot>> roots,
                    ecs::Commands commands);

// Every update: rewrites each footer label (and its accessible label) whose
// status line changed; on a change of the built-in summariser's availability
// (one message a run) clears every root's signature.
void sync_settings_footer(
    ecs::Query<const CallSettingState&, const CallMetricsState&, ecs::With<quon_engine::features::common::shell::AppShell>>
        shell,
    ecs::Query<const SettingsFooterText&, ecs::Mut<vorla_framework::world::text::LabelValue>,
               ecs::Opt<ecs::Mut<ecs::std_plugins::AccessibilityNode>>>
        labels,
    ecs::Query<ecs::Mut<SettingsRoot>> roots, ecs::Option<ecs::Res<vorla_framework::l10n::Localizations>> locale,
    ecs::Option<ecs::Res<vorla_framework::l10n::LocalizationsConfig>> config,
    ecs::Option<ecs::Res<TranscribeSettings>> store,
    ecs::Option<ecs::MessageReader<quon_engine::features::call::transcribe::settings::BuiltinAvailabilityChanged>> availability,
    ecs::Local<std::optional<vorla_framework::l10n::Catalog>> catalog);

// The transcription settings from the store, or the defaults without one.
TranscriptionSettings load_transcription(const ecs::Option<ecs::Res<TranscribeSettings>>& store);

}  // namespace quon_call_ui::settings

namespace quon_call_ui::settings::sync {

using CameraProcessorsState = ::quon_engine::features::call::settings::processors::CameraProcessorsState;
using AudioProcessorsState = ::quon_engine::features::call::settings::processors::AudioProcessorsState;

// The card size of the dialog and its form for a window size: a window
// size that is not finite and positive counts as the largest card plus the
// margins; compact at or below the compact width or height; each side
// min(largest, max(window - 2 margin, 1)).
struct DialogGeometry {
  float width = 0.0F;
  float height = 0.0F;
  bool compact = false;
  friend bool operator==(const DialogGeometry&, const DialogGeometry&) = default;
};
DialogGeometry dialog_geometry(const layout::CallSettingsLayout& layout, float window_width, float window_height);

// The app shell's records one run reads.
struct ShellRecords {
  const CallSettingState& setting;
  const CallDevicesState& devices;
  const CallLiveDevices& live;
  const CameraProcessorsState& camera;
  const AudioProcessorsState& audio;
  const CallMetricsState& metrics;
};

SettingsSnapshot build_snapshot(const ShellRecords& records, const TranscriptionSettings& transcription,
                                ecs::Entity root_entity, const SettingsRoot& root);
SettingsSignature build_signature(const SettingsSnapshot& snapshot, bool compact, SettingsTab tab);

// Builds the whole dialog of `root` and queues it in place of the old one.
struct RebuildInputs {
  const layout::CallSettingsLayout& layout;
  const SettingsPageEnv& env;
  ecs::std_plugins::Assets<ecs::std_plugins::Mesh>& meshes;
  DialogGeometry geometry;
};
// The previous build's navigation and depth actions go with it.
void rebuild(ecs::Commands& commands, const RebuildInputs& inputs, ecs::Entity root_entity, SettingsRoot& root,
             const SettingsSnapshot& snapshot, SettingsSignature signature,
             const std::vector<ecs::Entity>& previous_actions);

using ShellQuery =
    ecs::Query<const CallSettingState&, const CallDevicesState&, const CallLiveDevices&, const CameraProcessorsState&,
               const AudioProcessorsState&, const CallMetricsState&,
               ecs::With<quon_engine::features::common::shell::AppShell>>;

// The app shell when one of its six records changed since the last run.
using ChangedShellQuery =
    ecs::Query<ecs::Entity, ecs::With<quon_engine::features::common::shell::AppShell>,
               ecs::Or<ecs::Changed<CallSettingState>, ecs::Changed<CallDevicesState>, ecs::Changed<CallLiveDevices>,
                       ecs::Changed<CameraProcessorsState>, ecs::Changed<AudioProcessorsState>,
                       ecs::Changed<CallMetricsState>>>;

// A root whose records, environment and root fields are all unchanged since
// the last run keeps its signature without computing it again (every
// signature field comes from those, or is cleared with the signature by the
// transcription pages); only the card size is compared.
void synchronize(ShellQuery shell, ChangedShellQuery changed_shell, ecs::Res<layout::CallSettingsLayout> layout,
                 ecs::Option<ecs::Res<vorla_framework::media::query::MediaQuery>> media,
                 ecs::Option<ecs::Res<vorla_framework::l10n::Localizations>> locale,
                 ecs::Option<ecs::Res<vorla_framework::l10n::LocalizationsConfig>> config,
                 ecs::Res<vorla_framework::widgets::theme::Theme> theme,
                 ecs::Res<vorla_framework::widgets::icon::IconFamily> icons,
                 ecs::Option<ecs::Res<vorla_framework::widgets::theme::ThemeSurfacePattern>> pattern,
                 ecs::Option<ecs::Res<vorla_framework::direction::Directionality>> direction,
                 ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Mesh>> meshes,
                 ecs::Option<ecs::Res<TranscribeSettings>> store, ecs::Query<ecs::Entity, ecs::Mut<SettingsRoot>> roots,
                 ecs::Query<ecs::Entity, const RootAction&> actions, ecs::Commands commands,
                 ecs::Local<std::optional<vorla_framework::l10n::Catalog>> catalog);

}  // namespace quon_call_ui::settings::sync
