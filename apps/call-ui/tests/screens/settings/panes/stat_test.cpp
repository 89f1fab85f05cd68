/*
 * Checks how call metrics become the lines and texts of the statistics pane, first through the
 * plain functions and then through a running app. A track's kind, direction and non-zero values
 * decide which lines it gets, and those lines form its shape. A `MetricText` tag on a label then
 * says which figure belongs there, and `metric_text` looks that figure up in the current metrics,
 * with no result meaning that the label keeps its text. The last test runs `sync` in an app to
 * show when tagged labels are rewritten and when they are left alone.
 */
#include "screens/settings/panes/stat.hpp"

#include <gtest/gtest.h>

#include "../../../../../../crates/framework/tests/widgets/common/widget_scene.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "quon_call_ui/messages.hpp"

#include "../../../english_catalog.hpp"

namespace quon_call_ui::settings::stat {
namespace {

// Packs four 16-bit times into one word, lowest bits first: fallback at bit 0, encode at 16,
// decode at 32, end-to-end at 48. Each value is widened before its shift, because a `uint16_t`
// would be promoted to `int`, which is too narrow for shifts of 32 and 48.
uint64_t timings(uint16_t fallback, uint16_t encode, uint16_t decode, uint16_t e2e) {
  return uint64_t{fallback} | uint64_t{encode} << 16 | uint64_t{decode} << 32 | uint64_t{e2e} << 48;
}

// Every item starts as track 7, which the expected shape keys and the tags further down rely on; a
// test that needs a second track overwrites the id.
MetricsItem item(MediaKind kind, bool receiving) {
  MetricsItem m;
  m.track_id = 7;
  m.kind = kind;
  m.remote = receiving;
  return m;
}

TEST(TrackShapes, LinesFollowKindDirectionAndNonZeroValues) {
  struct Row {
    const char* what;
    MetricsItem m;
    // The exact mask expected, compared as a whole, so an extra line fails a row just as a missing
    // one does.
    uint16_t lines;
  };
  // Takes the item by value and returns the edited copy, so no row can leak a value into another.
  auto with = [](MetricsItem m, auto edit) {
    edit(m);
    return m;
  };
  const Row rows[] = {
      {"a microphone gets no video lines",
       with(item(MediaKind::Audio, false), [](MetricsItem& m) { m.width = 640, m.frame_rate = 30, m.codec = 5, m.quantizer = 20; }), 0},
      {"a sent camera gets every video line",
       with(item(MediaKind::Video, false), [](MetricsItem& m) { m.width = 640, m.frame_rate = 30, m.codec = 6, m.quantizer = 20; }),
       LINE_RESOLUTION | LINE_FRAME_RATE | LINE_CODEC | LINE_QUANTIZER},
      {"a received camera shows no quantizer", with(item(MediaKind::Video, true), [](MetricsItem& m) { m.quantizer = 20; }), 0},
      {"a sent camera shows no dropped frames", with(item(MediaKind::Video, false), [](MetricsItem& m) { m.dropped = 3; }), 0},
      {"a received screen shows dropped frames", with(item(MediaKind::ScreenShare, true), [](MetricsItem& m) { m.dropped = 3; }),
       LINE_DROPPED_FRAMES},
      {"the latency fallback alone is a latency", with(item(MediaKind::Audio, true), [](MetricsItem& m) { m.timing = timings(40, 0, 0, 0); }),
       LINE_LATENCY},
      {"encode, decode and end-to-end times", with(item(MediaKind::Audio, true), [](MetricsItem& m) { m.timing = timings(0, 3, 4, 90); }),
       LINE_ENCODE_TIME | LINE_DECODE_TIME | LINE_LATENCY},
      {"codec byte 8 has no name", with(item(MediaKind::Video, false), [](MetricsItem& m) { m.codec = 8; }), 0},
      {"Opus on a camera track still counts", with(item(MediaKind::ScreenShare, false), [](MetricsItem& m) { m.codec = 16; }), LINE_CODEC},
  };
  for (const Row& r : rows) {
    // Each item is collected alone, so a row's mask can't be mixed up with another track's. An
    // item whose mask is 0 must still yield a shape: the microphone row expects one entry with no
    // lines.
    const auto shapes = collect_track_stats_shapes({r.m});
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].lines, r.lines) << r.what;
    EXPECT_EQ(shapes[0].track_key, 7u);
    EXPECT_EQ(shapes[0].kind, r.m.kind);
    EXPECT_EQ(shapes[0].receiving, r.m.remote);
  }
}

// Shapes record whether a value is present, not how large it is. Going from 1000 to 9000 bps or
// from 1 to 17 dropped frames changes no line, so such an update must compare equal.
TEST(TrackShapes, ValueChangesThatKeepZeroOrNonZeroKeepTheShapes) {
  MetricsItem a = item(MediaKind::Video, true);
  a.bitrate = 1000, a.width = 640, a.height = 360, a.jitter = 12, a.dropped = 1, a.timing = timings(0, 0, 5, 80);
  MetricsItem b = a;
  b.bitrate = 9000, b.height = 720, b.jitter = 99, b.dropped = 17, b.timing = timings(0, 0, 9, 81);
  // Both items have track id 7 and the same non-zero fields, so swapping them makes no difference
  // as long as no measured value has slipped into the shape.
  EXPECT_EQ(collect_track_stats_shapes({a, b}), collect_track_stats_shapes({b, a}));
  MetricsItem c = b;
  c.dropped = 0;  // a line lost
  EXPECT_NE(collect_track_stats_shapes({a}), collect_track_stats_shapes({c}));
  // The number of tracks counts too: the same item twice gives two shapes, which differ from one.
  EXPECT_NE(collect_track_stats_shapes({a}), collect_track_stats_shapes({a, a}));
}

// Tells an absent value from an empty one: `std::nullopt` builds nothing, while an empty string
// still builds a tile and a tagged label that can be filled later.
TEST(MetricLines, OnlyPresentValuesMakeLines) {
  vorla_framework::testing::WidgetScene s;
  s.update();
  vorla_framework::l10n::Catalog catalog;
  catalog.set("stats.fps", "Frame rate");
  int tiles = 0;
  std::string title;
  // Stands in for the real tile: it counts its calls and keeps the title it is handed, which shows
  // that the key `stats.fps` was looked up in the catalog before the tile was built.
  vorla_framework::widgets::settings::ListTileBuilder tile = [&](ecs::Commands& c, const auto&, const std::string& t,
                                                                std::optional<ecs::Entity>) {
    ++tiles;
    title = t;
    return vorla_framework::world::panel::new_panel().spawn(c);
  };
  std::vector<ecs::Entity> lines;
  s.with_commands([&](ecs::Commands& c) {
    push_metric_line(c, s.theme(), tile, catalog, lines, "stats.fps", std::nullopt, MetricText{METRIC_TRACK, FIELD_FRAME_RATE, 7});
    return 0;
  });
  // Both are checked, since a tile could be spawned without being added to `lines`.
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(tiles, 0);
  s.with_commands([&](ecs::Commands& c) {
    push_metric_line(c, s.theme(), tile, catalog, lines, "stats.fps", std::string(), MetricText{METRIC_TRACK, FIELD_FRAME_RATE, 7});
    return 0;
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(title, "Frame rate");
  // The tagged value label is the line's only label with the tag.
  size_t tagged = 0;
  for (auto [label, tag] : s.world().query<const vorla_framework::world::text::LabelValue&, const MetricText&>()) {
    EXPECT_EQ(label.text, "");
    EXPECT_EQ(tag, (MetricText{METRIC_TRACK, FIELD_FRAME_RATE, 7}));
    ++tagged;
  }
  EXPECT_EQ(tagged, 1u);
}

TEST(FigureTexts, Table) {
  const vorla_framework::l10n::Catalog en = testing::english_catalog();
  // The unit is picked before rounding: 999999 is below a million, so it stays in kbps and rounds
  // up to "1000 kbps". Ties go to the even digit, so 1500 and 2500 both read "2 kbps".
  const std::pair<uint32_t, const char*> bits[] = {
      {999, "999 bps"},           {1000, "1 kbps"},           {1500, "2 kbps"},          {2500, "2 kbps"},
      {999999, "1000 kbps"},      {1000000, "1.00 Mbps"},     {1234567, "1.23 Mbps"},    {1005000, "1.00 Mbps"},
  };
  for (const auto& [v, text] : bits) EXPECT_EQ(bits_text(v, en), text) << v;
  // The input is in hundredths of a percent and is shown with one decimal, except that zero is a
  // bare "0%". 25 is 0.25%, a tie that goes to the even digit and gives "0.2%".
  const std::pair<uint16_t, const char*> loss[] = {{0, "0%"}, {25, "0.2%"}, {250, "2.5%"}, {1234, "12.3%"}};
  for (const auto& [v, text] : loss) EXPECT_EQ(loss_text(v), text) << v;
  // The input is in tenths of a millisecond. Below 10 ms one decimal is kept, so 95 is "9.5 ms";
  // from 100 on it is dropped, and the ties 10.5 and 11.5 go to the even numbers 10 and 12.
  const std::pair<uint16_t, const char*> tenths[] = {{95, "9.5 ms"}, {100, "10 ms"}, {105, "10 ms"}, {115, "12 ms"},
                                                     {3, "0.3 ms"}};
  for (const auto& [v, text] : tenths) EXPECT_EQ(tenths_text(v, en), text) << v;
  EXPECT_EQ(jitter_text(0, en), "0.0 ms");
  // Jitter is in tenths as well but keeps its decimal above 10 ms, where `tenths_text` would drop
  // it.
  EXPECT_EQ(jitter_text(125, en), "12.5 ms");
  EXPECT_EQ(ms_text(42, en), "42 ms");
  EXPECT_EQ(codec_name(16), "Opus");
  EXPECT_EQ(codec_name(7), "AV1");
  EXPECT_EQ(codec_name(8), std::nullopt);
}

TEST(MetricTexts, EveryKindAndFieldAndTheLabelsThatKeepTheirText) {
  const vorla_framework::l10n::Catalog en = testing::english_catalog();
  quon_call_engine::state::session::CallMetrics metrics;
  // In order: upstream, downstream, round-trip time and loss, as the first four rows below read
  // them back.
  metrics.figures = {1234567, 999, 80, 25};
  MetricsItem camera = item(MediaKind::Video, false);
  camera.bitrate = 2500, camera.width = 1280, camera.height = 720, camera.frame_rate = 30, camera.codec = 5;
  camera.quantizer = 31, camera.jitter = 0, camera.dropped = 4, camera.timing = timings(42, 95, 0, 0);
  MetricsItem audio = item(MediaKind::Audio, true);
  // Track 9 supplies the gaps: codec 99 has no name, and its encode, fallback and end-to-end times
  // are 0, so those labels must keep their text. Its decode time of 115 tenths is 11.5 ms and
  // shows as "12 ms".
  audio.track_id = 9, audio.codec = 99, audio.timing = timings(0, 0, 115, 0);
  metrics.items = {camera, audio};
  struct Row {
    MetricText tag;
    std::optional<std::string> text;
  };
  // Zero is not treated alike everywhere. An encode time or RTT of 0 gives no text, while a
  // resolution of 0 by 0 and a jitter of 0 are written out. An unknown kind such as 5 also gives
  // no text.
  const Row rows[] = {
      {{METRIC_RTT, 0, 0}, "80 ms"},
      {{METRIC_LOSS, 0, 0}, "0.2%"},
      {{METRIC_UP, 0, 0}, "1.23 Mbps"},
      {{METRIC_DOWN, 0, 0}, "999 bps"},
      {{METRIC_TRACK, FIELD_BITRATE, 7}, "2 kbps"},
      {{METRIC_TRACK, FIELD_RESOLUTION, 7}, "1280\u00d7720"},
      {{METRIC_TRACK, FIELD_RESOLUTION, 9}, "0\u00d70"},
      {{METRIC_TRACK, FIELD_FRAME_RATE, 7}, "30 fps"},
      {{METRIC_TRACK, FIELD_CODEC, 7}, "H.264"},
      {{METRIC_TRACK, FIELD_CODEC, 9}, std::nullopt},  // unnamed: keeps its text
      {{METRIC_TRACK, FIELD_QUANTIZER, 7}, "QP 31"},
      {{METRIC_TRACK, FIELD_ENCODE, 7}, "9.5 ms"},
      {{METRIC_TRACK, FIELD_ENCODE, 9}, std::nullopt},  // 0 keeps the last text
      {{METRIC_TRACK, FIELD_DECODE, 9}, "12 ms"},
      {{METRIC_TRACK, FIELD_TRACK_RTT, 7}, "42 ms"},    // the audio RTT when the frame RTT is 0
      {{METRIC_TRACK, FIELD_TRACK_RTT, 9}, std::nullopt},
      {{METRIC_TRACK, FIELD_JITTER, 7}, "0.0 ms"},
      {{METRIC_TRACK, FIELD_DROPPED, 7}, "4"},
      {{METRIC_TRACK, FIELD_BITRATE, 123}, std::nullopt},  // the track is gone
      {{5, 0, 0}, std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(metric_text(r.tag, metrics, en), r.text) << int(r.tag.kind) << "/" << int(r.tag.field) << "/" << r.tag.track;
  }
  // Now both the lowest and the highest 16 bits are set, 42 and 17, so the result shows which of
  // them wins.
  camera.timing = timings(42, 0, 0, 17);
  metrics.items = {camera};
  EXPECT_EQ(metric_text({METRIC_TRACK, FIELD_TRACK_RTT, 7}, metrics, en), "17 ms") << "the frame RTT comes first";
}

// A shell carrying metrics and two tagged labels, and `sync`.
TEST(StatSync, RewritesOnlyChangedTextsOfOneChangedRecord) {
  ecs::App app;
  app.add_plugins(vorla_framework::l10n::L10nPlugin{});
  app.add_plugins(messages::MessagesPlugin{});
  app.add_systems(ecs::Update, ecs::system<&sync>());
  app.finish();
  namespace metrics_ns = ::fenk_protocol::entity::state::app::call::metrics;
  // Builds a whole record in which just the upstream rate and the bitrate of track 7 vary, so a
  // test step can change one figure and hold the other.
  const auto record = [](uint32_t up, uint32_t track_bitrate) {
    auto state = CallMetricsState::default_();
    state.set_upstream_bps(up);
    const std::vector<metrics_ns::CallTrackMetric> entries = {
        metrics_ns::CallTrackMetric::new_(7, 1, 0, track_bitrate, 30, 0, 0, 0, 5, 0, 640, 360, 0, 0, 0)};
    state.set_entries(entries);
    return state;
  };
  ecs::World& w = app.world();
  // The metrics record sits on the same entity as the `AppShell`.
  const ecs::Entity shell = w.spawn(quon_engine::features::common::shell::AppShell{}, record(2000, 1000));
  using vorla_framework::world::text::LabelNode;
  using vorla_framework::world::text::LabelValue;
  const ecs::Entity up = w.spawn(LabelNode{}, LabelValue{"?"}, MetricText{METRIC_UP, 0, 0});
  // This label also carries an accessibility node, whose text has to follow the visible one.
  ecs::std_plugins::AccessibilityNode figure;
  figure.role = ecs::std_plugins::Role::Label;
  figure.label = "?";
  const ecs::Entity bitrate =
      w.spawn(LabelNode{}, LabelValue{"?"}, MetricText{METRIC_TRACK, FIELD_BITRATE, 7}, std::move(figure));
  // Track 8 is not in the record, so this label must come through the update with "old" untouched.
  const ecs::Entity gone = w.spawn(LabelNode{}, LabelValue{"old"}, MetricText{METRIC_TRACK, FIELD_BITRATE, 8});
  app.update();
  EXPECT_EQ(w.get<LabelValue>(up)->text, "2 kbps");
  EXPECT_EQ(w.get<LabelValue>(bitrate)->text, "1 kbps");
  EXPECT_EQ(w.get<ecs::std_plugins::AccessibilityNode>(bitrate)->label, "1 kbps");
  EXPECT_EQ(w.get<LabelValue>(gone)->text, "old");

  // The next record replaces the whole component but keeps upstream at 2000, so the text works out
  // as "2 kbps" again. The tick taken here shows whether the label was written anyway.
  const ecs::Tick up_tick = w.get_ref<LabelValue>(up).last_changed();
  *w.get_mut<CallMetricsState>(shell) = record(2000, 5000000);
  app.update();
  EXPECT_EQ(w.get<LabelValue>(bitrate)->text, "5.00 Mbps");
  EXPECT_EQ(w.get<ecs::std_plugins::AccessibilityNode>(bitrate)->label, "5.00 Mbps") << "read over the tree alike";
  EXPECT_EQ(w.get_ref<LabelValue>(up).last_changed(), up_tick) << "an equal text is not written";

  // Two changed records: nothing this update.
  const ecs::Entity other = w.spawn(quon_engine::features::common::shell::AppShell{}, record(9000, 1));
  *w.get_mut<CallMetricsState>(shell) = record(9000, 1);
  app.update();
  // Both records now say 9000, so using either of them would have turned this label into "9 kbps".
  EXPECT_EQ(w.get<LabelValue>(up)->text, "2 kbps");
  w.despawn(other);
}

}  // namespace
}  // namespace quon_call_ui::settings::stat
