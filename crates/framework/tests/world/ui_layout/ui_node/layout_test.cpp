#include "vorla_framework/world/ui_layout/ui_node/layout.hpp"

#include <gtest/gtest.h>

#include "ecs/app/app.hpp"

namespace vorla_framework::world::ui_layout::ui_node {
namespace {

using sp::Val;

// A primary window of 800 x 600 logical pixels at scale factor 2, and a
// row of two children in a padded root:
//   root: 100% x 100%, padding 10
//     fixed: 100 x 50
//     grow:  grow 1, height 50%
struct LayoutWorld {
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
  ecs::Entity window, root, fixed, grow;

  LayoutWorld() {
    app.add_plugins(UiNodeLayoutPlugin{});
    ecs::World& w = app.world();
    sp::Window win;
    win.resolution.physical_width = 1600;
    win.resolution.physical_height = 1200;
    win.resolution.scale_factor = 2;
    window = w.spawn(std::move(win), sp::PrimaryWindow{});
    sp::Node r;
    r.width = Val::percent(100);
    r.height = Val::percent(100);
    r.padding = sp::UiRect::all(Val::px(10));
    root = w.spawn(r);
    sp::Node f;
    f.width = Val::px(100);
    f.height = Val::px(50);
    fixed = w.spawn(f, ecs::ChildOf(root));
    sp::Node g;
    g.flex_grow = 1;
    g.height = Val::percent(50);
    grow = w.spawn(g, ecs::ChildOf(root));
    w.flush();
    runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
  }
  ecs::World& world() { return app.world(); }
  const sp::ComputedNode& computed(ecs::Entity e) { return *world().get<sp::ComputedNode>(e); }
  sp::Vec2 centre(ecs::Entity e) { return world().get<sp::UiGlobalTransform>(e)->translation; }
};

TEST(UiLayout, SizesAndPlacesInPhysicalPixels) {
  LayoutWorld l;
  EXPECT_EQ(l.computed(l.root).size, (sp::Vec2{1600, 1200}));
  EXPECT_EQ(l.computed(l.root).inverse_scale_factor, 0.5F);
  EXPECT_EQ(l.computed(l.fixed).size, (sp::Vec2{200, 100}));
  EXPECT_EQ(l.centre(l.fixed), (sp::Vec2{(10 + 50) * 2, (10 + 25) * 2}));
  // The grower takes the rest of the 780 px content width; 50% of 580.
  EXPECT_EQ(l.computed(l.grow).size, (sp::Vec2{680 * 2, 290 * 2}));
  EXPECT_EQ(l.centre(l.grow), (sp::Vec2{(110 + 340) * 2, (10 + 145) * 2}));
  // Content: the children's extent plus the end padding.
  EXPECT_EQ(l.computed(l.root).content_size, (sp::Vec2{800 * 2, (10 + 290 + 10) * 2}));
}

TEST(UiLayout, WritesOnlyWhatChanged) {
  LayoutWorld l;
  const ecs::Tick fixed_tick = l.world().get_mut<sp::ComputedNode>(l.fixed).last_changed();
  const ecs::Tick grow_tick = l.world().get_mut<sp::ComputedNode>(l.grow).last_changed();
  l.runner->update();
  EXPECT_EQ(l.world().get_mut<sp::ComputedNode>(l.fixed).last_changed(), fixed_tick) << "nothing changed";
  // Growing the fixed child moves and shrinks the grower, not itself.
  l.world().get_mut<sp::Node>(l.fixed)->height = Val::px(60);
  l.runner->update();
  EXPECT_NE(l.world().get_mut<sp::ComputedNode>(l.fixed).last_changed(), fixed_tick);
  EXPECT_EQ(l.world().get_mut<sp::ComputedNode>(l.grow).last_changed(), grow_tick);
  EXPECT_EQ(l.computed(l.fixed).size, (sp::Vec2{200, 120}));
}

TEST(UiLayout, ScrollTransformWindowAndUiScale) {
  LayoutWorld l;
  l.world().insert(l.root, sp::ScrollPosition{{0, 30}});
  l.world().insert(l.fixed, sp::UiTransform{Val::px(5), Val::percent(50)});
  l.runner->update();
  // Scrolled up by 30, moved right 5 and down half its own height.
  EXPECT_EQ(l.centre(l.fixed), (sp::Vec2{(10 + 50 + 5) * 2, (10 + 25 - 30 + 25) * 2}));
  // A UI scale of 2 halves the logical viewport; sizes stay physical.
  l.world().insert_resource(sp::UiScale{2});
  l.runner->update();
  EXPECT_EQ(l.computed(l.root).size, (sp::Vec2{1600, 1200}));
  EXPECT_EQ(l.computed(l.fixed).size, (sp::Vec2{400, 200}));
  EXPECT_EQ(l.computed(l.fixed).inverse_scale_factor, 0.25F);
  // A resized window lays out again.
  l.world().get_mut<sp::Window>(l.window)->resolution.physical_width = 800;
  l.runner->update();
  EXPECT_EQ(l.computed(l.root).size, (sp::Vec2{800, 1200}));
}

TEST(UiLayout, FollowsStructuralChanges) {
  LayoutWorld l;
  ecs::World& w = l.world();
  // A new child is laid out; the grower makes room for it.
  sp::Node extra;
  extra.width = Val::px(80);
  extra.height = Val::px(20);
  const ecs::Entity added = w.spawn(extra, ecs::ChildOf(l.root));
  w.flush();
  l.runner->update();
  EXPECT_EQ(l.computed(added).size, (sp::Vec2{160, 40}));
  EXPECT_EQ(l.computed(l.grow).size.x, 600 * 2);
  // A despawned one gives its room back.
  w.despawn(l.fixed);
  w.flush();
  l.runner->update();
  EXPECT_EQ(l.computed(l.grow).size.x, 700 * 2);
  // A node moved under another root follows it; a restyled root too.
  const ecs::Entity other = w.spawn(sp::Node{});
  w.flush();
  w.insert(added, ecs::ChildOf(other));
  w.flush();
  l.runner->update();
  EXPECT_EQ(l.computed(l.grow).size.x, 780 * 2);
  EXPECT_EQ(l.centre(added), (sp::Vec2{40 * 2, 10 * 2}));
  w.get_mut<sp::Node>(other)->padding.left = Val::px(5);
  l.runner->update();
  EXPECT_EQ(l.centre(added), (sp::Vec2{45 * 2, 10 * 2}));
}

TEST(UiLayout, ChangesWhileThereIsNoWindowAreLaidOutWhenOneComes) {
  LayoutWorld l;
  ecs::World& w = l.world();
  sp::Window win = *w.get<sp::Window>(l.window);
  w.despawn(l.window);
  sp::Node extra;
  extra.width = Val::px(80);
  const ecs::Entity added = w.spawn(extra, ecs::ChildOf(l.root));
  w.flush();
  l.runner->update();
  w.spawn(std::move(win), sp::PrimaryWindow{});
  w.flush();
  l.runner->update();
  EXPECT_EQ(l.computed(added).size.x, 160);
  EXPECT_EQ(l.computed(l.grow).size.x, 600 * 2);
}

TEST(UiLayout, StyleBecomesFlowSettings) {
  sp::Node n;
  n.width = Val::vw(50);
  n.height = Val::vmin(10);
  n.min_width = Val::percent(25);
  n.max_height = Val::vmax(100);
  n.justify_content = sp::JustifyContent::SpaceAround;
  n.align_items = sp::AlignItems::Stretch;
  n.direction = sp::InlineDirection::RightToLeft;
  n.display = sp::Display::None;
  n.flex_direction = sp::FlexDirection::Column;
  n.position_type = sp::PositionType::Absolute;
  const flow::UiFlow f = flow_settings(n, {800, 600});
  EXPECT_EQ(f.width, flow::FlowLength::px(400));
  EXPECT_EQ(f.height, flow::FlowLength::px(60));
  EXPECT_EQ(f.min_width, flow::FlowLength::percent(0.25F));
  EXPECT_EQ(f.max_height, flow::FlowLength::px(800));
  EXPECT_EQ(f.justify_content, flow::FlowJustify::SpaceAround);
  EXPECT_EQ(f.align_items, flow::FlowAlign::Stretch);
  EXPECT_EQ(f.layout_direction, flow::FlowDirection::RightToLeft);
  EXPECT_EQ(f.display, flow::FlowDisplay::None);
  EXPECT_EQ(f.axis, flow::FlowAxis::Column);
  EXPECT_EQ(f.position, flow::FlowPosition::Absolute);
  const flow::UiFlow d = flow_settings(sp::Node{}, {800, 600});
  EXPECT_EQ(d.justify_content, flow::FLOW_JUSTIFY_UNSET);
  EXPECT_EQ(d.align_items, flow::FLOW_ALIGN_UNSET);
}

}  // namespace
}  // namespace vorla_framework::world::ui_layout::ui_node
