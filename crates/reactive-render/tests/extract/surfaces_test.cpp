/*
 * Checks how extract_surfaces builds the ExtractedReactiveSurface on the twin from the components
 * of a surface entity. SurfaceApp registers the system and spawns entities with the required
 * inputs; a test then edits components, updates and reads the record back. Widths serve as labels
 * that tell which copy of the surface a record holds, and change ticks tell a written record from
 * an untouched one.
 */
#include "reactive_render/extract/surfaces.hpp"

#include <gtest/gtest.h>

#include "../support/extract_app.hpp"

namespace reactive_render::extract {
namespace {

using namespace ecs::std_plugins;
using plan::ExtractedReactiveSurface;
using surface::ReactiveSurface;

// The height is fixed because the tests tell surfaces apart by width alone.
ReactiveSurface sized(float w) {
  ReactiveSurface s;
  s.size = {w, 10};
  return s;
}

struct SurfaceApp : testing::ExtractApp {
  SurfaceApp() { extract<&extract_surfaces>(); }
  // Leaves out the presented shape and the shader effect, so a test that wants these optional
  // inputs inserts them itself.
  ecs::Entity spawn_surface(float width = 100) {
    return spawn(sized(width), GlobalTransform{}, plan::ReactiveRenderOrder{}, ComputedUiOpacity{},
                 ViewVisibility{true}, clip::ComputedReactiveClips{});
  }
  // Dereferences without a check: call it only after an update that has made the record. Where
  // none is expected, the tests compare record() with nullptr instead.
  const ExtractedReactiveSurface& rec(ecs::Entity e) { return *record<ExtractedReactiveSurface>(e); }
};

TEST(ExtractSurfaces, RecordCopiesEveryInput) {
  SurfaceApp app;
  const ecs::Entity e = app.spawn_surface();
  app.main().insert(e, GlobalTransform{Affine3{Mat3{}, Vec3{4, 5, 6}}}, plan::ReactiveRenderOrder{2},
                    ComputedUiOpacity{0.25f}, shape::ReactivePresentedShape{{}, 0.5f});
  const ecs::Entity no_opacity =
      app.spawn(sized(1), GlobalTransform{}, plan::ReactiveRenderOrder{}, clip::ComputedReactiveClips{});
  // The spawn does not list the opacity; removing it makes sure that it is absent even if another
  // component brought it in.
  app.main().remove<ComputedUiOpacity>(no_opacity);
  app.update();
  const ExtractedReactiveSurface& r = app.rec(e);
  EXPECT_EQ(r.surface.size.x, 100);
  // The translation (4, 5, 6) becomes the fourth column with w = 1, while the identity matrix
  // gives axis columns with w = 0.
  EXPECT_EQ(r.world_from_local.cols[3], (Vec4{4, 5, 6, 1}));
  EXPECT_EQ(r.world_from_local.cols[1], (Vec4{0, 1, 0, 0}));
  EXPECT_EQ(r.render_order, 2);
  EXPECT_EQ(r.opacity, 0.25f);
  EXPECT_TRUE(r.visible);
  ASSERT_TRUE(r.presented_shape);
  EXPECT_EQ(r.presented_shape->corner_smoothing, 0.5f);
  EXPECT_FALSE(r.shader_effect);
  EXPECT_EQ(app.record<ExtractedReactiveSurface>(no_opacity), nullptr) << "a required input is missing";
}

// A transform-only change rewrites the small fields in place and leaves the
// decoration copy alone; a change of the surface copies it again.
TEST(ExtractSurfaces, DecorationIsCopiedOnlyWhenTheSurfaceChanged) {
  SurfaceApp app;
  const ecs::Entity e = app.spawn_surface(100);
  app.update();
  const ecs::Tick first = app.changed_tick<ExtractedReactiveSurface>(e);

  // A probe: the width becomes 200 without a change mark. Had the transform pass copied the
  // surface, the record would show 200 instead of 100.
  app.main().get_mut<ReactiveSurface>(e).bypass_change_detection().size.x = 200;  // not seen
  app.main().insert(e, GlobalTransform{Affine3{Mat3{}, Vec3{1, 0, 0}}});
  app.update();
  EXPECT_NE(app.changed_tick<ExtractedReactiveSurface>(e), first) << "marked changed";
  EXPECT_EQ(app.rec(e).surface.size.x, 100) << "the decoration copy is kept";
  EXPECT_EQ(app.rec(e).world_from_local.cols[3].x, 1);

  app.main().insert(e, sized(300));  // a replace is a change, not an addition
  app.update();
  EXPECT_EQ(app.rec(e).surface.size.x, 300);

  const ecs::Tick idle = app.changed_tick<ExtractedReactiveSurface>(e);
  app.update();
  EXPECT_EQ(app.changed_tick<ExtractedReactiveSurface>(e), idle) << "nothing changed, nothing written";
}

TEST(ExtractSurfaces, LosingAnOptionalInputIsSeen) {
  SurfaceApp app;
  const ecs::Entity e = app.spawn_surface();
  app.main().insert(e, plan::ReactiveShaderEffect{}, shape::ReactivePresentedShape{});
  app.update();
  ASSERT_TRUE(app.rec(e).shader_effect);
  ASSERT_TRUE(app.rec(e).presented_shape);
  // A removed component leaves no change mark on the entity, so the system has to notice the loss
  // itself or the record would keep a stale effect.
  app.main().remove<plan::ReactiveShaderEffect>(e);
  app.update();
  EXPECT_FALSE(app.rec(e).shader_effect);
  // Losing one optional input must not clear the other.
  EXPECT_TRUE(app.rec(e).presented_shape);
  app.main().remove<shape::ReactivePresentedShape>(e);
  app.update();
  EXPECT_FALSE(app.rec(e).presented_shape);
}

// A surface added again while the twin still holds a record replaces it whole.
TEST(ExtractSurfaces, ReAddedSurfaceReplacesTheRecord) {
  SurfaceApp app;
  const ecs::Entity e = app.spawn_surface(100);
  // A second role keeps the twin while the surface is away.
  app.main().insert(e, Mesh3d{});
  app.update();
  // No update runs between the removal and the insert, so the extraction finds the record with
  // width 100 still on the twin.
  app.main().remove<ReactiveSurface>(e);
  app.main().insert(e, sized(50));
  app.update();
  EXPECT_EQ(app.rec(e).surface.size.x, 50);
}

}  // namespace
}  // namespace reactive_render::extract
