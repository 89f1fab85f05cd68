/*
 * Tests how metrics of a track turn into lines of the statistics view. The first two tests reduce
 * MetricsItem values to shapes, which record which lines a track has but not their values, so that
 * changed numbers alone leave a shape equal. The last test builds one metric line in a widget
 * scene and looks up its tagged value label.
 */
#include "quon_call_ui/settings/stat.hpp"

#include <gtest/gtest.h>

#include "../../../../crates/framework/tests/widgets/common/widget_scene.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace quon_call_ui::settings::stat {
namespace {

// Packs four 16-bit times into one word, fallback lowest and e2e highest. Each is widened before
// its shift, because a uint16_t would be promoted to int, too narrow for shifts of 32 and 48. For
// example, timings(0, 3, 0, 0) is 3 << 16 = 196608.
uint64_t timings(uint16_t fallback, uint16_t encode, uint16_t decode, uint16_t e2e) {
  return uint64_t{fallback} | uint64_t{encode} << 16 | uint64_t{decode} << 32 | uint64_t{e2e} << 48;
}

// The fields not set here must start at zero, since the rows below expect no line for a value they
// leave alone.
MetricsItem item(uint8_t kind, uint8_t receiving) {
  MetricsItem m;
  m.key = 7;
  m.kind = kind;
  m.direction = receiving;
  return m;
}

TEST(TrackShapes, LinesFollowKindDirectionAndNonZeroValues) {
  struct Row {
    const char* what;
    MetricsItem m;
    uint16_t lines;
  };
  // Takes the item by value and returns the edited copy, so each row states just the fields that
  // matter to it.
  auto with = [](MetricsItem m, auto edit) {
    edit(m);
    return m;
  };
  const Row rows[] = {
      {"a microphone gets no video lines",
       with(item(0, 0), [](MetricsItem& m) { m.width = 640, m.frame_rate = 30, m.codec = 5, m.quantizer = 20; }), 0},
      {"a sent camera gets every video line",
       with(item(1, 0), [](MetricsItem& m) { m.width = 640, m.frame_rate = 30, m.codec = 6, m.quantizer = 20; }),
       LINE_RESOLUTION | LINE_FRAME_RATE | LINE_CODEC | LINE_QUANTIZER},
      {"a received camera shows no quantizer", with(item(1, 1), [](MetricsItem& m) { m.quantizer = 20; }), 0},
      {"a sent camera shows no dropped frames", with(item(1, 0), [](MetricsItem& m) { m.dropped = 3; }), 0},
      {"a received screen shows dropped frames", with(item(2, 1), [](MetricsItem& m) { m.dropped = 3; }),
       LINE_DROPPED_FRAMES},
      {"the latency fallback alone is a latency", with(item(0, 1), [](MetricsItem& m) { m.timing = timings(40, 0, 0, 0); }),
       LINE_LATENCY},
      {"encode, decode and end-to-end times", with(item(0, 1), [](MetricsItem& m) { m.timing = timings(0, 3, 4, 90); }),
       LINE_ENCODE_TIME | LINE_DECODE_TIME | LINE_LATENCY},
      {"codec byte 8 has no name", with(item(1, 0), [](MetricsItem& m) { m.codec = 8; }), 0},
      {"Opus on a camera track still counts", with(item(2, 0), [](MetricsItem& m) { m.codec = 16; }), LINE_CODEC},
  };
  for (const Row& r : rows) {
    const auto shapes = collect_track_stats_shapes({r.m});
    ASSERT_EQ(shapes.size(), 1u);
    // The whole mask is compared, so an unexpected extra line fails just like a missing one.
    EXPECT_EQ(shapes[0].lines, r.lines) << r.what;
    EXPECT_EQ(shapes[0].track_key, 7u);
    EXPECT_EQ(shapes[0].kind, r.m.kind);
    EXPECT_EQ(shapes[0].receiving, r.m.direction);
  }
}

TEST(TrackShapes, ValueChangesThatKeepZeroOrNonZeroKeepTheShapes) {
  MetricsItem a = item(1, 1);
  a.bitrate = 1000, a.width = 640, a.height = 360, a.jitter = 12, a.dropped = 1, a.timing = timings(0, 0, 5, 80);
  MetricsItem b = a;
  b.bitrate = 9000, b.height = 720, b.jitter = 99, b.dropped = 17, b.timing = timings(0, 0, 9, 81);
  // The items differ in numbers such as height 360 and 720, but the same fields are non-zero in
  // both, so swapping them changes nothing.
  EXPECT_EQ(collect_track_stats_shapes({a, b}), collect_track_stats_shapes({b, a}));
  MetricsItem c = b;
  c.dropped = 0;  // a line lost
  EXPECT_NE(collect_track_stats_shapes({a}), collect_track_stats_shapes({c}));
  // Two equal items with the same key still count as two shapes; duplicates aren't merged.
  EXPECT_NE(collect_track_stats_shapes({a}), collect_track_stats_shapes({a, a}));
}

TEST(MetricLines, OnlyPresentValuesMakeLines) {
  vorla_framework::testing::WidgetScene s;
  s.update();
  vorla_framework::l10n::Catalog catalog;
  catalog.set("stats.fps", "Frame rate");
  int tiles = 0;
  std::string title;
  vorla_framework::widgets::settings::ListTileBuilder tile = [&](ecs::Commands& c, const auto&, const std::string& t,
                                                                std::optional<ecs::Entity>) {
    ++tiles;
    title = t;
    return vorla_framework::world::panel::new_panel().spawn(c);
  };
  std::vector<ecs::Entity> lines;
  s.with_commands([&](ecs::Commands& c) {
    // Without a value nothing is appended and the tile builder isn't even called.
    push_metric_line(c, s.theme(), tile, catalog, lines, "stats.fps", std::nullopt, MetricText{7, 1});
    return 0;
  });
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(tiles, 0);
  s.with_commands([&](ecs::Commands& c) {
    push_metric_line(c, s.theme(), tile, catalog, lines, "stats.fps", std::string(), MetricText{7, 1});
    return 0;
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(title, "Frame rate");
  // The tagged value label is the line's only label with the tag.
  size_t tagged = 0;
  for (auto [label, tag] : s.world().query<const vorla_framework::world::text::LabelValue&, const MetricText&>()) {
    EXPECT_EQ(label.text, "");
    EXPECT_EQ(tag, (MetricText{7, 1}));
    ++tagged;
  }
  // The checks in the loop run once per match, so without this count a query that finds nothing
  // would pass.
  EXPECT_EQ(tagged, 1u);
}

}  // namespace
}  // namespace quon_call_ui::settings::stat
