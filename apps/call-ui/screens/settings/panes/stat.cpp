// The statistics builders: track shapes, figure texts, metric lines, the
// projection of tagged labels, and the cached catalogue the projections
// share.

#include "screens/settings/panes/stat.hpp"

#include <cstdio>

#include "vorla_framework/l10n/text.hpp"
#include "vorla_framework/widgets/stat/stat.hpp"

namespace quon_call_ui::settings {

namespace l10n = vorla_framework::l10n;

// The result refers into `cache`, so it stays good only until the next call that refills the same
// cache or until the cache itself goes away. Callers pass storage that outlives their use, as
// `sync` does with its system-local slot.
const l10n::Catalog& cached_catalogue(std::optional<l10n::Catalog>& cache,
                                      const ecs::Option<ecs::Res<l10n::Localizations>>& locale,
                                      const ecs::Option<ecs::Res<l10n::LocalizationsConfig>>& config) {
  // Either resource may be absent, so each is tested before it is read; an absent one never forces
  // a refill.
  const bool changed = (locale && (*locale).is_changed()) || (config && (*config).is_changed());
  if (!cache || changed) {
    // With no locale resource the texts resolve as en-US. With no config there are no sources to
    // load, so the catalogue is built from the locale alone.
    const l10n::Locale current = locale ? (*locale)->locale : l10n::Locale::create("en", "US");
    cache = config ? (*config)->catalog(current) : l10n::Catalog(current);
  }
  return *cache;
}

}  // namespace quon_call_ui::settings

namespace quon_call_ui::settings::stat {

namespace {

// Audio and data tracks fail this test, which keeps the picture lines (resolution, frame rate,
// codec, quantizer) out of their shapes.
bool video_kind(MediaKind kind) { return kind == MediaKind::Video || kind == MediaKind::ScreenShare; }

bool named_codec(uint8_t codec) { return codec_name(codec).has_value(); }

// printf rounds an exact tie to the even digit (2.5 with no decimals reads 2).
std::string fixed(double v, int decimals) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// The catalogue's unit text of `key` ("common.unit.ms") with the value.
std::string with_unit(const l10n::Catalog& catalog, const char* key, std::string value) {
  return l10n::text::format(catalog, key, {{"value", std::move(value)}});
}

}  // namespace

// The initialiser is positional, so the field order of `TrackTimings` is part of the decoding:
// fallback latency, encode, decode, end-to-end from the low bits up. Each cast keeps only the low
// 16 bits of the shifted word. For 0x00280000005F0000 that gives fallback 0, encode 95 (9.5 ms),
// decode 0 and end-to-end 40 ms.
TrackTimings timings_of(const MetricsItem& item) {
  // The timing word: four u16s, the lowest first.
  const uint64_t v = item.timing;
  return TrackTimings{static_cast<uint16_t>(v), static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v >> 32),
                      static_cast<uint16_t>(v >> 48)};
}

// The conditions here must agree with the ones `track_card` and `metric_text` use to show a line;
// otherwise a line could appear or vanish without the shape changing. Bitrate has no bit because
// its line is unconditional, and jitter has none because it depends on direction alone, which the
// shape already holds. A received video with width 1280, 30 fps, codec 5, decode time 42 and a
// latency of 40 ms gets 1 + 2 + 4 + 32 + 64 = 103.
std::vector<TrackStatsShape> collect_track_stats_shapes(const std::vector<MetricsItem>& items) {
  std::vector<TrackStatsShape> shapes;
  shapes.reserve(items.size());
  for (const MetricsItem& m : items) {
    const TrackTimings t = timings_of(m);
    const bool video = video_kind(m.kind);
    uint16_t lines = 0;
    if (video && m.width != 0) lines |= LINE_RESOLUTION;
    if (video && m.frame_rate != 0) lines |= LINE_FRAME_RATE;
    // The bit says only that the codec has a name, so a switch from H.264 to AV1 keeps the shape
    // and just changes the label's text.
    if (video && named_codec(m.codec)) lines |= LINE_CODEC;
    if (video && !m.remote && m.quantizer != 0) lines |= LINE_QUANTIZER;
    if (t.encode_time != 0) lines |= LINE_ENCODE_TIME;
    if (t.decode_time != 0) lines |= LINE_DECODE_TIME;
    // This is the same as asking whether `track_rtt` is non-zero, so moving between the two
    // latency sources keeps the line.
    if (t.end_to_end_latency != 0 || t.latency_fallback != 0) lines |= LINE_LATENCY;
    if (m.remote && m.dropped != 0) lines |= LINE_DROPPED_FRAMES;
    shapes.push_back(TrackStatsShape{m.track_id, lines, m.kind, m.remote});
  }
  return shapes;
}

// The limits are exclusive: 999 stays in bps and 1000 becomes "1 kbps", while 1000000 is the first
// rate in Mbps, as "1.00 Mbps".
std::string bits_text(uint32_t bps, const l10n::Catalog& catalog) {
  if (bps < 1000) return with_unit(catalog, "common.unit.bps", std::to_string(bps));
  if (bps < 1000000) return with_unit(catalog, "common.unit.kbps", fixed(static_cast<double>(bps) / 1000.0, 0));
  return with_unit(catalog, "common.unit.mbps", fixed(static_cast<double>(bps) / 1000000.0, 2));
}

std::string ms_text(uint16_t ms, const l10n::Catalog& catalog) {
  return with_unit(catalog, "common.unit.ms", std::to_string(ms));
}

std::string loss_text(uint16_t hundredths) {
  // An exact zero is written without a decimal, which sets it apart from a tiny loss: 4 hundredths
  // print as "0.0%".
  if (hundredths == 0) return "0%";
  return fixed(static_cast<double>(hundredths) / 100.0, 1) + "%";
}

std::string tenths_text(uint16_t tenths, const l10n::Catalog& catalog) {
  // The decimal is chosen from the raw tenths before rounding: 99 reads "9.9 ms", 100 reads "10
  // ms" and 115 (11.5) reads "12 ms".
  return with_unit(catalog, "common.unit.ms", fixed(static_cast<double>(tenths) / 10.0, tenths < 100 ? 1 : 0));
}

std::string jitter_text(uint16_t tenths, const l10n::Catalog& catalog) {
  return with_unit(catalog, "common.unit.ms", fixed(static_cast<double>(tenths) / 10.0, 1));
}

// The views point at string literals, so they may be kept for as long as the caller likes. A codec
// added here also gains its line on the page, since the shape test asks this function.
std::optional<std::string_view> codec_name(uint8_t codec) {
  switch (codec) {
    case 5: return "H.264";
    case 6: return "H.265";
    case 7: return "AV1";
    case 16: return "Opus";
    case 17: return "AAC";
    default: return std::nullopt;
  }
}

uint16_t track_rtt(const MetricsItem& item) {
  const TrackTimings t = timings_of(item);
  return t.end_to_end_latency != 0 ? t.end_to_end_latency : t.latency_fallback;
}

std::optional<std::string> metric_text(MetricText tag, const quon_call_engine::state::session::CallMetrics& metrics,
                                       const l10n::Catalog& catalog) {
  // The four call figures return straight from the switch; only `METRIC_TRACK` breaks out of it
  // and goes on to the track lookup below.
  switch (tag.kind) {
    case METRIC_RTT: return ms_text(metrics.figures.rtt_ms, catalog);
    case METRIC_LOSS: return loss_text(metrics.figures.reserved);
    case METRIC_UP: return bits_text(metrics.figures.upstream_bps, catalog);
    case METRIC_DOWN: return bits_text(metrics.figures.downstream_bps, catalog);
    case METRIC_TRACK: break;
    default: return std::nullopt;
  }
  const MetricsItem* m = nullptr;
  for (const MetricsItem& item : metrics.items) {
    // The first entry with the key wins if a key occurs twice.
    if (item.track_id == tag.track) {
      m = &item;
      break;
    }
  }
  if (!m) return std::nullopt;
  const TrackTimings t = timings_of(*m);
  switch (tag.field) {
    case FIELD_BITRATE: return bits_text(m->bitrate, catalog);
    // The two escaped bytes are the UTF-8 multiplication sign, as in "1280×720". Width, height,
    // frame rate and quantizer are not tested for zero here; `track_card` makes that test before
    // it asks for the text.
    case FIELD_RESOLUTION: return std::to_string(m->width) + "\xc3\x97" + std::to_string(m->height);
    case FIELD_FRAME_RATE: return with_unit(catalog, "common.unit.fps", std::to_string(m->frame_rate));
    case FIELD_CODEC: {
      const std::optional<std::string_view> codec = codec_name(m->codec);
      return codec ? std::optional<std::string>(*codec) : std::nullopt;
    }
    case FIELD_QUANTIZER: return with_unit(catalog, "stats.quantizer_value", std::to_string(m->quantizer));
    // Zero means there is no measurement, so the result is none: a new card leaves the line out,
    // and an existing label keeps its last figure.
    case FIELD_ENCODE: return t.encode_time == 0 ? std::nullopt : std::optional(tenths_text(t.encode_time, catalog));
    case FIELD_DECODE: return t.decode_time == 0 ? std::nullopt : std::optional(tenths_text(t.decode_time, catalog));
    case FIELD_TRACK_RTT: {
      const uint16_t rtt = track_rtt(*m);
      return rtt == 0 ? std::nullopt : std::optional(ms_text(rtt, catalog));
    }
    case FIELD_JITTER: return jitter_text(m->jitter, catalog);
    case FIELD_DROPPED: return std::to_string(m->dropped);
    default: return std::nullopt;
  }
}

void sync(ecs::Query<const CallMetricsState&, ecs::With<quon_engine::features::common::shell::AppShell>,
                     ecs::Changed<CallMetricsState>>
              metrics,
          ecs::Query<const MetricText&, ecs::Mut<vorla_framework::world::text::LabelValue>,
                     ecs::Opt<ecs::Mut<ecs::std_plugins::AccessibilityNode>>,
                     ecs::With<vorla_framework::world::text::LabelNode>>
              labels,
          ecs::Option<ecs::Res<l10n::Localizations>> locale, ecs::Option<ecs::Res<l10n::LocalizationsConfig>> config,
          ecs::Local<std::optional<l10n::Catalog>> catalog) {
  auto changed = metrics.single();
  if (!changed) return;
  const l10n::Catalog& resolved = cached_catalogue(*catalog, locale, config);
  // The decoded copy is made once and shared by all labels, so every figure in one pass comes from
  // the same record.
  const quon_call_engine::state::session::CallMetrics decoded =
      quon_call_engine::state::session::collect_call_metrics(*changed);
  for (auto [tag, label, node] : labels) {
    std::optional<std::string> text = metric_text(tag, decoded, resolved);
    if (!text) continue;
    // The node must be written before the label, because the next statement may move the string
    // away.
    if (node) vorla_framework::widgets::stat::set_figure_text(*node, *text);
    // The comparison reads past change detection, and `get_mut` runs only on a difference; taking
    // the mutable reference first would mark every label as changed on each metrics update.
    if (label.bypass_change_detection().text != *text) label.get_mut().text = std::move(*text);
  }
}

void push_metric_line(ecs::Commands& commands, const vorla_framework::widgets::theme::Theme& theme,
                      const vorla_framework::widgets::settings::ListTileBuilder& list_tile,
                      const vorla_framework::l10n::Catalog& catalog, std::vector<ecs::Entity>& lines,
                      const std::string& key, std::optional<std::string> value, MetricText tag) {
  if (!value) return;
  const vorla_framework::widgets::stat::StatValueParts line =
      vorla_framework::widgets::stat::spawn_stat_value(commands, theme, list_tile, catalog.text(key), *value);
  // The tag goes on the value label, not on the line's root, because `sync` looks for tag and
  // label text on the same entity.
  commands.entity(line.value_label).insert(tag);
  lines.push_back(line.root);
}

}  // namespace quon_call_ui::settings::stat
