/*
 * Checks the finite-depth rule for primitives and the deferred spawn of a primitive node. Spawns
 * go through a command queue, so a spawn returns an entity id at once while its components and its
 * place under the parent appear only when the queue is applied. Small local structs stand for
 * paint, and a components type from the shared test header supplies name, depth and picking.
 */
#include "vorla_framework/world/node/primitive.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include "../scene_components.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/ecs.hpp"

namespace vorla_framework::world::node {
namespace {

TEST(PrimitiveDepth, AnyFiniteDepthPasses) {
  for (float depth : {-5.0F, 0.0F, -0.0F, 1e30F}) require_primitive_depth(depth);
}

TEST(PrimitiveDepthPanicTest, NonFiniteDepthPanics) {
  for (float depth : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
    // Names the failing value, since the three inputs share one expectation and one message.
    SCOPED_TRACE(::testing::Message() << depth);
    QUON_EXPECT_PANIC(require_primitive_depth(depth), "native primitive depth must be finite");
  }
}

using ui_layout::flow::UiFlow;
using world::testing::TestComponents;

struct TestRect {
  float width = 0.0F;
};
// Paired with TestRect to show that both parts of a paint pair reach the entity.
struct TestSurface {
  int layers = 0;
};

TEST(SpawnPrimitive, QueuesTheNodeUnderItsParentWithPaintAndPlacement) {
  ecs::World world;
  const ecs::Entity parent = world.spawn_empty();
  ecs::CommandQueue queue;
  ecs::Commands commands(queue, world);
  UiFlow flow = UiFlow::column();
  flow.grow = 1.0F;
  const ecs::Entity flowing = spawn_primitive<TestComponents>(
      commands, parent, flow, -5.0F, "vorla_world_rect", std::pair{TestRect{12}, TestSurface{2}});
  const ecs::Entity plain = spawn_primitive<TestComponents>(
      commands, parent, world::testing::TestPlainLayout{7}, 0.0F, "vorla_world_picture",
      std::pair{TestRect{}, TestSurface{}});
  // The id is usable before the entity exists in the world; reading components before apply would
  // find nothing.
  EXPECT_FALSE(world.contains(flowing));
  queue.apply(world);

  ASSERT_TRUE(world.contains(flowing));
  EXPECT_EQ(world.get<world::testing::TestName>(flowing)->text, "vorla_world_rect");
  EXPECT_EQ(world.get<world::testing::TestDepth>(flowing)->value, -5.0F);
  EXPECT_FALSE(world.get<world::testing::TestPicking>(flowing)->blocks_lower);
  EXPECT_FALSE(world.get<world::testing::TestPicking>(flowing)->hoverable);
  EXPECT_EQ(world.get<TestRect>(flowing)->width, 12.0F);
  EXPECT_EQ(world.get<TestSurface>(flowing)->layers, 2);
  // The layout argument is stored under its own type: a UiFlow gives a UiFlow and no plain layout,
  // and the plain layout below gives no UiFlow.
  EXPECT_EQ(*world.get<UiFlow>(flowing), flow);
  EXPECT_FALSE(world.has<world::testing::TestPlainLayout>(flowing));
  EXPECT_FALSE(world.has<LayoutNode>(flowing));

  EXPECT_EQ(world.get<world::testing::TestPlainLayout>(plain)->tag, 7);
  EXPECT_FALSE(world.has<UiFlow>(plain));
  EXPECT_EQ(world.get<world::testing::TestName>(plain)->text, "vorla_world_picture");

  const ecs::Children* children = world.get<ecs::Children>(parent);
  ASSERT_NE(children, nullptr);
  // Children keep the order in which the spawns were queued.
  EXPECT_EQ(children->collection(), (std::vector<ecs::Entity>{flowing, plain}));
}

TEST(SpawnPrimitivePanicTest, NonFiniteDepthPanics) {
  ecs::World world;
  ecs::CommandQueue queue;
  ecs::Commands commands(queue, world);
  // The queue is never applied here, so the depth check has to fire inside the spawn call itself.
  QUON_EXPECT_PANIC((void)spawn_primitive<TestComponents>(commands, world.spawn_empty(), UiFlow::row(),
                                                          std::numeric_limits<float>::quiet_NaN(), "vorla_world_rect",
                                                          std::pair{TestRect{}, TestSurface{}}),
                    "native primitive depth must be finite");
}

}  // namespace
}  // namespace vorla_framework::world::node
