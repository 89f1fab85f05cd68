/*
 * Checks how clip rectangles on ancestors become the region list of a drawable, and when that list
 * is rewritten. Each test builds a hierarchy with explicit global transforms, runs the one
 * propagation system, and reads the regions and the change tick from the drawable. Ticks taken
 * before and after an update tell a rewrite from a run that left the list alone.
 */
#include "reactive_render/clip/propagate.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "ecs/app/app.hpp"

namespace reactive_render::clip {
namespace {

using namespace ecs::std_plugins;
using ecs::Entity;

// Builds a world transform with no rotation and z at 0. A zero in the scale makes it singular,
// which the tests below use on purpose.
GlobalTransform at(float x, float y, Vec3 scale = {1, 1, 1}) {
  return GlobalTransform{Affine3{Mat3::from_quat_scale(Quat{}, scale), Vec3{x, y, 0}}};
}

// Holds an app with propagation as its update system. The runner is optional because it can be
// built only after the constructor body has registered that system.
struct ClipApp {
  ecs::App app;
  std::optional<ecs::ManualRunner> runner;
  ClipApp() {
    app.add_systems(ecs::Update, ecs::system<&propagate_reactive_clips>());
    runner.emplace(app);
  }
  ecs::World& world() { return app.world(); }
  // The placeholder entity means no parent, and an empty rect means the node does not clip. The
  // transform is stored as the global one directly, so a child's position is not relative to its
  // parent.
  Entity node(Entity parent, std::optional<Vec2> rect, GlobalTransform tf = {}) {
    const Entity e = world().spawn(tf);
    if (rect) world().insert(e, ReactiveClipRect{*rect});
    if (parent != Entity::PLACEHOLDER) world().insert(e, ecs::ChildOf(parent));
    world().flush();
    return e;
  }
  // Starts with an empty region list, so a drawable with no clipping ancestor already holds its
  // final result before the first run.
  Entity drawable(Entity parent) {
    const Entity e = node(parent, std::nullopt);
    world().insert(e, Mesh3d{}, ComputedReactiveClips{});
    return e;
  }
  // The span borrows from the component, so fetch it again after an update instead of keeping it.
  std::span<const ClipRegion> clips(Entity e) { return world().get<ComputedReactiveClips>(e)->regions(); }
  ecs::Tick tick(Entity e) { return world().get_ref<ComputedReactiveClips>(e).last_changed(); }
  void update() { runner->update(); }
};

TEST(ClipPropagation, RegionsFromClippingAncestorsOutermostFirst) {
  ClipApp app;
  const Entity outer = app.node(Entity::PLACEHOLDER, Vec2{200, 100}, at(10, 0));
  const Entity plain = app.node(outer, std::nullopt);
  const Entity inner = app.node(plain, Vec2{50, 40}, at(0, 5));
  const Entity d = app.drawable(inner);
  app.world().insert(d, ReactiveClipRect{Vec2{1, 1}});  // never clips itself
  const Entity free = app.drawable(Entity::PLACEHOLDER);
  const ecs::Tick spawned = app.tick(free);
  app.update();

  ASSERT_EQ(app.clips(d).size(), 2u);
  // Regions store half extents: the 200 by 100 rectangle gives 100 by 50.
  EXPECT_EQ(app.clips(d)[0].half_size, (Vec2{100, 50}));
  EXPECT_EQ(app.clips(d)[0].world_to_local.cols[3], (Vec4{-10, 0, 0, 1})) << "the inverse of the outer transform";
  EXPECT_EQ(app.clips(d)[1].half_size, (Vec2{25, 20}));
  // Only the inner node's own offset of 5 is inverted. The outer offset of 10 is absent because
  // the transforms are already global.
  EXPECT_EQ(app.clips(d)[1].world_to_local.cols[3], (Vec4{0, -5, 0, 1}));
  EXPECT_EQ(app.clips(d)[1].corners, (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_TRUE(app.clips(free).empty());
  EXPECT_EQ(app.tick(free), spawned) << "an equal list is not written";
}

// One change after a first run; each row says whether the drawable's list
// is rewritten and how many regions it then holds.
TEST(ClipPropagation, ChangesTable) {
  struct Row {
    const char* name;
    void (*change)(ClipApp&, Entity clip, Entity mid, Entity d, Entity other);
    bool rewritten;
    size_t regions;
  };
  const Row rows[] = {
      {"moving the clipping ancestor", [](ClipApp& a, Entity c, Entity, Entity, Entity) { a.world().insert(c, at(3, 3)); },
       true, 1},
      {"moving the drawable", [](ClipApp& a, Entity, Entity, Entity d, Entity) { a.world().insert(d, at(3, 3)); },
       false, 1},
      {"moving an entity in between",
       [](ClipApp& a, Entity, Entity m, Entity, Entity) { a.world().insert(m, at(3, 3)); }, false, 1},
      {"resizing the rectangle",
       [](ClipApp& a, Entity c, Entity, Entity, Entity) { a.world().insert(c, ReactiveClipRect{Vec2{8, 8}}); }, true, 1},
      {"removing the rectangle",
       [](ClipApp& a, Entity c, Entity, Entity, Entity) { a.world().remove<ReactiveClipRect>(c); }, true, 0},
      {"detaching the middle",
       [](ClipApp& a, Entity, Entity m, Entity, Entity) { a.world().remove<ecs::ChildOf>(m); }, true, 0},
      {"re-parenting under another clip",
       [](ClipApp& a, Entity, Entity m, Entity, Entity o) {
         // The new ancestor also clips, so the count stays at 1 and only the tick shows that the
         // list was replaced.
         a.world().insert(m, ecs::ChildOf(o));
         a.world().flush();
       },
       true, 1},
      {"a zero scale on the ancestor",
       [](ClipApp& a, Entity c, Entity, Entity, Entity) { a.world().insert(c, at(0, 0, {0, 1, 1})); }, true, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ClipApp app;
    // The chain is clip, mid, drawable, with a second clipping root standing apart until a row
    // re-parents mid under it.
    const Entity clip = app.node(Entity::PLACEHOLDER, Vec2{20, 20});
    const Entity mid = app.node(clip, std::nullopt);
    const Entity d = app.drawable(mid);
    const Entity other = app.node(Entity::PLACEHOLDER, Vec2{60, 60});
    app.update();
    // Taken after the first run has filled the list, so that initial write is not mistaken for the
    // row's change.
    const ecs::Tick before = app.tick(d);
    r.change(app, clip, mid, d, other);
    app.update();
    EXPECT_EQ(app.tick(d) != before, r.rewritten);
    EXPECT_EQ(app.clips(d).size(), r.regions);
  }
}

TEST(ClipPropagation, SingularTransformsAndUncheckedSizes) {
  ClipApp app;
  // A y scale of 0 flattens the node, so its transform has no inverse to store.
  const Entity flat = app.node(Entity::PLACEHOLDER, Vec2{20, 20}, at(5, 5, {1, 0, 1}));
  const Entity a = app.drawable(flat);
  const Entity negative = app.node(Entity::PLACEHOLDER, Vec2{-4, 0});
  const Entity b = app.drawable(negative);
  // A rectangle without a global transform adds no region.
  const Entity bare = app.world().spawn(ReactiveClipRect{Vec2{1, 1}});
  const Entity c = app.drawable(bare);
  app.update();
  ASSERT_EQ(app.clips(a).size(), 1u);
  EXPECT_EQ(app.clips(a)[0].world_to_local, Mat4{}) << "identity";
  // The region is kept with a negative half size instead of being left out: dropping it would show
  // the drawable unclipped.
  EXPECT_EQ(app.clips(a)[0].half_size, (Vec2{-1, -1})) << "keeps nothing";
  ASSERT_EQ(app.clips(b).size(), 1u);
  // Plain halving of the input: -4 becomes -2 and 0 stays 0, with no clamping.
  EXPECT_EQ(app.clips(b)[0].half_size, (Vec2{-2, 0})) << "passed through unchecked";
  EXPECT_TRUE(app.clips(c).empty());
}

}  // namespace
}  // namespace reactive_render::clip
