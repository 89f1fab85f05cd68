#pragma once
// The statistics page's builders: which optional lines each track with
// metrics has (its shape), and one tagged statistics line per metric that
// may be missing.
//
// Shapes change only when a line is gained or lost, or a track comes, goes
// or changes kind or direction: a value that changes while staying zero,
// or while staying non-zero, leaves the shape list equal, so the dialog
// rebuilds its content only then and refreshes values through the labels
// tagged with `MetricText`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/ecs.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "quon_call_engine/state/session.hpp"
#include "vorla_framework/l10n/catalog.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/widgets/settings/controls.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace quon_call_ui::settings::stat {

using quon_call_engine::state::session::MetricsItem;
using ::fenk_protocol::entity::MediaKind;
using CallMetricsState = ::fenk_protocol::entity::state::app::call::metrics::CallMetricsState;

// Line bits of a track's shape.
enum StatLine : uint16_t {
  LINE_RESOLUTION = 1,
  LINE_FRAME_RATE = 2,
  LINE_CODEC = 4,
  LINE_QUANTIZER = 8,
  LINE_ENCODE_TIME = 16,
  LINE_DECODE_TIME = 32,
  LINE_LATENCY = 64,
  LINE_DROPPED_FRAMES = 128,
};

struct TrackStatsShape {
  uint64_t track_key = 0;
  uint16_t lines = 0;
  MediaKind kind = MediaKind::Audio;
  bool receiving = false;
  friend bool operator==(const TrackStatsShape&, const TrackStatsShape&) = default;
};

// The timing fields packed in a metrics entry (tenths of a millisecond for
// encode and decode, milliseconds for the latencies).
struct TrackTimings {
  uint16_t latency_fallback = 0;
  uint16_t encode_time = 0;
  uint16_t decode_time = 0;
  uint16_t end_to_end_latency = 0;
};
TrackTimings timings_of(const MetricsItem& item);

std::vector<TrackStatsShape> collect_track_stats_shapes(const std::vector<MetricsItem>& items);

// The figure a value label shows. Kinds 0 to 3 are the call's figures
// (RTT, loss, upload and download rate); kind 4 is one figure of the track
// with key `track`, chosen by `field`.
enum MetricKind : uint8_t { METRIC_RTT = 0, METRIC_LOSS = 1, METRIC_UP = 2, METRIC_DOWN = 3, METRIC_TRACK = 4 };
enum TrackField : uint8_t {
  FIELD_BITRATE = 0,
  FIELD_RESOLUTION = 1,
  FIELD_FRAME_RATE = 2,
  FIELD_CODEC = 3,
  FIELD_QUANTIZER = 4,
  FIELD_ENCODE = 5,
  FIELD_DECODE = 6,
  FIELD_TRACK_RTT = 7,
  FIELD_JITTER = 8,
  FIELD_DROPPED = 9,
};
struct MetricText {
  uint8_t kind = 0;
  uint8_t field = 0;
  uint64_t track = 0;
  friend constexpr bool operator==(MetricText, MetricText) = default;
};

// Figure texts, their units the catalogue's "common.unit.*" texts. Decimals
// round to nearest with an exact tie going to the even digit.
// Bits per second: "999 bps", "2 kbps" (of 1500), "1.23 Mbps".
std::string bits_text(uint32_t bps, const vorla_framework::l10n::Catalog& catalog);
// Milliseconds: "42 ms".
std::string ms_text(uint16_t ms, const vorla_framework::l10n::Catalog& catalog);
// Hundredths of a percent: "0%", "0.2%" (of 25), "12.3%".
std::string loss_text(uint16_t hundredths);
// Tenths of a millisecond: "9.5 ms" below 10 ms, else "10 ms" (of 105).
std::string tenths_text(uint16_t tenths, const vorla_framework::l10n::Catalog& catalog);
// Tenths of a millisecond, one decimal always: "0.0 ms".
std::string jitter_text(uint16_t tenths, const vorla_framework::l10n::Catalog& catalog);
// "H.264", "H.265", "AV1", "Opus", "AAC"; none for other identifiers. The
// statistics page and the tiles' statistics read codecs from this one table.
std::optional<std::string_view> codec_name(uint8_t codec);
// The frame RTT, or the audio RTT when that is 0.
uint16_t track_rtt(const MetricsItem& item);

// The text `tag` shows for `metrics`, or none when its label keeps its
// text: a track no longer listed, an unnamed codec, an encode, decode or
// track RTT of 0, or an unknown kind or field.
std::optional<std::string> metric_text(MetricText tag, const quon_call_engine::state::session::CallMetrics& metrics,
                                       const vorla_framework::l10n::Catalog& catalog);

// With a value: a statistics line of the looked-up key and the value,
// `tag` on its value label, its root appended to `lines`. Without one:
// nothing at all.
void push_metric_line(ecs::Commands& commands, const vorla_framework::widgets::theme::Theme& theme,
                      const vorla_framework::widgets::settings::ListTileBuilder& list_tile,
                      const vorla_framework::l10n::Catalog& catalog, std::vector<ecs::Entity>& lines,
                      const std::string& key, std::optional<std::string> value, MetricText tag);

// Projection, in SettingsProjection: when exactly one app-shell metrics
// record changed since the last run, decodes it once and rewrites every
// tagged label whose text differs, and the name of its accessibility node
// with it, in the texts of the configured locale's catalogue. Rows missing
// at build time are not created here; the dialog rebuilds when the shapes
// change.
void sync(ecs::Query<const CallMetricsState&,
                     ecs::With<quon_engine::features::common::shell::AppShell>,
                     ecs::Changed<CallMetricsState>>
              metrics,
          ecs::Query<const MetricText&, ecs::Mut<vorla_framework::world::text::LabelValue>,
                     ecs::Opt<ecs::Mut<ecs::std_plugins::AccessibilityNode>>,
                     ecs::With<vorla_framework::world::text::LabelNode>>
              labels,
          ecs::Option<ecs::Res<vorla_framework::l10n::Localizations>> locale,
          ecs::Option<ecs::Res<vorla_framework::l10n::LocalizationsConfig>> config,
          ecs::Local<std::optional<vorla_framework::l10n::Catalog>> catalog);

}  // namespace quon_call_ui::settings::stat

namespace quon_call_ui::settings {

// The catalogue of the configured locale, resolved again only when the
// locale or the sources changed (or nothing is cached yet).
const vorla_framework::l10n::Catalog& cached_catalogue(
    std::optional<vorla_framework::l10n::Catalog>& cache,
    const ecs::Option<ecs::Res<vorla_framework::l10n::Localizations>>& locale,
    const ecs::Option<ecs::Res<vorla_framework::l10n::LocalizationsConfig>>& config);

}  // namespace quon_call_ui::settings
