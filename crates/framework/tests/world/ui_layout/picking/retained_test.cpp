// The retained pointer index: rebuilt from a bare world by its system, then
// asked through the one-shot hit test, as the bridge asks between updates.

#include "vorla_framework/world/ui_layout/picking/retained.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/multi_threaded_executor.hpp"
#include "ecs/one_shot.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "vorla_framework/world/ui_layout/picking/order.hpp"
#include "vorla_framework/world/ui_layout/plugin.hpp"

namespace vorla_framework::world::ui_layout::picking {
namespace {

namespace sp = ecs::std_plugins;
using Kind = RetainedPointerHitTest::Kind;

// A 256 x 128 window seen by orthographic cameras at z = 10 looking down
// -z: pixel (128, 64) is world (0, 0), one pixel one world unit, y up.
class RetainedIndex : public ::testing::Test {
 protected:
  ecs::World world;
  ecs::Entity window = world.spawn(sp::PrimaryWindow{});

  RetainedIndex() { world.init_resource<UiLayoutPointerIndex>(); }

  static sp::Camera camera_state(int64_t order, ecs::Entity target) {
    sp::Camera camera;
    camera.order = order;
    camera.target.window = target;
    camera.target_info = sp::RenderTargetInfo{{256, 128}, 1.0F};
    sp::Projection projection{sp::OrthographicProjection{}};
    projection.update(256, 128);
    camera.clip_from_view = projection.clip_from_view();
    return camera;
  }
  static sp::GlobalTransform at(float x, float y, float z, sp::Quat rotation = {}) {
    return {sp::Transform{{x, y, z}, rotation, {1, 1, 1}}.compute_affine()};
  }
  ecs::Entity camera(int64_t order = 0, float x = 0, ecs::Entity target = ecs::Entity::PLACEHOLDER) {
    return world.spawn(camera_state(order, target), at(x, 0, 10));
  }
  ecs::Entity node(float w, float h, sp::GlobalTransform where, float depth = 0) {
    return world.spawn(Dimension{w, h}, presentation::UiVisualSize{w, h}, where, clip::ComputedUiClips{},
                       ComputedUiDepth{depth});
  }

  // One system instance throughout, as in the app: what it keeps from one
  // run to the next is in play.
  void rebuild() {
    world.flush();
    if (!rebuild_id) rebuild_id = ecs::register_system<&rebuild_retained_pointer_index>(world);
    ASSERT_TRUE(ecs::run_system(world, *rebuild_id));
  }
  std::optional<decltype(ecs::register_system<&rebuild_retained_pointer_index>(std::declval<ecs::World&>()))>
      rebuild_id;
  RetainedPointerHitTest hit(float x, float y, std::optional<ecs::Entity> in = std::nullopt) {
    const auto id = ecs::register_system<&retained_pointer_hit_test>(world);
    auto r = ecs::run_system_with(world, id, RetainedPointerLocation{in.value_or(window), {x, y}});
    EXPECT_TRUE(r);
    return r ? *r : RetainedPointerHitTest::undecided();
  }
};

TEST_F(RetainedIndex, EmptyOrUncoveredIsUndecided) {
  EXPECT_EQ(hit(128, 64).kind, Kind::Undecided);  // the empty index, before the first update
  rebuild();
  EXPECT_EQ(hit(128, 64).kind, Kind::Undecided);
  camera();
  node(20, 20, at(0, 0, 0));
  rebuild();
  EXPECT_EQ(hit(300, 64).kind, Kind::Undecided);  // outside the viewport
  EXPECT_EQ(hit(128, 64, world.spawn()).kind, Kind::Undecided);  // another window
  EXPECT_EQ(hit(256, 128).kind, Kind::Miss);  // viewport corner: covered, nothing there
}

TEST_F(RetainedIndex, NodeEdgeIsInsideEdgeOnAndBehindNeverHit) {
  camera();
  // The node's right edge exactly where the ray through pixel 192 lands.
  const auto ray = camera_state(0, window).viewport_to_world(at(0, 0, 10), {192, 64});
  ASSERT_TRUE(ray);
  const float half = ray->origin.x;
  const ecs::Entity plain = node(2 * half, 20, at(0, 0, 0));
  rebuild();
  EXPECT_EQ(hit(192, 64), RetainedPointerHitTest::hit(plain));
  EXPECT_EQ(hit(193, 64).kind, Kind::Miss);

  ecs::World& w = world;
  w.despawn(plain);
  node(200, 100, at(0, 0, 0, sp::Quat::from_rotation_y(std::numbers::pi_v<float> / 2)));  // edge-on
  node(200, 100, at(0, 0, 20));                                                             // behind the camera
  rebuild();
  EXPECT_EQ(hit(128, 64).kind, Kind::Miss);
}

// Each node is hit only inside its own clip regions, kept by the index
// apart from the scene's lists: after a list changes in place (same length,
// refreshed alone) and after it changes length.
TEST_F(RetainedIndex, ClipRegionsFollowTheirNodesLists) {
  camera();
  // A square source of side `side` centred at world x: its region.
  const auto source = [](float x, float side) {
    return clip::clip_region_for(at(x, 0, 0), presentation::UiVisualSize{side, side}, {}, 0.0F);
  };
  const auto clip_to = [&](ecs::Entity e, std::vector<clip::UiClipRegion> regions) {
    world.get_mut<clip::ComputedUiClips>(e).get_mut() = clip::ComputedUiClips(std::move(regions));
  };
  const ecs::Entity back = node(200, 100, at(0, 0, 0));
  // Entries in spawn order: the regions of `other` lie before those of `front`.
  const ecs::Entity other = node(20, 20, at(60, 0, 1));
  const ecs::Entity front = node(100, 60, at(0, 0, 1));
  clip_to(other, {source(60, 40)});
  clip_to(front, {source(-20, 20)});
  rebuild();
  EXPECT_EQ(hit(128 - 20, 64), RetainedPointerHitTest::hit(front));
  EXPECT_EQ(hit(128 + 20, 64), RetainedPointerHitTest::hit(back));  // outside the front's region
  EXPECT_EQ(hit(128 + 60, 64), RetainedPointerHitTest::hit(other));

  struct Step {
    const char* what;
    std::vector<clip::UiClipRegion> front_regions;
    std::vector<std::pair<float, ecs::Entity>> hits;  // pixel x, the node hit
  };
  const std::vector<Step> steps{
      {"the region moves", {source(20, 20)}, {{128 - 20, back}, {128 + 20, front}, {128 + 60, other}}},
      {"a second region", {source(20, 20), source(25, 20)}, {{128 + 12, back}, {128 + 16, front}, {128 + 60, other}}},
      {"no region", {}, {{128 - 40, front}, {128 + 40, front}, {128 + 60, other}}},
  };
  for (const Step& step : steps) {
    clip_to(front, step.front_regions);
    rebuild();
    for (const auto& [x, expected] : step.hits) {
      EXPECT_EQ(hit(x, 64), RetainedPointerHitTest::hit(expected)) << step.what << " at pixel " << x;
    }
  }
}

// The index's inverse transforms are the general inverse bit for bit,
// whether the node only moves or its linear part is anything else (a zero
// of the other sign off the diagonal included).
TEST_F(RetainedIndex, InverseTransformsAreTheGeneralInverseBitForBit) {
  camera();
  constexpr float BIG = 3.0e30F;
  constexpr float TINY = 1.0e-40F;  // subnormal
  const auto moved = [](float x, float y, float z) {
    sp::Affine3 a;
    a.translation = {x, y, z};
    return a;
  };
  sp::Affine3 signed_zero = moved(0.0F, -0.0F, 1.0F);
  signed_zero.matrix.x_axis.y = -0.0F;
  const std::vector<sp::Affine3> transforms{
      moved(0.0F, 0.0F, 0.0F),
      moved(-0.0F, 0.0F, -0.0F),
      moved(-0.0F, -5.0F, 0.0F),
      moved(1.5F, -0.0F, BIG),
      moved(TINY, -TINY, 0.25F),
      signed_zero,
      at(3, -4, 1, sp::Quat::from_rotation_z(0.3F)).affine,
      sp::Transform{{2, 0, -1}, {}, {2, 0.5F, 1}}.compute_affine(),
  };
  for (const sp::Affine3& a : transforms) node(10, 10, sp::GlobalTransform{a});
  rebuild();
  const auto& nodes = world.resource<UiLayoutPointerIndex>().nodes;
  ASSERT_EQ(nodes.size(), transforms.size());
  using Bits = std::array<uint32_t, 12>;
  for (const IndexedNode& n : nodes) {
    EXPECT_EQ(std::bit_cast<Bits>(n.inverse_transform), std::bit_cast<Bits>(n.transform.inverse()))
        << "translation " << n.transform.translation.x << ", " << n.transform.translation.y << ", "
        << n.transform.translation.z;
  }
}

// Nodes that only move keep their translations in the entry, the others
// their linear parts beside it: as transforms change shape (refreshed in
// place, or with a shape changed, rebuilt whole) the index the system keeps
// reads as a fresh index does, bit for bit, and answers as the nodes it
// reads, tested one by one, do.
TEST_F(RetainedIndex, KeptTransformsReadAsAFreshIndexWhateverTheirShape) {
  camera();
  const auto scaled = [](float x, float s) { return sp::Transform{{x, 0, 1}, {}, {s, s, 1}}.compute_affine(); };
  const auto turned = [](float x, float z, float angle) {
    return at(x, 0, z, sp::Quat::from_rotation_z(angle)).affine;
  };
  const auto moved = [](float x, float y) { return at(x, y, 0).affine; };
  const ecs::Entity a = node(40, 40, sp::GlobalTransform{moved(0, 0)});
  const ecs::Entity b = node(40, 40, sp::GlobalTransform{scaled(30, 1.5F)});
  const ecs::Entity c = node(40, 40, sp::GlobalTransform{turned(-30, 2, 0.3F)});
  // The scaled node is hit only left of x = 25, where its forward transform
  // puts the point.
  world.get_mut<clip::ComputedUiClips>(b).get_mut() = clip::ComputedUiClips(
      {clip::clip_region_for(at(0, 0, 1), presentation::UiVisualSize{50, 200}, {}, 0.0F)});
  struct Step {
    const char* what;
    std::vector<std::pair<ecs::Entity, sp::Affine3>> transforms;
  };
  const std::vector<Step> steps{
      {"first", {}},
      {"the last linear part changes in place", {{c, turned(-25, 2, 0.5F)}}},
      {"a moved node turns, and another's linear part changes", {{a, turned(5, 3, 0.7F)}, {b, scaled(20, 0.5F)}}},
      {"a turned node only moves, another turns on", {{c, moved(-40, 10)}, {a, turned(-5, 3, 1.1F)}}},
      {"the scaled node scales on", {{b, scaled(15, 0.75F)}}},
      {"the moved node moves on", {{c, moved(-20, -10)}}},
  };
  // The nodes on distinct planes, all hoverable: the nearest hit wins.
  const auto one_by_one = [](const UiLayoutPointerIndex& index, sp::Vec2 p) {
    const auto ray = index.cameras.at(0).camera.viewport_to_world(index.cameras[0].transform, p);
    std::optional<std::pair<float, ecs::Entity>> nearest;
    for (const IndexedNode& n : index.nodes) {
      const auto hit = ray_node_hit(*ray, n.transform, n.inverse_transform, n.half_size, index.clips_of(n));
      if (hit && (!nearest || hit->distance < nearest->first)) nearest = {hit->distance, n.entity};
    }
    return nearest ? RetainedPointerHitTest::hit(nearest->second) : RetainedPointerHitTest::miss();
  };
  using Bits = std::array<uint32_t, 12>;
  for (const Step& step : steps) {
    for (const auto& [e, transform] : step.transforms) world.get_mut<sp::GlobalTransform>(e)->affine = transform;
    rebuild();
    const UiLayoutPointerIndex kept = world.resource<UiLayoutPointerIndex>();
    world.insert_resource(UiLayoutPointerIndex{});
    const auto fresh_id = ecs::register_system<&rebuild_retained_pointer_index>(world);
    ASSERT_TRUE(ecs::run_system(world, fresh_id));
    (void)ecs::unregister_system(world, fresh_id);
    const std::vector<IndexedNode> kept_nodes = kept.nodes;
    const std::vector<IndexedNode> fresh_nodes = world.resource<UiLayoutPointerIndex>().nodes;
    ASSERT_EQ(kept_nodes.size(), 3U) << step.what;
    ASSERT_EQ(fresh_nodes.size(), 3U) << step.what;
    for (size_t i = 0; i < kept_nodes.size(); ++i) {
      EXPECT_EQ(kept_nodes[i].entity, fresh_nodes[i].entity) << step.what;
      EXPECT_EQ(std::bit_cast<Bits>(kept_nodes[i].transform), std::bit_cast<Bits>(fresh_nodes[i].transform))
          << step.what << ", entry " << i;
      EXPECT_EQ(std::bit_cast<Bits>(kept_nodes[i].inverse_transform),
                std::bit_cast<Bits>(fresh_nodes[i].inverse_transform))
          << step.what << ", entry " << i;
    }
    int hits = 0;
    for (float x = 60; x <= 196; x += 4) {
      for (float y = 24; y <= 104; y += 4) {
        const RetainedPointerHitTest expected = one_by_one(kept, {x, y});
        hits += int(expected.kind == Kind::Hit);
        EXPECT_EQ(hit_test_pointer_index(kept, {window, {x, y}}), expected) << step.what << " at " << x << ", " << y;
      }
    }
    EXPECT_GT(hits, 0) << step.what;
    // The system goes on from the index it kept.
    world.insert_resource(kept);
  }
}

// The entries grow in steps as the index fills, from empty and again from
// a filled index whose entries are kept: every node is indexed once, in the
// query's order, as a fresh index holds it, bit for bit (the turned nodes'
// linear parts too).
TEST_F(RetainedIndex, EntriesGrowPastTheirStorageFromEmptyAndFromAFilledIndex) {
  camera();
  std::vector<ecs::Entity> spawned;
  using Bits = std::array<uint32_t, 12>;
  for (const int more : {150, 250}) {
    for (int i = 0; i < more; ++i) {
      const auto k = static_cast<float>(spawned.size());
      const sp::Quat turn = spawned.size() % 3 == 0 ? sp::Quat::from_rotation_z(0.01F * k) : sp::Quat{};
      spawned.push_back(node(1, 1, at(std::fmod(k, 200.0F) - 100.0F, std::floor(k / 200.0F), 1, turn)));
    }
    rebuild();
    const UiLayoutPointerIndex kept_index = world.resource<UiLayoutPointerIndex>();
    const std::vector<IndexedNode> kept = kept_index.nodes;
    world.insert_resource(UiLayoutPointerIndex{});
    const auto fresh_id = ecs::register_system<&rebuild_retained_pointer_index>(world);
    ASSERT_TRUE(ecs::run_system(world, fresh_id));
    (void)ecs::unregister_system(world, fresh_id);
    const std::vector<IndexedNode> fresh = world.resource<UiLayoutPointerIndex>().nodes;
    ASSERT_EQ(kept.size(), spawned.size());
    ASSERT_EQ(fresh.size(), spawned.size());
    for (size_t i = 0; i < spawned.size(); ++i) {
      EXPECT_EQ(kept[i].entity, spawned[i]) << "entry " << i << " of " << spawned.size();
      EXPECT_EQ(std::bit_cast<Bits>(kept[i].transform), std::bit_cast<Bits>(fresh[i].transform)) << "entry " << i;
      EXPECT_EQ(std::bit_cast<Bits>(kept[i].inverse_transform), std::bit_cast<Bits>(fresh[i].inverse_transform))
          << "entry " << i;
    }
    // The system goes on from the index it kept.
    world.insert_resource(kept_index);
  }
}

TEST_F(RetainedIndex, OrderIsDistanceThenDepthThenTreeLevelThenEntity) {
  camera();
  const ecs::Entity far = node(50, 50, at(0, 0, 0), 9);
  const ecs::Entity low = node(50, 50, at(0, 0, 1), 1);
  const ecs::Entity high = node(50, 50, at(0, 0, 1), 2);
  rebuild();
  EXPECT_EQ(hit(128, 64), RetainedPointerHitTest::hit(high));  // nearer beats deeper; then depth
  world.get_mut<ComputedUiDepth>(high)->value = 1;
  rebuild();
  EXPECT_EQ(hit(128, 64), RetainedPointerHitTest::hit(std::max(low, high)));  // then larger entity
  (void)far;

  // A row spawned before the panel it lies in, at the panel's depth: the
  // row, the deeper in the tree, is hit, whatever the entities' order.
  world.despawn(low);
  world.despawn(high);
  std::array<ecs::Entity, 3> spawned{node(50, 50, at(0, 0, 1), 1), node(50, 50, at(0, 0, 1), 1),
                                     node(50, 50, at(0, 0, 1), 1)};
  std::sort(spawned.begin(), spawned.end());
  const auto [row, column, panel] = spawned;
  *world.get_mut<presentation::UiVisualSize>(row) = {20, 20};
  *world.get_mut<presentation::UiVisualSize>(column) = {40, 40};
  world.insert(column, ecs::ChildOf(panel));
  world.insert(row, ecs::ChildOf(column));
  rebuild();
  EXPECT_EQ(hit(128, 64), RetainedPointerHitTest::hit(row));
  EXPECT_EQ(hit(128 + 15, 64), RetainedPointerHitTest::hit(column));  // beside the row
}

// Tree levels kept from an earlier rebuild follow the hierarchy: a node
// re-parented, or one whose ancestor was, sorts by its new level.
TEST_F(RetainedIndex, ReparentedNodesSortByTheirNewLevel) {
  camera();
  const ecs::Entity a = node(50, 50, at(0, 0, 1));
  const ecs::Entity b = node(50, 50, at(0, 0, 1));
  const ecs::Entity c = node(50, 50, at(0, 0, 1));
  const ecs::Entity top = std::max({a, b, c});
  const auto level_of = [&](ecs::Entity e) -> std::optional<uint32_t> {
    for (const IndexedNode& n : world.resource<UiLayoutPointerIndex>().nodes) {
      if (n.entity == e) return n.level;
    }
    return std::nullopt;
  };
  rebuild();
  EXPECT_EQ(hit(128, 64), RetainedPointerHitTest::hit(top));  // one level: the larger entity

  const ecs::Entity lowest = std::min({a, b, c});
  const ecs::Entity middle = a != lowest && a != top ? a : (b != lowest && b != top ? b : c);
  world.insert(middle, ecs::ChildOf(top));
  world.insert(lowest, ecs::ChildOf(middle));
  rebuild();
  EXPECT_EQ(hit(128, 64), RetainedPointerHitTest::hit(lowest));
  EXPECT_EQ(level_of(lowest), 2U);

  // The middle node leaves its parent: the one below it moves up too.
  world.remove<ecs::ChildOf>(middle);
  rebuild();
  EXPECT_EQ(level_of(middle), 0U);
  EXPECT_EQ(level_of(lowest), 1U);
  EXPECT_EQ(level_of(top), 0U);
  EXPECT_EQ(hit(128, 64), RetainedPointerHitTest::hit(lowest));

  // Moved under a deeper parent, the former top lies over the others.
  world.insert(top, ecs::ChildOf(lowest));
  rebuild();
  EXPECT_EQ(level_of(top), 2U);
  EXPECT_EQ(hit(128, 64), RetainedPointerHitTest::hit(top));

  // Despawned, with what lay under it: gone from the index.
  world.despawn(lowest);
  rebuild();
  EXPECT_EQ(level_of(lowest), std::nullopt);
  EXPECT_EQ(level_of(top), std::nullopt);
  EXPECT_EQ(level_of(middle), 0U);
  EXPECT_EQ(hit(128, 64), RetainedPointerHitTest::hit(middle));
}

// Hits on one plane, whose distances differ only in their last bits, on
// either side of any bucket edge, are ordered by what lies over what; a hit
// nearer by more than rounding comes first, whatever lies over it.
TEST(OrderHits, OnePlaneByWhatLiesOverWhatOtherPlanesByDistance) {
  struct Hit {
    float distance;
    int over;  // the larger lies over the smaller
  };
  const auto ordered = [](std::vector<Hit> hits) {
    order_hits(hits, [](const Hit& h) { return h.distance; }, [](const Hit& a, const Hit& b) { return a.over > b.over; });
    std::vector<int> out;
    for (const Hit& h : hits) out.push_back(h.over);
    return out;
  };
  // A distance whose lowest mantissa bits are all set: its next float
  // differs in every one of them.
  const float edge = std::bit_cast<float>(std::bit_cast<uint32_t>(0.8103F) | 0x7U);
  const float next = std::nextafter(edge, 1.0F);
  const auto ulps = [](float d, int n) {
    for (int i = 0; i < n; ++i) d = std::nextafter(d, 2.0F);
    return d;
  };
  struct Case {
    const char* what;
    std::vector<Hit> hits;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"across a bucket edge", {{edge, 1}, {next, 2}}, {2, 1}},
      {"a run of a few ulps", {{edge, 0}, {ulps(edge, 3), 5}, {ulps(edge, 6), 3}}, {5, 3, 0}},
      {"two planes", {{0.9F, 9}, {0.8F, 1}, {0.9F, 2}}, {1, 9, 2}},
      {"at the origin", {{0.0F, 1}, {0.0F, 2}}, {2, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(ordered(c.hits), c.expected) << c.what;
}

TEST_F(RetainedIndex, PickingSettingsInertSubtreesAndExclusions) {
  camera();
  const ecs::Entity bottom = node(50, 50, at(0, 0, 0));
  const ecs::Entity inert_parent = world.spawn(sp::InputInert{});
  const ecs::Entity under_inert = node(50, 50, at(0, 0, 1));
  world.insert(under_inert, ecs::ChildOf(inert_parent));
  const ecs::Entity transparent = node(50, 50, at(0, 0, 2));
  world.insert(transparent, sp::Pickable{false, false});
  const ecs::Entity excluded = node(50, 50, at(0, 0, 3));
  world.insert(excluded, NoUiLayoutPicking{});
  const ecs::Entity hidden = node(50, 50, at(0, 0, 4));
  world.insert(hidden, sp::InheritedVisibility{false});
  node(0, 50, at(0, 0, 5));  // empty
  rebuild();
  EXPECT_EQ(world.resource<UiLayoutPointerIndex>().nodes.size(), 3U);
  // Transparent and inert nodes pass the pointer down to a node without
  // picking settings, which hovers.
  EXPECT_EQ(hit(128, 64), RetainedPointerHitTest::hit(bottom));

  // A blocking node that does not hover ends the test with a miss.
  world.insert(transparent, sp::Pickable{true, false});
  rebuild();
  EXPECT_EQ(hit(128, 64).kind, Kind::Miss);
}

TEST_F(RetainedIndex, CamerasFallThroughByOrder) {
  camera(5, 1000);  // sees only the transparent node
  camera(0, 0);     // sees the hoverable node
  const ecs::Entity transparent = node(50, 50, at(1000, 0, 0));
  world.insert(transparent, sp::Pickable{false, false});
  const ecs::Entity target = node(50, 50, at(0, 0, 0));
  rebuild();
  const auto& cameras = world.resource<UiLayoutPointerIndex>().cameras;
  ASSERT_EQ(cameras.size(), 2U);
  EXPECT_EQ(cameras[0].camera.order, 5);
  EXPECT_EQ(hit(128, 64), RetainedPointerHitTest::hit(target));

  world.insert(target, sp::Pickable{false, true});
  world.get_mut<sp::GlobalTransform>(target)->affine = at(0, 500, 0).affine;  // out of sight
  rebuild();
  EXPECT_EQ(hit(128, 64).kind, Kind::Miss);  // covered, nothing decides
}

TEST_F(RetainedIndex, PrimaryWindowMustBeUnique) {
  camera();  // renders to the primary window
  const ecs::Entity n = node(50, 50, at(0, 0, 0));
  rebuild();
  EXPECT_EQ(hit(128, 64), RetainedPointerHitTest::hit(n));
  world.spawn(sp::PrimaryWindow{});
  rebuild();
  EXPECT_TRUE(world.resource<UiLayoutPointerIndex>().cameras.empty());
  EXPECT_EQ(hit(128, 64).kind, Kind::Undecided);
  camera(0, 0, window);  // named: indexed whatever the markers say
  rebuild();
  EXPECT_EQ(hit(128, 64), RetainedPointerHitTest::hit(n));
}

// A target laid out under (or away from) a pointer at rest: the wake state
// learns it from the rebuilt index, so the motion that leaves a target the
// update hovered wakes the next update (it was left with no hover when the
// pointer's first motion met an empty index).
TEST_F(RetainedIndex, TheWakeStatesHoverFollowsTheIndexUnderAPointerAtRest) {
  namespace ri = event_loop_bridge::retained_input;
  world.init_resource<ri::RetainedPointerWakeState>();
  world.init_resource<event_loop_bridge::config::ReactiveUpdatePacer>();
  const auto follow = ecs::register_system<&follow_hover_under_resting_pointer>(world);
  const auto state = [&]() -> ri::RetainedPointerWakeState& { return world.resource_mut<ri::RetainedPointerWakeState>().get_mut(); };
  const auto run_follow = [&] { ASSERT_TRUE(ecs::run_system(world, follow)); };
  // Whether the next update was asked for (the engine's picking must cast
  // the resting pointer again to hover what now lies under it).
  const auto asks_update = [&] {
    return world.resource<event_loop_bridge::config::ReactiveUpdatePacer>().contains<RestingHoverMoved>();
  };
  // The pointer's first motion, at pixel (128, 64), met the empty index.
  EXPECT_EQ(hit(128, 64).kind, Kind::Undecided);
  state().last_position = sp::Vec2{128, 64};
  state().last_window = window;
  camera();
  const ecs::Entity button = node(20, 20, at(0, 0, 0));
  rebuild();
  run_follow();
  EXPECT_EQ(world.resource<ri::RetainedPointerWakeState>().hovered, button) << "laid out under the pointer";
  EXPECT_TRUE(asks_update()) << "the hover moved under the pointer";
  // Unchanged index: the hover a motion decided is kept, and the update
  // asked for drops its request.
  state().hovered = std::nullopt;
  run_follow();
  EXPECT_EQ(world.resource<ri::RetainedPointerWakeState>().hovered, std::nullopt);
  EXPECT_FALSE(asks_update());
  // A rebuilt index that keeps the hover asks for nothing.
  state().hovered = button;
  world.insert(button, at(1, 0, 0));
  rebuild();
  run_follow();
  EXPECT_EQ(world.resource<ri::RetainedPointerWakeState>().hovered, button);
  EXPECT_FALSE(asks_update()) << "the same target under the pointer";
  world.insert(button, at(100, 0, 0));
  rebuild();
  run_follow();
  EXPECT_EQ(world.resource<ri::RetainedPointerWakeState>().hovered, std::nullopt) << "moved away from the pointer";
  EXPECT_TRUE(asks_update()) << "the hover left under the pointer";
  // A pointer that left the window is not followed.
  world.insert(button, at(0, 0, 0));
  state().last_position.reset();
  rebuild();
  run_follow();
  EXPECT_EQ(world.resource<ri::RetainedPointerWakeState>().hovered, std::nullopt);
  EXPECT_FALSE(asks_update());
}

bool wakes(ecs::In<sp::CursorMoved>) { return true; }
bool moves_wake(ecs::In<sp::WindowMoved>) { return true; }

TEST(RetainedInputPlugin, ReplacesThePointerFiltersAndKeepsTheMoveFilter) {
  namespace bridge = event_loop_bridge;
  namespace ri = bridge::retained_input;
  ecs::App app;
  ecs::World& w = app.world();
  const auto motion = ecs::register_system<&wakes>(w);
  app.insert_resource(bridge::CursorMotionWakeFilter{motion});
  app.insert_resource(bridge::WindowMoveWakeFilter{ecs::register_system<&moves_wake>(w)});
  app.add_plugins(UiLayoutRetainedInputPlugin{});
  EXPECT_FALSE(w.contains_resource<bridge::CursorMotionWakeFilter>());
  EXPECT_FALSE(w.contains(motion.entity));
  EXPECT_TRUE(w.contains_resource<bridge::WindowMoveWakeFilter>());
  ASSERT_TRUE(w.contains_resource<ri::RetainedPointerWakeSystems>());
  EXPECT_TRUE(w.contains_resource<ri::RetainedPointerWakeSettings>());
  EXPECT_TRUE(w.contains_resource<ri::RetainedPointerWakeState>());
  EXPECT_TRUE(w.contains_resource<ri::RetainedPointerWakeDiagnostics>());

  // The installed hit test reads the index: empty before the first update.
  const auto systems = w.resource<ri::RetainedPointerWakeSystems>();
  const auto r = ecs::run_system_with(w, systems.hit_test, RetainedPointerLocation{w.spawn(), {1, 1}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Kind::Undecided);
}

// Through the app's updates, under the executor the application runs and
// under the single-threaded one: an update in which nothing the index reads
// changed leaves it untouched; each kind of change rebuilds it, and the
// index then holds what a rebuild from scratch gives.
class RetainedIndexUpdates : public ::testing::TestWithParam<bool> {};

TEST_P(RetainedIndexUpdates, RebuiltOnlyWhenSomethingIndexedChanged) {
  ecs::App app;
  app.add_plugins(sp::TransformPlugin{})
      .add_plugins(sp::HierarchyPlugin{})
      .add_plugins(sp::VisibilityPlugin{})
      .add_plugins(sp::CameraPlugin{})
      .add_plugins(UiLayoutPlugin{})
      .add_plugins(UiLayoutRetainedInputPlugin{});
  if (GetParam()) {
    app.schedule(ecs::PostUpdate)
        .set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Unset, true));
  } else {
    app.schedule(ecs::PostUpdate).set_executor(std::make_unique<ecs::SingleThreadedExecutor>());
  }
  ecs::World& w = app.world();
  ecs::ManualRunner runner(app);
  struct {
    ecs::World& w;
    ecs::ManualRunner& runner;
    void update() {
      w.flush();
      runner.update();
    }
  } s{w, runner};
  w.spawn(sp::Window{}, sp::PrimaryWindow{});
  w.spawn(sp::Camera3d{}, sp::Transform::from_xyz(0, 0, 5));
  const ecs::Entity parent = w.spawn(Dimension{1, 1}, sp::Transform{});
  const ecs::Entity child = w.spawn(Dimension{0.5F, 0.5F}, sp::Transform::from_xyz(0, 0, 0.1F), ecs::ChildOf(parent));
  // Ancestors that are not nodes themselves: a chain of three.
  const ecs::Entity top = w.spawn(sp::Transform{});
  const ecs::Entity mid = w.spawn(sp::Transform{}, ecs::ChildOf(top));
  const ecs::Entity deep = w.spawn(sp::Transform{}, ecs::ChildOf(mid));
  for (int i = 0; i < 3; ++i) s.update();
  auto index_tick = [&] { return w.resource_mut<UiLayoutPointerIndex>().last_changed(); };
  auto nodes = [&] { return w.resource<UiLayoutPointerIndex>().nodes.size(); };
  // The index as kept, against the one a rebuild from scratch makes.
  auto expect_current = [&](const std::string& what) {
    const std::vector<IndexedNode> kept = w.resource<UiLayoutPointerIndex>().nodes;
    w.insert_resource(UiLayoutPointerIndex{});
    const auto id = ecs::register_system<&rebuild_retained_pointer_index>(w);
    ASSERT_TRUE(ecs::run_system(w, id));
    (void)ecs::unregister_system(w, id);
    const std::vector<IndexedNode>& fresh = w.resource<UiLayoutPointerIndex>().nodes;
    ASSERT_EQ(kept.size(), fresh.size()) << what;
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i].entity, fresh[i].entity) << what;
      EXPECT_TRUE(kept[i].transform == fresh[i].transform) << what;
      EXPECT_EQ(kept[i].half_size.x, fresh[i].half_size.x) << what;
      EXPECT_EQ(kept[i].half_size.y, fresh[i].half_size.y) << what;
      EXPECT_EQ(kept[i].hoverable, fresh[i].hoverable) << what;
      EXPECT_EQ(kept[i].blocks_lower, fresh[i].blocks_lower) << what;
      EXPECT_EQ(kept[i].level, fresh[i].level) << what;
    }
  };
  ASSERT_EQ(nodes(), 2U);

  const ecs::Tick settled = index_tick();
  s.update();
  s.update();
  EXPECT_EQ(index_tick(), settled) << "idle updates rebuild nothing";

  struct Change {
    std::string what;
    std::function<void()> apply;
    size_t nodes;
  };
  ecs::Entity added = ecs::Entity::PLACEHOLDER;
  const std::vector<Change> changes{
      {"a node moves", [&] { w.get_mut<sp::Transform>(child)->translation.x = 0.2F; }, 2},
      {"a node is resized", [&] { w.get_mut<Dimension>(child)->width = 0.3F; }, 2},
      {"a node shrinks to nothing", [&] { w.get_mut<Dimension>(child)->width = 0.0F; }, 1},
      {"and grows back", [&] { w.get_mut<Dimension>(child)->width = 0.3F; }, 2},
      {"picking settings", [&] { w.insert(child, sp::Pickable{false, false}); }, 2},
      {"a node appears", [&] { added = w.spawn(Dimension{0.1F, 0.1F}, sp::Transform{}); }, 3},
      {"a node is excluded", [&] { w.insert(added, NoUiLayoutPicking{}); }, 2},
      {"an exclusion ends", [&] { w.remove<NoUiLayoutPicking>(added); }, 3},
      {"a node despawns", [&] { w.despawn(added); }, 2},
      {"a root gains a parent", [&] { w.insert(parent, ecs::ChildOf(top)); }, 2},
      {"a subtree moves under a deeper parent", [&] { w.insert(parent, ecs::ChildOf(deep)); }, 2},
      {"an ancestor above the subtree loses its parent", [&] { w.remove<ecs::ChildOf>(mid); }, 2},
      {"the subtree's root loses its parent", [&] { w.remove<ecs::ChildOf>(parent); }, 2},
      {"a subtree turns inert", [&] { w.insert(parent, sp::InputInert{}); }, 2},
      {"a node is hidden", [&] { w.insert(child, sp::Visibility::hidden()); }, 1},
  };
  for (const Change& c : changes) {
    const ecs::Tick before = index_tick();
    c.apply();
    s.update();
    EXPECT_NE(index_tick(), before) << c.what;
    EXPECT_EQ(nodes(), c.nodes) << c.what;
    expect_current(c.what);
    s.update();
    const ecs::Tick after = index_tick();
    s.update();
    EXPECT_EQ(index_tick(), after) << c.what << ": the next update is idle again";
  }
  // The inert marker reached the index.
  for (const IndexedNode& n : w.resource<UiLayoutPointerIndex>().nodes) EXPECT_FALSE(n.hoverable);
}

INSTANTIATE_TEST_SUITE_P(Executors, RetainedIndexUpdates, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "MultiThreaded" : "SingleThreaded"; });

}  // namespace
}  // namespace vorla_framework::world::ui_layout::picking
