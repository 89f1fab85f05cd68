/*
 * Runs prepare_surfaces alone in a small render world and checks which outputs it writes for an
 * extracted surface: the prepared instance, its properties, the packed decoration and the entry in
 * the transparent sort data. The pattern is to spawn a record, run once to reach revision 1, edit
 * the record, run again and compare revisions, generations and change ticks. The tests thereby pin
 * down both the values written and the writes that must not happen. Later cases cover surfaces
 * that are hidden, empty, without visible paint, invalid or combined with a mesh.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "base/log.hpp"
#include "base/testing/expect_panic.hpp"
#include "base/testing/log_capture.hpp"
#include "ecs/ecs.hpp"
#include "reactive_render/plan/systems.hpp"

namespace reactive_render::plan {
namespace {

using namespace surface;
using ecs::std_plugins::AssetIndex;
using ImgHandle = ecs::std_plugins::Handle<ecs::std_plugins::Image>;

// Prepared instances point at these programs and the tests compare addresses, so they live at
// namespace scope and outlast each world.
const ReactiveShaderProgram kProgramA{.surface_code = "a", .id = 1};
const ReactiveShaderProgram kProgramB{.surface_code = "b", .id = 2};

// The generation is fixed at 1, so image(9) is expected later as ImageId(AssetIndex{9, 1}).
ImgHandle image(uint32_t index) { return ImgHandle::weak(AssetIndex{index, 1}); }

// A render world with surface preparation as its only system.
struct SurfaceWorld {
  ecs::World w;
  ecs::Schedule schedule{ecs::ScheduleLabel{"PrepareSurfaces"}};
  SurfaceWorld() {
    // These resources are set up before the first run because the tests read all three back after
    // it.
    w.init_resource<InstancePropertyChanges>();
    w.init_resource<TransparentSortData>();
    w.init_resource<ReactiveKeyedWorkCounters>();
    schedule.add_systems(ecs::system<&prepare_surfaces>());
  }
  // One update: the schedule, then the end-of-update tick.
  void run() {
    schedule.run(w);
    w.clear_trackers();
  }
  ecs::Entity spawn(ExtractedReactiveSurface s) { return w.spawn(std::move(s)); }
  // Taking the mutable reference marks the component as changed even when the caller writes
  // nothing, which the last row of the input table relies on.
  ExtractedReactiveSurface& edit(ecs::Entity e) { return w.get_mut<ExtractedReactiveSurface>(e).get_mut(); }
  template <class T>
  const T& get(ecs::Entity e) {
    return *w.get<T>(e);
  }
  template <class T>
  ecs::Tick resource_tick() {
    // A resource is stored on an entity of its own, so its change tick is read like that of a
    // component. Equal ticks before and after a run mean that nothing marked the resource, which a
    // comparison of values could not show.
    return w.get_ref<T>(w.resource_entity(ecs::TypeId::of<T>())).last_changed();
  }
  const TransparentSortData& sort() { return w.resource<TransparentSortData>(); }
  uint64_t change_generation() { return w.resource<InstancePropertyChanges>().generation; }
};

// A visible surface that exercises each output: an opaque fill, an image fill and an effect. The
// edits in the table below index into this record, fills[0] as the solid and fills[1] as the
// image, and dereference its effect, so changing the order or dropping a part breaks them.
ExtractedReactiveSurface base_record() {
  ExtractedReactiveSurface r;
  r.surface.size = {100, 50};
  r.surface.fills = {paint::Solid{{1, 0, 0, 1}}, paint::ImageFill{image(1), {1, 1, 1, 1}}};
  ReactiveShaderEffect fx;
  fx.effect = ReactiveShaderEffect::Effect{&kProgramA, 0.5f, 3, 0, 1};
  r.shader_effect = fx;
  r.render_order = 2;
  r.opacity = 1;
  return r;
}

TEST(PrepareSurfaces, FirstPreparationFillsTheThreeRecords) {
  SurfaceWorld sw;
  const ecs::Entity e = sw.spawn(base_record());
  sw.run();
  const auto& inst = sw.get<PreparedInstance>(e);
  EXPECT_EQ(inst.revision, 1u);
  EXPECT_EQ(inst.surface, 1);
  EXPECT_EQ(inst.alpha_mode, 2);
  EXPECT_EQ(inst.cull_mode, 0);
  EXPECT_EQ(inst.lit, 0);
  // Taken from render_order, which the record sets to 2.
  EXPECT_EQ(inst.depth_bias, 2);
  EXPECT_EQ(inst.lightmap_uv_rect, (std::array<float, 4>{0, 0, 0, 0}));
  // The image is the second fill; the solid before it takes no texture slot.
  EXPECT_EQ(inst.textures[0], ImageId(AssetIndex{1, 1}));
  EXPECT_EQ(inst.effect, &kProgramA);
  EXPECT_EQ(inst.effect_variant, 1);
  EXPECT_EQ(inst.visible, 1);
  const auto& props = sw.get<PreparedInstanceProperties>(e);
  EXPECT_EQ(props.kind, 1);
  EXPECT_EQ(props.color, (Vec4{1, 1, 1, 1}));
  EXPECT_EQ(props.effect_seed, 3);
  const auto& prepared = sw.get<PreparedReactiveSurface>(e);
  EXPECT_TRUE(prepared.drawn);
  ASSERT_TRUE(prepared.packed);
  EXPECT_EQ(prepared.packed->fills.size(), 2u);
  EXPECT_TRUE(sw.sort().instances.contains(e));
  // One new surface advances the list of changed properties by one generation.
  EXPECT_EQ(sw.change_generation(), 1u);
  EXPECT_EQ(sw.w.resource<ReactiveKeyedWorkCounters>().get(ReactiveKeyedWorkCounters::instances_visited), 1u);

  // A run with nothing changed visits nothing and marks nothing.
  const ecs::Tick sort_tick = sw.resource_tick<TransparentSortData>();
  // Both ticks are read after the first run, so whatever that run marked is already included in
  // them.
  const ecs::Tick changes_tick = sw.resource_tick<InstancePropertyChanges>();
  sw.run();
  EXPECT_EQ(sw.resource_tick<TransparentSortData>(), sort_tick);
  EXPECT_EQ(sw.resource_tick<InstancePropertyChanges>(), changes_tick);
  EXPECT_EQ(sw.get<PreparedInstance>(e).revision, 1u);
}

// One row per input change: which of the prepared instance, the prepared
// surface, the instance properties and the sort entry are rewritten.
TEST(PrepareSurfaces, EachInputRewritesOnlyItsRecords) {
  using Edit = std::function<void(ExtractedReactiveSurface&)>;
  // The four flags say what the second run may write. A rewritten record goes from revision 1 to 2
  // and an untouched one stays at 1, so a row fails both when a needed write is missing and when a
  // needless one happens. Changing the render order, for instance, rewrites the instance and must
  // leave the sort data alone.
  const struct {
    const char* name;
    Edit edit;
    bool instance, surface, properties, sort;
  } cases[] = {
      {"fill colour", [](auto& r) { std::get<paint::Solid>(r.surface.fills[0]).color.g = 1; }, false, true, false,
       false},
      {"corner radii", [](auto& r) { r.surface.corners.top.x = 4; }, false, true, false, false},
      {"shadow added", [](auto& r) { r.surface.shadows.push_back({}); }, false, true, false, false},
      {"fill image", [](auto& r) { std::get<paint::ImageFill>(r.surface.fills[1]).image = image(2); }, true, true,
       false, false},
      {"world matrix", [](auto& r) { r.world_from_local.cols[3].x = 5; }, false, true, true, true},
      {"opacity", [](auto& r) { r.opacity = 0.5f; }, false, false, true, false},
      {"clips", [](auto& r) { r.clips = clip::ComputedReactiveClips({clip::ReactiveClipRegion{}}); }, false, false,
       true, false},
      {"effect removed", [](auto& r) { r.shader_effect->effect.reset(); }, true, false, true, false},
      {"effect program", [](auto& r) { r.shader_effect->effect->program = &kProgramB; }, true, false, true, false},
      {"effect flag", [](auto& r) { r.shader_effect->effect->flag = 1; }, true, false, true, false},
      {"effect parameters", [](auto& r) { r.shader_effect->parameters[2].y = 1; }, false, false, true, false},
      {"effect progress", [](auto& r) { r.shader_effect->effect->progress = 0.75f; }, false, false, true, false},
      {"render order", [](auto& r) { r.render_order = 3; }, true, false, false, false},
      {"hidden", [](auto& r) { r.visible = false; }, true, true, false, true},
      {"presented shape", [](auto& r) { r.presented_shape = shape::ReactivePresentedShape{{{2, 2, 2, 2}, {}}, 0}; },
       false, true, false, false},
      {"width 0", [](auto& r) { r.surface.size.x = 0; }, true, true, false, true},
      {"nothing but the change mark", [](auto&) {}, false, false, false, false},
  };
  // Each row gets a new world, so its revisions start from 1 and no earlier edit can hide or cause
  // a write.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SurfaceWorld sw;
    // A camera turned about y: a sideways move changes the depth it sorts by.
    sw.w.resource_mut<TransparentSortData>().get_mut().view_depth_rows[sw.w.spawn()] = Vec4{0.6f, 0, -0.8f, 0};
    const ecs::Entity e = sw.spawn(base_record());
    sw.run();
    const ecs::Tick sort_tick = sw.resource_tick<TransparentSortData>();
    const uint64_t generation = sw.change_generation();
    // For the world matrix row, x goes from 0 to 5 and the depth row adds 0.6 * 5 = 3 to the
    // depth, which is why that row expects the sort data to be marked.
    c.edit(sw.edit(e));
    sw.run();
    EXPECT_EQ(sw.get<PreparedInstance>(e).revision, c.instance ? 2u : 1u) << "PreparedInstance";
    EXPECT_EQ(sw.get<PreparedReactiveSurface>(e).revision, c.surface ? 2u : 1u) << "PreparedReactiveSurface";
    EXPECT_EQ(sw.get<PreparedInstanceProperties>(e).revision, c.properties ? 2u : 1u) << "properties";
    // The change list has to move in step with the properties record: one generation when it is
    // rewritten, none otherwise.
    EXPECT_EQ(sw.change_generation(), c.properties ? generation + 1 : generation) << "listed as changed";
    EXPECT_EQ(sw.resource_tick<TransparentSortData>() != sort_tick, c.sort) << "sort data";
  }
}

// A move that leaves the surface's depth in every view as it was keeps the
// sort data's change mark (the draws keep their order) but stores the new
// place; a move any view sees in depth marks it.
TEST(PrepareSurfaces, MovesThatKeepEveryDepthKeepTheDrawOrder) {
  SurfaceWorld sw;
  auto& rows = sw.w.resource_mut<TransparentSortData>().get_mut().view_depth_rows;
  // Depth is the dot product of this row with a position, here 5 - z. At the origin it is 5; x = 7
  // or y = -3 leaves it at 5, while z = 1 gives 4.
  rows[sw.w.spawn()] = Vec4{0, 0, -1, 5};  // looking down -z
  const ecs::Entity e = sw.spawn(base_record());
  sw.run();
  const struct {
    const char* name;
    std::function<void(Mat4&)> move;
    bool sort;
  } moves[] = {
      {"sideways", [](Mat4& m) { m.cols[3].x = 7; }, false},
      {"up", [](Mat4& m) { m.cols[3].y = -3; }, false},
      {"scaled in the plane", [](Mat4& m) { m.cols[0].x = 2; }, false},
      {"nearer", [](Mat4& m) { m.cols[3].z = 1; }, true},
      {"to a NaN", [](Mat4& m) { m.cols[3].z = std::numeric_limits<float>::quiet_NaN(); }, true},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.name);
    // Read anew for each move, because the reset at the end of the previous one may have marked
    // the resource as well.
    const ecs::Tick before = sw.resource_tick<TransparentSortData>();
    m.move(sw.edit(e).world_from_local);
    sw.run();
    EXPECT_EQ(sw.resource_tick<TransparentSortData>() != before, m.sort);
    // The matrices are compared as bytes because a NaN is unequal to itself, so a comparison by
    // value would fail for the last move even when the stored matrix is right. This also holds the
    // system to storing moves that leave the mark alone.
    EXPECT_EQ(std::memcmp(&sw.sort().instances.at(e), &sw.get<ExtractedReactiveSurface>(e).world_from_local,
                          sizeof(Mat4)),
              0)
        << "stored";
    // Puts the surface back and lets the system store that, so the next move is measured from the
    // start position and not from the previous one.
    sw.edit(e).world_from_local = Mat4{};
    sw.run();
  }
  // A second view that sees sideways moves in depth.
  sw.w.resource_mut<TransparentSortData>().get_mut().view_depth_rows[sw.w.spawn()] = Vec4{0.6f, 0, -0.8f, 0};
  const ecs::Tick before = sw.resource_tick<TransparentSortData>();
  // The first view still sees depth 5, but the second goes from 0 to 0.6 * 7 = 4.2. A change in
  // one view is enough to mark the data.
  sw.edit(e).world_from_local.cols[3].x = 7;
  sw.run();
  EXPECT_NE(sw.resource_tick<TransparentSortData>(), before);
}

TEST(PrepareSurfaces, HiddenOrEmptySurfacesLeaveTheSortDataAndComeBack) {
  SurfaceWorld sw;
  const ecs::Entity e = sw.spawn(base_record());
  sw.run();
  sw.edit(e).visible = false;
  sw.run();
  EXPECT_FALSE(sw.get<PreparedReactiveSurface>(e).drawn);
  EXPECT_TRUE(sw.get<PreparedReactiveSurface>(e).packed) << "an invisible surface keeps its decoration";
  EXPECT_EQ(sw.get<PreparedInstance>(e).visible, 0);
  EXPECT_FALSE(sw.sort().instances.contains(e));
  sw.edit(e).visible = true;
  sw.run();
  EXPECT_TRUE(sw.get<PreparedReactiveSurface>(e).drawn);
  EXPECT_TRUE(sw.sort().instances.contains(e));

  // Negative zero compares equal to zero, so this height counts as empty. A size below zero takes
  // another path and is logged as an error, as the invalid decoration test shows.
  sw.edit(e).surface.size.y = -0.0f;
  sw.run();
  EXPECT_FALSE(sw.get<PreparedReactiveSurface>(e).packed) << "zero size: not packed";
  EXPECT_FALSE(sw.sort().instances.contains(e));
}

// A surface that would change no pixel is not drawn: its quad would cover
// its whole box on every frame for nothing.
TEST(PrepareSurfaces, SurfacesThatPaintNothingAreNotDrawn) {
  // No fills, a 2 px border of a transparent colour, no effect: an idle
  // speaking ring.
  const auto ring = [] {
    // Everything not set here keeps its default, so each case below changes just the part it names
    // and the transparent border adds no paint of its own.
    ExtractedReactiveSurface r;
    r.surface.size = {100, 50};
    r.surface.border.paint = paint::Solid{{0, 1, 0, 0}};
    r.surface.border.top = r.surface.border.right = r.surface.border.bottom = r.surface.border.left = 2;
    return r;
  };
  struct Case {
    const char* what;
    std::function<void(ExtractedReactiveSurface&)> change;
    bool drawn;
  };
  // The rule errs towards drawing. Solid colours and shadows count by their alpha, and a border
  // needs width too, but a gradient counts as paint even with alpha 0 at both stops, and an effect
  // counts by its presence.
  const Case cases[] = {
      {"a transparent border", [](ExtractedReactiveSurface&) {}, false},
      {"a visible border", [](auto& r) { std::get<paint::Solid>(r.surface.border.paint).color.a = 0.4f; }, true},
      {"a visible border colour without width",
       [](auto& r) {
         std::get<paint::Solid>(r.surface.border.paint).color.a = 1;
         // The new border is built from a copy of the old paint before it is assigned, so the
         // alpha of 1 survives while the four widths become 0.
         r.surface.border = {r.surface.border.paint, 0, 0, 0, 0};
       },
       false},
      {"a border image", [](auto& r) { r.surface.border.paint = paint::ImageFill{image(2), {}}; }, true},
      {"a transparent fill and shadow",
       [](auto& r) {
         r.surface.fills = {paint::Solid{{1, 1, 1, 0}}};
         r.surface.shadows = {ReactiveShadow{{0, 2}, 8, 0, {0, 0, 0, 0}, 0}};
       },
       false},
      {"a visible shadow", [](auto& r) { r.surface.shadows = {ReactiveShadow{{0, 2}, 8, 0, {0, 0, 0, 0.3f}, 0}}; },
       true},
      {"a visible inset shadow", [](auto& r) { r.surface.shadows = {ReactiveShadow{{}, 4, 0, {0, 0, 0, 0.3f}, 1}}; },
       true},
      {"a gradient fill",
       [](auto& r) { r.surface.fills = {paint::Linear{{0, 0}, {1, 0}, {{{1, 1, 1, 0}, 0}, {{1, 1, 1, 0}, 1}}}}; },
       true},
      {"an effect", [](auto& r) { r.shader_effect = base_record().shader_effect; }, true},
      {"an opaque fill at opacity 0",
       [](auto& r) {
         r.surface.fills = {paint::Solid{{1, 0, 0, 1}}};
         // Opacity scales the whole surface, so 0 hides even an opaque fill. Compare the opacity
         // row of the input table, where 0.5 changes the properties alone.
         r.opacity = 0;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SurfaceWorld sw;
    ExtractedReactiveSurface r = ring();
    c.change(r);
    const ecs::Entity e = sw.spawn(std::move(r));
    sw.run();
    // These three must agree: an entity left in the sort data while not drawn, or the reverse,
    // would make the outputs contradict each other.
    EXPECT_EQ(sw.get<PreparedReactiveSurface>(e).drawn, c.drawn);
    EXPECT_EQ(sw.get<PreparedInstance>(e).visible, c.drawn ? 1 : 0);
    EXPECT_EQ(sw.sort().instances.contains(e), c.drawn);
  }

  // The ring comes back as its colour rises, and goes as it fades out.
  SurfaceWorld sw;
  const ecs::Entity e = sw.spawn(ring());
  sw.run();
  ASSERT_FALSE(sw.get<PreparedReactiveSurface>(e).drawn);
  // Only a colour changes here, yet the surface has to enter the sort data, so a colour edit can
  // reach further than the packed decoration when it crosses between invisible and visible.
  std::get<paint::Solid>(sw.edit(e).surface.border.paint).color.a = 0.2f;
  sw.run();
  EXPECT_TRUE(sw.get<PreparedReactiveSurface>(e).drawn);
  EXPECT_TRUE(sw.sort().instances.contains(e));
  std::get<paint::Solid>(sw.edit(e).surface.border.paint).color.a = 0;
  sw.run();
  EXPECT_FALSE(sw.get<PreparedReactiveSurface>(e).drawn);
  EXPECT_TRUE(sw.get<PreparedReactiveSurface>(e).packed) << "an undrawn surface keeps its decoration";
  EXPECT_FALSE(sw.sort().instances.contains(e));
}

TEST(PrepareSurfaces, BorderImageIsBoundWhenNoFillIsAnImage) {
  SurfaceWorld sw;
  ExtractedReactiveSurface r = base_record();
  // Replaces both fills of the base record, including its image, which would otherwise take the
  // texture slot ahead of the border image.
  r.surface.fills = {paint::Solid{}};
  r.surface.border.paint = paint::ImageFill{image(9), {}};
  const ecs::Entity e = sw.spawn(std::move(r));
  sw.run();
  EXPECT_EQ(sw.get<PreparedInstance>(e).textures[0], ImageId(AssetIndex{9, 1}));
}

// A decoration that fails validation is scene data, not a fault of the
// program: it is logged each time it is prepared and left undrawn until a
// valid decoration replaces it.
TEST(PrepareSurfaces, InvalidDecorationIsLoggedAndNotDrawn) {
  SurfaceWorld sw;
  const ecs::Entity e = sw.spawn(base_record());
  sw.run();
  // Capturing starts after the valid first run and keeps adding to one text, so comparing the
  // whole text also proves that no further line was logged.
  base::testing::LogCapture log({"reactive_render::plan::surfaces"});
  // One non-finite channel is enough to reject the whole decoration, including the valid image
  // fill beside it.
  std::get<paint::Solid>(sw.edit(e).surface.fills[0]).color.r = std::numeric_limits<float>::quiet_NaN();
  sw.run();
  const std::string expected =
      fmt::format("error invalid ReactiveSurface on {}v{}: surface field `solid` is not finite\n", e.index,
                  e.generation);
  EXPECT_EQ(log.text(), expected);
  const auto& prepared = sw.get<PreparedReactiveSurface>(e);
  // Unlike a hidden surface, which keeps its decoration, an invalid one loses the decoration
  // packed by the previous run.
  EXPECT_FALSE(prepared.packed);
  EXPECT_FALSE(prepared.drawn);
  EXPECT_EQ(sw.get<PreparedInstance>(e).visible, 0);
  EXPECT_FALSE(sw.sort().instances.contains(e));

  sw.run();
  EXPECT_EQ(log.text(), expected) << "logged only when the surface changed";

  std::get<paint::Solid>(sw.edit(e).surface.fills[0]).color.r = 1;
  sw.run();
  EXPECT_TRUE(sw.get<PreparedReactiveSurface>(e).drawn);
  EXPECT_EQ(sw.get<PreparedInstance>(e).visible, 1);
  EXPECT_TRUE(sw.sort().instances.contains(e));
  // The repair itself logs nothing, so the text is still the single line from the NaN.
  EXPECT_EQ(log.text(), expected);

  sw.edit(e).surface.size = {-1, 2};
  sw.run();
  // The earlier error is still in the captured text, so this looks for the new message within it.
  EXPECT_NE(log.text().find("surface size cannot be negative: Vec2(-1.0, 2.0)"), std::string::npos);
}

TEST(PrepareSurfaces, SurfaceWithAMeshStops) {
  SurfaceWorld sw;
  const ecs::Entity e = sw.spawn(base_record());
  // An entity may be a surface or a mesh instance but not both. Unlike a bad decoration, which is
  // logged and skipped, this combination makes the run throw.
  sw.w.insert(e, ExtractedMeshInstance{});
  EXPECT_ANY_THROW(sw.run());
}

}  // namespace
}  // namespace reactive_render::plan
