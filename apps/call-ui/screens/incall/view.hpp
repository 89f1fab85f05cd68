#pragma once
// The in-call screen's view state and its mounted parts.
//
// `build_incall_state` turns the engine's call records on the app shell
// (each optional) into `InCallState`, the one value the screen is projected
// from; the refresh compares a new state with the old one field by field and
// writes only what differs. `InCallParts` names the entities the refresh
// writes into; a host's current child is its `MountedChild`, swapped with
// `replace_mounted_child`.
//
// The texts computed here come from `InCallTexts`, read from the message
// catalogue once when the screen mounts and kept on its root. Everything is
// pure apart from the deferred commands of `replace_mounted_child`. Main
// thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/image.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_call_engine/state/session.hpp"
#include "quon_engine/features/call/transcribe/state.hpp"
#include "quon_engine/features/components.hpp"
#include "vorla_framework/l10n/catalog.hpp"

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

}  // namespace quon_call_ui::active
