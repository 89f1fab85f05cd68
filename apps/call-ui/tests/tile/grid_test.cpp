// The grid search: golden rectangles on a 1280 x 720 area with gap 8
// (rounded to two decimals), the partition's tie rule and the bounds that
// hold for every input.

#include "quon_call_ui/tile/grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <vector>

namespace quon_call_ui::tile::grid {
namespace {

constexpr float WIDE = 16.0F / 9.0F;

// Rounds halves away from zero, so 181.125 becomes 181.13, the form in which the golden values are
// written.
float two_decimals(float v) { return std::round(v * 100.0F) / 100.0F; }

void expect_rect(const TileRect& got, const TileRect& want) {
  EXPECT_NEAR(two_decimals(got.x), want.x, 1e-3) << "x";
  EXPECT_NEAR(two_decimals(got.y), want.y, 1e-3) << "y";
  EXPECT_NEAR(two_decimals(got.width), want.width, 1e-3) << "width";
  EXPECT_NEAR(two_decimals(got.height), want.height, 1e-3) << "height";
}

TEST(GridSearch, GoldenRectangles) {
  struct Case {
    const char* name;
    std::vector<float> aspects;
    float width, height;
    std::vector<GridPlacement> want;  // row order
  };
  // Two tiles: (1280 - 8) / 2 = 636 wide, 636 * 9 / 16 = 357.75 high, centred at y = (720 -
  // 357.75) / 2. Three tiles: two rows of (720 - 8) / 2 = 356 high, so each tile is 632.89 wide;
  // the upper row takes 1273.78 with its gap and starts at 3.11, and the single tile below is
  // centred at 323.56.
  const std::vector<Case> cases = {
      {"no tiles", {}, 1280, 720, {}},
      {"one tile fills the area without a gap", {WIDE}, 1280, 720, {{0, {0, 0, 1280, 720}}}},
      {"two tiles share one row", {WIDE, WIDE}, 1280, 720,
       {{0, {0, 181.13F, 636, 357.75F}}, {1, {644, 181.13F, 636, 357.75F}}}},
      {"three tiles: two above, the last centred below at the same height", {WIDE, WIDE, WIDE}, 1280, 720,
       {{0, {3.11F, 0, 632.89F, 356}}, {1, {644, 0, 632.89F, 356}}, {2, {323.56F, 364, 632.89F, 356}}}},
      {"four tiles in two rows of two", {WIDE, WIDE, WIDE, WIDE}, 1280, 720,
       {{0, {3.11F, 0, 632.89F, 356}},
        {1, {644, 0, 632.89F, 356}},
        {2, {3.11F, 364, 632.89F, 356}},
        {3, {644, 364, 632.89F, 356}}}},
      {"five tiles: three above, two centred below", {WIDE, WIDE, WIDE, WIDE, WIDE}, 1280, 720,
       {{0, {0, 119, 421.33F, 237}},
        {1, {429.33F, 119, 421.33F, 237}},
        {2, {858.67F, 119, 421.33F, 237}},
        {3, {214.67F, 364, 421.33F, 237}},
        {4, {644, 364, 421.33F, 237}}}},
      {"a portrait area stacks two tiles", {WIDE, WIDE}, 720, 1280,
       {{0, {0, 231, 720, 405}}, {1, {0, 644, 720, 405}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<GridPlacement> got = search_grid(c.aspects, c.width, c.height, 8.0F);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].index, c.want[i].index);
      expect_rect(got[i].rect, c.want[i].rect);
    }
  }
}

TEST(GridSearch, OrdersNarrowestFirstAndKeepsInputOrderOnTies) {
  // A portrait tile lands first; the two 4:3 tiles keep their input order.
  const std::vector<float> aspects = {WIDE, 4.0F / 3.0F, 9.0F / 16.0F, 4.0F / 3.0F, WIDE};
  const std::vector<GridPlacement> got = search_grid(aspects, 1280, 720, 8.0F);
  ASSERT_EQ(got.size(), aspects.size());
  std::vector<std::uint64_t> order;
  for (const GridPlacement& p : got) order.push_back(p.index);
  // Sorted aspects are 0.56 (input 2), 1.33 (inputs 1 and 3) and 1.78 (inputs 0 and 4). The index
  // refers to the input position, which is how a caller matches a rectangle to its tile.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 1, 3, 0, 4}));
}

TEST(GridSearch, PartitionMinimisesTheLargestRowAndPrefersTheEarliestSplit) {
  struct Case {
    const char* name;
    std::vector<float> prefix;
    std::size_t rows;
    std::vector<Row> want;
  };
  // The prefix holds running sums of the aspects with a leading 0, so neighbours differ by one
  // tile's aspect. In the first case the aspects are 1, 1, 1, 1, 4: splitting before the last tile
  // costs max(4, 4) = 4, one tile earlier max(3, 5) = 5. In the second they are 1, 2, 1, and both
  // splits cost 3, so the earlier one wins.
  const std::vector<Case> cases = {
      {"a wide last tile gets its own row", {0, 1, 2, 3, 4, 8}, 2, {{0, 1, 2, 3}, {4}}},
      {"equal costs keep the smaller split", {0, 1, 3, 4}, 2, {{0}, {1, 2}}},
      {"three rows", {0, 1, 2, 3, 4, 5, 6}, 3, {{0, 1}, {2, 3}, {4, 5}}},
      {"one row holds everything", {0, 1, 2, 3}, 1, {{0, 1, 2}}},
      {"as many rows as tiles", {0, 1, 2, 3}, 3, {{0}, {1}, {2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One entry fewer than the prefix because of its leading 0. The identity order makes the
    // resulting rows read as plain tile positions.
    std::vector<std::size_t> order(c.prefix.size() - 1);
    std::iota(order.begin(), order.end(), std::size_t{0});
    EXPECT_EQ(detail::partition_rows(order, c.prefix, c.rows), c.want);
  }
}

TEST(GridSearch, RowHeightsAndWidths) {
  const std::vector<float> aspects = {1.0F, 2.0F, 3.0F};
  const std::vector<Row> rows = {{0, 1}, {}, {2}};
  // A row's height is the width left after its gaps, divided by the sum of its aspects: (608 - 8)
  // / (1 + 2) = 200. A single tile has no gap to subtract, and an empty row gets 0 instead of a
  // division by zero.
  EXPECT_EQ(row_heights(rows, aspects, 608.0F, 8.0F), (std::vector<float>{200.0F, 0.0F, 608.0F / 3.0F}));
  EXPECT_EQ(row_widths(Row{0, 2}, 10.0F, aspects), (std::vector<float>{10.0F, 30.0F}));
}

TEST(GridSearch, BoundsOfTheSearch) {
  // Gaps that cannot fit drop every candidate.
  EXPECT_TRUE(search_grid(std::vector<float>{WIDE, WIDE}, 1, 1, 8.0F).empty());

  // In a 10-unit-high area more rows need more gap than there is height:
  // only the single row survives.
  const std::vector<GridPlacement> flat = search_grid(std::vector<float>(3, WIDE), 1280, 10, 8.0F);
  ASSERT_EQ(flat.size(), 3U);
  // At full width the row would be (1280 - 16) / (3 * 16 / 9) = 237 high, so the area's height of
  // 10 is the limit and the tiles start at y 0.
  for (const GridPlacement& p : flat) {
    EXPECT_EQ(p.rect.y, 0.0F);
    EXPECT_FLOAT_EQ(p.rect.height, 10.0F);
  }

  struct Case {
    const char* name;
    std::size_t tiles;
    float width, height;
  };
  const Case cases[] = {
      {"twenty tiles", 20, 1280, 720},
      {"a tall narrow area", 12, 40, 2000},
      {"a tiny area", 7, 20, 20},
      {"a thin strip", 9, 3000, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> aspects;
    for (std::size_t i = 0; i < c.tiles; ++i) aspects.push_back(i % 3 == 0 ? 0.75F : WIDE);
    const std::vector<GridPlacement> got = search_grid(aspects, c.width, c.height, 8.0F);
    // Having no placement is a valid result, as with the 1 x 1 area above; the bounds apply to
    // placements that are returned.
    if (got.empty()) continue;
    ASSERT_EQ(got.size(), c.tiles);
    std::set<std::uint64_t> indices;
    std::set<float> tops;
    for (const GridPlacement& p : got) {
      indices.insert(p.index);
      // Tiles of one row share the same y, so the number of distinct tops is the number of rows,
      // which must not exceed six.
      tops.insert(p.rect.y);
      EXPECT_GE(p.rect.width, 1.0F);
      EXPECT_GE(p.rect.height, 1.0F);
      EXPECT_LE(p.rect.y + p.rect.height, c.height + 1.0F);
    }
    // Together with the size check above, this shows that each tile is placed exactly once.
    EXPECT_EQ(indices.size(), c.tiles);
    EXPECT_LE(tops.size(), 6U);
  }
}

}  // namespace
}  // namespace quon_call_ui::tile::grid
