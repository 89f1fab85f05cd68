/*
 * Runs the opacity propagation system in a small app and checks the computed value it leaves on
 * entities in a parent-child tree. Each test builds a tree of nodes, runs an update and reads the
 * results, then in some cases edits a factor, a parent link or a computed value and updates again.
 * The values show how factors are cleaned and multiplied. Change ticks show when the system leaves
 * a component untouched, which reading the value alone could not reveal.
 */
#include "reactive_render/opacity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "ecs/app/app.hpp"

namespace reactive_render::opacity {
namespace {

using ecs::Entity;
using ecs::std_plugins::ComputedUiOpacity;
using ecs::std_plugins::UiOpacity;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

struct OpacityWorld {
  ecs::App app;
  // Built from the app only after the system has been added, hence the optional that the
  // constructor fills last.
  std::optional<ecs::ManualRunner> runner;
  OpacityWorld() {
    app.add_systems(ecs::Update, ecs::system<&propagate_reactive_opacity>());
    runner.emplace(app);
  }
  ecs::World& world() { return app.world(); }
  // An absent own factor leaves out UiOpacity altogether, which is not the same as inserting 1.0.
  // The flush applies queued work, so the parent link is in place before the node is used.
  Entity node(std::optional<float> own, Entity parent = Entity::PLACEHOLDER, bool computed = true) {
    const Entity e = world().spawn_empty();
    if (own) world().insert(e, UiOpacity{*own});
    if (computed) world().insert(e, ComputedUiOpacity{});
    if (parent != Entity::PLACEHOLDER) world().insert(e, ecs::ChildOf(parent));
    world().flush();
    return e;
  }
  // Only for nodes made with a computed value; the component pointer is dereferenced directly.
  float computed(Entity e) { return world().get<ComputedUiOpacity>(e)->value; }
  void update() { runner->update(); }
};

TEST(OpacityPropagation, FactorsMultiplyDownTheTree) {
  struct Row {
    const char* name;
    std::optional<float> parent, child;
    float expected;
  };
  // Columns are the parent's factor, the child's factor and the product. Finite values are clamped
  // to 0 to 1, but non-finite ones count as one, so negative infinity gives 1 where -0.5 gives 0.
  const Row rows[] = {
      {"no factor anywhere", std::nullopt, std::nullopt, 1.0f},
      {"half of a half", 0.5f, 0.5f, 0.25f},
      {"zero above zeroes the subtree", 0.0f, 0.8f, 0.0f},
      {"above one counts as one", 1.5f, 0.5f, 0.5f},
      {"negative counts as zero", -0.5f, 1.0f, 0.0f},
      {"NaN counts as one", NaN, 0.5f, 0.5f},
      {"infinity counts as one", Inf, -Inf, 1.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    OpacityWorld w;
    const Entity parent = w.node(r.parent);
    const Entity child = w.node(r.child, parent);
    const Entity grandchild = w.node(std::nullopt, child);
    w.update();
    EXPECT_EQ(w.computed(child), r.expected);
    EXPECT_EQ(w.computed(grandchild), r.expected) << "a child without a factor inherits the product";
  }
}

TEST(OpacityPropagation, ChangesAndRemovalsRecomputeTheSubtree) {
  OpacityWorld w;
  const Entity top = w.node(0.5f);
  const Entity mid = w.node(0.5f, top, /*computed=*/false);
  const Entity leaf = w.node(std::nullopt, mid);
  const Entity other = w.node(0.25f);
  w.update();
  EXPECT_EQ(w.computed(leaf), 0.25f) << "an entity without the computed value still passes its product on";

  // With its factor gone, the top counts as 1, and the leaf becomes 1 * 0.5 from the middle node.
  w.world().remove<UiOpacity>(top);
  w.update();
  EXPECT_EQ(w.computed(top), 1.0f);
  EXPECT_EQ(w.computed(leaf), 0.5f);

  // Replaces the parent link: 0.25 from the new parent times 0.5 gives 0.125.
  w.world().insert(mid, ecs::ChildOf(other));
  w.world().flush();
  w.update();
  EXPECT_EQ(w.computed(leaf), 0.125f) << "re-parenting takes the new ancestors' product";

  w.world().remove<ecs::ChildOf>(mid);
  w.update();
  EXPECT_EQ(w.computed(leaf), 0.5f) << "detaching drops the old ancestors";
}

// Nothing dirty: nothing is written, and a value written by other code
// stays until the entity or an ancestor becomes dirty again.
TEST(OpacityPropagation, IdleRunsWriteNothing) {
  OpacityWorld w;
  const Entity parent = w.node(0.5f);
  const Entity child = w.node(std::nullopt, parent);
  w.update();
  // Comparing ticks catches even a write that stores the same value again.
  const ecs::Tick written = w.world().get_ref<ComputedUiOpacity>(child).last_changed();
  w.update();
  EXPECT_EQ(w.world().get_ref<ComputedUiOpacity>(child).last_changed(), written);

  // 0.9 differs from the product of 0.5, so its survival over two updates shows that the child was
  // not recomputed.
  w.world().insert(child, ComputedUiOpacity{0.9f});
  w.update();
  w.update();
  EXPECT_EQ(w.computed(child), 0.9f);
  // Inserting the same factor again still marks the parent as changed, which is enough to
  // recompute the child.
  w.world().insert(parent, UiOpacity{0.5f});
  w.update();
  EXPECT_EQ(w.computed(child), 0.5f);
}

// A drawable spawned with the default 1.0 under no factor needs no write.
TEST(OpacityPropagation, NewEntityWithUnitProductQueuesNothing) {
  OpacityWorld w;
  const Entity e = w.node(std::nullopt);
  // The tick from spawning must survive the first update, although the entity is new: its stored
  // 1.0 already equals the product.
  const ecs::Tick spawned = w.world().get_ref<ComputedUiOpacity>(e).last_changed();
  w.update();
  EXPECT_EQ(w.world().get_ref<ComputedUiOpacity>(e).last_changed(), spawned);
}

}  // namespace
}  // namespace reactive_render::opacity
