/*
 * Applies the pre-call and in-call commands, and turns the call's records into plain values for
 * the screens. A pre-call command edits the single app shell's CallView or the stored display
 * name, or triggers an engine intent, or does both; an in-call command becomes an intent or a
 * clipboard write. A display name that arrives too early waits in PendingDisplayName and later
 * passes through the same set_display_name as a fresh one. Held values are compared through the
 * change-detection bypass, so a command that restates them leaves the record unmarked.
 */
#include "quon_call_engine/state/session.hpp"

#include <array>

#include "base/base58.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "quon_engine/features/common/event.hpp"

namespace quon_call_engine::state::session {

QUON_LOG_TARGET("quon_call_engine::state::session")

namespace {
namespace ev = quon_engine::features::common::event;
using st::view::call::CallView;
using ::fenk_protocol::entity::has_view_switch;
using ::fenk_protocol::entity::wire_byte;

// The kind of a record's kind byte; a byte past Data reads as Data, which
// the screens show nothing of.
MediaKind kind_or_data(std::uint8_t wire) {
  return ::fenk_protocol::entity::media_kind_of(wire).value_or(MediaKind::Data);
}

// Joins lambdas into one visitor whose call operator is picked by the command's type. None of the
// lambdas used here is generic, so a new command without a handler fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Writes the camera or microphone switch (0 or 1) unless it already reads
// the same as a boolean.
void set_switch(ecs::Mut<CallView>& view, bool camera, bool on) {
  const CallView& held = view.bypass_change_detection();
  if (((camera ? held.camera() : held.microphone()) != 0) == on) return;
  if (camera) {
    view->set_camera(on ? 1 : 0);
  } else {
    view->set_microphone(on ? 1 : 0);
  }
}

// Used for a freshly typed name and for the waiting one. While either resource is absent the text
// is kept untrimmed and replaces an earlier waiting text.
void set_display_name(std::string_view typed, ecs::Option<ecs::ResMut<AnonIdentity>>& identity,
                      ecs::Option<ecs::Res<quon_engine::resources::storage::StorageService>>& storage,
                      ecs::Commands& commands) {
  if (!identity || !storage) {
    log().warn("pre-call display name cannot be persisted before storage is available; kept until it is");
    commands.insert_resource(PendingDisplayName{std::string(typed)});
    return;
  }
  // Dropped before the equality test below, because an early return with the name still waiting
  // would run the pending system again on later updates.
  commands.remove_resource<PendingDisplayName>();
  std::string_view name = base::utf8::trim_white_space(typed);
  // A longer name keeps its longest prefix that fits and ends on a
  // character boundary (the field counts characters, the record bytes).
  constexpr std::size_t capacity = quon_engine::features::call::session::identity::DISPLAY_NAME_CAPACITY;
  if (name.size() > capacity) {
    // name[cut] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx) the
    // cut would split a character, so it moves back: with a capacity of 64 and a two-byte
    // character at bytes 63 and 64, the cut goes from 64 to 63.
    std::size_t cut = capacity;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0U) == 0x80U) --cut;
    name = name.substr(0, cut);
  }
  // Compared after trimming and cutting, so an added trailing space neither marks the identity nor
  // writes to storage.
  if ((*identity).bypass_change_detection().name() == name) return;
  (*identity)->set_name(name);
  const auto& store = **storage;
  store.write(DISPLAY_NAME_REQUEST, std::string(quon_engine::features::call::session::identity::DISPLAY_NAME_KEY), name);
}
}  // namespace

// Join is the one command whose intent depends on the view: the microphone and camera requests go
// out even when there is no single CallView, and Create does not look at it.
void apply_precall_command(ecs::On<PrecallCommand> command,
                           ecs::Query<ecs::Mut<st::view::call::CallView>, ecs::With<AppShell>> views,
                           ecs::Option<ecs::ResMut<AnonIdentity>> identity,
                           ecs::Option<ecs::Res<quon_engine::resources::storage::StorageService>> storage,
                           ecs::Commands commands) {
  // The CallView of the single app shell, for the commands that write it.
  auto with_view = [&](auto&& write) {
    std::optional<ecs::Mut<CallView>> only;
    std::size_t n = 0;
    for (ecs::Mut<CallView> v : views) {
      if (n++ == 0) only.emplace(std::move(v));
    }
    // With no shell or several, nothing is written, and the false result tells Join to send
    // nothing.
    if (n != 1) return false;
    write(*only);
    return true;
  };
  std::visit(Overloaded{
                 [&](const PrecallCommand::JoinTabSelected& c) {
                   with_view([&](ecs::Mut<CallView>& v) {
                     const std::uint8_t wanted = c.selected ? 1 : 0;
                     if (v.bypass_change_detection().join_tab() != wanted) v->set_join_tab(wanted);
                   });
                 },
                 // Switching a device on also opens it, so the pre-call
                 // screen warms it and reports a device that cannot open.
                 [&](const PrecallCommand::MicrophoneEnabled& c) {
                   with_view([&](ecs::Mut<CallView>& v) { set_switch(v, false, c.enabled); });
                   // Does not depend on the switch having changed: enabling it again sends the
                   // request again.
                   if (c.enabled) commands.trigger(ev::PrecallMicRequestIntent{});
                 },
                 [&](const PrecallCommand::CameraEnabled& c) {
                   with_view([&](ecs::Mut<CallView>& v) { set_switch(v, true, c.enabled); });
                   if (c.enabled) commands.trigger(ev::PrecallCameraRequestIntent{});
                 },
                 [&](const PrecallCommand::DisplayName& c) {
                   set_display_name(c.text ? std::string_view(*c.text) : std::string_view{}, identity, storage,
                                    commands);
                 },
                 [&](const PrecallCommand::Create&) { commands.trigger(ev::AnonymousCallCreateIntent{}); },
                 [&](const PrecallCommand::Join& c) {
                   const bool done = with_view([&](ecs::Mut<CallView>& v) {
                     if (v.bypass_change_detection().call_code() != c.code) v->set_call_code(c.code);
                   });
                   // The intent is built without the code, so it may go out only once the view
                   // holds it.
                   if (done) commands.trigger(ev::AnonymousCallJoinIntent{});
                 },
             },
             command->value);
}

void apply_pending_display_name(ecs::Res<PendingDisplayName> pending, ecs::Option<ecs::ResMut<AnonIdentity>> identity,
                                ecs::Option<ecs::Res<quon_engine::resources::storage::StorageService>> storage,
                                ecs::Commands commands) {
  // Keeps the name waiting. Without this test set_display_name would insert the resource again and
  // log its warning on each run.
  if (!identity || !storage) return;
  set_display_name(pending->text, identity, storage, commands);
}

bool has_pending_display_name(ecs::Option<ecs::Res<PendingDisplayName>> pending) { return static_cast<bool>(pending); }

void apply_incall_command(
    ecs::On<InCallCommand> command, ecs::ResMut<vorla_framework::clipboard::Clipboard> clipboard,
    ecs::Query<const fenk_protocol::entity::call::session::metadata::CallSession&,
               ecs::With<quon_engine::features::call::session::entity::ServerChannel>>
        channel_calls,
    ecs::Commands commands) {
  std::visit(Overloaded{
                 [&](const InCallCommand::TrackEnabled& c) {
                   commands.trigger(ev::TrackEnabledSetIntent{{}, c.enabled, wire_byte(c.kind)});
                 },
                 [&](const InCallCommand::Layout& c) { commands.trigger(ev::CallLayoutSetIntent{{}, c.layout}); },
                 [&](const InCallCommand::PinTile& c) { commands.trigger(ev::TilePinIntent{{}, c.tile}); },
                 [&](const InCallCommand::Leave& c) {
                   // The search only decides which kind of leave is sent. The return ends the
                   // visitor, so a channel call does not trigger the anonymous leave as well.
                   for (const auto& call : channel_calls) {
                     if (call.call_id() == c.call_id) {
                       commands.trigger(ev::VoiceRoomLeft{});
                       return;
                     }
                   }
                   commands.trigger(ev::AnonymousCallLeaveIntent{{}, c.call_id});
                 },
                 [&](const InCallCommand::CopyCallCode& c) {
                   // A null text copies the empty string. The bypass keeps a copy from marking the
                   // clipboard resource as changed.
                   auto copied = clipboard.bypass_change_detection().set_text(c.text ? *c.text : std::string());
                   if (!copied) log().warn("copying the call code failed error={}", copied.error().to_text());
                 },
                 [&](const InCallCommand::ToggleRecording&) { commands.trigger(ev::CallRecordToggleIntent{}); },
                 [&](const InCallCommand::ToggleCaptions&) { commands.trigger(ev::CaptionsToggleIntent{}); },
             },
             command->value);
}

std::optional<std::uint64_t> parse_join_code(std::string_view text) {
  // The limit of 8 bytes keeps the shifts below from pushing bits out of the 64-bit value.
  auto bytes = base::base58::decode(base::utf8::trim_white_space(text), 8);
  if (!bytes) return std::nullopt;
  std::uint64_t value = 0;
  // The first byte is the most significant and short codes need no padding: the bytes 1 and 2 give
  // 1 * 256 + 2 = 258. No bytes at all leave 0, which is refused.
  for (std::uint8_t b : *bytes) value = value << 8 | b;
  if (value == 0) return std::nullopt;
  return value;
}

ConnectionStatus connection_status(const st::app::connection::ConnectionState* state) {
  if (state == nullptr) return ConnectionStatus::Idle;
  const std::uint8_t status = state->status();
  if (status > static_cast<std::uint8_t>(ConnectionStatus::Failed)) return ConnectionStatus::Idle;
  return static_cast<ConnectionStatus>(status);
}

std::string call_code_text(const st::app::call::session::CallSessionState& state) {
  const std::uint64_t code = state.call_id();
  std::array<std::uint8_t, 8> be{};
  // Shifts run from 56 down to 0, so the top byte comes first. All 8 bytes are encoded and Base58
  // writes each leading zero byte as a 1: code 258 becomes 1111115T, which parse_join_code reads
  // back as 258.
  for (std::size_t i = 0; i < 8; ++i) be[i] = static_cast<std::uint8_t>(code >> (56 - 8 * i));
  return base::base58::encode(be);
}

SessionEntries collect_session_entries(const st::app::call::session::CallSessionState& state) {
  SessionEntries out;
  for (const auto& e : state.entries()) {
    const MediaKind kind = kind_or_data(e.kind());
    out.items.push_back({e.participant_id(), e.track_id(), kind, e.local() != 0, e.live() != 0});
    if (kind == MediaKind::Audio) {
      // The record counts in hundredths, so 45 becomes 0.45. Each audio entry adds a pair; for a
      // participant with two audio tracks, level_of returns the earlier one.
      out.levels.push_back({e.participant_id(), static_cast<float>(e.audio_level()) / 100.0f});
    }
  }
  return out;
}

float level_of(const std::vector<LevelPair>& levels, std::uint64_t participant_id) {
  for (const LevelPair& p : levels) {
    if (p.participant_id == participant_id) return p.level;
  }
  return 0.0f;
}

std::uint32_t local_track_flags(const std::vector<SessionItem>& items) {
  std::array<bool, 3> on{};
  for (const SessionItem& i : items) {
    // The array has three places, so the kind test must come before the indexing and let through
    // only kinds whose wire byte is 0, 1 or 2.
    if (i.local && has_view_switch(i.kind)) on[wire_byte(i.kind)] = i.live;
  }
  // Live audio and screen share without video give 1 + 65536, that is 0x10001.
  return (on[0] ? 1u : 0u) | (on[1] ? 1u << 8 : 0u) | (on[2] ? 1u << 16 : 0u);
}

CallMetrics collect_call_metrics(const st::app::call::metrics::CallMetricsState& state) {
  CallMetrics out;
  // Filled by position, so the order must follow the fields of CallFigures: swapping the two rates
  // would still compile.
  out.figures = {state.upstream_bps(), state.downstream_bps(), state.rtt_ms(), state.reserved()};
  for (const auto& e : state.entries()) {
    MetricsItem m;
    m.track_id = e.track_id();
    m.kind = kind_or_data(e.kind());
    m.remote = e.remote() != 0;
    m.bitrate = e.bitrate();
    m.frame_rate = e.frame_rate();
    m.quantizer = e.quantizer();
    m.codec = e.codec();
    m.layer = e.layer();
    m.width = e.width();
    m.height = e.height();
    m.dropped = e.dropped();
    m.jitter = e.jitter();
    m.timing = e.timing();
    out.items.push_back(m);
  }
  return out;
}

// Returns a copy of the first match, so the result stays valid after the list is rebuilt.
std::optional<MetricsItem> metrics_of(const std::vector<MetricsItem>& items, std::uint64_t track_id) {
  for (const MetricsItem& m : items) {
    if (m.track_id == track_id) return m;
  }
  return std::nullopt;
}

}  // namespace quon_call_engine::state::session
