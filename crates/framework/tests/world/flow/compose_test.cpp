// The screens' layout vocabulary: flows written as values and spawned as
// flow containers.

#include "vorla_framework/world/flow/compose.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ecs/ecs.hpp"
#include "ecs/std_plugins/name.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"

namespace vorla_framework::world::flow::compose {
namespace {

using ui_layout::flow::FlowAxis;

TEST(Compose, FlowValuesSetOnlyTheirFields) {
  const UiFlow plain = row();
  EXPECT_EQ(plain.axis, FlowAxis::Row);
  EXPECT_EQ(column().axis, FlowAxis::Column);

  // Read from the inside out: each helper takes a flow and returns it with its own fields changed,
  // so the percent sizes set by full() must survive the three calls around it.
  const UiFlow f = padding(gap(centred(full(column())), 6.0F), 4.0F);
  EXPECT_EQ(f.width, FlowLength::percent(1.0F));
  EXPECT_EQ(f.height, FlowLength::percent(1.0F));
  EXPECT_EQ(f.align_items, FlowAlign::Center);
  EXPECT_EQ(f.justify_content, FlowJustify::Center);
  // One gap value fills both axes, so it holds whichever way the flow runs.
  EXPECT_EQ(f.row_gap, FlowLength::px(6.0F));
  EXPECT_EQ(f.column_gap, FlowLength::px(6.0F));
  for (const FlowLength& side : {f.padding_left, f.padding_right, f.padding_top, f.padding_bottom}) {
    EXPECT_EQ(side, FlowLength::px(4.0F));
  }
  const UiFlow wide = centred_items(full_width(row()));
  EXPECT_EQ(wide.width, FlowLength::percent(1.0F));
  // Compared with an untouched row instead of a literal, so the check doesn't depend on what the
  // preset holds.
  EXPECT_EQ(wide.height, plain.height) << "full_width leaves the height";
  EXPECT_EQ(wide.justify_content, plain.justify_content) << "centred_items leaves the main axis";
}

TEST(Compose, AFlowNodeHoldsItsChildrenInOrderWithoutADepthOfItsOwn) {
  ecs::World world;
  const ecs::Entity a = world.spawn_empty();
  const ecs::Entity b = world.spawn_empty();
  ecs::CommandQueue queue;
  ecs::Commands commands(queue, world);
  const UiFlow flow = gap(row(), 2.0F);
  // The children are passed in reverse spawn order, which tells list order from entity order.
  const ecs::Entity node = flow_node(commands, flow, {b, a});
  // The same flow made through the builder serves as the reference: both routes must give equal
  // flow values and names.
  const ecs::Entity built = spawn_flow_node<node::SceneComponents>(new_row().set_gap(2.0F), commands);
  queue.apply(world);

  EXPECT_EQ(world.get<ecs::Children>(node)->collection(), (std::vector<ecs::Entity>{b, a}));
  EXPECT_EQ(*world.get<UiFlow>(node), flow);
  EXPECT_EQ(*world.get<UiFlow>(built), flow);
  EXPECT_EQ(world.get<ecs::std_plugins::Name>(node)->value, world.get<ecs::std_plugins::Name>(built)->value);
  EXPECT_TRUE(world.has<node::LayoutNode>(node));
  EXPECT_FALSE(world.has<ui_layout::UiDepth>(node)) << "what it holds counts its depth from 0";
  const auto* picking = world.get<ecs::std_plugins::Pickable>(node);
  ASSERT_NE(picking, nullptr);
  // The container neither blocks what lies below it nor takes hover itself.
  EXPECT_FALSE(picking->should_block_lower);
  EXPECT_FALSE(picking->is_hoverable);
}

}  // namespace
}  // namespace vorla_framework::world::flow::compose
