/*
 * Checks the flow builder from its setters to the entity it spawns. A builder is a plain value
 * that the setters validate and change in a chain; spawn_flow_node then queues commands that turn
 * it into a node and attach its children. FlowItem works on an entity that already exists and
 * edits the growth settings of its UiFlow. Both take effect only when the command queue is
 * applied, so the tests apply it before they look at the result. The fixture supplies a world
 * whose components are test doubles.
 */
#include "vorla_framework/world/flow/flow_builder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../scene_components.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/ecs.hpp"

namespace vorla_framework::world::flow {
namespace {

using ui_layout::flow::FlowAxis;
using ui_layout::flow::FlowLength;
using ui_layout::flow::FlowLengthKind;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

TEST(FlowBuilder, StartsFromThePresetsAndRecordsTheCaller) {
  // new_row() must stay on the line directly after this one, since the test compares the recorded
  // line number with __LINE__ + 1.
  const int line = __LINE__ + 1;
  const FlowBuilder row = new_row();
  EXPECT_EQ(row.flow, UiFlow::row());
  EXPECT_EQ(row.depth, 0.0F);
  EXPECT_EQ(row.created_at.line(), static_cast<unsigned>(line));
  EXPECT_NE(std::string(row.created_at.file_name()).find("flow_builder_test.cpp"), std::string::npos);
  EXPECT_EQ(new_column().flow, UiFlow::column());
  EXPECT_EQ(new_column().flow.axis, FlowAxis::Column);
}

TEST(FlowBuilder, SettersStoreValidatedPixels) {
  // The second padding call overwrites all four sides set by the first: 4 everywhere becomes 6
  // left and right, 2 top and bottom.
  const FlowBuilder b =
      new_row().set_gap(-0.0F).set_width(120).set_height(0).set_padding(4).set_axis_padding(6, 2);
  EXPECT_EQ(b.flow.column_gap.kind, FlowLengthKind::Px);
  EXPECT_TRUE(std::signbit(b.flow.column_gap.value));  // -0.0 passes and is kept
  EXPECT_EQ(b.flow.row_gap, b.flow.column_gap);
  EXPECT_EQ(b.flow.width, FlowLength::px(120));
  EXPECT_EQ(b.flow.height, FlowLength::px(0));
  EXPECT_EQ(b.flow.padding_left, FlowLength::px(6));
  EXPECT_EQ(b.flow.padding_right, FlowLength::px(6));
  EXPECT_EQ(b.flow.padding_top, FlowLength::px(2));
  EXPECT_EQ(b.flow.padding_bottom, FlowLength::px(2));
  EXPECT_TRUE(b.children.empty());
}

TEST(FlowBuilder, GrowthMakesTheMinimumsDefinite) {
  const FlowBuilder b = new_column().set_growth(2);
  EXPECT_EQ(b.flow.grow, 2.0F);
  EXPECT_EQ(b.flow.min_width, FlowLength::px(0));
  EXPECT_EQ(b.flow.min_height, FlowLength::px(0));

  // Only the tags change: an edited payload survives.
  FlowBuilder edited = new_row();
  // Sets the number without touching the kind. After set_growth the minimum reads as 15 px, where
  // a plain reset would give 0 px.
  edited.flow.min_width.value = 15;
  edited = std::move(edited).set_growth(1);
  EXPECT_EQ(edited.flow.min_width, FlowLength::px(15));
}

TEST(FlowBuilderPanicTest, BadNumbersPanicWithTheFieldName) {
  // A value below zero panics, while the -0.0 used above is accepted.
  QUON_EXPECT_PANIC((void)new_row().set_gap(-1), "native flow gap must be finite and non-negative");
  QUON_EXPECT_PANIC((void)new_row().set_width(NaN), "native flow width must be finite and non-negative");
  QUON_EXPECT_PANIC((void)new_row().set_height(INF), "native flow height must be finite and non-negative");
  QUON_EXPECT_PANIC((void)new_row().set_padding(-INF), "native flow padding must be finite and non-negative");
  // Both arguments are bad and the message names the horizontal one, so that one is checked first.
  // The next case needs a valid horizontal value to reach the vertical check.
  QUON_EXPECT_PANIC((void)new_row().set_axis_padding(NaN, NaN),
                    "native flow horizontal padding must be finite and non-negative");
  QUON_EXPECT_PANIC((void)new_row().set_axis_padding(1, INF),
                    "native flow vertical padding must be finite and non-negative");
  QUON_EXPECT_PANIC((void)new_row().set_growth(INF), "native flow growth must be finite and non-negative");
  QUON_EXPECT_PANIC((void)new_row().set_growth(-0.5F), "native flow growth must be finite and non-negative");
}

using world::testing::TestComponents;

// Gives each test a fresh world. The layout requirements are registered before anything is
// spawned, so that a UiFlow brings its transform and node size along.
class FlowNodeSpawn : public ::testing::Test {
 protected:
  FlowNodeSpawn() { world::testing::require_layout_components(world_); }

  // Runs `f(commands)` and applies what it queued.
  template <class F>
  auto with_commands(F&& f) {
    ecs::CommandQueue queue;
    ecs::Commands commands(queue, world_);
    auto result = f(commands);
    // Applied before returning, so the caller can inspect the world at once. The result itself was
    // produced earlier, while the commands were only queued.
    queue.apply(world_);
    return result;
  }

  std::vector<ecs::Entity> children_of(ecs::Entity e) const {
    // An entity without a Children component gives an empty list, so callers can't tell it from
    // one whose list is empty.
    const ecs::Children* list = world_.get<ecs::Children>(e);
    return list ? list->collection() : std::vector<ecs::Entity>{};
  }

  ecs::World world_;
};

TEST_F(FlowNodeSpawn, SpawnsTheNodeWithItsComponentsAndAdoptsChildrenInPushOrder) {
  const ecs::Entity a = world_.spawn_empty();
  const ecs::Entity b = world_.spawn_empty();
  const ecs::Entity c = world_.spawn_empty();
  // `c` had another parent: it moves.
  const ecs::Entity previous = world_.spawn_empty();
  world_.insert(c, ecs::ChildOf(previous));

  // The push order c, a, b differs from the spawn order a, b, c, so a list sorted by entity would
  // fail.
  FlowBuilder builder = new_column().set_gap(4).push_child(c).push_child(a).push_child(b);
  builder.depth = 0.25F;
  // Copied now because the builder is moved into the spawn call below.
  const UiFlow flow = builder.flow;

  // Written out instead of using with_commands, because the test has to look at the world between
  // queueing and applying.
  ecs::CommandQueue queue;
  ecs::Commands commands(queue, world_);
  const ecs::Entity node = spawn_flow_node<TestComponents>(std::move(builder), commands);
  EXPECT_FALSE(world_.contains(node)) << "the node exists only once the commands are applied";
  queue.apply(world_);

  ASSERT_TRUE(world_.contains(node));
  EXPECT_EQ(children_of(node), (std::vector<ecs::Entity>{c, a, b}));
  // A child has one parent at a time, so adopting c also takes it off the previous parent's list.
  EXPECT_TRUE(children_of(previous).empty());
  EXPECT_EQ(world_.get<world::testing::TestName>(node)->text, "vorla_world_flow");
  EXPECT_TRUE(world_.has<node::LayoutNode>(node));
  EXPECT_EQ(*world_.get<UiFlow>(node), flow);
  EXPECT_EQ(world_.get<world::testing::TestDepth>(node)->value, 0.25F);
  const auto* picking = world_.get<world::testing::TestPicking>(node);
  ASSERT_NE(picking, nullptr);
  EXPECT_FALSE(picking->blocks_lower);
  EXPECT_FALSE(picking->hoverable);
  // Brought along by `UiFlow`, for the solver to write.
  EXPECT_TRUE(world_.has<world::testing::TestTransform>(node));
  EXPECT_TRUE(world_.has<world::testing::TestNodeSize>(node));
}

TEST_F(FlowNodeSpawn, EmptyChildListAttachesNothing) {
  const ecs::Entity node = with_commands(
      [](ecs::Commands& commands) { return spawn_flow_node<TestComponents>(new_row(), commands); });
  ASSERT_TRUE(world_.contains(node));
  // The component is missing altogether, not present with an empty list.
  EXPECT_FALSE(world_.has<ecs::Children>(node));
}

TEST_F(FlowNodeSpawn, FlowItemEditsTheItemSettingsOfItsTarget) {
  struct Case {
    const char* what;
    std::optional<float> shrink;
    float want_shrink;
  };
  // A given shrink replaces the 3.0 set on the target; without one, the 3.0 stays.
  for (const Case& k : {Case{"with shrink", 0.5F, 0.5F}, Case{"without shrink", std::nullopt, 3.0F}}) {
    UiFlow flow = UiFlow::row();
    flow.shrink = 3.0F;
    flow.min_width = FlowLength::percent(0.5F);
    // The kind and the number both differ from 0 px here. Unlike set_growth, which keeps the
    // number, FlowItem must reset both: neither 50 percent nor the 7 may survive.
    flow.min_height = FlowLength{FlowLengthKind::Auto, 7.0F};
    const ecs::Entity target = world_.spawn(flow);
    const ecs::Entity returned = with_commands([&](ecs::Commands& commands) {
      return FlowItem{target, 2.0F, k.shrink}.spawn(commands);
    });
    // FlowItem spawns nothing new and hands back the entity it was given.
    EXPECT_EQ(returned, target) << k.what;
    const UiFlow& now = *world_.get<UiFlow>(target);
    EXPECT_EQ(now.grow, 2.0F) << k.what;
    EXPECT_EQ(now.shrink, k.want_shrink) << k.what;
    EXPECT_EQ(now.min_width, FlowLength::px(0)) << k.what;
    EXPECT_EQ(now.min_height, FlowLength::px(0)) << k.what;
  }
}

TEST_F(FlowNodeSpawn, FlowItemLeavesATargetWithoutFlowAlone) {
  const ecs::Entity target = world_.spawn(world::testing::TestDepth{1.0F});
  const ecs::Entity returned = with_commands(
      [&](ecs::Commands& commands) { return FlowItem{target, 1.0F, 0.0F}.spawn(commands); });
  EXPECT_EQ(returned, target);
  // The edit doesn't add a missing UiFlow, so an entity that isn't a flow doesn't become one.
  EXPECT_FALSE(world_.has<UiFlow>(target));
  EXPECT_EQ(world_.get<world::testing::TestDepth>(target)->value, 1.0F);
}

// Kept outside the fixture because the handler is installed as a plain function pointer and can't
// capture state. The list outlives a single test, so its user clears it first.
std::vector<std::string> reported;
void record_error(const ecs::Error& e, const ecs::ErrorContext&) { reported.push_back(e.message); }

TEST_F(FlowNodeSpawn, FlowItemOnAGoneTargetGoesToTheErrorHandler) {
  reported.clear();
  // Installed before the commands are applied, since that is when the error arises.
  world_.insert_resource(ecs::FallbackErrorHandler{&record_error});
  const ecs::Entity target = world_.spawn(UiFlow::row());
  world_.despawn(target);
  const ecs::Entity returned = with_commands(
      [&](ecs::Commands& commands) { return FlowItem{target, 1.0F, std::nullopt}.spawn(commands); });
  // Queueing doesn't check the target, so the id still comes back. The failure shows up only in
  // the handler, exactly once.
  EXPECT_EQ(returned, target);
  ASSERT_EQ(reported.size(), 1U);
  EXPECT_NE(reported[0].find("does not exist"), std::string::npos) << reported[0];
}

}  // namespace
}  // namespace vorla_framework::world::flow
