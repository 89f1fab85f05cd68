// A small scene run for ten updates: after the first, an update in which
// nothing changed must leave every render-world record and resource
// untouched and run no render-plan system.

#include <gtest/gtest.h>

#include <map>

#include "ecs/multi_threaded_executor.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "ecs/std_plugins/window.hpp"
#include "reactive_render/backdrop.hpp"
#include "reactive_render/clip.hpp"
#include "reactive_render/extract/mirror.hpp"
#include "reactive_render/plan/resources.hpp"
#include "support/render_app.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace rr = reactive_render;

// Builds the main world that the idle test watches: a window, a camera, three clipped surfaces and
// two meshes. The app is initialised before the constructor body, which spawns everything into it.
struct Scene {
  rr::testing::RenderApp r = rr::testing::make_render_app();
  ecs::Entity window, camera, clip_parent;
  std::vector<ecs::Entity> surfaces, meshes;

  Scene() {
    ecs::World& w = r.main();
    window = w.spawn(sp::Window{}, sp::PrimaryWindow{}, sp::RawHandleWrapper{0x1000, 0x2000});
    camera = w.spawn(sp::Camera3d{});
    clip_parent = w.spawn(sp::Transform{}, rr::clip::ReactiveClipRect{{200, 100}});
    // The widths are 40, 41 and 42, so the three surfaces differ in value and not just in entity.
    for (int i = 0; i < 3; ++i) {
      rr::surface::ReactiveSurface s;
      s.size = {40.0f + float(i), 20};
      s.fills.push_back(rr::surface::paint::Solid{{1, 0, 0, 1}});
      // Being children of the clip parent is what gives the surfaces a clip region. The idle test
      // checks for exactly one on the first surface.
      surfaces.push_back(w.spawn(s, ecs::ChildOf{clip_parent}));
    }
    auto& store = w.resource<sp::Assets<sp::Mesh>>();
    sp::Mesh cube;
    cube.insert_attribute(sp::mesh_attribute::POSITION,
                          std::vector<std::array<float, 3>>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const auto handle = store.add(std::move(cube));
    // Both instances share one mesh asset, so the scene has two mesh records but a single asset
    // behind them.
    for (int i = 0; i < 2; ++i) meshes.push_back(w.spawn(sp::Mesh3d{handle}, sp::Transform{}));
  }

  // Stores the tick at which the render twin's record last changed, not its value, so rewriting a
  // record with equal data still shows up. It fills a map passed in because the assertions need a
  // function returning void. On a missing twin or record it reports a failure and adds no entry.
  template <class T>
  void note(std::map<std::string, ecs::Tick>& out, const char* name, ecs::Entity main_entity) {
    const auto twin = r.twin(main_entity);
    ASSERT_TRUE(twin.has_value()) << name;
    auto ref = r.render().get_ref<T>(*twin);
    ASSERT_TRUE(bool(ref)) << name << " missing on the twin";
    // The entity index keeps keys apart when several entities share a name: surfaces at indices 5
    // and 6 become "surface#5" and "surface#6".
    out[std::string(name) + "#" + std::to_string(main_entity.index)] = ref.last_changed();
  }
  template <class T>
  void note_resource(std::map<std::string, ecs::Tick>& out, const char* name) {
    // The resource is fetched mutably but only its tick is read. Repeated snapshots can be
    // compared only because this access doesn't mark the resource as changed.
    out[name] = r.render().resource_mut<T>().last_changed();
  }

  // Main-world values the renderer's own systems keep: none of them may be
  // rewritten while nothing changes, or the app would never go idle.
  std::map<std::string, ecs::Tick> main_ticks() {
    std::map<std::string, ecs::Tick> out;
    ecs::World& w = r.main();
    // Camera and Projection weren't spawned by the scene. They come along with Camera3d, and
    // systems that refresh them must not write when the result is the same.
    out["camera"] = w.get_ref<sp::Camera>(camera).last_changed();
    out["projection"] = w.get_ref<sp::Projection>(camera).last_changed();
    for (ecs::Entity e : surfaces) {
      out["clips#" + std::to_string(e.index)] = w.get_ref<rr::clip::ComputedReactiveClips>(e).last_changed();
      out["opacity#" + std::to_string(e.index)] = w.get_ref<sp::ComputedUiOpacity>(e).last_changed();
    }
    return out;
  }

  // Takes a snapshot of 21 named ticks: seven entity records and fourteen resources. The names
  // make a mismatch easy to read, while every_tick covers whatever isn't listed here.
  std::map<std::string, ecs::Tick> ticks() {
    std::map<std::string, ecs::Tick> out;
    note<rr::plan::ReactiveWindow>(out, "window", window);
    note<rr::plan::ExtractedView>(out, "view", camera);
    for (ecs::Entity s : surfaces) note<rr::plan::ExtractedReactiveSurface>(out, "surface", s);
    for (ecs::Entity m : meshes) note<rr::plan::ExtractedMeshInstance>(out, "mesh", m);
    note_resource<rr::backdrop::ExtractedBackdropBlurs>(out, "ExtractedBackdropBlurs");
    note_resource<rr::plan::ExtractedMeshAssets>(out, "ExtractedMeshAssets");
    note_resource<rr::plan::ExtractedImageAssets>(out, "ExtractedImageAssets");
    note_resource<rr::plan::ExtractedLighting>(out, "ExtractedLighting");
    note_resource<rr::plan::ExtractedDirectionalShadows>(out, "ExtractedDirectionalShadows");
    note_resource<rr::plan::ExtractedLocalShadows>(out, "ExtractedLocalShadows");
    // The frame count is held to the same rule, so it must not be marked on each update even
    // though updates go on.
    note_resource<rr::extract::ExtractedFrameCount>(out, "ExtractedFrameCount");
    note_resource<rr::plan::PreparedMeshAssets>(out, "PreparedMeshAssets");
    note_resource<rr::plan::RetainedFramePlan>(out, "RetainedFramePlan");
    note_resource<rr::plan::GpuWritePlan>(out, "GpuWritePlan");
    note_resource<rr::plan::SubmissionState>(out, "SubmissionState");
    note_resource<rr::plan::InstancePropertyChanges>(out, "InstancePropertyChanges");
    note_resource<rr::plan::ViewUniformChanges>(out, "ViewUniformChanges");
    note_resource<rr::plan::TransparentSortData>(out, "TransparentSortData");
    return out;
  }
};

// The changed tick of every component of every entity and resource of a
// world, except the engine's loan of the main world (re-inserted for every
// extraction).
std::map<std::pair<uint64_t, ecs::ComponentId>, ecs::Tick> every_tick(ecs::World& w) {
  std::vector<ecs::Entity> entities;
  for (ecs::Entity e : w.query<ecs::Entity>()) entities.push_back(e);
  // Resources live on entities of their own, marked IsResource, and are gathered by a second
  // query. An entity found twice would do no harm, since the map keeps one entry per key.
  for (ecs::Entity e : w.query<ecs::Entity, ecs::With<ecs::IsResource>>()) entities.push_back(e);
  std::map<std::pair<uint64_t, ecs::ComponentId>, ecs::Tick> out;
  const ecs::ComponentId lent = w.component_id<ecs::MainWorld>();
  for (ecs::Entity e : entities) {
    // Tries each registered component id on each entity, so new component types are covered
    // without editing this function.
    for (ecs::ComponentId c = 0; c < w.component_count(); ++c) {
      ecs::Tick* added = nullptr;
      ecs::Tick* changed = nullptr;
      ecs::Column* column = nullptr;
      // The lookup fails when the entity lacks the component. Skipping then also avoids reading
      // the tick pointer, which is still null.
      if (c == lent || !w.ticks_erased(e, c, added, changed, column)) continue;
      out[{e.bits(), c}] = *changed;
    }
  }
  return out;
}

// Takes three snapshots after the first update and compares them with the state after each of the
// next nine. The named maps give readable failures, and the full scan catches the rest.
TEST(ReactiveRenderScene, IdleUpdatesMoveNoRenderWorldTick) {
  Scene s;
  s.r.update();
  // One window, one camera, three surfaces and two meshes make seven twins. The clip parent is an
  // eighth main-world entity but doesn't count among them.
  EXPECT_EQ(s.r.twin_count(), 1u + 1u + 3u + 2u);
  ASSERT_EQ(s.r.main().get<rr::clip::ComputedReactiveClips>(s.surfaces[0])->size(), 1u)
      << "the surfaces are clipped by their parent";
  const auto after_first = s.ticks();
  const auto main_after_first = s.main_ticks();
  const auto everything = every_tick(s.r.render());
  // Guards against an empty pass: if the scan found next to nothing, the comparisons below would
  // succeed without proving anything.
  ASSERT_GT(everything.size(), 40u) << "twins, their records and the render resources";
  const auto& diag = *s.r.render().resource<ecs::ReactiveExecutorDiagnostics>().counters;
  // Removal application runs before the plan and reads the sort data that
  // surface preparation wrote late in the first update: it sees that write
  // once, in the second update. From then on nothing runs.
  uint64_t dispatched = 0;
  for (int i = 2; i <= 10; ++i) {
    SCOPED_TRACE(i);
    s.r.update();
    // The dispatch baseline is taken after update 2, not update 1, to let the one late run
    // through. Updates 3 to 10 must leave the number alone.
    if (i == 2) dispatched = diag.systems_dispatched.load();
    EXPECT_EQ(s.ticks(), after_first);
    EXPECT_EQ(s.main_ticks(), main_after_first);
    const auto now = every_tick(s.r.render());
    // The loop below walks the current entries, so it can't notice one that vanished. Comparing
    // the sizes covers that.
    EXPECT_EQ(now.size(), everything.size());
    for (const auto& [key, tick] : now) {
      const auto it = everything.find(key);
      // An entry fails if it is new or if its tick differs. The message names the component and
      // entity, which the map comparison above can't do for unlisted types.
      if (it == everything.end() || it->second != tick) {
        ADD_FAILURE() << "moved: " << s.r.render().component_info(key.second).name << " on entity " << key.first;
      }
    }
  }
  EXPECT_EQ(diag.systems_dispatched.load(), dispatched) << "no render-plan system ran in an idle update";
}

}  // namespace
