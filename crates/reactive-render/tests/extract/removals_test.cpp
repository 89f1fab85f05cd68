/*
 * Checks which records apply_removals takes off a twin when its main entity loses a role
 * component. The twin exists only after a first update, so the tests update, put records or table
 * entries on it by hand, remove a component and update again. Mesh and surface share an instance
 * group that stays until both are gone, while the view and window records each follow a component
 * of their own. Entries keyed by the twin in two render-world resources must go too, without
 * marking a resource changed for nothing.
 */
#include "reactive_render/extract/removals.hpp"

#include <gtest/gtest.h>

#include "../support/extract_app.hpp"

namespace reactive_render::extract {
namespace {

using namespace ecs::std_plugins;
using namespace plan;
using surface::ReactiveSurface;

struct RemovalApp : testing::ExtractApp {
  RemovalApp() { extract<&apply_removals>(); }
  // Gives the twin every record a role can leave behind.
  void dress(ecs::Entity main_entity) {
    // Needs an update to have run since the spawn, as there is no twin to dress before it.
    const ecs::Entity t = twin(main_entity);
    render().insert(t, ExtractedMeshInstance{}, ExtractedReactiveSurface{}, ExtractedView{}, ReactiveWindow{},
                    ExtractedTransmissionTextures{}, ExtractedSpecularTextures{});
    render().resource<TransparentSortData>().instances[t] = Mat4{};
    render().resource<PreparedMaterialTextureSets>().transmission[t] = {};
  }
  template <class T>
  bool has(ecs::Entity main_entity) {
    return render().get<T>(twin(main_entity)) != nullptr;
  }
};

TEST(ApplyRemovals, RoleGroups) {
  struct Row {
    const char* name;
    void (*remove)(ecs::World&, ecs::Entity);
    // The flags tell what is still there after the removal, not what it takes away.
    bool instance, mesh, surface, view, window, sort_entry;
  };
  const Row rows[] = {
      {"mesh of a mesh+surface keeps the instance group",
       [](ecs::World& w, ecs::Entity e) { w.remove<Mesh3d>(e); }, true, false, true, true, true, true},
      {"surface of a mesh+surface keeps the instance group",
       [](ecs::World& w, ecs::Entity e) { w.remove<ReactiveSurface>(e); }, true, true, false, true, true, true},
      {"both roles drop the instance group",
       [](ecs::World& w, ecs::Entity e) { w.remove<Mesh3d, ReactiveSurface>(e); }, false, false, false, true, true,
       false},
      {"camera: only the view group", [](ecs::World& w, ecs::Entity e) { w.remove<Camera>(e); }, true, true, true,
       false, true, true},
      {"native handle: the window record",
       [](ecs::World& w, ecs::Entity e) { w.remove<RawHandleWrapper>(e); }, true, true, true, true, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RemovalApp app;
    // The entity has every role at once, so whichever one is removed, others keep the twin alive.
    // A missing record is then the work of the system and not of a lost twin.
    const ecs::Entity e = app.spawn(Mesh3d{}, ReactiveSurface{}, Camera{}, Window{}, RawHandleWrapper{});
    app.update();
    app.dress(e);
    r.remove(app.main(), e);
    app.update();
    // dress() does not insert the Prepared records itself; the rows that expect true show that the
    // twin has them all the same.
    EXPECT_EQ(app.has<PreparedInstance>(e), r.instance);
    EXPECT_EQ(app.has<ExtractedMeshInstance>(e), r.mesh);
    EXPECT_EQ(app.has<PreparedLitInstanceProperties>(e), r.mesh);
    EXPECT_EQ(app.has<ExtractedReactiveSurface>(e), r.surface);
    EXPECT_EQ(app.has<PreparedReactiveSurface>(e), r.surface);
    EXPECT_EQ(app.has<ExtractedView>(e), r.view);
    EXPECT_EQ(app.has<PreparedView>(e), r.view);
    EXPECT_EQ(app.has<PreparedViewLighting>(e), true) << "not in the view group";
    EXPECT_EQ(app.has<ReactiveWindow>(e), r.window);
    // The sort entry shares the fate of the instance group: in the rows above both flags are
    // equal.
    EXPECT_EQ(app.render().resource<TransparentSortData>().instances.contains(app.twin(e)), r.sort_entry);
  }
}

// The resources are marked changed only when an entry really went.
TEST(ApplyRemovals, ResourcesMarkedOnlyWhenAnEntryGoes) {
  RemovalApp app;
  const ecs::Entity plain = app.spawn(Mesh3d{}, ReactiveSpecularTextures{}, ReactiveTransmissionTextures{});
  app.update();
  // Both ticks are read after the first update, so the setup of the resources does not count as a
  // change.
  const ecs::Tick sort_tick = app.resource_tick<TransparentSortData>();
  const ecs::Tick sets_tick = app.resource_tick<PreparedMaterialTextureSets>();
  app.main().remove<ReactiveSpecularTextures>(plain);  // no entry for it
  app.update();
  EXPECT_EQ(app.resource_tick<PreparedMaterialTextureSets>(), sets_tick);

  // Now there is an entry to lose, so the same kind of removal has to move the tick this time.
  app.render().resource<PreparedMaterialTextureSets>().transmission[app.twin(plain)] = {};
  app.main().remove<ReactiveTransmissionTextures>(plain);
  app.update();
  EXPECT_NE(app.resource_tick<PreparedMaterialTextureSets>(), sets_tick);
  EXPECT_FALSE(app.render().resource<PreparedMaterialTextureSets>().transmission.contains(app.twin(plain)));

  app.main().remove<Mesh3d>(plain);  // no sort entry
  app.update();
  // Still the tick from the start, so none of the three removals has touched the sort data.
  EXPECT_EQ(app.resource_tick<TransparentSortData>(), sort_tick);
}

TEST(ApplyRemovals, DespawnedEntitiesArePassedOver) {
  RemovalApp app;
  const ecs::Entity e = app.spawn(Mesh3d{});
  app.update();
  // Remembered now, because the main entity cannot lead to its twin once it is despawned.
  const ecs::Entity t = app.twin(e);
  app.render().resource<TransparentSortData>().instances[t] = Mat4{};
  app.main().despawn(e);
  app.update();
  EXPECT_FALSE(app.render().contains(t)) << "the sync step took the twin";
  // The entry outlives its twin, so whoever reads the sort data after this system can meet ids of
  // entities that are gone.
  EXPECT_TRUE(app.render().resource<TransparentSortData>().instances.contains(t)) << "not handled here";
}

}  // namespace
}  // namespace reactive_render::extract
