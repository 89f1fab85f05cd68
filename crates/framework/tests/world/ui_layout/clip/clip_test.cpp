// Clip regions: the point test, the region of a source, and propagation.

#include "vorla_framework/world/ui_layout/clip/clip.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "../layout_app.hpp"
#include "ecs/ecs.hpp"

namespace vorla_framework::world::ui_layout::clip {
namespace {

namespace sp = ecs::std_plugins;
using presentation::UiVisualSize;
using testing::LayoutApp;

// Leaves the region's transform at its default, so the points in the table below are read in the
// region's own frame, with its centre at the origin.
UiClipRegion region(float hw, float hh, std::array<float, 4> radii, float smoothing) {
  UiClipRegion r;
  r.half_size = {hw, hh};
  r.corner_radii = radii;
  r.smoothing = smoothing;
  return r;
}

TEST(UiClipRegion, ContainsPoint) {
  struct Case {
    std::string name;
    UiClipRegion region;
    Vec3 point;
    bool inside;
  };
  // The radius equals both half sizes, so no straight edge is left and smoothing 1 has nothing to
  // bend. (7, 7) lies 9.90 from the centre and (7.1, 7.1) lies 10.04, on either side of radius 10.
  const UiClipRegion circle = region(10.0F, 10.0F, {10.0F, 10.0F, 10.0F, 10.0F}, 1.0F);
  const UiClipRegion sharp = region(50.0F, 25.0F, {}, 0.0F);
  // The corner circle of radius 4 is centred at (46, 21), so its diagonal point is 4 / sqrt(2) =
  // 2.8284 further out on both axes: (48.8284, 23.8284). At y = 20 the circle has not begun, as it
  // starts at 25 - 4 = 21, while a corner of radius 7.03 starts near 17.97.
  const UiClipRegion round = region(50.0F, 25.0F, {4.0F, 4.0F, 4.0F, 4.0F}, 0.0F);
  const UiClipRegion smooth = region(50.0F, 25.0F, {4.0F, 4.0F, 4.0F, 4.0F}, 1.0F);
  // Steps off the diagonal point to either side, so that rounding in the coordinates cannot decide
  // the result.
  const float nudge = 0.01F;
  const std::vector<Case> cases = {
      {"circle whatever the smoothing: (7, 7) inside", circle, {7.0F, 7.0F, 0.0F}, true},
      {"circle: (7.1, 7.1) outside", circle, {7.1F, 7.1F, 0.0F}, false},
      {"circle: lower left quadrant", circle, {-7.1F, -7.1F, 0.0F}, false},
      {"sharp edge belongs to the region", sharp, {50.0F, -25.0F, 0.0F}, true},
      {"a hair beyond the edge is outside", sharp, {50.0001F, 0.0F, 0.0F}, false},
      {"z is ignored", sharp, {10.0F, 10.0F, 1.0e6F}, true},
      {"circular corner: inside its diagonal point", round, {48.8284F - nudge, 23.8284F - nudge, 0.0F}, true},
      {"circular corner: beyond its diagonal point", round, {48.8284F + nudge, 23.8284F + nudge, 0.0F}, false},
      {"smoothing 1: inside the same diagonal point", smooth, {48.8284F - nudge, 23.8284F - nudge, 0.0F}, true},
      {"smoothing 1: beyond it", smooth, {48.8284F + nudge, 23.8284F + nudge, 0.0F}, false},
      // Near the straight edge the smoothed corner (radius about 7.03)
      // already bends where the circular one (radius 4) is still straight.
      {"circular corner still straight at (49.99, 20)", round, {49.99F, 20.0F, 0.0F}, true},
      {"smoothed corner bends there", smooth, {49.99F, 20.0F, 0.0F}, false},
      {"empty region contains nothing", region(-1.0F, -1.0F, {}, 0.0F), {0.0F, 0.0F, 0.0F}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.region.contains_point(c.point), c.inside) << c.name;
  }
}

TEST(UiClipRegion, LocalFrameComesFromTheMatrix) {
  // A source at x = 100, scaled 2: world (118, 0) is local (9, 0).
  sp::GlobalTransform at;
  at.affine.translation = {100.0F, 0.0F, 0.0F};
  // The half width of 10 becomes 20 in the world, which puts the right edge at x = 120. World 122
  // is local 11, beyond the edge. A region that ignored the scale would end at 110 and refuse 118.
  at.affine.matrix = sp::Mat3::from_quat_scale({}, {2.0F, 2.0F, 1.0F});
  const UiClipRegion r = clip_region_for(at, UiVisualSize{20.0F, 20.0F}, {}, 0.0F);
  EXPECT_TRUE(r.contains_point({118.0F, 0.0F, 0.0F}));
  EXPECT_FALSE(r.contains_point({122.0F, 0.0F, 0.0F}));
}

// Covers the two adjustments made when a region is built: radii are brought into the range the box
// can hold, and a source whose matrix cannot be inverted gives a region that holds nothing.
TEST(ClipRegionFor, ClampsRadiiAndCollapses) {
  const sp::GlobalTransform identity;
  // The largest radius allowed is half the shorter side, min(80, 30) / 2 = 15. So 50 drops to 15,
  // -3 rises to 0, 10 is kept, and 15 stays because it is exactly at the limit.
  UiClipRegion r = clip_region_for(identity, UiVisualSize{80.0F, 30.0F}, {50.0F, -3.0F, 10.0F, 15.0F}, 0.5F);
  EXPECT_EQ(r.corner_radii, (std::array<float, 4>{15.0F, 0.0F, 10.0F, 15.0F}));
  EXPECT_EQ(r.half_size, (Vec2{40.0F, 15.0F}));
  EXPECT_EQ(r.smoothing, 0.5F);

  sp::GlobalTransform flat;
  // A y scale of 0 flattens the source, so no matrix leads back from the world to its frame. The
  // half size must then be negative rather than 0: edges belong to a region, so a zero-sized one
  // would still hold its centre.
  flat.affine.matrix = sp::Mat3::from_quat_scale({}, {1.0F, 0.0F, 1.0F});
  r = clip_region_for(flat, UiVisualSize{80.0F, 30.0F}, {5.0F, 5.0F, 5.0F, 5.0F}, 0.5F);
  EXPECT_EQ(r.half_size, (Vec2{-1.0F, -1.0F}));
  EXPECT_EQ(r.world_to_clip, Mat4{});
  EXPECT_EQ(r.corner_radii, (std::array<float, 4>{}));
  EXPECT_FALSE(r.contains_point({0.0F, 0.0F, 0.0F}));
}

// outer (clip, 100 x 60 at x = 10) > inner (clip, 40 x 20) > leaf; other stands alone.
struct ClipScene : LayoutApp {
  ecs::Entity outer, inner, leaf, other;
  ClipScene() {
    // Parents are spawned before their children, since each child names its parent's entity. Inner
    // has no offset of its own, so it shares outer's centre at world x = 10.
    outer = source(std::nullopt, 100.0F, 60.0F, 10.0F);
    inner = source(outer, 40.0F, 20.0F, 0.0F);
    leaf = world().spawn(Dimension{5.0F, 5.0F}, sp::Transform{}, ecs::ChildOf(inner));
    other = world().spawn(Dimension{5.0F, 5.0F}, sp::Transform{});
    // The tests note change ticks after these updates and then run one more, so a list still
    // settling at that point would be counted as rewritten by the case.
    update();
    update();
  }
  ecs::Entity source(std::optional<ecs::Entity> parent, float w, float h, float x) {
    // The first radius of 50 is larger than these boxes can hold, so every source also exercises
    // the clamp: it becomes 30 on outer and 10 on inner.
    const ecs::Entity e = world().spawn(UiClipRect{}, Dimension{w, h}, sp::Transform::from_xyz(x, 0.0F, 0.0F),
                                        UiClipCorners{{50.0F, 0.0F, 0.0F, 0.0F}});
    if (parent) world().insert(e, ecs::ChildOf(*parent));
    return e;
  }
  // Returns a view and not a copy, so ask for it again after an update.
  std::span<const UiClipRegion> clips(ecs::Entity e) { return get<ComputedUiClips>(e).regions(); }
};

// An entity's list holds one region for each source above it, the outermost first. Leaf therefore
// has outer at index 0 and inner at index 1, and other, with no source above it, has an empty
// list.
TEST(PropagateUiClips, NestedSourcesOuterFirst) {
  ClipScene s;
  EXPECT_TRUE(s.clips(s.outer).empty());  // a source is not clipped by itself
  ASSERT_EQ(s.clips(s.inner).size(), 1U);
  EXPECT_EQ(s.clips(s.inner)[0].half_size, (Vec2{50.0F, 30.0F}));
  EXPECT_EQ(s.clips(s.inner)[0].corner_radii[0], 30.0F);  // min(100, 60) / 2
  ASSERT_EQ(s.clips(s.leaf).size(), 2U);
  EXPECT_EQ(s.clips(s.leaf)[0].half_size, (Vec2{50.0F, 30.0F}));
  EXPECT_EQ(s.clips(s.leaf)[1].half_size, (Vec2{20.0F, 10.0F}));
  EXPECT_TRUE(s.clips(s.other).empty());
  // World x = 10 is the centre of both sources.
  EXPECT_TRUE(s.clips(s.leaf)[1].contains_point({29.0F, 0.0F, 0.0F}));
  // Inner reaches 20 to each side of x = 10, so it ends at 30. Outer reaches to 60 and would
  // accept this point, which shows that index 1 really is the inner region.
  EXPECT_FALSE(s.clips(s.leaf)[1].contains_point({31.0F, 0.0F, 0.0F}));
}

// Watches the change tick of leaf's list as well as its length, because a list rewritten with
// equal content would look right but still count as a change.
TEST(PropagateUiClips, ChangesRewriteOnlyWhatMoved) {
  struct Case {
    std::string name;
    void (*act)(ClipScene&);
    bool leaf_rewritten;
    size_t leaf_regions;
  };
  // In the identical list case, radius -1 clamps to the 0 that was there before, so inner's region
  // comes out equal and leaf's list must keep its tick. Without inner, leaf keeps only outer's
  // region, and under other it has none.
  const std::vector<Case> cases = {
      {"nothing changed", [](ClipScene&) {}, false, 2},
      {"moving an unrelated entity", [](ClipScene& s) { s.edit<sp::Transform>(s.other).translation.x = 5.0F; },
       false, 2},
      {"moving a source", [](ClipScene& s) { s.edit<sp::Transform>(s.outer).translation.x = 20.0F; }, true, 2},
      {"an identical list is not stored", [](ClipScene& s) { s.edit<UiClipCorners>(s.inner).radii[1] = -1.0F; },
       false, 2},
      {"removing a source", [](ClipScene& s) { s.world().remove<UiClipRect>(s.inner); }, true, 1},
      {"re-parenting under the other", [](ClipScene& s) { s.world().insert(s.leaf, ecs::ChildOf(s.other)); }, true,
       0},
      {"a presented shape replaces the corners",
       [](ClipScene& s) { s.world().insert(s.inner, UiPresentedClipShape{{1.0F, 1.0F, 1.0F, 1.0F}, 0.5F}); }, true,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipScene s;
    // Taken after the scene has settled and before the act. Each case builds its own scene, so no
    // change carries over into the next.
    const ecs::Tick before = s.changed_at<ComputedUiClips>(s.leaf);
    c.act(s);
    s.update();
    EXPECT_EQ(s.changed_at<ComputedUiClips>(s.leaf) != before, c.leaf_rewritten);
    EXPECT_EQ(s.clips(s.leaf).size(), c.leaf_regions);
  }
}


// outer > {inner > leaf > plain > deep, side > side_leaf}: a source with a
// nested source, a source among its siblings, and entities that are not
// sources between a source and a clipped entity. Every list is checked
// against the regions of its source ancestors, worked out afresh.
struct WideClipScene : ClipScene {
  ecs::Entity plain, deep, side, side_leaf;
  WideClipScene() {
    plain = world().spawn(Dimension{4.0F, 4.0F}, sp::Transform{}, ecs::ChildOf(leaf));
    deep = world().spawn(Dimension{3.0F, 3.0F}, sp::Transform{}, ecs::ChildOf(plain));
    // Side is a second source under outer, so a change below inner can be told apart from one that
    // reaches outer's whole subtree.
    side = source(outer, 30.0F, 30.0F, -20.0F);
    side_leaf = world().spawn(Dimension{5.0F, 5.0F}, sp::Transform{}, ecs::ChildOf(side));
    update();
    update();
  }
  // The order matters to the reader of a failure: the index traced in the test below counts along
  // this list, from 0 for outer to 7 for other.
  std::vector<ecs::Entity> all() const { return {outer, inner, leaf, plain, deep, side, side_leaf, other}; }
  // Climbs the parent links from e, starting at its parent so that a source never clips itself,
  // and skips ancestors that are not sources. Each region goes in at the front, so the outermost
  // ends up first: deep passes plain and leaf, adds inner, then puts outer before it. Call it
  // after an update, as it reads computed transforms and sizes. Smoothing is fixed at 0, so it
  // does not fit a scene with a presented shape.
  std::vector<UiClipRegion> expected(ecs::Entity e) {
    std::vector<UiClipRegion> out;
    for (const ecs::ChildOf* link = world().get<ecs::ChildOf>(e); link; link = world().get<ecs::ChildOf>(link->parent)) {
      const ecs::Entity p = link->parent;
      if (!world().get<UiClipRect>(p)) continue;
      out.insert(out.begin(), clip_region_for(get<sp::GlobalTransform>(p), get<UiVisualSize>(p),
                                              get<UiClipCorners>(p).radii, 0.0F));
    }
    return out;
  }
};

TEST(PropagateUiClips, ChangedSubtreesMatchTheirSourcesAndSiblingsStay) {
  struct Case {
    std::string name;
    void (*act)(WideClipScene&);
    // A function rather than a list, because the entities exist only once the case's scene has
    // been built.
    std::vector<ecs::Entity> (*rewritten)(const WideClipScene&);
  };
  const std::vector<Case> cases = {
      {"moving the nested source reaches below entities that are not sources",
       [](WideClipScene& s) { s.edit<sp::Transform>(s.inner).translation.x = 7.0F; },
       [](const WideClipScene& s) { return std::vector{s.leaf, s.plain, s.deep}; }},
      {"moving a sibling source leaves the other branch alone",
       [](WideClipScene& s) { s.edit<sp::Transform>(s.side).translation.y = 3.0F; },
       [](const WideClipScene& s) { return std::vector{s.side_leaf}; }},
      {"an outer and a nested source moving together",
       [](WideClipScene& s) {
         // Outer's own list stays empty and must not be rewritten, while everything below it must
         // be.
         s.edit<sp::Transform>(s.outer).translation.x = -4.0F;
         s.edit<sp::Transform>(s.inner).translation.y = 2.0F;
       },
       [](const WideClipScene& s) { return std::vector{s.inner, s.leaf, s.plain, s.deep, s.side, s.side_leaf}; }},
      {"a source re-parented below a moved source",
       [](WideClipScene& s) {
         s.edit<sp::Transform>(s.inner).translation.x = 3.0F;
         // Side now sits under inner by way of plain, so its list grows to outer and inner, and
         // side_leaf's to outer, inner and side.
         s.world().insert(s.side, ecs::ChildOf(s.plain));
       },
       [](const WideClipScene& s) { return std::vector{s.leaf, s.plain, s.deep, s.side, s.side_leaf}; }},
      {"an entity deep in the tree made a source",
       [](WideClipScene& s) {
         s.world().insert(s.plain, UiClipRect{});
         // expected() reads the corners of every source, so the new one needs them too. Plain's
         // own list is unchanged, and only deep gains a third region.
         s.world().insert(s.plain, UiClipCorners{});
       },
       [](const WideClipScene& s) { return std::vector{s.deep}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WideClipScene s;
    std::vector<ecs::Tick> before;
    for (const ecs::Entity e : s.all()) before.push_back(s.changed_at<ComputedUiClips>(e));
    c.act(s);
    s.update();
    const std::vector<ecs::Entity> rewritten = c.rewritten(s);
    const std::vector<ecs::Entity> all = s.all();
    for (size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(i);
      const std::vector<UiClipRegion> want = s.expected(all[i]);
      const std::span<const UiClipRegion> got = s.clips(all[i]);
      // The form of std::equal with both ends also compares lengths, so a missing or surplus
      // region fails too.
      EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end()));
      const bool changed = s.changed_at<ComputedUiClips>(all[i]) != before[i];
      // Checks both directions: a listed entity that kept its tick fails, and so does an unlisted
      // one that was rewritten.
      EXPECT_EQ(changed, std::find(rewritten.begin(), rewritten.end(), all[i]) != rewritten.end());
    }
  }
}

}  // namespace
}  // namespace vorla_framework::world::ui_layout::clip
