/*
 * Checks the pure geometry behind a scrollbar: a laid out node becomes a logical rectangle, and
 * overflow, node, offset, inset and minimum become a thumb. No world is built; the inputs are
 * literal component values and the results are compared whole. The thumb cases run through one
 * table, so a failure is traced by its row's name.
 */
#include "vorla_framework/widgets/scrollbar/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vorla_framework/widgets/scroll/geometry.hpp"

namespace vorla_framework::widgets {
namespace {

namespace sp = ecs::std_plugins;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(NodeLogicalRect, ScalesAndCentres) {
  using scroll::node_logical_rect;
  using scroll::NodeRect;
  // The transform gives the centre in physical pixels: 300 * 0.5 = 150, less half of the 100 by 50
  // logical size, puts the corner at (100, 125).
  const sp::UiGlobalTransform at{{300, 300}};
  EXPECT_EQ(node_logical_rect(sp::ComputedNode{{200, 100}, {}, 0.5F}, at), (NodeRect{{100, 125}, {100, 50}}));
  // Two zero sides give no rectangle; one zero side, or NaN beside a zero, still gives one.
  EXPECT_FALSE(node_logical_rect(sp::ComputedNode{{0, 0}, {}, 1}, at));
  EXPECT_TRUE(node_logical_rect(sp::ComputedNode{{0, 10}, {}, 1}, at));
  EXPECT_TRUE(node_logical_rect(sp::ComputedNode{{NaN, 0}, {}, 1}, at));
}

TEST(ScrollbarThumbGeometry, EdgeTable) {
  using scrollbar::ThumbGeometry;
  struct Case {
    const char* name;
    sp::OverflowAxis overflow;
    sp::ComputedNode node;
    float offset, inset, min_thumb;
    // In order: track length, thumb length, thumb start, scroll range. An empty value means there
    // is no thumb.
    std::optional<ThumbGeometry> want;
  };
  const auto S = sp::OverflowAxis::Scroll;
  // A viewport of 100 logical pixels (200 physical at scale 2).
  auto node = [](float content, float height = 200) { return sp::ComputedNode{{50, height}, {50, content}, 0.5F}; };
  // Content 800 is 400 logical, so the range is 300 and the thumb 100 * 100 / 400 = 25. Offset 150
  // is half the range and moves it half of the free 75, to 37.5.
  const Case cases[] = {
      {"top", S, node(800), 0, 0, 20, ThumbGeometry{100, 25, 0, 300}},
      {"middle", S, node(800), 150, 0, 20, ThumbGeometry{100, 25, 37.5F, 300}},
      {"past the end", S, node(800), 1000, 0, 20, ThumbGeometry{100, 25, 75, 300}},
      {"before the start", S, node(800), -30, 0, 20, ThumbGeometry{100, 25, 0, 300}},
      {"short content fills the track", S, node(120), 0, 4, 20, ThumbGeometry{92, 92, 4, 0}},
      {"huge content keeps the minimum", S, node(200000), 0, 0, 20, ThumbGeometry{100, 20, 0, 99900}},
      {"negative inset counts as 0", S, node(800), 0, -5, 20, ThumbGeometry{100, 25, 0, 300}},
      {"inset over half leaves no track", S, node(800), 0, 60, 20, std::nullopt},
      {"hidden overflow", sp::OverflowAxis::Hidden, node(800), 0, 0, 20, std::nullopt},
      {"clip overflow", sp::OverflowAxis::Clip, node(800), 0, 0, 20, std::nullopt},
      {"not laid out", S, sp::ComputedNode{{0, 0}, {0, 800}, 1}, 0, 0, 20, std::nullopt},
      {"negative viewport", S, node(800, -10), 0, 0, 20, std::nullopt},
      {"NaN minimum takes the track", S, node(800), 0, 0, NaN, ThumbGeometry{100, 100, 0, 300}},
      {"NaN content counts as the viewport", S, node(NaN), 0, 0, 20, ThumbGeometry{100, 100, 0, 0}},
      // Viewport 400, content 1600, inset 4, minimum 24, at 600.
      {"inset track", S, sp::ComputedNode{{10, 400}, {10, 1600}, 1}, 600, 4, 24, ThumbGeometry{392, 98, 151, 1200}},
  };
  // The last row, traced: track 400 - 2 * 4 = 392, thumb 392 / 4 = 98, start 4 + (392 - 98) / 2 =
  // 151.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scrollbar::scrollbar_thumb_geometry(c.overflow, c.node, c.offset, c.inset, c.min_thumb), c.want);
  }
}

}  // namespace
}  // namespace vorla_framework::widgets
