#pragma once
// The in-call screen's one header: its root, its view state, its mounted
// parts and its actions, and the systems and plugin that build the screen
// and keep it in step with the engine's call records. The tiles
// (`tile.hpp`), the control bar's menus (`menu.hpp`) and the captions
// overlay (`captions/overlay.hpp`) are parts of their own.
//
// The root: a full-size column flow node marked `InCallRoot`. The screen
// host spawns it when the call starts and despawns it, with everything
// below, when the call ends.
//
// `build_incall_state` turns the engine's call records on the app shell
// (each optional) into `InCallState`, the one value the screen is projected
// from; the refresh compares a new state with the old one field by field and
// writes only what differs. `InCallParts` names the entities the refresh
// writes into; a host's current child is its `MountedChild`, swapped with
// `replace_mounted_child`.
//
// The texts computed here come from `InCallTexts`, read from the message
// catalogue once when the screen mounts and kept on its root. The state
// helpers are pure apart from the deferred commands of
// `replace_mounted_child`.
//
// Actions. Every control that acts on the call is built with an action
// entity carrying `InCallAction`; one global observer, `handle_action`,
// turns its `ButtonActivated` into commands of the call state layer, or
// presents an overlay mode in the root's overlay host. Toggles never change
// the screen themselves: it follows the engine's records.
//
// Overlay modes: nothing, the share picker, the settings dialog. The
// presenter sets `settings_open` = (Settings) and `picker_open` = (Picker).
// Settings mounts a full-size column carrying the settings root (the Camera
// tab, open), which owns its two action entities; Picker mounts the picker's
// root with its two action entities.
//
// `InCallPlugin` builds every new in-call root's tree once
// (`mount_incall_views`) and keeps it in step with the engine's call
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
//
// Layout is in build.cpp, the plugin in plugin.cpp, the observers in
// actions.cpp, the state in state.cpp and its projection onto the widgets
// in project.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/image.hpp"
#include "event_loop_bridge/config.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_call_engine/state/figures.hpp"
#include "quon_call_engine/state/share.hpp"
#include "quon_engine/features/call/transcribe/kv.hpp"
#include "quon_engine/features/call/transcribe/state.hpp"
#include "quon_engine/features/components.hpp"
#include "reactive_render/surface.hpp"
#include "screens/incall/menu.hpp"
#include "screens/incall/root.hpp"
#include "vorla_framework/l10n/catalog.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace quon_call_ui::tile {
struct TilingInput;
}
namespace quon_call_ui::settings::stat {
struct MetricText;
}
namespace vorla_framework::widgets::participant_tile {
struct ParticipantTileState;
struct TileStatsOpen;
}

namespace quon_call_ui::active {

namespace session = ::quon_call_engine::state::session;
using DisplayName = ::fenk_protocol::entity::primitives::string::DisplayName;
using ImageHandle = ::ecs::std_plugins::Handle<::ecs::std_plugins::Image>;
using CallSessionState = ::fenk_protocol::entity::state::app::call::session::CallSessionState;
using CallMetricsState = ::fenk_protocol::entity::state::app::call::metrics::CallMetricsState;
using CallView = ::fenk_protocol::entity::state::view::call::CallView;
using CallSessionParticipant = ::fenk_protocol::entity::call::session::participant::CallSessionParticipant;
using CallRecordState = ::quon_engine::features::call::record::CallRecordState;
using CallTranscriptState = ::quon_engine::features::call::transcribe::CallTranscriptState;
using CaptionLine = ::quon_engine::features::call::transcribe::CaptionLine;
using CaptionStatus = ::quon_engine::features::call::transcribe::CaptionStatus;
using ::fenk_protocol::entity::MediaKind;
namespace tile = ::vorla_framework::widgets::participant_tile;

struct TrackEntry {
  std::uint64_t participant = 0;
  std::uint64_t key = 0;
  MediaKind kind = MediaKind::Audio;
  bool local = false;
  bool enabled = false;  // the tile's live flag
  friend bool operator==(const TrackEntry&, const TrackEntry&) = default;
};

struct RecordingView {
  std::string error;
  std::string saved_path;
  double elapsed_secs = 0;
  std::uint64_t bytes_written = 0;
  bool active = false;
  friend bool operator==(const RecordingView&, const RecordingView&) = default;
};

struct TranscriptView {
  std::vector<CaptionLine> lines;  // newest last; `segment_id` is the speaking track's key
  CaptionStatus status;
  std::uint8_t progress_kind = 255;  // 0 model download, 1 transcription, 2 summary, 255 none
  std::uint8_t progress_percent = 0;
  bool paused = false;
  friend bool operator==(const TranscriptView&, const TranscriptView&) = default;
};

// Optional on the in-call root: names, pictures and a title supplied by a
// presenting host. This application never attaches it.
struct ActiveCallPresentation {
  struct Entry {
    std::uint64_t participant = 0;
    std::optional<ImageHandle> picture;
    DisplayName name;
  };
  std::vector<Entry> entries;
  std::optional<std::string> text;
};

struct InCallState {
  std::string call_code_text;
  std::vector<TrackEntry> tracks;
  std::vector<session::LevelPair> audio_levels;
  std::vector<session::MetricsItem> track_metrics;
  session::CallFigures metrics_scalars;
  std::vector<std::pair<std::uint64_t, DisplayName>> participant_names;
  std::vector<std::pair<std::uint64_t, ImageHandle>> presentation_pictures;
  RecordingView recording;
  TranscriptView transcript;
  std::optional<std::string> presentation_text;
  std::uint8_t layout_choice = 0;
  std::uint64_t focused_tile = 0;
  std::uint64_t call_code = 0;
  float caption_scale = 1;
  bool presentation_text_absent = true;
  bool microphone_on = false;
  bool camera_on = false;
  // The camera switch was refused for want of a camera (the call view's
  // camera request failed while the switch is off): the camera control
  // says so.
  bool camera_missing = false;
  bool screen_on = false;
  bool settings_open = false;
  bool picker_open = false;
};
// Field by field, lists element by element, floats by value.
bool operator==(const InCallState& a, const InCallState& b);

// The call records as read from the single app shell (any may be missing).
struct CallRecords {
  const CallSessionState* session = nullptr;
  const CallRecordState* record = nullptr;
  const CallTranscriptState* transcript = nullptr;
  const CallMetricsState* metrics = nullptr;
  const CallView* view = nullptr;
};

// A tile's statistics lines: units and words, each with the one placeholder
// named beside it.
struct TileStatsTexts {
  std::string bps;            // "{value}"
  std::string kbps;           // "{value}"
  std::string mbps;           // "{value}"
  std::string fps;            // "{value}"
  std::string milliseconds;   // "{value}"
  std::string unknown_codec;
  std::string layer;          // "{layer}"
  std::string dropped;        // "{count}"
  std::string jitter;         // "{duration}": a `milliseconds` text
  std::string end_to_end;     // "{duration}"
  std::string encode;         // "{duration}"
  std::string decode;         // "{duration}"
};

// The captions overlay's status pill and progress card.
struct CaptionTexts {
  std::string loading;            // "{percent}"
  std::string listening;
  std::string failed;             // "{error}"
  std::string unavailable;
  std::string permission_needed;
  std::string fetching_model;     // "{percent}"
  std::string transcribing;       // "{percent}"
  std::string summarizing;
};

// On the in-call root: the screen's own texts, read from the catalogue when
// it mounts (a catalogue is a snapshot), so a refresh need not assemble one.
struct InCallTexts {
  std::string you;                  // the local tile without a name
  std::string user;                 // a remote tile without a name
  std::string own_screen;           // the local share without a name
  std::string shared_screen;        // a remote share without a name
  std::string named_screen;         // "{name}": a named participant's share
  std::string unnamed_participant;  // "{id}": a remote record without a name
  std::string recording_failed;     // "{error}"
  std::string recording_saved;
  std::string megabytes;            // "{value}": the recorded size
  TileStatsTexts stats;
  CaptionTexts captions;
};
InCallTexts incall_texts(const vorla_framework::l10n::Catalog& catalog);

// `text` with its one placeholder "{`name`}" replaced by `value` exactly as
// written; `text` unchanged when it has no such placeholder.
std::string fill_placeholder(std::string_view text, std::string_view name, std::string_view value);

// The name a participant record shows, or none: the presentation's entry,
// else the record's own name when not blank, else none for the local
// participant, else `unnamed_participant` with the base-32 text of the user
// id.
std::optional<DisplayName> participant_display_name(const ActiveCallPresentation* presentation,
                                                    std::optional<std::uint64_t> local_participant,
                                                    const CallSessionParticipant& record, const InCallTexts& texts);
// One entry per record with a name, in the given order.
std::vector<std::pair<std::uint64_t, DisplayName>> participant_names(
    const std::vector<const CallSessionParticipant*>& records, const ActiveCallPresentation* presentation,
    const CallSessionState* session, const InCallTexts& texts);

// "s" 0.8, "l" 1.5, "xl" 2.0, anything else 1.0.
float caption_scale_of(std::string_view caption_size);

InCallState build_incall_state(const CallRecords& records, const ActiveCallPresentation* presentation,
                               std::vector<std::pair<std::uint64_t, DisplayName>> names, std::string_view caption_size,
                               bool settings_open, bool picker_open);

// `recording_failed` with the error, `recording_saved`, or "m:ss · " and
// the size in `megabytes` ("x.y").
std::string recording_text(const RecordingView& recording, const InCallTexts& texts);
// The badge shows while a recording runs, failed or was saved.
bool recording_badge_shown(const RecordingView& recording);
// Captions count as on while the model loads or listening runs, unpaused.
bool captions_on(const TranscriptView& transcript);

// What the tile stage is given: one (key, aspect ratio) per camera track and
// per enabled screen share, in track order, and how the focused tile (if
// listed) is laid out. The stage maps it onto its own input.
struct StagePlan {
  enum class Mode : std::uint8_t { Grid, Focus, ShareFocus };
  std::vector<std::pair<std::uint64_t, float>> tiles;
  Mode mode = Mode::Grid;
  std::size_t focus = 0;            // Focus, ShareFocus: the focused position
  std::optional<std::size_t> pip;   // ShareFocus: the sharer's first camera
  float strip = 112;
  float gap = 8;
  friend bool operator==(const StagePlan&, const StagePlan&) = default;
};
StagePlan stage_plan(const InCallState& state);

// A host's current child (none: nothing mounted).
struct MountedChild {
  std::optional<ecs::Entity> child;
};

struct InCallParts {
  ecs::Entity call_code_label;
  ecs::Entity presentation_label;
  ecs::Entity presentation_placeholder;
  ecs::Entity recording_badge;
  ecs::Entity recording_label;
  ecs::Entity tile_stage;
  ecs::Entity captions_host;
  ecs::Entity control_bar_host;
  ecs::Entity overlay_host;
};

// Deferred: despawns the host's mounted child (with its descendants), makes
// `child` a child of the host and records it (or none) in its MountedChild.
// Focus inside the old child moves to the same control of the new one.
void replace_mounted_child(ecs::Commands& commands, const ecs::Query<const MountedChild&>& hosts, ecs::Entity host,
                           std::optional<ecs::Entity> child);

// On the tile stage: the in-call root its tiles show.
struct TileOwner {
  ecs::Entity root;
};
// On every tile: its in-call root and the track key it shows.
struct TileBinding {
  ecs::Entity owner;
  std::uint64_t key = 0;
};

// What an action entity asks for (`handle_action`).
enum class ActionCode : std::uint8_t {
  ToggleMicrophone = 0,
  ToggleCamera = 1,
  ToggleScreenShare = 2,
  EnableDataTrack = 3,
  ShareChosenSource = 4,
  StopScreenShare = 5,
  LeaveCall = 6,
  CopyCallCode = 7,
  ToggleRecording = 8,
  ToggleCaptions = 9,
  ToggleSettings = 10,
  OpenPicker = 11,
  CancelPicker = 12,
};

// What the root's overlay host presents.
enum class OverlayMode : std::uint8_t { None = 0, Picker = 1, Settings = 2 };

struct InCallAction {
  ecs::Entity root;
  ActionCode action = ActionCode::ToggleMicrophone;
};

// The source the picker's user chose, on the share action entity
// (ShareChosenSource).
struct PendingShareSource {
  quon_call_engine::state::share::ScreenSourceEntry source;
};

// Queues the spawn of an entity carrying only InCallAction{root, code}.
ecs::Entity spawn_action(ecs::Commands& commands, ecs::Entity root, ActionCode code);

// Presents `mode` in the root's overlay host; nothing without parts.
void mount_settings_content(ecs::Commands& commands, ecs::Entity root, InCallState& state, const InCallParts* parts,
                            const ecs::Query<const MountedChild&>& hosts, OverlayMode mode);

void handle_action(ecs::On<vorla_framework::widgets::button::ButtonActivated> event,
                   ecs::Query<const InCallAction&, ecs::Opt<const PendingShareSource&>> actions,
                   ecs::Query<ecs::Mut<InCallState>, const InCallParts&> roots,
                   ecs::Query<const MountedChild&> hosts, ecs::Commands commands);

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

// What the mount system and the refresh both read; not for other code.
namespace detail {

// The records of the single app shell; none of them with zero or several.
std::optional<CallRecords> read_records(const ShellRecords& shells);

// The settings records of the app shell, or defaults.
struct DeviceView {
  CallSettingState settings = CallSettingState::default_();
  CallDevicesState devices = CallDevicesState::default_();
  CallLiveDevices live;
  DeviceRecords records() const { return {settings, devices, live}; }
};
DeviceView read_devices(const ShellDevices& shells);

std::vector<const CallSessionParticipant*> all_participants(const ParticipantRecords& participants);

// The caption size setting, "m" without the settings.
std::string caption_size(const CaptionSettings& settings);

Presentation presentation_of(const vorla_framework::widgets::theme::Theme& theme,
                             const ecs::Option<ecs::Res<vorla_framework::widgets::icon::IconFamily>>& icons,
                             const ecs::Option<ecs::Res<vorla_framework::widgets::theme::ThemeSurfacePattern>>& pattern,
                             const ecs::Option<ecs::Res<vorla_framework::direction::Directionality>>& direction);

// The stage's input for a state: the plan's tiles and its layout mode.
::quon_call_ui::tile::TilingInput stage_input(const InCallState& state);

// `mount_incall_views`, `refresh_changed` (systems.cpp) and
// `pace_shown_statistics` (tile.cpp, beside the tiles' statistics panels) as
// schedule entries for the plugin: these parameter lists are instantiated
// apart from the rest of the plugin.
ecs::Configs mount_views_system();
ecs::Configs refresh_system();
ecs::Configs statistics_pacing_system();
// Registers the tiles' observers, `handle_double_tap` then `mount_tile_slot`.
void add_tile_observers(ecs::App& app);

}  // namespace detail

}  // namespace quon_call_ui::active
