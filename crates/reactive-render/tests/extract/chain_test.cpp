// The extraction chain's commands take effect together, system by system in
// chain order: removals first, the twin despawns of the last system after
// every insert.

#include <gtest/gtest.h>

#include "ecs/std_plugins/window.hpp"
#include "reactive_render/plan/records.hpp"
#include "support/render_app.hpp"

namespace reactive_render::extract {
namespace {

namespace sp = ecs::std_plugins;

surface::ReactiveSurface sized(float w) {
  surface::ReactiveSurface s;
  s.size = {w, 10};
  return s;
}

// A role removed and given back within one update: the removal queued first
// is undone by the insert queued later in the same run.
TEST(ExtractionChain, InsertAfterRemovalOfTheSameRecordWins) {
  auto r = testing::make_render_app();
  const ecs::Entity e = r.main().spawn(sized(10), sp::Camera3d{});
  r.update();
  ASSERT_NE(r.render().get<plan::ExtractedReactiveSurface>(*r.twin(e)), nullptr);
  r.main().remove<surface::ReactiveSurface>(e);
  r.main().insert(e, sized(20));
  r.update();
  const auto* record = r.render().get<plan::ExtractedReactiveSurface>(*r.twin(e));
  ASSERT_NE(record, nullptr) << "the whole insert applies after the removal group";
  EXPECT_EQ(record->surface.size.x, 20);
  EXPECT_NE(r.render().get<plan::PreparedReactiveSurface>(*r.twin(e)), nullptr);
}

// An insert queued for a twin that the last system of the same run
// unlinks: the twin is gone once the commands are applied.
TEST(ExtractionChain, DespawnOfTheLastSystemComesAfterInserts) {
  auto r = testing::make_render_app();
  const ecs::Entity e = r.main().spawn(sp::Mesh3d{}, sp::Transform{});
  r.update();
  const ecs::Entity twin = *r.twin(e);
  r.main().remove<sp::Mesh3d>(e);
  r.main().insert(e, plan::ReactiveSpecularTextures{});  // copied by mesh extraction without a mesh
  r.update();
  EXPECT_FALSE(r.render().contains(twin));
  EXPECT_FALSE(r.twin(e).has_value());
}

// A window resized in the same update as its camera looks at it: the view
// and the window record are extracted from the same main-world state.
TEST(ExtractionChain, AllExtractionsOfOneUpdateSeeTheSameMainWorld) {
  auto r = testing::make_render_app();
  sp::Window win;
  win.resolution.physical_width = 640;
  win.resolution.physical_height = 480;
  const ecs::Entity window = r.main().spawn(win, sp::PrimaryWindow{}, sp::RawHandleWrapper{1, 2});
  const ecs::Entity camera = r.main().spawn(sp::Camera3d{});
  r.update();
  r.main().get_mut<sp::Window>(window)->resolution.physical_width = 1024;
  r.update();
  EXPECT_EQ(r.render().get<plan::ReactiveWindow>(*r.twin(window))->width, 1024u);
  EXPECT_EQ(r.render().get<plan::ExtractedView>(*r.twin(camera))->viewport_size, (sp::UVec2{1024, 480}));
}

}  // namespace
}  // namespace reactive_render::extract
