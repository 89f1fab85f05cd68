/*
 * Tests a column that builds only the rows near its viewport, together with the prefix sums that
 * place them. The column asks for a row by event, build_row spawns a node under the spacer and
 * queues it back, and the measured height then replaces the estimate until the column settles.
 * RowBuilder is the shared resource that steers the answers and records requests and end notices.
 * Most tests change the list, the scroll position or a row's height, then call step(16) to take
 * the change in and idle(1) to let the layout come to rest before reading the state.
 */
#include "vorla_framework/widgets/lazy/lazy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "../scroll/scroll_world.hpp"

namespace vorla_framework::widgets::lazy {
namespace {

using scroll::testing::ScrollWorld;
namespace sp = ecs::std_plugins;

// What the application does with the column's requests.
struct RowBuilder {
  // When false, build_row records the request but builds nothing, which leaves the column waiting.
  bool answer = true;
  std::map<uint64_t, float> heights;  // default 40
  std::vector<uint64_t> requested;    // keys, in request order
  int starts = 0;
  int ends = 0;
};

// Plays the application's part. The key is recorded before the early return, so tests can see
// requests that go unanswered.
void build_row(ecs::On<LazyColumnRowRequested> ev, ecs::ResMut<RowBuilder> builder,
               ecs::Query<const LazyColumnViewport&> columns, ecs::Commands commands) {
  builder->requested.push_back(ev->key);
  if (!builder.get().answer) return;
  const auto column = columns.get(ev.entity());
  if (!column) return;
  const auto h = builder.get().heights.find(ev->key);
  sp::Node style;
  // Absolute rows are placed by their top offset and add nothing to the spacer's own height, which
  // the column sets from its content extent.
  style.position_type = sp::PositionType::Absolute;
  style.width = sp::Val::px(200);
  style.height = sp::Val::px(h != builder.get().heights.end() ? h->second : 40.0F);
  const ecs::Entity row =
      commands.spawn(style, LazyColumnRowOwner{ev.entity(), ev->key}, ecs::ChildOf(column->spacer)).id();
  // The revision of the request is handed back with the row, so the column can tell which version
  // of the item the row shows.
  commands.queue(RealiseLazyRow{ev.entity(), ev->key, row, ev->revision});
}
void note_start(ecs::On<LazyColumnReachedStart>, ecs::ResMut<RowBuilder> b) { ++b->starts; }
void note_end(ecs::On<LazyColumnReachedEnd>, ecs::ResMut<RowBuilder> b) { ++b->ends; }

// A scrolling column with a spacer child that holds the rows. The estimate of 50 differs on
// purpose from the 40 px that build_row uses, so the effect of measuring shows in the numbers.
struct LazyWorld : ScrollWorld {
  ecs::Entity column, spacer;
  explicit LazyWorld(size_t items, float height = 300, uint32_t overscan = 1, bool reversed = false) {
    app.init_resource<RowBuilder>();
    app.add_observer<&build_row>().add_observer<&note_start>().add_observer<&note_end>();
    sp::Node style = block(200, height);
    style.flex_direction = sp::FlexDirection::Column;
    style.overflow.y = sp::OverflowAxis::Scroll;
    column = node(style);
    // Starts at height 0; the column later writes its content extent here.
    spacer = node(block(200, 0), column);
    LazyColumnViewport v;
    v.estimated_extent = 50;
    v.overscan = overscan;
    v.spacer = spacer;
    v.reversed = reversed;
    world().insert(column, sp::ScrollPosition{}, std::move(v), list(items, 1));
    start();
  }
  // Keys equal the item's position in the list, so the tests can name a row by its number.
  static LazyColumnItems list(size_t n, uint64_t revision) {
    LazyColumnItems items;
    for (size_t i = 0; i < n; ++i) items.items.push_back({i, revision});
    return items;
  }
  // A first list arrives at the end of the column; tests that start at the
  // top scroll there and let the column settle.
  void to_top() {
    idle(1);
    set_position(column, {0, 0});
    step(16);
    idle(1);
  }
  // Gives the live component, not a snapshot: a value needed after a later step has to be copied
  // first.
  const LazyColumnViewport& state() { return *world().get<LazyColumnViewport>(column); }
  RowBuilder& builder() { return *world().resource_mut<RowBuilder>(); }
  // The realised rows' top offsets by key, read from their styles.
  std::map<uint64_t, sp::Val> tops() {
    std::map<uint64_t, sp::Val> out;
    for (const auto& [key, row] : state().rows) out[key] = world().get<sp::Node>(row.entity)->top;
    return out;
  }
};

// Checks the offsets against a plain running sum after lookups and edits in mixed order.
TEST(RowOffsets, MatchAFullPrefixSumAfterEveryChange) {
  std::vector<float> extents(300);
  // Whole numbers from 20 to 26, and 13.5 added later, keep the float sums exact, so equality can
  // be tested without a tolerance.
  for (size_t i = 0; i < extents.size(); ++i) extents[i] = 20.0F + static_cast<float>(i % 7);
  RowOffsets offsets;
  offsets.assign(extents);
  // Bottoms count as inclusive: with row 0 being 20 high, rows_ending_by(20) is 1. A position
  // above the first row gives 0 and one far past the end gives the row count.
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    float top = 0;
    double total = 0;
    for (size_t i = 0; i < extents.size(); ++i) {
      ASSERT_EQ(offsets[i], top) << "row " << i;
      // Rows ending at or above a row's own bottom: itself and all before.
      ASSERT_EQ(offsets.rows_ending_by(top + extents[i]), i + 1);
      top += extents[i];
      total += extents[i];
    }
    EXPECT_EQ(offsets.total(), static_cast<float>(total));
    EXPECT_EQ(offsets.rows_ending_by(-1), 0u);
    EXPECT_EQ(offsets.rows_ending_by(1e9F), extents.size());
  };
  // The first bottoms are 20, 41, 63, 86 and 110, so four rows end by 100.
  EXPECT_EQ(offsets.rows_ending_by(100), 4u) << "asked before anything was summed";
  check("fresh");
  // Changes behind and ahead of what was summed, then lookups far away.
  for (size_t i : {250u, 3u, 299u, 0u, 120u}) {
    extents[i] += 13.5F;
    offsets.set_extent(i, extents[i]);
  }
  // This lookup past the end comes before check walks the rows from the top, so it has to take in
  // all five edits by itself.
  EXPECT_EQ(offsets.rows_ending_by(1e9F), extents.size());
  check("changed");
  RowOffsets empty;
  // With no rows, both the count and the total are 0.
  empty.assign({});
  EXPECT_EQ(empty.rows_ending_by(10), 0u);
  EXPECT_EQ(empty.total(), 0.0F);
}

TEST(LazyColumn, RealisesTheWindowMeasuresAndRests) {
  LazyWorld s(1000);
  s.to_top();
  const LazyColumnViewport& v = s.state();
  EXPECT_TRUE(v.settled);
  EXPECT_TRUE(s.pacer().empty()) << "a settled column asks no wake";
  // 40 px rows in 300 px: rows 0..7 are visible, one more of overscan.
  EXPECT_EQ(v.window_start, 0u);
  EXPECT_EQ(v.window_end, 9u);
  EXPECT_EQ(v.rows.size(), 9u);
  for (const auto& [key, top] : s.tops()) EXPECT_EQ(top, sp::Val::px(40.0F * static_cast<float>(key)));
  // Each measured row takes 10 px off the estimated 50000, and the total stays above 40000 as long
  // as some rows are unmeasured.
  EXPECT_LT(v.content_extent, 1000 * 50.0F) << "measured rows replace the estimate";
  EXPECT_GT(v.content_extent, 1000 * 40.0F) << "unmeasured rows keep the estimate";
  EXPECT_EQ(s.world().get<sp::Node>(s.spacer)->height, sp::Val::px(v.content_extent));
  EXPECT_EQ(s.idle(5), 0);
}

TEST(LazyColumn, ScrollingMovesTheWindowAndReleasesRows) {
  LazyWorld s(1000);
  s.to_top();
  const ecs::Entity first_row = s.state().rows.at(0).entity;
  s.set_position(s.column, {0, 2000});
  s.step(16);
  s.idle(1);
  const LazyColumnViewport& v = s.state();
  EXPECT_TRUE(v.settled);
  EXPECT_FALSE(s.world().contains(first_row)) << "rows that leave the window are despawned";
  // A 300 px viewport touches at most nine 40 px rows when it cuts through one at both edges; one
  // row of overscan on each side makes 11.
  EXPECT_LE(v.rows.size(), 8u + 2u + 1u);
  for (const auto& [key, row] : v.rows) {
    EXPECT_GE(row.index, v.window_start);
    EXPECT_LT(row.index, v.window_end);
  }
  EXPECT_TRUE(s.pacer().empty());
}

// A column without height must neither request rows nor settle, and a later resize alone has to
// start the layout.
TEST(LazyColumn, ZeroHeightAsksNoWakeAndAHeightLaysItOutAtOnce) {
  LazyWorld s(100, 0);
  EXPECT_EQ(s.idle(5), 0) << "nothing to do until the column has a size";
  EXPECT_FALSE(s.state().settled);
  EXPECT_TRUE(s.builder().requested.empty());
  s.world().get_mut<sp::Node>(s.column)->height = sp::Val::px(300);
  s.step(16);  // the resize
  EXPECT_TRUE(s.pacer().contains<LazyColumnLayoutPacing>());
  s.idle(1);
  EXPECT_TRUE(s.state().settled);
  EXPECT_FALSE(s.state().rows.empty());
  // At the end of the list eight rows are at least partly visible, and overscan can add a row only
  // above them.
  EXPECT_LE(s.state().rows.size(), 9u);
}

TEST(LazyColumn, WaitingForTheApplicationAsksNoWake) {
  // Begins empty so that answers can be switched off before the first row is requested; the
  // constructor has already started the app.
  LazyWorld s(0);
  s.builder().answer = false;
  s.world().insert(s.column, LazyWorld::list(50, 1));
  s.step(16);
  // At the end of 50 estimated rows of 50 in 300: rows 44..49 and one of
  // overscan, requested top down.
  EXPECT_EQ(s.builder().requested, (std::vector<uint64_t>{43, 44, 45, 46, 47, 48, 49}));
  EXPECT_EQ(s.idle(5), 0) << "no busy loop while the rows are not built";
  EXPECT_FALSE(s.state().settled);
}

TEST(LazyColumn, ARevisionChangeRebuildsOnlyThatRow) {
  LazyWorld s(20);
  s.to_top();
  const ecs::Entity kept = s.state().rows.at(2).entity;
  const ecs::Entity stale = s.state().rows.at(3).entity;
  LazyColumnItems items = LazyWorld::list(20, 1);
  items.items[3].revision = 2;
  // Cleared so that only requests caused by the new list are counted.
  s.builder().requested.clear();
  s.world().insert(s.column, std::move(items));
  s.step(16);
  s.idle(1);
  EXPECT_EQ(s.builder().requested, std::vector<uint64_t>{3});
  // The key stays in the list but its entity is replaced, while the row with an unchanged revision
  // keeps its entity.
  EXPECT_FALSE(s.world().contains(stale));
  EXPECT_TRUE(s.world().contains(kept));
  EXPECT_EQ(s.state().rows.at(3).revision, 2u);
  EXPECT_TRUE(s.state().settled);
}

TEST(LazyColumn, AnEmptyListReachesBothEndsOnce) {
  LazyWorld s(0);
  s.idle(1);
  EXPECT_EQ(s.builder().starts, 1);
  EXPECT_EQ(s.builder().ends, 1);
  EXPECT_EQ(s.state().window_end, 0u);
  EXPECT_EQ(s.world().get<sp::Node>(s.spacer)->height, sp::Val::px(0));
  s.step(16);
  // A further update at the same place must not report the start again.
  EXPECT_EQ(s.builder().starts, 1);
}

TEST(LazyColumn, FirstItemsArriveAtTheEnd) {
  LazyWorld s(0);
  s.idle(1);
  s.world().insert(s.column, LazyWorld::list(100, 1));
  s.step(16);
  s.idle(1);
  // Measuring shrinks the rows from 50 to 40 px and so lowers max_offset; the position has to
  // follow it down to still be at the end.
  EXPECT_EQ(s.position(s.column).y, s.state().max_offset) << "a list that arrives in an empty column starts at its end";
  EXPECT_GT(s.state().max_offset, 0.0F);
}

TEST(LazyColumn, AMeasuredRowThatGrowsKeepsTheFirstVisibleRowInPlace) {
  LazyWorld s(1000);
  s.to_top();
  s.set_position(s.column, {0, 400});  // row 10 at the top; row 9 is overscan above
  s.step(16);
  s.idle(1);
  // The edit below looks up row 9 by key, so it has to be realised as overscan first.
  ASSERT_EQ(s.state().window_start, 9u);
  s.world().get_mut<sp::Node>(s.state().rows.at(9).entity)->height = sp::Val::px(80);
  s.step(16);
  s.idle(1);
  // Rows 0 to 8 take 360 px and row 9 now takes 80, which puts row 10 at 440. The scroll position
  // grows by the same 40.
  EXPECT_EQ(s.state().offsets[10], 440.0F);
  EXPECT_EQ(s.position(s.column).y, 440.0F) << "row 10 stays at the top of the viewport";
  EXPECT_TRUE(s.state().settled);
  // A change under half a pixel is not a change.
  s.world().get_mut<sp::Node>(s.state().rows.at(9).entity)->height = sp::Val::px(80.25F);
  s.step(16);
  EXPECT_EQ(s.state().offsets[10], 440.0F);
}

TEST(LazyColumn, ABottomAnchoredColumnFollowsItsEnd) {
  LazyWorld s(100, 300, 1, true);
  s.idle(1);
  ASSERT_EQ(s.position(s.column).y, s.state().max_offset);
  // A new item 0 lands at the bottom: a column at its end stays there.
  LazyColumnItems more = LazyWorld::list(101, 1);
  // Inserts a copy, because the same list is extended and inserted again further down.
  s.world().insert(s.column, LazyColumnItems(more));
  s.step(16);
  s.idle(1);
  EXPECT_EQ(s.position(s.column).y, s.state().max_offset);
  // Scrolled up, the first visible row keeps its place on screen instead.
  s.set_position(s.column, {0, 1000});
  s.step(16);
  s.idle(1);
  const LazyColumnViewport& before = s.state();
  const uint64_t key = before.keys[25];  // the row whose top is at 1000
  // Taken as plain values now, since before refers to the live component that the next update
  // changes.
  const float screen = before.offsets[25] - s.position(s.column).y;
  more.items.push_back({500, 1});
  s.world().insert(s.column, std::move(more));
  s.step(16);
  s.idle(1);
  const LazyColumnViewport& after = s.state();
  // Looked up by key, since a row's index can change with the list.
  const size_t at = after.index_of.at(key);
  EXPECT_EQ(after.offsets[at] - s.position(s.column).y, screen);
  // Staying short of the maximum shows that the column did not jump back to its end.
  EXPECT_LT(s.position(s.column).y, after.max_offset);
}

TEST(LazyColumn, WithoutOverscanOnlyIntersectingRowsExist) {
  LazyWorld s(100, 300, 0);
  // Estimates equal to the rows' height, so measuring moves nothing.
  s.world().get_mut<LazyColumnViewport>(s.column)->estimated_extent = 40;
  // The new revision makes the rows built under the old estimate stale, so they are all requested
  // again.
  s.world().insert(s.column, LazyWorld::list(100, 2));
  s.to_top();
  s.set_position(s.column, {0, 400});  // row 9 ends exactly at the top
  s.step(16);
  s.idle(1);
  // Row 9 spans 360 to 400 and only touches the viewport's top edge, so it is left out. The
  // viewport ends at 700 and row 18 would start at 720, which leaves rows 10 to 17.
  EXPECT_EQ(s.state().window_start, 10u);
  EXPECT_EQ(s.state().window_end, 18u);  // row 17 starts at 680 < 700
  EXPECT_EQ(s.state().rows.size(), 8u);
  EXPECT_EQ(s.position(s.column).y, 400.0F);
}

TEST(LazyColumn, ReachNoticesFireOncePerArrival) {
  LazyWorld s(100);
  s.world().get_mut<LazyColumnViewport>(s.column)->reach_threshold = 50;
  s.to_top();
  // Arriving at the end and then going to the top may already have sent notices, so the counts
  // below are relative to these.
  const int starts = s.builder().starts;
  const int ends = s.builder().ends;
  auto go = [&](float y) {
    s.set_position(s.column, {0, y});
    s.step(16);
    s.idle(1);
  };
  // 30 lies within the threshold of 50, so the column has not left the start and sends nothing
  // new. The same holds for 20 px short of the end below.
  go(30);  // still near the start
  EXPECT_EQ(s.builder().starts, starts);
  go(s.state().max_offset);
  EXPECT_EQ(s.builder().ends, ends + 1);
  go(s.state().max_offset - 20);  // still near the end
  EXPECT_EQ(s.builder().ends, ends + 1);
  go(0);
  EXPECT_EQ(s.builder().starts, starts + 1);
  go(s.state().max_offset);
  EXPECT_EQ(s.builder().ends, ends + 2) << "re-armed after leaving the end";
}

TEST(LazyColumn, StoredExtentsArePrunedOnlyPastTheBound) {
  for (const size_t after : {5u, 30u}) {
    SCOPED_TRACE(after);
    LazyWorld s(100);
    s.to_top();
    // Steps of 200 are shorter than the 300 px viewport, so no row is passed over unmeasured. The
    // limit is read again each time because it falls as rows are measured.
    for (float y = 0; y <= s.state().max_offset; y += 200) {
      s.set_position(s.column, {0, y});
      s.step(16);
      s.idle(1);
    }
    ASSERT_EQ(s.state().measured.size(), 100u);
    // With 5 items the bound is 84, so the 100 extents are cut to the 5 still listed. With 30
    // items it is 184, and extents of removed items stay too.
    s.world().insert(s.column, LazyWorld::list(after, 1));
    s.step(16);
    // 100 stored extents: over 4 x 5 + 64, not over 4 x 30 + 64.
    EXPECT_EQ(s.state().measured.size(), after == 5 ? 5u : 100u);
  }
}

TEST(LazyColumn, RevealsAnItem) {
  LazyWorld s(1000);
  s.to_top();
  s.world().insert(s.column, RevealIndexPending{500, 4, std::nullopt, std::nullopt});
  s.step(16);
  s.idle(1);
  EXPECT_FALSE(s.world().has<RevealIndexPending>(s.column));
  const LazyColumnViewport& v = s.state();
  // Compared with the offset after settling, since measuring rows can move row 500 away from its
  // estimated place.
  EXPECT_EQ(s.position(s.column).y, v.offsets[500]) << "the row's top at the viewport's top";
  EXPECT_TRUE(v.rows.contains(500));
}

}  // namespace
}  // namespace vorla_framework::widgets::lazy
