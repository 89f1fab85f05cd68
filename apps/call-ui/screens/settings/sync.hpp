#pragma once
// The settings dialog's synchronisation: once per update, for every
// settings root, either nothing (the dialog is current), a resize of its
// dialog panel (only the card size changed), or a rebuild of the whole
// dialog (navigation, header, page, footer and panel) when the signature of
// what shapes its structure, or the environment (layout, locale, theme,
// icons, direction, surface pattern), changed.
//
// Values that change without changing the structure are kept current by
// the pages' projections in `SettingsProjection`, which run before. The
// new panel is queued first and the old one despawned last. Main thread.

#include <cstdint>
#include <optional>

#include "ecs/commands.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "quon_call_ui/layout.hpp"
#include "screens/settings/mod.hpp"
#include "quon_engine/features/call/settings/processors.hpp"
#include "vorla_framework/direction/directionality.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/media/query/media_query.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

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
                 ecs::Query<ecs::Entity, const RootAction&> actions, ecs::Commands commands, ecs::Local<std::optional<vorla_framework::l10n::Catalog>> catalog);

}  // namespace quon_call_ui::settings::sync
