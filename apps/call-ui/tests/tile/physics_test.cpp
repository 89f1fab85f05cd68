// Tile motion: the merge of new layouts into the motion list and the time
// step, checked against the framework's closed-form spring.

#include "quon_call_ui/tile/physics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "quon_call_ui/tile/mod.hpp"

namespace quon_call_ui::tile::physics {
namespace {

using Targets = std::vector<std::pair<std::uint64_t, TileRect>>;
using vorla_framework::physics::SpringDescription;
using vorla_framework::physics::SpringSimulation;

// The expected curves are built from this copy, so it has to match the spring that the tiles use.
// The 26 returns below as the drag of leaving tiles.
constexpr SpringDescription TILE_SPRING{1.0F, 220.0F, 26.0F};

// The pointer leads into `t.tiles`, and a retarget or a step may add or remove entries. The tests
// therefore look the tile up again after each change.
const TileMotion* find(const Tiling& t, std::uint64_t key) {
  for (const TileMotion& m : t.tiles) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

std::vector<std::uint64_t> keys(const Tiling& t) {
  std::vector<std::uint64_t> out;
  for (const TileMotion& m : t.tiles) out.push_back(m.key);
  return out;
}

// Steps in slices of `dt` until settled (at most `limit` steps); the count.
int settle(Tiling& t, float dt = 1.0F / 60.0F, int limit = 1000) {
  int n = 0;
  while (!step_tiles(t, dt) && n < limit) ++n;
  return n;
}

// A new tile takes its position and size at once and animates only its scale, from 0 to 1. Keys
// stay in layout order, 7 before 3, and are not sorted.
TEST(TileMotion, FirstLayoutGrowsInPlace) {
  Tiling t;
  retarget_tiles(t, Targets{{7, {10, 20, 300, 200}}, {3, {400, 20, 300, 200}}});
  EXPECT_EQ(keys(t), (std::vector<std::uint64_t>{7, 3}));
  EXPECT_FALSE(t.settled);
  // The last two arguments depend on the kind of value: 0.001 and 0.025 for a scale here, 0.5 and
  // 4 for positions in the tests below.
  const SpringSimulation scale = SpringSimulation::create(TILE_SPRING, 0, 1, 0, 0.001F, 0.025F);
  float elapsed = 0;
  for (const float dt : {0.004F, 0.016F, 0.05F, 0.1F}) {
    step_tiles(t, dt);
    // The closed form is evaluated at the summed time, so uneven steps must land on one curve; the
    // last check is at 0.17.
    elapsed += dt;
    const TileMotion& m = *find(t, 7);
    EXPECT_EQ(m.x.value, 10.0F);
    EXPECT_EQ(m.y.value, 20.0F);
    EXPECT_EQ(m.width.value, 300.0F);
    EXPECT_EQ(m.height.value, 200.0F);
    EXPECT_TRUE(m.x.settled && m.width.settled);
    EXPECT_NEAR(m.scale.value, scale.position(elapsed), 1e-4);
    EXPECT_NEAR(m.scale.velocity, scale.velocity(elapsed), 1e-4);
  }
  settle(t);
  EXPECT_TRUE(t.settled);
  // Exact equality holds because a settled value is set to its target and not left within a
  // tolerance of it.
  EXPECT_EQ(find(t, 3)->scale.value, 1.0F);
}

TEST(TileMotion, RetargetMidMotionStartsFromTheCurrentValueAndSpeed) {
  Tiling t;
  retarget_tiles(t, Targets{{1, {0, 0, 100, 100}}});
  settle(t);
  retarget_tiles(t, Targets{{1, {200, 0, 100, 100}}});
  step_tiles(t, 0.05F);
  const float value = find(t, 1)->x.value;
  const float velocity = find(t, 1)->x.velocity;
  // Makes sure the tile is moving fast to the right before it is sent left to -50. Dropping its
  // speed on the retarget would then clearly miss the expected curve.
  ASSERT_GT(velocity, 100.0F);
  retarget_tiles(t, Targets{{1, {-50, 0, 100, 100}}});
  // The new curve starts its own time at 0, from the value and speed at the moment of the
  // retarget.
  const SpringSimulation next = SpringSimulation::create(TILE_SPRING, value, -50, velocity, 0.5F, 4.0F);
  float elapsed = 0;
  for (const float dt : {0.001F, 0.01F, 0.03F, 0.2F}) {
    step_tiles(t, dt);
    elapsed += dt;
    EXPECT_NEAR(find(t, 1)->x.value, next.position(elapsed), 1e-4);
    EXPECT_NEAR(find(t, 1)->x.velocity, next.velocity(elapsed), 1e-4);
  }
  EXPECT_EQ(find(t, 1)->y.value, 0.0F);  // an unchanged target is not retargeted
  EXPECT_TRUE(find(t, 1)->y.settled);
}

TEST(TileMotion, SlicingTheTimeDoesNotChangeThePath) {
  Tiling coarse;
  Tiling fine;
  for (Tiling* t : {&coarse, &fine}) {
    retarget_tiles(*t, Targets{{1, {0, 0, 100, 100}}});
    settle(*t);
    retarget_tiles(*t, Targets{{1, {300, 40, 50, 60}}});
  }
  // One step of 0.12 against twelve of 0.01. Each step must evaluate the spring at the total
  // elapsed time; adding up small increments would make the result depend on the slicing.
  step_tiles(coarse, 0.12F);
  for (int i = 0; i < 12; ++i) step_tiles(fine, 0.01F);
  EXPECT_NEAR(find(coarse, 1)->x.value, find(fine, 1)->x.value, 1e-3);
  EXPECT_NEAR(find(coarse, 1)->height.value, find(fine, 1)->height.value, 1e-3);
}

TEST(TileMotion, LeavingTilesCoastOrRestAndShrinkAway) {
  Tiling t;
  retarget_tiles(t, Targets{{1, {0, 0, 100, 100}}, {2, {500, 0, 100, 100}}});
  settle(t);
  retarget_tiles(t, Targets{{1, {0, 0, 100, 100}}, {2, {900, 0, 100, 100}}});
  step_tiles(t, 0.05F);
  const float x = find(t, 2)->x.value;
  const float v = find(t, 2)->x.velocity;
  // A tile coasts only if it is fast enough when it leaves. This ensures that tile 2 is, while
  // tile 1 is at rest.
  ASSERT_GT(v, 4.0F);

  // Both leave in one layout: ascending key first, then the layout's tiles.
  retarget_tiles(t, Targets{{9, {0, 0, 10, 10}}});
  EXPECT_EQ(keys(t), (std::vector<std::uint64_t>{1, 2, 9}));
  const TileMotion& rested = *find(t, 1);
  EXPECT_TRUE(rested.leaving);
  EXPECT_TRUE(rested.x.settled);
  EXPECT_EQ(rested.x.target, 0.0F);
  EXPECT_EQ(rested.scale.target, 0.0F);
  const TileMotion& coasting = *find(t, 2);
  EXPECT_FALSE(coasting.x.settled);
  // With drag 26 the speed falls as v * exp(-26 t), and the remaining distance adds up to v / 26.
  // A tile leaving at 260 would coast 10 further.
  EXPECT_NEAR(coasting.x.target, x + v / 26.0F, 1e-3);

  for (const float dt : {0.01F, 0.05F}) {
    step_tiles(t, dt);
    const TileMotion& m = *find(t, 2);
    const float drag = std::exp(-26.0F);
    const float speed = v * std::pow(drag, m.x.elapsed);
    EXPECT_NEAR(m.x.velocity, speed, 1e-3);
    // The logarithm of the drag is -26, so the offset is (v - speed) / 26. As the speed goes to 0
    // this approaches the coasting target checked above.
    EXPECT_NEAR(m.x.value, x + (speed - v) / std::log(drag), 1e-3);
  }
  // Each is reported until its scale has settled at 0, then dropped.
  const SpringSimulation shrink = SpringSimulation::create(TILE_SPRING, 1, 0, 0, 0.001F, 0.025F);
  float last = 0.0F;
  // The lookup is repeated before each pass, since the step at the end of the body may remove the
  // tile. `last` keeps the latest time at which it was still present.
  while (const TileMotion* present = find(t, 1)) {
    last = present->scale.elapsed;
    EXPECT_FALSE(shrink.is_done(last));
    EXPECT_NEAR(present->scale.value, shrink.position(last), 1e-4);
    step_tiles(t, 0.01F);
  }
  // Together with the check in the loop this pins the drop to the very step in which the shrinking
  // is done, neither one earlier nor one later.
  EXPECT_TRUE(shrink.is_done(last + 0.01F));
  // Tile 2 began to shrink in the same retarget and from the same scale, so it goes in the same
  // step although it was coasting.
  EXPECT_EQ(find(t, 2), nullptr);
  EXPECT_EQ(keys(t), (std::vector<std::uint64_t>{9}));
}

TEST(TileMotion, ARemovedKeyComingBackIsRevivedInPlace) {
  Tiling t;
  retarget_tiles(t, Targets{{4, {100, 100, 200, 100}}});
  settle(t);
  retarget_tiles(t, Targets{});
  step_tiles(t, 0.05F);
  // A copy, because the retarget below changes the entry in place and the expected curves need the
  // values from before it.
  const TileMotion before = *find(t, 4);
  ASSERT_TRUE(before.leaving);
  ASSERT_LT(before.scale.value, 1.0F);
  retarget_tiles(t, Targets{{4, {120, 100, 200, 100}}});
  ASSERT_EQ(t.tiles.size(), 1U);
  const TileMotion& back = t.tiles[0];
  EXPECT_FALSE(back.leaving);
  EXPECT_EQ(back.scale.target, 1.0F);
  // The scale turns back from where the shrinking had brought it, with its current speed, and does
  // not restart at 0. The x spring starts from 100 at speed 0, since the tile was resting when it
  // left.
  const SpringSimulation scale =
      SpringSimulation::create(TILE_SPRING, before.scale.value, 1, before.scale.velocity, 0.001F, 0.025F);
  const SpringSimulation x = SpringSimulation::create(TILE_SPRING, 100, 120, 0, 0.5F, 4.0F);
  step_tiles(t, 0.02F);
  EXPECT_NEAR(t.tiles[0].scale.value, scale.position(0.02F), 1e-4);
  EXPECT_NEAR(t.tiles[0].x.value, x.position(0.02F), 1e-4);
}

TEST(TileMotion, TargetsThatCannotBeUsed) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Tiling t;
  retarget_tiles(t, Targets{{1, {10, 20, 30, 40}}, {1, {99, 99, 99, 99}}});
  ASSERT_EQ(t.tiles.size(), 1U);  // a repeated key keeps its first rectangle
  EXPECT_EQ(t.tiles[0].x.target, 10.0F);
  settle(t);

  // A position that is not finite keeps the old target. Sizes are first raised to at least 0: -inf
  // becomes 0 and is accepted, while +inf stays infinite and is refused, so the width keeps 30.
  retarget_tiles(t, Targets{{1, {nan, inf, inf, -inf}}});
  const TileMotion& m = t.tiles[0];
  EXPECT_EQ(m.x.target, 10.0F);
  EXPECT_EQ(m.y.target, 20.0F);
  EXPECT_EQ(m.width.target, 30.0F);
  EXPECT_EQ(m.height.target, 0.0F);  // raised to 0, then a real target
  EXPECT_TRUE(m.x.settled && m.y.settled && m.width.settled);
  EXPECT_FALSE(m.height.settled);

  retarget_tiles(t, Targets{{1, {10, 20, nan, 40}}});
  EXPECT_EQ(t.tiles[0].width.target, 0.0F);  // a NaN size gives 0
}

TEST(TileMotion, StepsThatDoNothing) {
  Tiling empty;
  EXPECT_TRUE(step_tiles(empty, 0.016F));
  EXPECT_TRUE(empty.settled);

  Tiling t;
  retarget_tiles(t, Targets{{1, {0, 0, 10, 10}}});
  step_tiles(t, 0.02F);
  const float scale = t.tiles[0].scale.value;
  const float elapsed = t.tiles[0].scale.elapsed;
  // The motion is unfinished, so each call must return false and leave value and time alone. NaN
  // fails every ordered comparison, so a test for dt <= 0 alone would let it through.
  for (const float dt : {0.0F, -1.0F, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_FALSE(step_tiles(t, dt));
    EXPECT_EQ(t.tiles[0].scale.value, scale);
    EXPECT_EQ(t.tiles[0].scale.elapsed, elapsed);
  }

  // An empty layout turns every present tile into a leaving one.
  retarget_tiles(t, Targets{});
  ASSERT_EQ(t.tiles.size(), 1U);
  EXPECT_TRUE(t.tiles[0].leaving);
  settle(t);
  EXPECT_TRUE(t.tiles.empty());
  EXPECT_TRUE(t.settled);
}

}  // namespace
}  // namespace quon_call_ui::tile::physics
