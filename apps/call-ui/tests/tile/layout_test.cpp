// The layout modes: golden rectangles on a 1280 x 720 stage with strip 112
// and gap 8 (rounded to two decimals), the grid fallback and the
// picture-in-picture clamps.

#include "quon_call_ui/tile/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quon_call_ui::tile::layout {
namespace {

constexpr float WIDE = 16.0F / 9.0F;

// The expected rectangles are written with two decimals, so both sides are rounded before they are
// compared: 1052.4444 and 1052.44 both become 1052.44. The 1e-3 tolerance then only has to absorb
// float noise.
float two_decimals(float v) { return std::round(v * 100.0F) / 100.0F; }

void expect_rects(const std::vector<TileRect>& got, const std::vector<TileRect>& want) {
  // A failed ASSERT leaves this helper but not the calling test. It keeps the loop below from
  // indexing past the shorter list, and the remaining cases of a table still run.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(two_decimals(got[i].x), two_decimals(want[i].x), 1e-3) << "x";
    EXPECT_NEAR(two_decimals(got[i].y), two_decimals(want[i].y), 1e-3) << "y";
    EXPECT_NEAR(two_decimals(got[i].width), two_decimals(want[i].width), 1e-3) << "width";
    EXPECT_NEAR(two_decimals(got[i].height), two_decimals(want[i].height), 1e-3) << "height";
  }
}

Focus focus_on(std::uint64_t f) { return Focus{f, 112.0F, 8.0F}; }
// The focus is the first argument here but the second field of ShareFocus: share_on(0, 1) puts
// tile 0 in focus and tile 1 in the picture-in-picture.
ShareFocus share_on(std::uint64_t f, std::optional<std::uint64_t> pip, std::array<float, 2> offset = {0, 0}) {
  return ShareFocus{pip, f, offset, 112.0F, 8.0F};
}

TEST(TileLayoutModes, GoldenRectangles) {
  // Strip tiles are 112 - 8 = 104 high and 104 * 16 / 9 = 184.89 wide. Two of them and one gap
  // take 377.78, so the centred row starts at (1280 - 377.78) / 2 = 451.11 and its second tile at
  // 451.11 + 184.89 + 8 = 644.
  const TileRect strip0{451.11F, 612, 184.89F, 104};
  const TileRect strip1{644, 612, 184.89F, 104};
  // The strip and one gap leave 720 - 112 - 8 = 600 of the height. An inset of 4 on each side
  // makes that 592, and the 16:9 width of 1052.44 is centred at x 113.78.
  const TileRect upper{113.78F, 4, 1052.44F, 592};
  // The width is 16% of the stage's 1280, and the right edge stays 16 from the stage edge: 1280 -
  // 16 - 204.8 = 1059.2.
  const TileRect pip{1059.2F, 16, 204.8F, 115.2F};
  const TileRect whole{7.11F, 4, 1265.78F, 712};
  struct Case {
    const char* name;
    TileLayout mode;
    std::vector<float> aspects;
    float width, height;
    std::vector<TileRect> want;
  };
  // Wanted rectangles follow the order of the aspect list, not the roles, so a focus in the middle
  // gives strip, upper, strip. For the clamps, 16% of 400 is 64 and is raised to 96, while 16% of
  // 3000 is 480 and is cut to 220. On the stage 100 wide, right alignment would give 100 - 16 - 96
  // = -12, so the left margin of 16 wins.
  const std::vector<Case> cases = {
      {"no tiles", focus_on(0), {}, 1280, 720, {}},
      {"focus on a single tile reserves no strip", focus_on(0), {WIDE}, 1280, 720, {whole}},
      {"focus on the middle of three", focus_on(1), {WIDE, WIDE, WIDE}, 1280, 720, {strip0, upper, strip1}},
      {"share with its picture-in-picture and nothing else takes the whole stage", share_on(0, 1), {WIDE, WIDE},
       1280, 720, {whole, pip}},
      {"share, picture-in-picture and a 4:3 tile in the strip", share_on(0, 1), {WIDE, WIDE, WIDE, 4.0F / 3.0F},
       1280, 720, {upper, pip, {474.22F, 612, 184.89F, 104}, {667.11F, 612, 138.67F, 104}}},
      {"picture-in-picture equal to the focus joins nobody: the others form the strip", share_on(0, 0),
       {WIDE, WIDE, WIDE}, 1280, 720, {{113.78F, 4, 1052.44F, 592}, strip0, strip1}},
      {"share without a picture-in-picture is laid out as focus", share_on(0, std::nullopt), {WIDE, WIDE, WIDE},
       1280, 720, {upper, strip0, strip1}},
      {"picture-in-picture out of the list", share_on(0, 7), {WIDE, WIDE, WIDE}, 1280, 720, {upper, strip0, strip1}},
      {"narrow stage clamps the picture-in-picture to 96", share_on(0, 1), {WIDE, WIDE}, 400, 300,
       {fit_aspect(4, 4, 392, 292, WIDE), {288, 16, 96, 54}}},
      {"large stage clamps it to 220", share_on(0, 1), {WIDE, WIDE}, 3000, 2000,
       {fit_aspect(4, 4, 2992, 1992, WIDE), {2764, 16, 220, 123.75F}}},
      {"the offset is clamped back inside the upper area", share_on(0, 1, {-5000, 5000}), {WIDE, WIDE}, 1280, 720,
       {whole, {16, 588.8F, 204.8F, 115.2F}}},
      {"a stage too small for the picture-in-picture keeps it 16 from the top left", share_on(0, 1),
       {WIDE, WIDE, WIDE}, 100, 150, {fit_aspect(4, 4, 92, 22, WIDE), {16, 16, 96, 54}, {0, 65.88F, 100, 56.25F}}},
      {"a ratio of 0 counts as 16:9", focus_on(1), {WIDE, 0.0F, -1.0F}, 1280, 720, {strip0, upper, strip1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_rects(layout_tiles(c.mode, c.aspects, c.width, c.height), c.want);
  }
}

TEST(TileLayoutModes, StripOfElevenShrinksToTheWidth) {
  const std::vector<TileRect> got = layout_tiles(focus_on(0), std::vector<float>(12, WIDE), 1280, 720);
  ASSERT_EQ(got.size(), 12U);
  std::vector<TileRect> want = {{113.78F, 4, 1052.44F, 592}};
  // Eleven tiles at full strip height would need far more than 1280, so the ten gaps are taken off
  // first and the rest is shared: (1280 - 80) / 11 = 109.09 wide and 61.36 high. The smaller tiles
  // stay centred on the strip's middle, 664 - 30.68 = 633.32.
  for (int k = 0; k < 11; ++k) want.push_back({two_decimals(static_cast<float>(k) * (1200.0F / 11.0F + 8.0F)), 633.32F,
                                               109.09F, 61.36F});
  expect_rects(got, want);
}

TEST(TileLayoutModes, FocusOutsideTheListFallsBackToTheGrid) {
  const std::vector<float> aspects(3, WIDE);
  const std::vector<TileRect> grid = layout_tiles(Grid{8.0F}, aspects, 1280, 720);
  EXPECT_EQ(layout_tiles(focus_on(5), aspects, 1280, 720), grid);
  // Index 3 is the first one past a list of three, so this pins the boundary. The valid
  // picture-in-picture index 0 does not rescue the mode.
  EXPECT_EQ(layout_tiles(share_on(3, 0), aspects, 1280, 720), grid);
  // Two rows make each tile (720 - 8) / 2 = 356 high and 632.89 wide. The last row holds one tile
  // and is centred by itself: (1280 - 632.89) / 2 = 323.56.
  expect_rects(grid, {{3.11F, 0, 632.89F, 356}, {644, 0, 632.89F, 356}, {323.56F, 364, 632.89F, 356}});
  // A grid that places nothing leaves every rectangle zero.
  EXPECT_EQ(layout_tiles(Grid{8.0F}, std::vector<float>(2, WIDE), 1, 1), std::vector<TileRect>(2));
}

TEST(TileLayoutModes, LayoutsCompareByEveryField) {
  // Each unequal pair below differs in one respect: the offset's x, the gap, or the mode itself.
  const TileLayout share = share_on(0, 1);
  const TileLayout moved = share_on(0, 1, {1, 0});
  const TileLayout focus = Focus{0, 112, 8};
  const TileLayout wider_gap = Focus{0, 112, 9};
  const TileLayout grid = Grid{8};
  EXPECT_EQ(share, TileLayout{share_on(0, 1)});
  EXPECT_NE(share, moved);
  EXPECT_NE(focus, wider_gap);
  EXPECT_NE(grid, focus);
}

}  // namespace
}  // namespace quon_call_ui::tile::layout
