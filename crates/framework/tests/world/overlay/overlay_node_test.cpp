// Overlay and grid nodes, grid items.

#include "vorla_framework/world/overlay/overlay_node.hpp"

#include <gtest/gtest.h>

#include "../scene_app.hpp"
#include "ecs/std_plugins/name.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/grid/grid_node.hpp"
#include "vorla_framework/world/node/command_widget.hpp"
#include "vorla_framework/world/node/scene_components.hpp"

namespace vorla_framework::world {
namespace {

namespace sp = ecs::std_plugins;
using ui_layout::flow::UiFlow;

// Checked at compile time: a type that stops meeting the concept breaks the build rather than a
// test run.
static_assert(node::CommandWidget<grid::GridItem>);
static_assert(node::CommandWidget<flow::FlowItem>);

TEST(LayoutNodes, OverlayAndGridNodes) {
  testing::SceneApp app;
  ecs::World& w = app.world();
  // The depth of 2 here is the base that the relative depths of both child nodes are added to.
  const ecs::Entity parent = w.spawn(UiFlow::row(), ui_layout::UiDepth::relative(2.0F));
  const ecs::Entity a = w.spawn(UiFlow::row());
  const ecs::Entity b = w.spawn(UiFlow::row());
  const auto [overlay, grid_node, empty] = app.with_commands([&](ecs::Commands& c) {
    UiFlow flow = UiFlow::row();
    flow.position = ui_layout::flow::FlowPosition::Absolute;
    const ecs::Entity o = overlay::spawn_overlay_node({flow, 0.5F}, c);
    // The overlay gets its parent inside the same command batch; the grid node gets its parent
    // later, by a direct insert. Both must be in place before the update that computes depth.
    c.entity(o).insert(ecs::ChildOf(parent));
    // The children are listed as b then a, the reverse of their spawn order, so the check below
    // proves that the given order is kept.
    const ecs::Entity g = grid::spawn_grid_node({UiFlow::row(), {b, a}, 1.0F}, c);
    const ecs::Entity e = grid::spawn_grid_node({UiFlow::row(), {}, 0.0F}, c);
    return std::tuple{o, g, e};
  });
  w.insert(grid_node, ecs::ChildOf(parent));
  app.update();

  EXPECT_EQ(app.get<sp::Name>(overlay).value, "vorla_world_overlay");
  EXPECT_EQ(app.get<sp::Name>(grid_node).value, "vorla_world_grid");
  for (const ecs::Entity e : {overlay, grid_node}) {
    EXPECT_NE(w.get<node::LayoutNode>(e), nullptr);
    // Layout nodes neither block the pointer for what lies beneath them nor react to hovering.
    EXPECT_FALSE(app.get<sp::Pickable>(e).should_block_lower);
    EXPECT_FALSE(app.get<sp::Pickable>(e).is_hoverable);
  }
  EXPECT_EQ(app.get<UiFlow>(overlay).position, ui_layout::flow::FlowPosition::Absolute);
  // Relative depths add up along the parents: 2.0 + 0.5 = 2.5 here, and 2.0 + 1.0 = 3.0 for the
  // grid node.
  EXPECT_EQ(app.get<ui_layout::ComputedUiDepth>(overlay).value, 2.5F);
  EXPECT_EQ(app.get<ui_layout::ComputedUiDepth>(grid_node).value, 3.0F);
  EXPECT_EQ(app.get<ecs::Children>(grid_node).collection(), (std::vector<ecs::Entity>{b, a}));
  // An empty child list leaves no Children component at all, so readers must allow for null.
  EXPECT_EQ(w.get<ecs::Children>(empty), nullptr);
}

TEST(LayoutNodes, GridItemEditsTheFlow) {
  testing::SceneApp app;
  ecs::World& w = app.world();
  const ecs::Entity cell = w.spawn(UiFlow::row());
  // Has no flow to edit; spawning a grid item on it must neither fail nor add one.
  const ecs::Entity plain = w.spawn();
  const ecs::Entity returned = app.with_commands([&](ecs::Commands& c) {
    (void)grid::GridItem{plain, 1, 2}.spawn(c);
    // The item writes into the existing flow of the cell and returns that same entity. No row
    // start becomes automatic, a row span of 0 is raised to 1, column 3 with span 2 is kept,
    // alignment 0 becomes Start and 255 leaves the alignment unset.
    return grid::GridItem{cell, std::nullopt, 0, int16_t{3}, 2, 0, 255}.spawn(c);
  });
  EXPECT_EQ(returned, cell);
  const UiFlow& f = app.get<UiFlow>(cell);
  EXPECT_EQ(f.grid_row_start, ui_layout::flow::GridLine::automatic());
  EXPECT_EQ(f.grid_row_end, ui_layout::flow::GridEnd::span(1));
  EXPECT_EQ(f.grid_column_start, ui_layout::flow::GridLine::line(3));
  EXPECT_EQ(f.grid_column_end, ui_layout::flow::GridEnd::span(2));
  EXPECT_EQ(f.align_self, ui_layout::flow::FlowAlign::Start);
  EXPECT_EQ(f.justify_self, ui_layout::flow::FLOW_ALIGN_UNSET);
  EXPECT_EQ(w.get<UiFlow>(plain), nullptr);
}

}  // namespace
}  // namespace vorla_framework::world
