/*
 * Checks when an entity of the main world has a twin in the render world: it gains one with a role
 * component, keeps it while at least one role is left and loses it with the last. A test edits the
 * main world through a RenderApp and then calls update(), since the render world shows an edit
 * only after an extraction. Twins are looked up by their main entity, and twin_count() catches
 * doubles and leftovers. Two further tests cover an entity spawned straight into the render world
 * and the copied frame counter.
 */
#include "reactive_render/extract/mirror.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/render_app.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace rr = reactive_render;
using rr::testing::RenderApp;

// Takes the app because the handle must come from the mesh store of the same app that spawns the
// Mesh3d.
sp::Handle<sp::Mesh> some_mesh(RenderApp& r) { return r.main().resource<sp::Assets<sp::Mesh>>().add(sp::Mesh{}); }

// Each case: spawn, one update, a change, then updates; the expectation is
// about the twin after the last update.
TEST(RenderTwins, LifeOfATwin) {
  struct Case {
    const char* name;
    std::function<ecs::Entity(RenderApp&)> spawn;
    // Runs between two updates, so several edits made in it reach the extraction together.
    std::function<void(RenderApp&, ecs::Entity)> change;
    bool twin_after;     // the entity still has a twin afterwards
    // Read only when twin_after is true; in the other rows the value has no effect.
    bool same_twin;      // ... and it is the one from before the change
  };
  const Case cases[] = {
      {"camera and window share one twin", [](RenderApp& r) { return r.main().spawn(sp::Camera{}, sp::Window{}); },
       [](RenderApp&, ecs::Entity) {}, true, true},
      {"one of two roles removed keeps the twin",
       [](RenderApp& r) { return r.main().spawn(sp::Camera{}, rr::surface::ReactiveSurface{}); },
       [](RenderApp& r, ecs::Entity e) { r.main().remove<sp::Camera>(e); }, true, true},
      {"last role removed drops the twin", [](RenderApp& r) { return r.main().spawn(sp::Mesh3d{some_mesh(r)}); },
       [](RenderApp& r, ecs::Entity e) { r.main().remove<sp::Mesh3d>(e); }, false, false},
      {"two roles removed in one update", [](RenderApp& r) { return r.main().spawn(sp::Camera{}, sp::Window{}); },
       [](RenderApp& r, ecs::Entity e) {
         // Both removals are waiting when the next extraction runs, yet there is one twin to drop.
         r.main().remove<sp::Camera>(e);
         r.main().remove<sp::Window>(e);
       },
       false, false},
      {"role removed and added again between extractions",
       [](RenderApp& r) { return r.main().spawn(sp::Window{}); },
       [](RenderApp& r, ecs::Entity e) {
         // The extraction meets the removal and the new Window at once. The twin must survive, so
         // a recorded removal alone is no reason to drop it: what counts is whether a role is
         // there now.
         r.main().remove<sp::Window>(e);
         r.main().insert(e, sp::Window{});
       },
       true, true},
      {"entity with two roles despawned", [](RenderApp& r) { return r.main().spawn(sp::Camera{}, sp::Window{}); },
       [](RenderApp& r, ecs::Entity e) { r.main().despawn(e); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app per case, so that the counts of 1 and 0 below speak of this case's entity alone.
    RenderApp r = rr::testing::make_render_app();
    const ecs::Entity e = c.spawn(r);
    r.update();
    ASSERT_TRUE(r.twin(e).has_value());
    // Kept by value, because after the change r.twin(e) may be empty and could no longer name the
    // old twin.
    const ecs::Entity before = *r.twin(e);
    EXPECT_EQ(r.twin_count(), 1u);
    // The link holds in both directions: the twin carries the id of its main entity.
    EXPECT_EQ(r.render().get<ecs::MainEntity>(before)->id, e);

    c.change(r, e);
    r.update();
    if (c.twin_after) {
      ASSERT_TRUE(r.twin(e).has_value());
      EXPECT_EQ(*r.twin(e) == before, c.same_twin);
      EXPECT_TRUE(r.render().contains(*r.twin(e)));
      EXPECT_EQ(r.twin_count(), 1u);
    } else {
      EXPECT_FALSE(r.render().contains(before)) << "gone before the next extraction starts";
      EXPECT_EQ(r.twin_count(), 0u);
      // A despawned entity has no components to ask about, so the marker checks apply to the rows
      // that only remove roles.
      if (r.main().contains(e)) {
        EXPECT_FALSE(r.main().has<ecs::SyncToRenderWorld>(e));
        EXPECT_FALSE(r.main().has<ecs::RenderEntity>(e));
      }
    }
    // Nothing left behind for a later update to trip over.
    r.update();
    EXPECT_EQ(r.twin_count(), c.twin_after ? 1u : 0u);
  }
}

// Unlike the remove-and-insert row above, an update runs here while the role is missing. The old
// twin is dropped in it, and the regained role must lead to a different entity.
TEST(RenderTwins, RegainedRoleGetsANewTwin) {
  RenderApp r = rr::testing::make_render_app();
  const ecs::Entity e = r.main().spawn(sp::Window{});
  r.update();
  const ecs::Entity first = *r.twin(e);
  r.main().remove<sp::Window>(e);
  r.update();
  EXPECT_FALSE(r.twin(e).has_value());
  r.main().insert(e, sp::Window{});
  r.update();
  ASSERT_TRUE(r.twin(e).has_value());
  EXPECT_NE(*r.twin(e), first);
  EXPECT_EQ(r.twin_count(), 1u);
}

TEST(RenderTwins, MeshAddedAndRemovedBeforeAnyExtractionLeavesNoTwin) {
  RenderApp r = rr::testing::make_render_app();
  // Starts the app before the spawn, with no update in between, so that the mesh comes and goes
  // ahead of the first extraction.
  r.start();
  const ecs::Entity e = r.main().spawn(sp::Mesh3d{some_mesh(r)});
  r.main().remove<sp::Mesh3d>(e);
  r.update();
  EXPECT_EQ(r.twin_count(), 0u);
  // The marker must go along with the role; the second update then confirms that no twin turns up
  // late.
  EXPECT_FALSE(r.main().has<ecs::SyncToRenderWorld>(e));
  r.update();
  EXPECT_EQ(r.twin_count(), 0u);
}

TEST(RenderTwins, EntitiesFromBeforeThePluginAreMirrored) {
  // Built bare, unlike in the other tests: the windows have to exist before add_renderer() for
  // this test to mean anything.
  RenderApp r;
  rr::testing::add_engine_plugins(*r.app);
  const ecs::Entity window = r.main().spawn(sp::Window{});
  // Already marked: marking again must not make a second twin.
  const ecs::Entity marked = r.main().spawn(sp::Window{}, ecs::SyncToRenderWorld{});
  rr::testing::add_renderer(*r.app);
  r.update();
  EXPECT_TRUE(r.twin(window).has_value());
  EXPECT_TRUE(r.twin(marked).has_value());
  // One twin per window; marking the second window twice would show up here as 3.
  EXPECT_EQ(r.twin_count(), 2u);

  // The same with the sub-app already there, so that the marker's addition
  // is recorded before the plugin marks the entity again.
  RenderApp early;
  rr::testing::add_engine_plugins(*early.app);
  early.app->insert_sub_app(rr::ReactiveRenderApp, rr::ReactiveRender);
  const ecs::Entity recorded = early.main().spawn(sp::Window{}, ecs::SyncToRenderWorld{});
  rr::testing::add_renderer(*early.app);
  early.update();
  EXPECT_TRUE(early.twin(recorded).has_value());
  EXPECT_EQ(early.twin_count(), 1u);
}

TEST(RenderTwins, TemporaryRenderEntityLivesOneFrame) {
  RenderApp r = rr::testing::make_render_app();
  r.update();
  // Spawned directly in the render world, so it has no main entity and the rules for twins do not
  // reach it; the component alone must bring about its removal.
  const ecs::Entity temp = r.render().spawn(ecs::TemporaryRenderEntity{});
  r.update();
  EXPECT_FALSE(r.render().contains(temp));
}

TEST(ExtractedFrameCount, FollowsTheMainCounterWithoutChangeMarks) {
  RenderApp r = rr::testing::make_render_app();
  r.start();
  EXPECT_EQ(r.render().resource<rr::extract::ExtractedFrameCount>().get(), 0u);
  r.update();
  // Taken after the first update, so that the mark from creating the resource does not count. The
  // value then moves from 1 to 4 while this tick must stay, which means change detection does not
  // report the counter.
  const ecs::Tick marked = r.render().resource_mut<rr::extract::ExtractedFrameCount>().last_changed();
  for (int i = 0; i < 3; ++i) {
    // Extraction copies the counter as the main world has it at that point.
    const uint32_t main_count = r.main().resource<sp::FrameCount>().value;
    EXPECT_EQ(r.render().resource<rr::extract::ExtractedFrameCount>().get(), main_count);
    r.update();
  }
  // One update before the loop and three inside it take the counter from 0 to 4.
  EXPECT_EQ(r.render().resource<rr::extract::ExtractedFrameCount>().get(), 4u);
  EXPECT_EQ(r.render().resource_mut<rr::extract::ExtractedFrameCount>().last_changed(), marked);
}

}  // namespace
