#pragma once
// The pre-call and in-call commands of the call screens, and the read
// helpers the screens call on the call's state records.
//
// PrecallCommand: the create/join tab, the microphone and camera switches
// and the call code go into the app-shell CallView (written only when the
// value differs); the display name goes into AnonIdentity and is stored
// under "qv.anon_display_name" (a name typed before either is there waits
// in PendingDisplayName until both are); Create and Join queue the engine's intents
// (Join after the code is in CallView, whether or not it changed).
//
// InCallCommand: one engine intent per command, the payload unchanged;
// Leave goes to the voice room when the identifier is a server-channel
// call's, to the anonymous leave otherwise; CopyCallCode puts the text on
// the clipboard (the framework's `Clipboard` resource, required: without it
// no in-call command is applied) and logs a warning when that fails.
//
// Thread: main thread, inside the trigger.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/media_kind.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_call_engine/state/figures.hpp"
#include "quon_engine/features/call/session/identity.hpp"
#include "quon_engine/features/call/session/tree.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/resources/storage/storage.hpp"
#include "vorla_framework/clipboard/clipboard.hpp"

namespace quon_call_engine::state::session {

namespace st = ::fenk_protocol::entity::state;
using SharedText = std::shared_ptr<const std::string>;
using quon_engine::features::common::shell::AppShell;
using quon_engine::features::call::session::identity::AnonIdentity;
using ::fenk_protocol::entity::MediaKind;
using ConnectionStatus = st::app::connection::ConnectionStatus;

struct PrecallCommand {
  struct JoinTabSelected {
    bool selected = false;
  };
  struct MicrophoneEnabled {
    bool enabled = false;
  };
  struct CameraEnabled {
    bool enabled = false;
  };
  struct DisplayName {
    SharedText text;
  };
  struct Create {};
  struct Join {
    std::uint64_t code = 0;
  };
  std::variant<JoinTabSelected, MicrophoneEnabled, CameraEnabled, DisplayName, Create, Join> value;
};

struct InCallCommand {
  struct TrackEnabled {
    MediaKind kind = MediaKind::Audio;
    bool enabled = false;
  };
  struct Layout {
    std::uint8_t layout = 0;
  };
  struct PinTile {
    std::uint64_t tile = 0;
  };
  struct Leave {
    std::uint64_t call_id = 0;
  };
  struct CopyCallCode {
    SharedText text;
  };
  struct ToggleRecording {};
  struct ToggleCaptions {};
  std::variant<TrackEnabled, Layout, PinTile, Leave, CopyCallCode, ToggleRecording, ToggleCaptions> value;
};

inline constexpr std::uint64_t DISPLAY_NAME_REQUEST = 0xa4011deb;

// The last display name typed while `AnonIdentity` or the storage service
// was not there yet, as typed; `apply_pending_display_name` stores it once
// both are, and a name stored meanwhile replaces it.
struct PendingDisplayName {
  std::string text;
};

void apply_precall_command(ecs::On<PrecallCommand> command,
                           ecs::Query<ecs::Mut<st::view::call::CallView>, ecs::With<AppShell>> views,
                           ecs::Option<ecs::ResMut<AnonIdentity>> identity,
                           ecs::Option<ecs::Res<quon_engine::resources::storage::StorageService>> storage,
                           ecs::Commands commands);

// Update: stores the pending display name once `AnonIdentity` and the
// storage service are both there, then drops it.
void apply_pending_display_name(ecs::Res<PendingDisplayName> pending, ecs::Option<ecs::ResMut<AnonIdentity>> identity,
                                ecs::Option<ecs::Res<quon_engine::resources::storage::StorageService>> storage,
                                ecs::Commands commands);
bool has_pending_display_name(ecs::Option<ecs::Res<PendingDisplayName>> pending);

void apply_incall_command(
    ecs::On<InCallCommand> command, ecs::ResMut<vorla_framework::clipboard::Clipboard> clipboard,
    ecs::Query<const fenk_protocol::entity::call::session::metadata::CallSession&,
               ecs::With<quon_engine::features::call::session::entity::ServerChannel>>
        channel_calls,
    ecs::Commands commands);

// The call code of a join-code text: Base58 (Bitcoin alphabet) after
// trimming white space, at most 8 bytes read big-endian, not 0.
std::optional<std::uint64_t> parse_join_code(std::string_view text);
// The app-shell ConnectionState's status: Idle without one, and Idle for a
// status byte past Failed (shown as a connection not yet made).
ConnectionStatus connection_status(const st::app::connection::ConnectionState* state);
// The call code's text: Base58 of its 8 big-endian bytes.
std::string call_code_text(const st::app::call::session::CallSessionState& state);

// The session's tiles and levels (the values are in figures.hpp).
SessionEntries collect_session_entries(const st::app::call::session::CallSessionState& state);
// The first level of the participant; 0 when it has none.
float level_of(const std::vector<LevelPair>& levels, std::uint64_t participant_id);
// Audio, Video and ScreenShare of the local items: whether each is live, in
// bits 0, 8 and 16 (the last local item of a kind wins).
std::uint32_t local_track_flags(const std::vector<SessionItem>& items);

// Each track's figures of the last metrics window, and the call's.
CallMetrics collect_call_metrics(const st::app::call::metrics::CallMetricsState& state);
std::optional<MetricsItem> metrics_of(const std::vector<MetricsItem>& items, std::uint64_t track_id);

}  // namespace quon_call_engine::state::session
