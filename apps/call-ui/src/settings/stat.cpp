/*
 * Works out which statistic lines each media track should show and spawns single lines.
 * `collect_track_stats_shapes` records only the presence of lines as bit flags, not their values,
 * so two readings with different non-zero numbers can give equal shapes.
 */
#include "quon_call_ui/settings/stat.hpp"

#include "vorla_framework/widgets/stat/stat.hpp"

namespace quon_call_ui::settings::stat {

namespace {

bool video_kind(uint8_t kind) { return kind == 1 || kind == 2; }

// The codec bytes that have a name: H.264, H.265, AV1, Opus, AAC.
bool named_codec(uint8_t codec) { return codec == 5 || codec == 6 || codec == 7 || codec == 16 || codec == 17; }

}  // namespace

// A word of 0x0004000300020001 yields 1, 2, 3 and 4 in member order; each cast drops the bits
// above its sixteen.
TrackTimings timings_of(const MetricsItem& item) {
  // The timing word: four u16s, the lowest first.
  const uint64_t v = item.timing;
  return TrackTimings{static_cast<uint16_t>(v), static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v >> 32),
                      static_cast<uint16_t>(v >> 48)};
}

// Returns one shape per item in input order, even when no line applies. A zero reading counts as
// absent.
std::vector<TrackStatsShape> collect_track_stats_shapes(const std::vector<MetricsItem>& items) {
  std::vector<TrackStatsShape> shapes;
  shapes.reserve(items.size());
  for (const MetricsItem& m : items) {
    const TrackTimings t = timings_of(m);
    const bool video = video_kind(m.kind);
    uint16_t lines = 0;
    if (video && m.width != 0) lines |= LINE_RESOLUTION;
    if (video && m.frame_rate != 0) lines |= LINE_FRAME_RATE;
    if (video && named_codec(m.codec)) lines |= LINE_CODEC;
    // The quantizer is shown only for direction 0 and dropped frames only for the other
    // directions, so no track has both lines.
    if (video && m.direction == 0 && m.quantizer != 0) lines |= LINE_QUANTIZER;
    if (t.encode_time != 0) lines |= LINE_ENCODE_TIME;
    if (t.decode_time != 0) lines |= LINE_DECODE_TIME;
    // Either latency figure is enough to show the line, so a track with only the fallback still
    // gets one.
    if (t.end_to_end_latency != 0 || t.latency_fallback != 0) lines |= LINE_LATENCY;
    if (m.direction != 0 && m.dropped != 0) lines |= LINE_DROPPED_FRAMES;
    shapes.push_back(TrackStatsShape{m.key, lines, m.kind, m.direction});
  }
  return shapes;
}

void push_metric_line(ecs::Commands& commands, const vorla_framework::widgets::theme::Theme& theme,
                      const vorla_framework::widgets::settings::ListTileBuilder& list_tile,
                      const vorla_framework::l10n::Catalog& catalog, std::vector<ecs::Entity>& lines,
                      const std::string& key, std::optional<std::string> value, MetricText tag) {
  // An absent value spawns nothing, so `lines` gains only roots that exist.
  if (!value) return;
  const vorla_framework::widgets::stat::StatValueParts line =
      vorla_framework::widgets::stat::spawn_stat_value(commands, theme, list_tile, catalog.text(key), *value);
  // The tag goes on the value label, not on the line's root, so it marks the entity whose text
  // holds the reading.
  commands.entity(line.value_label).insert(tag);
  lines.push_back(line.root);
}

}  // namespace quon_call_ui::settings::stat
