// Pointer state, pointer geometry, and picking through the engine: the
// layout backend's hits become the engine's pointer events.

#include "vorla_framework/world/interaction/interaction.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../scene_app.hpp"
#include "ecs/std_plugins/name.hpp"
#include "base/testing/expect_panic.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/ui_layout/picking/backend.hpp"
#include "ecs/app/app.hpp"

namespace vorla_framework::world::interaction {
namespace {

namespace sp = ecs::std_plugins;
using ui_layout::flow::FlowLength;
using ui_layout::flow::UiFlow;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// A 20 x 12 control with a floor of 24 gets a 24 x 24 target. It is centred by negative offsets:
// (20 - 24) / 2 = -2 to the left and (12 - 24) / 2 = -6 to the top.
TEST(HitTarget, FloorsSmallControls) {
  testing::SceneApp app;
  const ecs::Entity control = app.world().spawn(UiFlow::row());
  const auto target = app.with_commands([&](ecs::Commands& c) { return spawn_hit_target(c, control, 20.0F, 12.0F, 24.0F); });
  ASSERT_TRUE(target);
  const UiFlow& flow = app.get<UiFlow>(*target);
  EXPECT_EQ(flow.width, FlowLength::px(24.0F));
  EXPECT_EQ(flow.height, FlowLength::px(24.0F));
  EXPECT_EQ(flow.left, FlowLength::px(-2.0F));
  EXPECT_EQ(flow.top, FlowLength::px(-6.0F));
  EXPECT_EQ(flow.position, ui_layout::flow::FlowPosition::Absolute);
  EXPECT_EQ(app.get<ecs::ChildOf>(*target).parent, control);
  EXPECT_EQ(app.get<ui_layout::UiDepth>(*target).value, -0.1F);
  EXPECT_TRUE(app.get<sp::Pickable>(*target).is_hoverable);
  EXPECT_EQ(app.get<NativeHitExpander>(*target).width, 24.0F);
  // The fill has zero alpha, so the target takes the pointer without being seen.
  EXPECT_EQ(std::get<reactive_render::surface::paint::Solid>(app.get<reactive_render::surface::ReactiveSurface>(*target).fills.at(0)).color.a, 0.0F);

  app.with_commands([&](ecs::Commands& c) {
    // No target is made when both sides already reach the floor, and a floor of zero asks for
    // nothing. A width of negative zero counts as zero, not as a negative size, so the third call
    // still makes one.
    EXPECT_FALSE(spawn_hit_target(c, control, 30.0F, 30.0F, 24.0F));
    EXPECT_FALSE(spawn_hit_target(c, control, 10.0F, 10.0F, 0.0F));
    EXPECT_TRUE(spawn_hit_target(c, control, -0.0F, 10.0F, 12.0F));
    return 0;
  });
  // This queue is not applied in the test, so the panics below must come from the call itself and
  // not from running its commands later.
  ecs::CommandQueue queue;
  ecs::Commands c(queue, app.world());
  // The later arguments are bad too, so each message shows which check comes first: width, then
  // height, then floor.
  QUON_EXPECT_PANIC(spawn_hit_target(c, control, -1.0F, NaN, INF), "native hit-target visual width must be finite and non-negative");
  QUON_EXPECT_PANIC(spawn_hit_target(c, control, 1.0F, NaN, INF), "native hit-target visual height must be finite and non-negative");
  QUON_EXPECT_PANIC(spawn_hit_target(c, control, 1.0F, 1.0F, INF), "native hit-target floor must be finite and non-negative");
}

// The ray starts at z = 5 and runs down z, so it meets the node's plane at z = -3 after 8 units,
// with x and y unchanged.
TEST(PointerGeometry, RayToPlane) {
  sp::GlobalTransform node;
  node.affine.translation = {1.0F, 2.0F, -3.0F};
  const auto hit = pointer_ray_to_plane({{1.0F, 2.0F, 5.0F}, {0.0F, 0.0F, -1.0F}}, node);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, (sp::Vec3{1.0F, 2.0F, -3.0F}));
  EXPECT_FALSE(pointer_ray_to_plane({{0, 0, 5}, {1.0F, 0.0F, 1e-8F}}, node));  // parallel
  EXPECT_FALSE(pointer_ray_to_plane({{0, 0, 5}, {0.0F, 0.0F, 1.0F}}, node));   // behind
}

// At 0.001 world units a pixel, 0.1 x 0.05 is 100 x 50 pixels. Around the surface centre (640,
// 360) that gives 590 to 690 across and 335 to 385 down.
TEST(PointerGeometry, ProjectNodeRect) {
  const SurfaceView surface{sp::Affine3{}, 1280.0F, 720.0F, 0.001F};
  const sp::GlobalTransform centre;
  const auto r = project_node_rect(0.1F, 0.05F, centre, surface);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->min_x, 590.0F, 1e-3F);
  EXPECT_NEAR(r->min_y, 335.0F, 1e-3F);
  EXPECT_NEAR(r->max_x, 690.0F, 1e-3F);
  EXPECT_NEAR(r->max_y, 385.0F, 1e-3F);
  // A zero width, a NaN height and a surface with a zero scale each give no rectangle rather than
  // a degenerate one.
  EXPECT_FALSE(project_node_rect(0.0F, 0.05F, centre, surface));
  EXPECT_FALSE(project_node_rect(0.1F, NaN, centre, surface));
  EXPECT_FALSE(project_node_rect(0.1F, 0.05F, centre, SurfaceView{sp::Affine3{}, 1280.0F, 720.0F, 0.0F}));
}

// Shared by the observers below; the order of its lines is the order in which they ran, which is
// how the tests see bubbling.
struct Journal {
  std::vector<std::string> lines;
};
// Runs for each entity an event reaches, so one hit that bubbles from the row to the card leaves
// two lines.
template <class E>
void record(ecs::On<E> event, ecs::ResMut<Journal> journal, ecs::Query<const sp::Name&> names) {
  const auto name = names.get(event.entity());
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. It
  // drops unnamed entities and those with generated names.
  if (!name || name->value.rfind("vorla_world_", 0) == 0) return;  // only the named parts
  std::string kind(ecs::type_name<E>());
  // Keeps what follows the last colon, so a type name ending in \"::Over\" gives \"Over\". With no
  // colon, npos + 1 wraps to 0 and the whole name stays.
  kind = kind.substr(kind.rfind(':') + 1);
  journal->lines.push_back(kind + "@" + name->value);
}

// A window, a camera that sees a 1280 x 720 surface exactly, a card
// (Interactive, clips, 400 x 300, pixels 440..840 x 210..510) holding a
// 500 x 100 row at its top left that overflows it (440..940 x 210..310), and
// a transparent overlay over all of it at a higher depth.
struct PickScene : testing::SceneApp {
  ecs::Entity card, row, overlay;
  PickScene() {
    app.add_plugins(InteractionPlugin{});
    app.init_resource<Journal>();
    // Releases are not recorded, so a release shows up in the journal only through the click it
    // completes.
    app.add_observer<&record<sp::Over>>().add_observer<&record<sp::Press>>().add_observer<&record<sp::Click>>();
    ecs::World& w = world();
    w.spawn(sp::Window{}, sp::PrimaryWindow{});
    // Half the surface height over the tangent of half the view angle: 0.36 / 0.41421357 is about
    // 0.869, the distance at which 0.72 units fill the view from top to bottom.
    const float distance = 0.72F * 0.5F / 0.41421357F;
    w.spawn(sp::Camera3d{}, sp::Transform::from_xyz(0.0F, 0.0F, distance));
    std::tie(card, row, overlay) = with_commands([](ecs::Commands& c) {
      // 1280 pixels over 1.28 units and 720 over 0.72 make one pixel 0.001 units on both axes.
      const ecs::Entity s = surface::spawn_world_surface(c, sp::Transform{}, {1280, 720, 1.28F, 0.72F});
      UiFlow fill = UiFlow::row();
      fill.width = fill.height = FlowLength::percent(1.0F);
      fill.justify_content = ui_layout::flow::FlowJustify::Center;
      fill.align_items = ui_layout::flow::FlowAlign::Center;
      // The full-size container has both picking flags off, so it does not take part in the hits
      // on the parts inside it.
      const ecs::Entity screen = c.spawn(fill, sp::Pickable{false, false}, ecs::ChildOf(s)).id();
      // Drawn over the card: a larger depth wins the tie at equal distance.
      panel::NativePanel inner =
          panel::new_panel().set_width(500.0F).set_height(100.0F).set_pickable(true).set_depth(0.01F);
      // Without this the layout could shrink the 500 wide row to fit the 400 wide card, and
      // nothing would overflow for the clip test.
      inner.flow.shrink = 0.0F;
      const ecs::Entity r = std::move(inner).spawn(c);
      c.entity(r).insert(sp::Name{"row"});
      const ecs::Entity cd = panel::new_panel().set_width(400.0F).set_height(300.0F).set_clip(true).set_pickable(true)
                                 .set_child(r).spawn(c);
      // Only the card is Interactive, so the tests read the interaction state there even when the
      // row is what was hit.
      c.entity(cd).insert(Interactive{}, sp::Name{"card"}, ecs::ChildOf(screen));
      panel::NativePanel cover = panel::new_panel().set_absolute(0.0F, 0.0F).set_depth(4.0F);
      cover.flow.width = cover.flow.height = FlowLength::percent(1.0F);
      const ecs::Entity o = std::move(cover).spawn(c);
      c.entity(o).insert(sp::Name{"overlay"}, ecs::ChildOf(screen));
      return std::tuple{cd, r, o};
    });
    update();
    update();
  }
  // Each call is one frame. The pointer's stored place is set first, the optional action is sent
  // with the same place, and a single update handles both.
  void pointer(sp::Vec2 at, std::optional<sp::PointerAction::Kind> action = std::nullopt) {
    world().resource_mut<sp::PointerLocations>().get_mut().pointers[sp::PointerId::mouse()] = {ecs::Entity::PLACEHOLDER, at};
    if (action) {
      sp::PointerAction a;
      a.kind = *action;
      world().resource_mut<ecs::Messages<sp::PointerInput>>().get_mut().write(
          sp::PointerInput{sp::PointerId::mouse(), {ecs::Entity::PLACEHOLDER, at}, a});
    }
    update();
  }
  std::vector<std::string> take() {
    auto lines = std::move(world().resource_mut<Journal>().get_mut().lines);
    // A moved-from vector has no promised contents, so it is cleared to make the next take start
    // empty.
    world().resource_mut<Journal>().get_mut().lines.clear();
    return lines;
  }
};

TEST(PickingThroughTheEngine, EventsReachAPanelAndBubble) {
  PickScene s;
  // Drops whatever the two updates of the setup recorded.
  s.take();
  // Centre of the card: the row is hit through the transparent overlay; its
  // events bubble to the card.
  s.pointer({640.0F, 260.0F});
  EXPECT_EQ(s.take(), (std::vector<std::string>{"Over@row", "Over@card"}));
  EXPECT_EQ(s.get<InteractionState>(s.card), (InteractionState{true, false}));
  s.pointer({640.0F, 260.0F}, sp::PointerAction::Kind::Press);
  EXPECT_EQ(s.take(), (std::vector<std::string>{"Press@row", "Press@card"}));
  EXPECT_EQ(s.get<InteractionState>(s.card), (InteractionState{true, true}));
  s.pointer({640.0F, 260.0F}, sp::PointerAction::Kind::Release);
  // Press and release at the same place make a click on the row, which bubbles like the others.
  // The card stays hovered but is no longer pressed.
  EXPECT_EQ(s.take(), (std::vector<std::string>{"Click@row", "Click@card"}));
  EXPECT_EQ(s.get<InteractionState>(s.card), (InteractionState{true, false}));

  // The row reaches past the card's right edge (x 840): that part is
  // clipped away and hits nothing.
  s.pointer({870.0F, 260.0F});
  // x = 870 lies inside the row's unclipped 440 to 940, so a backend that ignored the card's clip
  // would still report a hover here.
  EXPECT_EQ(s.get<InteractionState>(s.card), (InteractionState{false, false}));
  s.take();
  s.pointer({870.0F, 260.0F}, sp::PointerAction::Kind::Press);
  EXPECT_TRUE(s.take().empty());
}

// The point lies over both the row and the card. With the row opted out the card is hit directly,
// so it appears alone and not as the second step of a bubble.
TEST(PickingThroughTheEngine, ExcludedNodesAreNotReported) {
  PickScene s;
  s.world().insert(s.row, ui_layout::NoUiLayoutPicking{});
  // Lets the new component take effect before the pointer moves; what this frame records is thrown
  // away.
  s.update();
  s.take();
  s.pointer({640.0F, 260.0F});
  EXPECT_EQ(s.take(), (std::vector<std::string>{"Over@card"}));
}

TEST(InteractionPlugin, RequiresCorePlugin) {
  ecs::App app;
  app.add_plugins(InteractionPlugin{});
  QUON_EXPECT_PANIC(ecs::ManualRunner runner(app), "world::InteractionPlugin requires CorePlugin");
}

}  // namespace
}  // namespace vorla_framework::world::interaction
