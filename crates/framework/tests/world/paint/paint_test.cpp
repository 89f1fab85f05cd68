// Paint and clip projection on a whole scene: a world surface, a clipping
// card and panels, laid out, sized, scaled, smoothed and clipped.

#include "vorla_framework/world/paint/paint.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../scene_app.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "ecs/app/sub_app.hpp"
#include "reactive_render/plan/components.hpp"
#include "reactive_render/plan/records.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/world/clip/clip_rect.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/surface/surface.hpp"

namespace vorla_framework::world {
namespace {

namespace sp = ecs::std_plugins;
namespace rs = reactive_render::surface;
using clip::ComputedReactiveClips;
using clip::UiPresentedClipShape;
using ui_layout::clip::ComputedUiClips;
using ui_layout::flow::FlowLength;
using ui_layout::flow::UiFlow;

// Spawns a panel under `parent` from VorlaUiStructure when asked.
struct SpawnRequest {
  // A placeholder means that no spawn is wanted; a test sets a real parent to ask for one.
  ecs::Entity parent = ecs::Entity::PLACEHOLDER;
  ecs::Entity spawned = ecs::Entity::PLACEHOLDER;
};
void spawn_in_structure(ecs::ResMut<SpawnRequest> request, ecs::Commands commands) {
  // The system runs in every update, so without a request it must do nothing.
  if (request.get().parent == ecs::Entity::PLACEHOLDER) return;
  const ecs::Entity panel = panel::new_panel().set_width(500.0F).set_height(100.0F).spawn(commands);
  commands.entity(panel).insert(ecs::ChildOf(request->parent));
  request->spawned = panel;
  // Clearing the parent makes the request one-shot; otherwise each later update would add another
  // panel.
  request->parent = ecs::Entity::PLACEHOLDER;
}

// surface 1280 x 720 (0.001 per pixel) > screen (fills) > card (400 x 300,
// clips, radius 12) > inner (500 x 100, overflows the card)
struct CardScene : testing::SceneApp {
  ecs::Entity surface, screen, card, inner;
  // The smoothing goes into the theme resource rather than onto the panels, so that the panels
  // have to pick it up from there.
  explicit CardScene(float smoothing = 0.6F) {
    widgets::theme::Theme theme;
    theme.corner_smoothing = smoothing;
    app.insert_resource(std::move(theme));
    app.init_resource<SpawnRequest>();
    // Placed in the structure set so that a panel spawned by the system can still be laid out and
    // painted in the same update.
    app.add_systems(ecs::PostUpdate,
                    ecs::system<&spawn_in_structure>().in_set(plugin::core::VorlaUiStructure::Systems));
    std::tie(surface, screen, card, inner) = with_commands([](ecs::Commands& c) {
      // 1.28 units across 1280 pixels, and 0.72 across 720, give 0.001 units per pixel on both
      // axes.
      const ecs::Entity s = surface::spawn_world_surface(c, sp::Transform{}, {1280, 720, 1.28F, 0.72F});
      UiFlow fill = UiFlow::column();
      fill.width = fill.height = FlowLength::percent(1.0F);
      const ecs::Entity sc = c.spawn(fill, ecs::ChildOf(s)).id();
      const ecs::Entity i = panel::new_panel().set_width(500.0F).set_height(100.0F).spawn(c);
      // The card takes inner as its child here and is itself put under the screen afterwards.
      const ecs::Entity cd =
          panel::new_panel().set_width(400.0F).set_height(300.0F).set_corner_radius(12.0F).set_clip(true).set_child(i).spawn(c);
      c.entity(cd).insert(ecs::ChildOf(sc));
      return std::tuple{s, sc, cd, i};
    });
    // Tests start from a scene that has been through one full update, so they can read computed
    // values at once.
    update();
  }
};

// Covers the three values projected onto a painted surface: its size from layout, its style scale
// from the nearest world surface above it, and its corner smoothing from the theme.
TEST(PaintProjection, SurfacesFollowLayoutSurfaceAndTheme) {
  CardScene s;
  const rs::ReactiveSurface& card = s.get<rs::ReactiveSurface>(s.card);
  // 400 pixels at 0.001 units each.
  EXPECT_FLOAT_EQ(card.size.x, 0.4F);
  EXPECT_FLOAT_EQ(card.size.y, 0.3F);
  EXPECT_FLOAT_EQ(card.style_scale, 0.001F);
  EXPECT_EQ(card.corner_smoothing, 0.6F);

  // A nearer surface wins; none gives 1.0.
  const ecs::Entity nested = s.with_commands([&](ecs::Commands& c) {
    // 0.5 units across 100 pixels is 0.005 per pixel, which must replace the outer 0.001 for
    // everything below.
    const ecs::Entity inner_surface = surface::spawn_world_surface(c, sp::Transform{}, {100, 100, 0.5F, 0.5F});
    c.entity(inner_surface).insert(ecs::ChildOf(s.inner));
    const ecs::Entity p = panel::new_panel().set_width(10.0F).set_height(10.0F).spawn(c);
    c.entity(p).insert(ecs::ChildOf(inner_surface));
    return p;
  });
  // Has no parent, hence no surface to take a scale from.
  const ecs::Entity loose = s.with_commands([](ecs::Commands& c) { return panel::new_panel().spawn(c); });
  s.update();
  EXPECT_FLOAT_EQ(s.get<rs::ReactiveSurface>(nested).style_scale, 0.005F);
  EXPECT_EQ(s.get<rs::ReactiveSurface>(loose).style_scale, 1.0F);

  // Removing the surface resets what lies below it.
  s.world().remove<surface::Surface>(s.surface);
  s.update();
  EXPECT_EQ(s.get<rs::ReactiveSurface>(s.card).style_scale, 1.0F);

  // A theme change reaches marked surfaces only.
  const ecs::Entity own = s.with_commands(
      [](ecs::Commands& c) { return panel::new_panel().set_corner_smoothing(-0.5F).spawn(c); });
  s.update();
  s.world().resource_mut<widgets::theme::Theme>().get_mut().corner_smoothing = 0.2F;
  s.update();
  EXPECT_EQ(s.get<rs::ReactiveSurface>(s.card).corner_smoothing, 0.2F);
  EXPECT_EQ(s.get<rs::ReactiveSurface>(own).corner_smoothing, -0.5F);
}

TEST(ClipProjection, RoundedClipOfAPanelReachesTheRenderer) {
  CardScene s;
  const UiPresentedClipShape& shape = s.get<UiPresentedClipShape>(s.card);
  // Clip radii are in world units: 12 pixels times 0.001.
  for (const float r : shape.radii) EXPECT_FLOAT_EQ(r, 0.012F);
  EXPECT_EQ(shape.smoothing, 0.6F);
  EXPECT_NE(s.world().get<clip::SurfaceClipShape>(s.card), nullptr);

  // The inner panel is cut by one region, the card's.
  const auto regions = s.get<ComputedUiClips>(s.inner).regions();
  ASSERT_EQ(regions.size(), 1U);
  // Half of the card's 400 pixels is 200, or 0.2 units.
  EXPECT_FLOAT_EQ(regions[0].half_size.x, 0.2F);
  EXPECT_FLOAT_EQ(regions[0].corner_radii[0], 0.012F);
  const auto copied = s.get<ComputedReactiveClips>(s.inner).regions();
  ASSERT_EQ(copied.size(), 1U);
  // The renderer's copy is compared exactly, not approximately, because the values are copied and
  // not computed again.
  EXPECT_EQ(copied[0].world_to_local, regions[0].world_to_clip);
  EXPECT_EQ(copied[0].corners, regions[0].corner_radii);
  EXPECT_EQ(copied[0].half_size, regions[0].half_size);
  EXPECT_EQ(copied[0].corner_smoothing, regions[0].smoothing);

  // One radius of one region differs: the whole list is replaced. An entity
  // that is neither a mesh nor a surface is never copied.
  const ecs::Entity bare = s.world().spawn(UiFlow::row(), ComputedReactiveClips{}, ecs::ChildOf(s.card));
  // Identity of the current list, kept only for comparison and never read through.
  const void* list = s.get<ComputedReactiveClips>(s.inner).list_id();
  // Only the last corner changes in effect: 11 pixels become 0.011 in slot 3 of the copied region.
  s.edit<rs::ReactiveSurface>(s.card).corners.bottom = {12.0F, 12.0F, 11.0F, 11.0F};
  s.update();
  EXPECT_NE(s.get<ComputedReactiveClips>(s.inner).list_id(), list);
  EXPECT_FLOAT_EQ(s.get<ComputedReactiveClips>(s.inner).regions()[0].corners[3], 0.011F);
  // The clip is still computed for the bare entity; only the copy for the renderer is left out.
  EXPECT_EQ(s.get<ComputedUiClips>(bare).size(), 1U);
  EXPECT_TRUE(s.get<ComputedReactiveClips>(bare).empty());

  // Horizontal 10, vertical 4: the clip takes 4.
  s.edit<rs::ReactiveSurface>(s.card).corners.top = {10.0F, 4.0F, 10.0F, 4.0F};
  s.update();
  // 4 pixels times 0.001.
  EXPECT_FLOAT_EQ(s.get<UiPresentedClipShape>(s.card).radii[0], 0.004F);

  // A presented shape wins while it exists.
  rs::ReactiveCornerRadii round{{20, 20, 20, 20}, {20, 20, 20, 20}};
  // The presented shape overrides both the radii and the smoothing: 20 pixels give 0.02, and -1
  // replaces the theme's value.
  s.world().insert(s.card, reactive_render::shape::ReactivePresentedShape{round, -1.0F});
  s.update();
  EXPECT_FLOAT_EQ(s.get<UiPresentedClipShape>(s.card).radii[2], 0.02F);
  EXPECT_EQ(s.get<UiPresentedClipShape>(s.card).smoothing, -1.0F);
  s.world().remove<reactive_render::shape::ReactivePresentedShape>(s.card);
  s.update();
  // Slot 2 is one that the earlier edits left at 12, so the radius falls back to 0.012. Slots 0
  // and 3 now hold 4 and 11 pixels.
  EXPECT_FLOAT_EQ(s.get<UiPresentedClipShape>(s.card).radii[2], 0.012F);

  // Removed shape comes back; removed ClipRect takes the shape with it.
  s.world().remove<UiPresentedClipShape>(s.card);
  // The shape is derived data: as long as the card still clips, the next update creates it again.
  s.update();
  EXPECT_NE(s.world().get<UiPresentedClipShape>(s.card), nullptr);
  s.world().remove<clip::ClipRect>(s.card);
  s.update();
  EXPECT_EQ(s.world().get<UiPresentedClipShape>(s.card), nullptr);
  EXPECT_EQ(s.world().get<clip::SurfaceClipShape>(s.card), nullptr);
}

// A shape motion system: moves every presented shape's radii to the asked
// value, in place, from the shape-motion set.
struct ShapeTarget {
  // In pixels; 0 means leave the shapes alone.
  float radius = 0.0F;
};
void move_presented_shapes(ecs::Res<ShapeTarget> target,
                           ecs::Query<ecs::Mut<reactive_render::shape::ReactivePresentedShape>> shapes) {
  if (target->radius == 0.0F) return;
  shapes.for_each([&](ecs::Mut<reactive_render::shape::ReactivePresentedShape> shape) {
    const float r = target->radius;
    const rs::ReactiveCornerRadii radii{{r, r, r, r}, {r, r, r, r}};
    // Compare before taking mutable access, so that a shape already at the target is not marked as
    // changed.
    if (shape.get().corners == radii) return;
    shape.get_mut().corners = radii;
  });
}

TEST(ClipProjection, FollowsAShapeMovedInTheShapeMotionSetInTheSameUpdate) {
  CardScene s;
  s.app.init_resource<ShapeTarget>();
  // The set matters: the clip projection has to run after it in the same update, or the clip would
  // trail the shape by one update.
  s.app.add_systems(ecs::PostUpdate,
                    ecs::system<&move_presented_shapes>().in_set(reactive_render::shape::ShapeMotionSystems));
  rs::ReactiveCornerRadii round{{20, 20, 20, 20}, {20, 20, 20, 20}};
  // Starts at 20 pixels, with no target set, to give a known first value.
  s.world().insert(s.card, reactive_render::shape::ReactivePresentedShape{round, 0.0F});
  s.update();
  EXPECT_FLOAT_EQ(s.get<UiPresentedClipShape>(s.card).radii[0], 0.02F);
  // Grows and then shrinks the radius with one update each: 30 gives 0.03 and 8 gives 0.008. A
  // clip one update late would still show the previous value.
  for (const float r : {30.0F, 8.0F}) {
    s.world().resource_mut<ShapeTarget>().get_mut().radius = r;
    s.update();
    EXPECT_FLOAT_EQ(s.get<UiPresentedClipShape>(s.card).radii[0], r * 0.001F) << r;
  }
}

// A single update has to carry a new panel through layout, sizing, scaling, smoothing, clipping
// and the copy to the renderer.
TEST(SceneUpdate, PanelSpawnedInStructureIsFinishedInTheSameUpdate) {
  CardScene s;
  s.world().resource_mut<SpawnRequest>().get_mut().parent = s.card;
  s.update();
  const ecs::Entity panel = s.world().resource<SpawnRequest>().spawned;
  ASSERT_TRUE(s.world().contains(panel));
  // Laid out: two 500-wide items shrink to share the card's 400.
  EXPECT_FLOAT_EQ(s.get<ui_layout::Dimension>(panel).width, 0.2F);
  const rs::ReactiveSurface& surface = s.get<rs::ReactiveSurface>(panel);
  EXPECT_FLOAT_EQ(surface.size.x, 0.2F);  // sized
  EXPECT_FLOAT_EQ(surface.size.y, 0.1F);
  EXPECT_FLOAT_EQ(surface.style_scale, 0.001F);  // scaled
  EXPECT_EQ(surface.corner_smoothing, 0.6F);     // smoothed
  ASSERT_EQ(s.get<ComputedUiClips>(panel).size(), 1U);  // clipped
  ASSERT_EQ(s.get<ComputedReactiveClips>(panel).size(), 1U);  // copied
  EXPECT_EQ(s.get<ComputedReactiveClips>(panel).regions()[0].half_size,
            s.get<ComputedUiClips>(panel).regions()[0].half_size);
}

TEST(SceneUpdate, SettledSceneWritesNothing) {
  CardScene s;
  // The extra updates let work left over from the first one finish before the ticks are recorded.
  s.update();
  s.update();
  // Compares change ticks, not values, so that rewriting an equal value also fails the test.
  const auto ticks = [&s] {
    std::vector<ecs::Tick> v;
    for (const ecs::Entity e : {s.screen, s.card, s.inner}) {
      v.push_back(s.changed_at<sp::Transform>(e));
      v.push_back(s.changed_at<sp::GlobalTransform>(e));
      v.push_back(s.changed_at<ui_layout::Dimension>(e));
      v.push_back(s.changed_at<ui_layout::ComputedUiDepth>(e));
      v.push_back(s.changed_at<ui_layout::presentation::UiVisualSize>(e));
      v.push_back(s.changed_at<ComputedUiClips>(e));
      v.push_back(s.changed_at<sp::InheritedVisibility>(e));
    }
    // The screen is a bare flow node without paint, so these components are read from the two
    // panels only.
    for (const ecs::Entity e : {s.card, s.inner}) {
      v.push_back(s.changed_at<rs::ReactiveSurface>(e));
      v.push_back(s.changed_at<ComputedReactiveClips>(e));
      v.push_back(s.changed_at<reactive_render::plan::ReactiveRenderOrder>(e));
    }
    v.push_back(s.changed_at<UiPresentedClipShape>(s.card));
    return v;
  };
  const auto before = ticks();
  // Catches entities that an idle update might create or leave behind, which ticks on known
  // entities would miss.
  const uint32_t entities = s.world().entity_count();
  s.update();
  EXPECT_EQ(ticks(), before);
  EXPECT_EQ(s.world().entity_count(), entities);
}

// Through the renderer's extraction and preparation (no GPU): the panels
// arrive with their pixel scale, clips and draw order, and a settled scene
// prepares nothing again.
TEST(SceneUpdate, PanelsReachTheRenderer) {
  CardScene s;
  s.update();
  // The renderer keeps its own world, so its results are read from there and not from the scene's
  // world.
  ecs::World& render = s.app.sub_app(reactive_render::ReactiveRenderApp)->world();
  // Maps a scene entity to its counterpart in the render world; the ids of the two worlds must not
  // be mixed.
  const auto twin = [&](ecs::Entity e) { return s.get<ecs::RenderEntity>(e).id; };
  const auto& card = *render.get<reactive_render::plan::ExtractedReactiveSurface>(twin(s.card));
  EXPECT_FLOAT_EQ(card.surface.style_scale, 0.001F);
  EXPECT_FLOAT_EQ(card.surface.size.x, 0.4F);
  const auto& inner = *render.get<reactive_render::plan::ExtractedReactiveSurface>(twin(s.inner));
  ASSERT_EQ(inner.clips.size(), 1U);
  EXPECT_EQ(inner.clips.regions()[0].half_size, s.get<ComputedUiClips>(s.inner).regions()[0].half_size);
  // The draw order is the computed layout depth, passed on unchanged.
  EXPECT_EQ(inner.render_order, s.get<ui_layout::ComputedUiDepth>(s.inner).value);

  // Takes ticks at both stages, so a repeated extraction shows up even if the preparation after it
  // is skipped.
  const auto prepared = [&] {
    std::vector<ecs::Tick> v;
    for (const ecs::Entity e : {s.card, s.inner}) {
      v.push_back(render.get_ref<reactive_render::plan::ExtractedReactiveSurface>(twin(e)).last_changed());
      v.push_back(render.get_ref<reactive_render::plan::PreparedReactiveSurface>(twin(e)).last_changed());
    }
    return v;
  };
  const auto before = prepared();
  s.update();
  EXPECT_EQ(prepared(), before);
}

TEST(ScenePlugins, FinishChecks) {
  struct Case {
    std::function<void(ecs::App&)> add;
    std::string message;
  };
  // Adds the renderer together with the transform, hierarchy, visibility, image, mesh and camera
  // plugins, but not CorePlugin. That makes CorePlugin the one the cases below report.
  const auto renderer = [](ecs::App& app) {
    app.add_plugins(sp::TransformPlugin{}).add_plugins(sp::HierarchyPlugin{}).add_plugins(sp::VisibilityPlugin{});
    app.add_plugins(sp::ImagePlugin{}).add_plugins(sp::MeshPlugin{}).add_plugins(sp::CameraPlugin{});
    app.add_plugins(reactive_render::ReactiveRenderPlugin{});
  };
  // Each case leaves out one requirement of the plugin under test, so the message must name
  // exactly that one.
  const std::vector<Case> cases = {
      {[&](ecs::App& app) {
         renderer(app);
         app.add_plugins(paint::PaintPlugin{});
       },
       "PaintPlugin requires CorePlugin"},
      {[](ecs::App& app) { app.add_plugins(plugin::core::CorePlugin{}).add_plugins(paint::PaintPlugin{}); },
       "PaintPlugin requires ReactiveRenderPlugin"},
      {[&](ecs::App& app) {
         renderer(app);
         app.add_plugins(clip::ClipPlugin{});
       },
       "ClipPlugin requires CorePlugin"},
      {[](ecs::App& app) { app.add_plugins(plugin::core::CorePlugin{}).add_plugins(clip::ClipPlugin{}); },
       "ClipPlugin requires ReactiveRenderPlugin"},
  };
  for (const Case& c : cases) {
    ecs::App app;
    // Adding plugins stays outside the expectation: a missing requirement is reported only when
    // the runner is built, which leaves the order of adding open.
    c.add(app);
    QUON_EXPECT_PANIC(ecs::ManualRunner runner(app), c.message);
  }
}

}  // namespace
}  // namespace vorla_framework::world
