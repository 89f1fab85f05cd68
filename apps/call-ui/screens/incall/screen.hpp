#pragma once
// The in-call screen: `InCallPlugin` builds every new in-call root's tree
// once (`mount_incall_views`) and keeps it in step with the engine's call
// records (`refresh_changed`), then binds tile video images and refreshes
// the quick device menus; the systems run chained in the post-update
// structure set, before the participant tiles project their state.
//
// Tree, back to front: a background panel; an overlay node holding the main
// column (top bar with the call code chip and recording badge, the stage
// column, the captions host, the control bar host) and the overlay host.
// The stage column holds `tile_stage`, a growing flow node carrying
// `TileOwner`, into which the tile stage mounts its slots. The root keeps
// the `InCallTexts` read from the catalogue when it mounts.
//
// The refresh runs only when a call record, a participant record, a
// presentation or the theme changed (a theme change also re-colours the
// background, the badge and the top bar's texts, `retheme_screen`), and
// writes only what differs: label
// texts and the badge in place, the captions overlay and the control bar as
// new subtrees, the tile states. Main thread; no log lines.

#include "ecs/plugin.hpp"
#include "ecs/fwd.hpp"
#include "event_loop_bridge/config.hpp"
#include "ecs/commands.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "screens/incall/menu.hpp"
#include "screens/incall/root.hpp"
#include "screens/incall/view.hpp"
#include "screens/incall/tile.hpp"
#include "screens/settings/panes/stat.hpp"
#include "quon_call_ui/tile/mod.hpp"
#include "quon_engine/features/call/transcribe/kv.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/participant_tile/participant_tile.hpp"
#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace quon_call_ui::active {

using ParticipantRecords = ecs::Query<const CallSessionParticipant&>;
using ShellRecords =
    ecs::Query<ecs::Opt<const CallSessionState&>, ecs::Opt<const CallRecordState&>, ecs::Opt<const CallTranscriptState&>,
               ecs::Opt<const CallMetricsState&>, ecs::Opt<const CallView&>, ecs::With<AppShell>>;
using ShellDevices = ecs::Query<ecs::Opt<const CallSettingState&>, ecs::Opt<const CallDevicesState&>,
                                ecs::Opt<const CallLiveDevices&>, ecs::With<AppShell>>;
using CaptionSettings = ecs::Option<ecs::Res<quon_engine::features::call::transcribe::kv::Settings>>;

void mount_incall_views(ecs::Query<ecs::Entity, ecs::Opt<const ActiveCallPresentation&>, ecs::With<InCallRoot>,
                                   ecs::Without<InCallParts>>
                            roots,
                        ShellRecords shells, ShellDevices devices, ParticipantRecords participants,
                        ecs::Res<vorla_framework::l10n::Localizations> localizations,
                        ecs::Res<vorla_framework::l10n::LocalizationsConfig> config,
                        ecs::Res<vorla_framework::widgets::theme::Theme> theme,
                        ecs::Option<ecs::Res<vorla_framework::widgets::icon::IconFamily>> icons,
                        ecs::Option<ecs::Res<vorla_framework::widgets::theme::ThemeSurfacePattern>> pattern,
                        ecs::Option<ecs::Res<vorla_framework::direction::Directionality>> direction,
                        CaptionSettings caption_settings, ecs::Commands commands);

// The gate: a call record of the app shell, a participant record or a
// presentation added or changed since the last run, or a theme change.
using ChangedShells = ecs::Query<ecs::Entity, ecs::With<AppShell>,
                                 ecs::Or<ecs::Changed<CallSessionState>, ecs::Changed<CallRecordState>,
                                         ecs::Changed<CallTranscriptState>, ecs::Changed<CallMetricsState>,
                                         ecs::Changed<CallView>>>;

void refresh_changed(ChangedShells changed_shells, ecs::Query<ecs::Entity, ecs::Changed<CallSessionParticipant>> changed_people,
                     ecs::Query<ecs::Entity, ecs::Changed<ActiveCallPresentation>> changed_presentations,
                     ShellRecords shells, ShellDevices devices, ParticipantRecords participants,
                     ecs::Query<ecs::Entity, ecs::Mut<InCallState>, const InCallParts&, const InCallTexts&,
                                ecs::Opt<const ActiveCallPresentation&>>
                         roots,
                     ecs::Query<ecs::Mut<vorla_framework::world::text::LabelValue>> labels,
                     ecs::Query<ecs::Mut<ecs::std_plugins::AccessibilityNode>> nodes,
                     ecs::Query<ecs::Mut<vorla_framework::world::display::DisplayValue>> displays,
                     ecs::Query<const MountedChild&> hosts,
                     ecs::Query<const TileBinding&, ecs::Mut<tile::ParticipantTileState>> tiles,
                     ecs::Query<ecs::Mut<::quon_call_ui::tile::TilingInput>> stage_inputs,
                     ecs::Res<vorla_framework::l10n::Localizations> localizations,
                     ecs::Res<vorla_framework::l10n::LocalizationsConfig> config,
                     ecs::Res<vorla_framework::widgets::theme::Theme> theme,
                     ecs::Option<ecs::Res<vorla_framework::widgets::icon::IconFamily>> icons,
                     ecs::Option<ecs::Res<vorla_framework::widgets::theme::ThemeSurfacePattern>> pattern,
                     ecs::Option<ecs::Res<vorla_framework::direction::Directionality>> direction,
                     CaptionSettings caption_settings, ecs::Commands commands);

// On the in-call screen's background panel.
struct InCallBackground {};

// On the recording badge, and on the top bar's texts (the caption "call",
// the call code, the presentation title and the recording text).
struct InCallRecordingBadge {};
struct InCallTopBarText {};

// On the top bar's copy button: a themed button whose fill and icon colour
// `retheme_copy_buttons` points at a new theme's surface and content colour
// (in `Update`, before the buttons' theme projection re-resolves them).
struct InCallCopyButton {};
void retheme_copy_buttons(
    ecs::Res<vorla_framework::widgets::theme::Theme> theme,
    ecs::Query<ecs::Mut<vorla_framework::widgets::button::ThemedNativeButton>, ecs::With<InCallCopyButton>> buttons);

// A new theme re-colours what the screen took from the theme once, when it
// was built: every in-call background with its surface variant (a skin's
// sheet covers it by itself), the recording badge with its surface and the
// top bar's texts with its content colour. The labels keep their texts and
// entities. Chained after `refresh_changed`.
void retheme_screen(
    ecs::Res<vorla_framework::widgets::theme::Theme> theme,
    ecs::Query<ecs::Mut<reactive_render::surface::ReactiveSurface>, ecs::With<InCallBackground>> backgrounds,
    ecs::Query<ecs::Mut<reactive_render::surface::ReactiveSurface>, ecs::With<InCallRecordingBadge>,
               ecs::Without<InCallBackground>>
        badges,
    ecs::Query<ecs::Mut<vorla_framework::world::text::Text3dStyle>, ecs::With<InCallTopBarText>> labels);

// While a statistics view is shown (a tile's open statistics panel, or the
// statistics page's figures), a once-a-second wake request in the update
// pacer under `StatisticsPacing`: received media alone wakes no full update,
// and the call's metrics are gathered in the full updates. Taken away when
// no statistics view is shown. Main thread; PostUpdate.
struct StatisticsPacing {};
inline constexpr std::uint64_t STATISTICS_PACING_MS = 1000;
void pace_shown_statistics(
    ecs::Query<const vorla_framework::widgets::participant_tile::TileStatsOpen&> tiles,
    ecs::Query<ecs::Entity, ecs::With<settings::stat::MetricText>> figures,
    ecs::Option<ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer>> pacer);

class InCallPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_call_ui::active::InCallPlugin"; }
};

}  // namespace quon_call_ui::active
