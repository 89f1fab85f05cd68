// The in-call screen's state, pure: the call records to `InCallState`, its
// comparison, its texts and the tile stage's plan and input.

#include "screens/incall/view.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/utf8.hpp"
#include "fenk_protocol/entity/primitives/snowflake.hpp"
#include "quon_call_engine/state/session.hpp"
#include "quon_call_ui/tile/mod.hpp"

namespace quon_call_ui::active {

namespace {

// The call view's camera request state after a camera that could not open.
constexpr std::uint8_t CAMERA_REQUEST_FAILED = 3;

// Compares metrics field by field for the state's `operator==`. A figure left out here could
// change while two states still compare equal, so a new figure shown on a tile has to be added
// here too.
bool same_metrics(const session::MetricsItem& a, const session::MetricsItem& b) {
  return a.track_id == b.track_id && a.kind == b.kind && a.remote == b.remote && a.bitrate == b.bitrate &&
         a.frame_rate == b.frame_rate && a.quantizer == b.quantizer && a.codec == b.codec && a.layer == b.layer &&
         a.width == b.width && a.height == b.height && a.dropped == b.dropped && a.jitter == b.jitter &&
         a.timing == b.timing;
}

// Order counts: the same items in another order compare unequal, and two empty lists compare
// equal. The length check has to come first, because the loop indexes `b` by the size of `a`.
template <class T, class Eq>
bool same_list(const std::vector<T>& a, const std::vector<T>& b, Eq eq) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!eq(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

// Copies the catalogue's texts into one value, so the functions below need no catalogue. Several
// of them are patterns with a name in braces, which `fill_placeholder` fills in at the time of
// use.
InCallTexts incall_texts(const vorla_framework::l10n::Catalog& catalog) {
  InCallTexts texts;
  texts.you = catalog.text("incall.tile.you");
  texts.user = catalog.text("incall.tile.user");
  texts.own_screen = catalog.text("incall.tile.own_screen");
  texts.shared_screen = catalog.text("incall.tile.shared_screen");
  texts.named_screen = catalog.text("incall.tile.named_screen");
  texts.unnamed_participant = catalog.text("incall.participant.unnamed");
  texts.recording_failed = catalog.text("incall.recording.failed");
  texts.recording_saved = catalog.text("incall.recording.saved");
  texts.megabytes = catalog.text("common.unit.megabytes");
  TileStatsTexts& stats = texts.stats;
  stats.bps = catalog.text("common.unit.bps");
  stats.kbps = catalog.text("common.unit.kbps");
  stats.mbps = catalog.text("common.unit.mbps");
  stats.fps = catalog.text("common.unit.fps");
  stats.milliseconds = catalog.text("common.unit.ms");
  stats.unknown_codec = catalog.text("incall.stats.unknown_codec");
  stats.layer = catalog.text("incall.stats.layer");
  stats.dropped = catalog.text("incall.stats.dropped");
  stats.jitter = catalog.text("incall.stats.jitter");
  stats.end_to_end = catalog.text("incall.stats.end_to_end");
  stats.encode = catalog.text("incall.stats.encode");
  stats.decode = catalog.text("incall.stats.decode");
  CaptionTexts& captions = texts.captions;
  captions.loading = catalog.text("incall.captions.loading");
  captions.listening = catalog.text("incall.captions.listening");
  captions.failed = catalog.text("incall.captions.failed");
  captions.unavailable = catalog.text("incall.captions.unavailable");
  captions.permission_needed = catalog.text("incall.captions.permission_needed");
  captions.fetching_model = catalog.text("incall.transcript.fetching_model");
  captions.transcribing = catalog.text("incall.transcript.transcribing");
  captions.summarizing = catalog.text("incall.transcript.summarizing");
  return texts;
}

// Replaces the first `{name}` and leaves later ones as they are; a text without the placeholder
// comes back unchanged. The value is not scanned again, so braces inside a participant's name stay
// literal. Example: "{value} ms" with name "value" and value "12" gives "12 ms".
std::string fill_placeholder(std::string_view text, std::string_view name, std::string_view value) {
  const std::string placeholder = "{" + std::string(name) + "}";
  const std::size_t at = text.find(placeholder);
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  out += value;
  out += text.substr(at + placeholder.size());
  return out;
}

// The lambdas and `same_metrics` cover the element types that are compared by field here; the
// other members use their own `==`. A member added to `InCallState` must be added to this list, or
// a change in it alone goes unseen by the comparison. Lists compare in order, so a reordering of
// tracks counts as a change.
bool operator==(const InCallState& a, const InCallState& b) {
  const auto levels = [](const session::LevelPair& x, const session::LevelPair& y) {
    return x.participant_id == y.participant_id && x.level == y.level;
  };
  const auto figures = [](const session::CallFigures& x, const session::CallFigures& y) {
    return x.upstream_bps == y.upstream_bps && x.downstream_bps == y.downstream_bps && x.rtt_ms == y.rtt_ms &&
           x.reserved == y.reserved;
  };
  return a.call_code_text == b.call_code_text && a.tracks == b.tracks &&
         same_list(a.audio_levels, b.audio_levels, levels) && same_list(a.track_metrics, b.track_metrics, same_metrics) &&
         figures(a.metrics_scalars, b.metrics_scalars) && a.participant_names == b.participant_names &&
         a.presentation_pictures == b.presentation_pictures && a.recording == b.recording &&
         a.transcript == b.transcript && a.presentation_text == b.presentation_text &&
         a.layout_choice == b.layout_choice && a.focused_tile == b.focused_tile && a.call_code == b.call_code &&
         a.caption_scale == b.caption_scale && a.presentation_text_absent == b.presentation_text_absent &&
         a.microphone_on == b.microphone_on && a.camera_on == b.camera_on && a.screen_on == b.screen_on &&
         a.camera_missing == b.camera_missing &&
         a.settings_open == b.settings_open && a.picker_open == b.picker_open;
}

// Tries the sources in turn: the presentation's entry, the record's own name, then a text made
// from the identity. An unnamed local participant gets no name, which lets `project_tile_state`
// choose its texts for the local user instead.
std::optional<DisplayName> participant_display_name(const ActiveCallPresentation* presentation,
                                                    std::optional<std::uint64_t> local_participant,
                                                    const CallSessionParticipant& record, const InCallTexts& texts) {
  const std::uint64_t id = record.participant_id();
  if (presentation != nullptr) {
    for (const ActiveCallPresentation::Entry& e : presentation->entries) {
      // The first entry for the participant decides, and the name in the record is then not looked
      // at.
      if (e.participant == id) return e.name;
    }
  }
  const std::string_view own = record.display_name();
  // Trimming only serves to test for a blank name; the name that is truncated and returned keeps
  // its surrounding spaces.
  if (!base::utf8::trim_white_space(own).empty()) return DisplayName::from_str_truncated(own);
  // This comes after the check of the record's own name, so a local participant who has a name is
  // still shown by it.
  if (local_participant && *local_participant == id) return std::nullopt;
  // The text carries the identity's id, not the participant id that was matched above.
  const std::string text = fill_placeholder(
      texts.unnamed_participant, "id",
      fenk_protocol::entity::primitives::snowflake::SnowflakeId(record.identity_id()).to_base32());
  return DisplayName::from_str_truncated(text);
}

// Participants without a name are left out rather than listed with an empty one, and readers take
// absence as unnamed. Without a session nobody counts as local, so an unnamed local participant
// then gets the text with the id.
std::vector<std::pair<std::uint64_t, DisplayName>> participant_names(
    const std::vector<const CallSessionParticipant*>& records, const ActiveCallPresentation* presentation,
    const CallSessionState* session, const InCallTexts& texts) {
  std::optional<std::uint64_t> local;
  if (session != nullptr) local = session->local_participant_id();
  std::vector<std::pair<std::uint64_t, DisplayName>> out;
  for (const CallSessionParticipant* r : records) {
    if (auto name = participant_display_name(presentation, local, *r, texts)) {
      out.emplace_back(r->participant_id(), *name);
    }
  }
  return out;
}

// An empty or unknown size falls through to the normal scale of 1.0.
float caption_scale_of(std::string_view size) {
  if (size == "s") return 0.8F;
  if (size == "l") return 1.5F;
  if (size == "xl") return 2.0F;
  return 1.0F;
}

// Each record pointer may be null; its part of the state then keeps the defaults. The tracks must
// be filled first, since the pictures and the switches without a call view are both derived from
// them.
InCallState build_incall_state(const CallRecords& r, const ActiveCallPresentation* presentation,
                               std::vector<std::pair<std::uint64_t, DisplayName>> names, std::string_view caption_size,
                               bool settings_open, bool picker_open) {
  InCallState s;
  if (r.session != nullptr) {
    s.call_code_text = session::call_code_text(*r.session);
    const session::SessionEntries entries = session::collect_session_entries(*r.session);
    for (const session::SessionItem& i : entries.items) {
      // The values are positional, so they depend on the field order of `TrackEntry`; the item's
      // `live` flag ends up as the entry's `enabled`.
      s.tracks.push_back({i.participant_id, i.track_id, i.kind, i.local, i.live});
    }
    s.audio_levels = entries.levels;
    s.layout_choice = r.session->layout();
    s.focused_tile = r.session->featured_track();
    s.call_code = r.session->call_id();
  }
  if (r.metrics != nullptr) {
    session::CallMetrics m = session::collect_call_metrics(*r.metrics);
    s.track_metrics = std::move(m.items);
    s.metrics_scalars = m.figures;
  }
  s.participant_names = std::move(names);
  if (presentation != nullptr) {
    // Goes by track, so a participant with a microphone and a camera gets the same picture listed
    // twice. That does no harm, as the reader stops at the first match. A participant without
    // tracks gets no picture here. The `break` makes the first entry decide even when it has no
    // picture.
    for (const TrackEntry& t : s.tracks) {
      for (const ActiveCallPresentation::Entry& e : presentation->entries) {
        if (e.participant != t.participant) continue;
        if (e.picture) s.presentation_pictures.emplace_back(t.participant, *e.picture);
        break;
      }
    }
    s.presentation_text = presentation->text;
  }
  if (r.record != nullptr) {
    s.recording = {r.record->error, r.record->saved_path, r.record->elapsed_secs, r.record->bytes_written,
                   r.record->recording};
  }
  if (r.transcript != nullptr) {
    // A nonzero `status_hidden` becomes `paused`, which switches off both `captions_on` and the
    // captions on the tiles.
    s.transcript = {r.transcript->lines, r.transcript->status, r.transcript->stage, r.transcript->stage_percent,
                    r.transcript->status_hidden != 0};
  }
  s.caption_scale = caption_scale_of(caption_size);
  s.presentation_text_absent = !s.presentation_text.has_value();
  // When there is a call view, its switches win over the tracks. Otherwise the local tracks supply
  // them: with several local tracks of one kind the last one counts, and `camera_missing` keeps
  // its default.
  if (r.view != nullptr) {
    s.microphone_on = r.view->microphone() != 0;
    s.camera_on = r.view->camera() != 0;
    // A failed request counts only while the camera is off, so a camera that did open clears the
    // mark even if the request state still says failed.
    s.camera_missing = !s.camera_on && r.view->camera_request() == CAMERA_REQUEST_FAILED;
    s.screen_on = r.view->screen_share() != 0;
  } else {
    for (const TrackEntry& t : s.tracks) {
      if (!t.local) continue;
      if (t.kind == MediaKind::Audio) s.microphone_on = t.enabled;
      if (t.kind == MediaKind::Video) s.camera_on = t.enabled;
      if (t.kind == MediaKind::ScreenShare) s.screen_on = t.enabled;
    }
  }
  s.settings_open = settings_open;
  s.picker_open = picker_open;
  return s;
}

// An error hides everything else, and a saved path hides the running figures. While recording,
// 125.9 seconds and 1572864 bytes give "2:05", the dot, and the megabytes text with "1.5". Minutes
// do not roll over into hours: 3700 seconds show as "61:40".
std::string recording_text(const RecordingView& r, const InCallTexts& texts) {
  if (!r.error.empty()) return fill_placeholder(texts.recording_failed, "error", r.error);
  if (!r.saved_path.empty()) return texts.recording_saved;
  std::uint64_t secs = 0;
  if (r.elapsed_secs > 0) {  // NaN and negatives stay 0
    // Converting a double that does not fit the integer type is undefined, hence the clamp. The
    // literal rounds up to 2^64 as a double, so any value below it fits.
    secs = r.elapsed_secs >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                    : static_cast<std::uint64_t>(r.elapsed_secs);
  }
  const double mb = static_cast<double>(r.bytes_written) / 1048576.0;
  // Large enough even for the clamped maximum: 18 digits of minutes, the colon, two digits of
  // seconds and the separator.
  char elapsed[48];
  std::snprintf(elapsed, sizeof elapsed, "%llu:%02llu \xC2\xB7 ", static_cast<unsigned long long>(secs / 60),
                static_cast<unsigned long long>(secs % 60));
  char size[48];
  std::snprintf(size, sizeof size, "%.1f", mb);
  return elapsed + fill_placeholder(texts.megabytes, "value", size);
}

// The badge stays after recording has stopped for as long as an error or a saved path remains to
// be reported.
bool recording_badge_shown(const RecordingView& r) {
  return r.active || !r.error.empty() || !r.saved_path.empty();
}

// Loading counts as on, so the switch shows as on before the first line arrives. The tiles use a
// looser test: they show lines in any status but `Off`.
bool captions_on(const TranscriptView& t) {
  return !t.paused && (t.status.kind == CaptionStatus::Kind::Loading || t.status.kind == CaptionStatus::Kind::Listening);
}

// Cameras get a tile even when switched off, shares only while live. `listed` grows together with
// `plan.tiles`, so an index into one is valid for the other. Example: cameras of A and B and a
// live share of A are tiles 0, 1 and 2; focusing the share gives `ShareFocus` with focus 2 and pip
// 0.
StagePlan stage_plan(const InCallState& state) {
  StagePlan plan;
  std::vector<const TrackEntry*> listed;
  for (const TrackEntry& t : state.tracks) {
    if (t.kind == MediaKind::Video || (t.kind == MediaKind::ScreenShare && t.enabled)) {
      plan.tiles.emplace_back(t.key, t.kind == MediaKind::Video ? 16.0F / 9.0F : 1.6F);
      listed.push_back(&t);
    }
  }
  // If the focused key matches no listed tile, for instance a share that has ended, the loop
  // leaves the plan's default mode and focus in place.
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (listed[i]->key != state.focused_tile) continue;
    plan.focus = i;
    if (listed[i]->kind == MediaKind::ScreenShare) {
      plan.mode = StagePlan::Mode::ShareFocus;
      // Picks the sharer's first listed camera, whether it is on or not; `pip` stays empty if the
      // sharer has no camera track.
      for (std::size_t j = 0; j < listed.size(); ++j) {
        if (listed[j]->kind == MediaKind::Video && listed[j]->participant == listed[i]->participant) {
          plan.pip = j;
          break;
        }
      }
    } else {
      plan.mode = StagePlan::Mode::Focus;
    }
    break;
  }
  return plan;
}

namespace detail {

::quon_call_ui::tile::TilingInput stage_input(const InCallState& state) {
  namespace stage = ::quon_call_ui::tile;
  // The tiles are copied in plan order, because the focus and pip indices set below refer to
  // positions in that list.
  const StagePlan plan = stage_plan(state);
  stage::TilingInput input;
  input.tiles.reserve(plan.tiles.size());
  for (const auto& [key, aspect] : plan.tiles) input.tiles.push_back(stage::TileEntry{key, aspect});
  switch (plan.mode) {
    case StagePlan::Mode::Grid:
      input.layout = stage::layout::Grid{plan.gap};
      break;
    case StagePlan::Mode::Focus:
      input.layout = stage::layout::Focus{plan.focus, plan.strip, plan.gap};
      break;
    case StagePlan::Mode::ShareFocus: {
      stage::layout::ShareFocus share;
      // Without a camera to inset, the layout's own default for `pip` is kept.
      if (plan.pip) share.pip = *plan.pip;
      share.focus = plan.focus;
      share.strip = plan.strip;
      share.gap = plan.gap;
      input.layout = share;
      break;
    }
  }
  return input;
}

}  // namespace detail

}  // namespace quon_call_ui::active
