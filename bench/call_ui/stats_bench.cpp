// The statistics page's projection against formatting the same figures.
//
// One app shell carries a metrics record of 32 tracks (16 sent and 16
// received, cameras and microphones with every figure non-zero), and the
// world holds one tagged value label per figure the page shows of them (the
// four call figures and each track's rows: 10 for a received camera, 8 for
// a sent one, 5 and 3 for microphones). Each round changes one track's
// bitrate in the record and times the update that runs `stat::sync`
// (decode once, one text per label, a write only where it differs) against
// a bare loop that decodes the record and formats the same figures into
// strings with the same catalogue texts. Medians over the rounds of batches
// of 200.
// Goal: sync / bare loop <= 2.

#include <cstdio>
#include <string>
#include <vector>

#include "ecs/app/app.hpp"
#include "quon_call_ui/messages.hpp"
#include "screens/settings/panes/stat.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/l10n/text.hpp"

#include "../common/measure.hpp"

namespace {

namespace cm = ::fenk_protocol::entity::state::app::call::metrics;
namespace stat = quon_call_ui::settings::stat;
using ::fenk_protocol::entity::MediaKind;
using vorla_framework::world::text::LabelNode;
using vorla_framework::world::text::LabelValue;

constexpr int TRACKS = 32;
constexpr int BATCH = 200;
constexpr int ROUNDS = 15;

cm::CallMetricsState record(std::uint32_t bump) {
  std::vector<cm::CallTrackMetric> entries;
  for (int i = 0; i < TRACKS; ++i) {
    const std::uint8_t kind = i % 2 == 0 ? 1 : 0;
    const std::uint8_t remote = i < TRACKS / 2 ? 0 : 1;
    const std::uint32_t bitrate = 150000u + 1000u * static_cast<std::uint32_t>(i) + (i == 0 ? bump : 0);
    const std::uint64_t timing = 40u | std::uint64_t{95} << 16 | std::uint64_t{120} << 32 | std::uint64_t{70} << 48;
    entries.push_back(cm::CallTrackMetric::new_(static_cast<std::uint64_t>(i + 1), kind, remote, bitrate, 30, 28, 0,
                                                0, kind == 1 ? 5 : 16, 0, 1280, 720, 3, 45, timing));
  }
  cm::CallMetricsState state = cm::CallMetricsState::default_();
  state.set_upstream_bps(2500000);
  state.set_downstream_bps(3100000);
  state.set_rtt_ms(48);
  state.set_reserved(12);
  state.set_entries(entries);
  return state;
}

// The tags the page builds for the record's tracks.
std::vector<stat::MetricText> page_tags(const quon_call_engine::state::session::CallMetrics& metrics) {
  using namespace stat;
  std::vector<MetricText> tags = {{METRIC_RTT, 0, 0}, {METRIC_LOSS, 0, 0}, {METRIC_UP, 0, 0}, {METRIC_DOWN, 0, 0}};
  for (const auto& m : metrics.items) {
    const bool video = m.kind == MediaKind::Video || m.kind == MediaKind::ScreenShare;
    const bool receiving = m.remote;
    std::vector<std::uint8_t> fields = {FIELD_BITRATE};
    if (video) fields.insert(fields.end(), {FIELD_RESOLUTION, FIELD_FRAME_RATE, FIELD_CODEC});
    if (video && !receiving) fields.push_back(FIELD_QUANTIZER);
    fields.insert(fields.end(), {FIELD_ENCODE, FIELD_DECODE, FIELD_TRACK_RTT});
    if (receiving) fields.insert(fields.end(), {FIELD_JITTER, FIELD_DROPPED});
    for (std::uint8_t f : fields) tags.push_back({METRIC_TRACK, f, m.track_id});
  }
  return tags;
}

// The same figures formatted straight from the decoded entries.
std::size_t bare_loop(const cm::CallMetricsState& state, const vorla_framework::l10n::Catalog& catalog) {
  using namespace stat;
  namespace text = vorla_framework::l10n::text;
  const auto metrics = quon_call_engine::state::session::collect_call_metrics(state);
  std::size_t bytes = 0;
  const auto keep = [&](const std::string& s) { bytes += s.size(); };
  keep(ms_text(metrics.figures.rtt_ms, catalog));
  keep(loss_text(metrics.figures.reserved));
  keep(bits_text(metrics.figures.upstream_bps, catalog));
  keep(bits_text(metrics.figures.downstream_bps, catalog));
  for (const auto& m : metrics.items) {
    const bool video = m.kind == MediaKind::Video || m.kind == MediaKind::ScreenShare;
    const bool receiving = m.remote;
    const TrackTimings t = timings_of(m);
    keep(bits_text(m.bitrate, catalog));
    if (video) {
      keep(std::to_string(m.width) + "\xc3\x97" + std::to_string(m.height));
      keep(text::format(catalog, "common.unit.fps", {{"value", std::to_string(m.frame_rate)}}));
      keep(std::string(codec_name(m.codec).value_or("")));
      if (!receiving) keep(text::format(catalog, "stats.quantizer_value", {{"value", std::to_string(m.quantizer)}}));
    }
    keep(tenths_text(t.encode_time, catalog));
    keep(tenths_text(t.decode_time, catalog));
    keep(ms_text(track_rtt(m), catalog));
    if (receiving) {
      keep(jitter_text(m.jitter, catalog));
      keep(std::to_string(m.dropped));
    }
  }
  return bytes;
}

}  // namespace

int main() {
  namespace l10n = vorla_framework::l10n;
  ecs::App app;
  app.add_plugins(l10n::L10nPlugin{});
  app.add_plugins(quon_call_ui::messages::MessagesPlugin{});
  app.add_systems(ecs::Update, ecs::system<&stat::sync>());
  app.finish();
  ecs::World& w = app.world();
  const ecs::Entity shell = w.spawn(quon_engine::features::common::shell::AppShell{}, record(0));
  const auto tags = page_tags(quon_call_engine::state::session::collect_call_metrics(record(0)));
  for (const stat::MetricText& tag : tags) w.spawn(LabelNode{}, LabelValue{""}, tag);
  app.update();
  const l10n::Catalog catalog =
      w.resource<l10n::LocalizationsConfig>().catalog(w.resource<l10n::Localizations>().locale);

  std::vector<cm::CallMetricsState> records;
  for (int i = 0; i < 2 * BATCH; ++i) records.push_back(record(static_cast<std::uint32_t>(1000 * (i + 1))));
  std::vector<double> sync_us, bare_us;
  std::size_t sink = 0;
  int next = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    sync_us.push_back(quon_bench::micros([&] {
                        for (int i = 0; i < BATCH; ++i) {
                          *w.get_mut<cm::CallMetricsState>(shell) = records[next++ % records.size()];
                          app.update();
                        }
                      }) /
                      BATCH);
    bare_us.push_back(quon_bench::micros([&] {
                        for (int i = 0; i < BATCH; ++i) sink += bare_loop(records[next++ % records.size()], catalog);
                      }) /
                      BATCH);
  }
  const double s = quon_bench::median(sync_us), b = quon_bench::median(bare_us);
  std::printf("stats sync, %d tracks, %zu labels, one changed record: %.2f us; bare formatting loop: %.2f us\n", TRACKS,
              tags.size(), s, b);
  std::printf("ratio sync / bare loop: %.2f (goal <= 2)  [%zu]\n", s / b, sink % 7);
  return 0;
}
