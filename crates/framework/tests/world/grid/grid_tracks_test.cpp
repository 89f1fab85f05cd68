/*
 * Checks that grid track descriptions turn into flow lengths one for one and in order, and that
 * bad sizes panic with a message for their kind of track. Fixed sizes may be zero but fractions
 * may not, so the two panic loops use different value lists.
 */
#include "vorla_framework/world/grid/grid_tracks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/testing/expect_panic.hpp"

namespace vorla_framework::world::grid {
namespace {

using ui_layout::flow::FlowLength;

TEST(GridTracks, ConvertsEachTrackInOrder) {
  // The edge values are a negative zero, the smallest positive float as a fraction, and an
  // automatic track carrying a stray 99 that must not reach the result.
  const std::vector<GridTrack> described = {GridTrack::automatic(), GridTrack::fixed(40),
                                        GridTrack::fixed(-0.0F), GridTrack::fraction(2),
                                        GridTrack::fraction(std::numeric_limits<float>::denorm_min()),
                                        GridTrack{GridTrackKind::Auto, 99}};
  const std::vector<FlowLength> tracks = grid_tracks(described);
  ASSERT_EQ(tracks.size(), described.size());
  EXPECT_EQ(tracks[0], FlowLength::auto_length());
  EXPECT_EQ(tracks[1], FlowLength::px(40));
  EXPECT_EQ(tracks[2], FlowLength::px(0));
  EXPECT_EQ(tracks[3], FlowLength::fr(2));
  EXPECT_EQ(tracks[4], FlowLength::fr(std::numeric_limits<float>::denorm_min()));
  EXPECT_EQ(tracks[5], FlowLength::auto_length());
  EXPECT_TRUE(grid_tracks({}).empty());
}

TEST(GridTracksPanicTest, BadTracksPanic) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float v : {-1.0F, nan, inf}) {
    const GridTrack track[] = {GridTrack::fixed(v)};
    SCOPED_TRACE(::testing::Message() << v);
    QUON_EXPECT_PANIC((void)grid_tracks(track), "native grid track must be finite and non-negative");
  }
  // Both zeros are bad here, though a fixed track accepts them.
  for (float v : {0.0F, -0.0F, -2.0F, nan, inf}) {
    // The bad track comes second, so the check has to look past a good first track.
    const GridTrack track[] = {GridTrack::automatic(), GridTrack::fraction(v)};
    SCOPED_TRACE(::testing::Message() << v);
    QUON_EXPECT_PANIC((void)grid_tracks(track), "native grid fractions must be finite and positive");
  }
}

}  // namespace
}  // namespace vorla_framework::world::grid
