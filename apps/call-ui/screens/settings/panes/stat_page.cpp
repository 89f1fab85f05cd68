// The statistics page: the call's four figures, a header counting the
// tracks, and one card per track with the figures it has (or a note when
// there is none). Every value label carries its `stat::MetricText`, which
// `stat::sync` follows; rows missing at build time come with a rebuild.

#include <cctype>

#include "ecs/app/app.hpp"
#include "screens/settings/view.hpp"
#include "screens/settings/panes/stat.hpp"
#include "vorla_framework/l10n/text.hpp"
#include "vorla_framework/widgets/settings/group.hpp"
#include "vorla_framework/widgets/settings/row.hpp"
#include "vorla_framework/widgets/stat/stat.hpp"
#include "vorla_framework/world/scroll/scroll.hpp"

namespace quon_call_ui::settings {

namespace {

namespace wstat = vorla_framework::widgets::stat;
using namespace stat;

// Indexed by the wire byte of the track's kind, so the order must follow the wire values and every
// kind that can reach `track_card` needs an entry.
constexpr const char* KIND_TITLE_KEYS[4] = {"stats.kind.audio", "stats.kind.camera", "stats.kind.screen",
                                            "stats.kind.data"};

std::string upper(std::string text) {
  // `std::toupper` is undefined for negative values, hence the cast to unsigned char. It works
  // byte by byte, so in the default C locale the bytes of non-ASCII UTF-8 letters pass through
  // unchanged.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The first text and the inserted tag use the same kind, so later updates replace the figure with
// one of the same sort. `metric_text` has a text for each of the four call kinds, and the empty
// fallback only unwraps the optional.
ecs::Entity summary_tile(ecs::Commands& commands, const SettingsPageEnv& env, const char* key, MetricKind kind,
                         const CallMetrics& metrics) {
  const wstat::StatValueParts tile = wstat::spawn_stat_tile(
      commands, env.theme, env.text(key), metric_text(MetricText{kind, 0, 0}, metrics, env.catalog).value_or(""));
  commands.entity(tile.value_label).insert(MetricText{kind, 0, 0});
  return tile.root;
}

// `m` must be an entry of `metrics.items`: the conditions read `m` directly, but the texts are
// looked up again in `metrics` by its track id.
ecs::Entity track_card(ecs::Commands& commands, const SettingsPageEnv& env,
                       const vorla_framework::widgets::settings::ListTileBuilder& list_tile, const MetricsItem& m,
                       const CallMetrics& metrics) {
  const bool video = m.kind == MediaKind::Video || m.kind == MediaKind::ScreenShare;
  const bool receiving = m.remote;
  std::vector<ecs::Entity> lines;
  // A line is dropped in two ways: `shown` is false, or `metric_text` has no text for the tag.
  // Either way `push_metric_line` gets no value and spawns nothing, so the card has no blank rows.
  const auto line = [&](const char* key, TrackField field, bool shown) {
    const MetricText tag{METRIC_TRACK, field, m.track_id};
    push_metric_line(commands, env.theme, list_tile, env.catalog, lines, key,
                     shown ? metric_text(tag, metrics, env.catalog) : std::nullopt, tag);
  };
  line("stats.bitrate", FIELD_BITRATE, true);
  // The explicit zero tests are needed for resolution, frame rate, quantizer and dropped frames,
  // since `metric_text` would turn a zero into text such as "0".
  line("stats.resolution", FIELD_RESOLUTION, video && m.width != 0);
  line("stats.frame_rate", FIELD_FRAME_RATE, video && m.frame_rate != 0);
  // No codec test is needed here, because an unnamed codec already yields no text. Encode, decode
  // and RTT rely on `metric_text` in the same way for their zeros.
  line("stats.codec", FIELD_CODEC, video);
  line("stats.quantizer", FIELD_QUANTIZER, video && !receiving && m.quantizer != 0);
  line("stats.encode", FIELD_ENCODE, true);
  line("stats.decode", FIELD_DECODE, true);
  line(video ? "stats.frame_rtt" : "stats.audio_rtt", FIELD_TRACK_RTT, true);
  // Jitter depends on direction alone, so a received track with no jitter still shows "0.0 ms".
  line("stats.jitter", FIELD_JITTER, receiving);
  line("stats.dropped", FIELD_DROPPED, receiving && m.dropped != 0);
  std::vector<std::optional<ecs::Entity>> items(lines.begin(), lines.end());
  return wstat::spawn_stat_card(commands, env.theme, env.text(KIND_TITLE_KEYS[fenk_protocol::entity::wire_byte(m.kind)]),
                                env.text(receiving ? "stats.receiving" : "stats.sending"), items, video ? 2 : 1);
}

}  // namespace

// The page is built from one snapshot of the metrics, and its entity parameter is unused. The
// order in which `children` is filled is the order handed to the section stack: figures, track
// count, then the cards or the note.
ecs::Entity spawn_stats_page(ecs::Commands& commands, const SettingsPageEnv& env, ecs::Entity,
                             const CallMetrics& metrics) {
  std::vector<ecs::Entity> children;
  children.push_back(wstat::spawn_stat_row(commands, {summary_tile(commands, env, "stats.rtt", METRIC_RTT, metrics),
                                                   summary_tile(commands, env, "stats.loss", METRIC_LOSS, metrics),
                                                   summary_tile(commands, env, "stats.up", METRIC_UP, metrics),
                                                   summary_tile(commands, env, "stats.down", METRIC_DOWN, metrics)}));
  const std::string count = vorla_framework::l10n::text::format(
      env.catalog, "stats.tracks_count", {vorla_framework::l10n::text::arg("count", metrics.items.size())});
  // Upper-casing comes after formatting, so it covers the whole translated sentence and not just
  // the catalogue's fixed words.
  children.push_back(vorla_framework::widgets::settings::row::spawn_section_title(commands, env.theme, upper(count)));
  if (metrics.items.empty()) {
    children.push_back(wstat::spawn_stat_badge(commands, env.theme, env.text("stats.empty")));
  } else {
    // One tile builder serves all the cards, and it is made only when there is at least one track.
    const vorla_framework::widgets::settings::ListTileBuilder list_tile = vorla_framework::widgets::settings::list_tile_control();
    for (const MetricsItem& m : metrics.items) children.push_back(track_card(commands, env, list_tile, m, metrics));
  }
  const ecs::Entity stack = vorla_framework::widgets::settings::group::spawn_section_stack(children, commands);
  vorla_framework::world::scroll::CommandScroll area =
      vorla_framework::world::scroll::CommandScroll::new_area(vorla_framework::world::scroll::ScrollAxis::Vertical);
  area.flow.width = vorla_framework::world::ui_layout::flow::FlowLength::percent(1.0F);
  area.flow.height = vorla_framework::world::ui_layout::flow::FlowLength::percent(1.0F);
  // The stack is spawned first because the scroll area takes its entity as content. The area's
  // entity is what the caller receives, as the root of the page.
  area.content = stack;
  return std::move(area).spawn(commands);
}

void StatPlugin::build(ecs::App& app) {
  // Without this registration the page would still show the figures it was built with, but they
  // would not follow the metrics until the next rebuild.
  app.add_systems(ecs::Update, ecs::system<&stat::sync>().in_set(SettingsProjection::Project));
}

}  // namespace quon_call_ui::settings
