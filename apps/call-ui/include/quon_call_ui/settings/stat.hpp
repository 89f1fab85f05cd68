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
#include <vector>

#include "ecs/commands.hpp"
#include "quon_call_engine/state/session.hpp"
#include "vorla_framework/l10n/catalog.hpp"
#include "vorla_framework/widgets/settings/controls.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace quon_call_ui::settings::stat {

using quon_call_engine::state::session::MetricsItem;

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
  uint8_t kind = 0;
  uint8_t receiving = 0;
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

// The tag of one statistics metric on its value label.
struct MetricText {
  uint64_t track_key = 0;
  uint8_t metric = 0;
  friend constexpr bool operator==(MetricText, MetricText) = default;
};

// With a value: a statistics line of the looked-up key and the value,
// `tag` on its value label, its root appended to `lines`. Without one:
// nothing at all.
void push_metric_line(ecs::Commands& commands, const vorla_framework::widgets::theme::Theme& theme,
                      const vorla_framework::widgets::settings::ListTileBuilder& list_tile,
                      const vorla_framework::l10n::Catalog& catalog, std::vector<ecs::Entity>& lines,
                      const std::string& key, std::optional<std::string> value, MetricText tag);

}  // namespace quon_call_ui::settings::stat
